// The publisher's rules over a fake MQTT client on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "alarm/AlarmFile.h"
#include "module/CsvLog.h"
#include "module/ModuleConfig.h"
#include "module/ModuleMap.h"
#include "serve/MqttPublisher.h"
#include "tests/support/ManualLineClock.h"

namespace {

using serve::LineEvent;
using serve::MqttMessage;
using nlohmann::json;

// Records what goes out; acknowledges only when the test says so.
class FakeClient final : public serve::MqttClient {
 public:
  // Ignored: the tests call onConnected, onPublished and the like on the publisher themselves, so
  // nothing happens at a moment they did not choose.
  void setCallbacks(Callbacks) override {}
  bool start(const MqttMessage& w) override {
    will = w;
    return true;
  }
  void disconnect() override {}
  // While down, it returns -1 and records nothing, so sent holds just what the client accepted.
  // Ids count up from 1, and sent and mids stay parallel.
  int publish(const MqttMessage& m) override {
    if (!up) return -1;
    sent.push_back(m);
    mids.push_back(++lastMid);
    return lastMid;
  }
  bool subscribe(const std::string& topic) override {
    subscribed.push_back(topic);
    return true;
  }
  // Returns copies in sending order, so a test can check both how often a topic was published and
  // what came last.
  std::vector<MqttMessage> on(const std::string& topic) const {
    std::vector<MqttMessage> out;
    for (const auto& m : sent)
      if (m.topic == topic) out.push_back(m);
    return out;
  }
  std::vector<std::string> payloads(const std::string& topic) const {
    std::vector<std::string> out;
    for (const auto& m : on(topic)) out.push_back(m.payload);
    return out;
  }
  bool up = true;
  MqttMessage will;
  std::vector<MqttMessage> sent;
  // Ids stay here after they have been acknowledged, so ackAll reports old ones again and the
  // publisher has to put up with that.
  std::vector<int> mids;
  std::vector<std::string> subscribed;
  int lastMid = 0;
};

// Microseconds, the unit of the manual clock, whereas kUtc is in milliseconds; feed divides by
// 1000 to add the two.
constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kUtc = 1'798'761'600'000;  // 2027-01-01T00:00:00.000Z

struct Rig {
  // pub is built from the other three members, so they must stay declared before it: members are
  // initialised in the order of declaration.
  explicit Rig(serve::MqttConfig c = {}) : config(c), pub(config, client, clock) {
    serve::LineConfig l;
    l.name = "rack1";
    l.stations = {1, 2};
    // With a period of one second, the three-period limit for going offline is three seconds.
    l.periodMs = 1000;
    pub.setLines({l});
  }
  // A good reading of `station`, every channel `tenths`, PT100 (°C).
  static module::StationReading good(int station, int16_t tenths = 235) {
    module::StationReading r;
    r.station = station;
    for (auto& t : r.temps) t.tenths = tenths;
    r.enabled.fill(true);
    // The types are optional and have to be given a value before they can be filled through the
    // arrow.
    r.types = std::array<uint16_t, 16>{};
    r.types->fill(0);
    r.roundTripUs = 50'700;
    return r;
  }
  // Leaves the types unset, as for a station that has not been read yet; the channels still count
  // as enabled.
  static module::StationReading silent(int station) {
    module::StationReading r;
    r.station = station;
    r.enabled.fill(true);
    r.error = modbus::makeError(modbus::Status::NoAnswer, "no reply");
    return r;
  }
  void feed(const module::StationReading& r) {
    LineEvent e;
    e.line = "rack1";
    // The wall time follows the manual clock, so a test that advances the clock moves the
    // published time with it.
    e.utcMs = kUtc + clock.nowUs() / 1000;
    e.reading = r;
    pub.onEvent(e);
  }
  void identity(int station) {
    LineEvent e;
    e.kind = LineEvent::Kind::Identity;
    e.line = "rack1";
    e.reading.station = station;
    // The version word 0x0100 appears in discovery as "1.00", and 0xcff2 as part of the device
    // identifier.
    e.identity = {"QV64K", 0x0100, 0xcff2};
    pub.onEvent(e);
  }
  void ackAll() {
    // A copy, because an acknowledgement can make the publisher send its next messages, which
    // appends to client.mids and would invalidate the loop. The ids added meanwhile wait for the
    // next call, so each call acknowledges one window.
    const auto mids = client.mids;
    for (int mid : mids) pub.onPublished(mid);
  }
  serve::MqttConfig config;
  FakeClient client;
  testsupport::ManualLineClock clock{0};
  serve::MqttPublisher pub;
};

const std::string kState1 = "qv64k/rack1/1/state", kAvail1 = "qv64k/rack1/1/availability";

TEST(MqttPublisher, StateIsTheReadTempJsonWithTimeSeqStatusAndRoundTrip) {
  Rig rig;
  rig.pub.onConnected();
  module::StationReading r = Rig::good(1);
  r.enabled[2] = false;          // off: null, not a value
  r.temps[4].tenths = -2048;     // an open sensor: null and fault
  r.temps[5].tenths = -5;
  rig.feed(r);
  const auto states = rig.client.payloads(kState1);
  ASSERT_EQ(states.size(), 1u);
  const json j = json::parse(states[0]);
  EXPECT_EQ(j["time"], "2027-01-01T00:00:00.000Z");
  EXPECT_EQ(j["seq"], 1);
  EXPECT_EQ(j["status"], "ok");
  EXPECT_DOUBLE_EQ(j["round_trip_ms"].get<double>(), 50.7);
  ASSERT_EQ(j["channels"].size(), 16u);
  EXPECT_EQ(j["channels"][0], json::parse(R"({"ch":1,"type":"PT100","unit":"°C","enabled":true,"fault":false,"value":23.5})"));
  EXPECT_TRUE(j["channels"][2]["value"].is_null());
  EXPECT_FALSE(j["channels"][2]["enabled"].get<bool>());
  EXPECT_TRUE(j["channels"][4]["value"].is_null());
  EXPECT_TRUE(j["channels"][4]["fault"].get<bool>());
  // -5 tenths is the awkward case: the whole part is 0, so the sign would be lost if it were taken
  // from the whole part alone.
  EXPECT_DOUBLE_EQ(j["channels"][5]["value"].get<double>(), -0.5);
  // The keys in the documented order.
  EXPECT_EQ(states[0].rfind("{\"time\":", 0), 0u);
  EXPECT_FALSE(rig.client.on(kState1)[0].retain);
}

// The state as a JSON document gives it: the message must be byte for byte
// what a subscriber received before it was written by hand.
std::string stateByDocument(uint64_t seq, const module::StationReading& r, int64_t utcMs) {
  using OJson = nlohmann::ordered_json;
  // ordered_json keeps the keys as they were inserted; the plain json type would sort them and the
  // byte comparison would fail.
  OJson j;
  j["time"] = serve::MqttPublisher::isoTime(utcMs);
  j["seq"] = seq;
  j["status"] = module::csvStatus(r.error);
  // An exception is still an answer from the module, so its round trip is real; a time-out has
  // none and gives null.
  const bool replied = r.ok() || r.error.status == modbus::Status::Exception;
  // Rounds to a tenth of a millisecond, halves upwards: 50,749 us gives 50.7 and 50,750 us gives
  // 50.8.
  j["round_trip_ms"] = replied ? OJson(std::round(static_cast<double>(r.roundTripUs) / 100.0) / 10.0) : OJson(nullptr);
  OJson channels = OJson::array();
  for (size_t i = 0; i < r.temps.size(); ++i) {
    // A value needs all three: a good reading, an enabled channel and no fault. The fault flag
    // below likewise needs a good reading and an enabled channel, so a channel that is off never
    // reports one.
    const bool shown = r.ok() && r.enabled[i] && !r.temps[i].fault();
    OJson c;
    c["ch"] = i + 1;
    c["type"] = r.types ? OJson(module::typeText((*r.types)[i])) : OJson(nullptr);
    c["unit"] = r.types ? std::string(module::unitOf((*r.types)[i])) : std::string();
    c["enabled"] = r.enabled[i];
    c["fault"] = r.ok() && r.enabled[i] && r.temps[i].fault();
    c["value"] = shown ? OJson(static_cast<double>(r.temps[i].tenths) / 10.0) : OJson(nullptr);
    channels.push_back(std::move(c));
  }
  j["channels"] = std::move(channels);
  return j.dump();
}

TEST(MqttPublisher, StateTextIsTheDocumentsByteForByteForEveryValueTypeAndStatus) {
  // Every temperature a channel can hold, every type code (known or not),
  // enables and faults mixed, round trips from 0 to beyond a minute.
  int64_t roundTrip = 0;
  // 4096 readings of 16 neighbouring values cover each int16_t once; the last starts at 32752 and
  // ends at 32767, so the cast below never overflows.
  for (int first = -32768; first <= 32767; first += 16) {
    module::StationReading r = Rig::good(7);
    for (size_t i = 0; i < r.temps.size(); ++i) {
      r.temps[i].tenths = static_cast<int16_t>(first + static_cast<int>(i));
      (*r.types)[i] = static_cast<uint16_t>((first / 16 + static_cast<int>(i)) & 0x3f);
      // Switches off every fifth channel, shifted by one from reading to reading, so each position
      // is seen both on and off.
      r.enabled[i] = (first / 16 + static_cast<int>(i)) % 5 != 0;
    }
    // A fixed sequence rather than random numbers, so a failure can be repeated: 12,345 us, then
    // 98,760 us, and so on below 70 seconds.
    roundTrip = (roundTrip * 7 + 12'345) % 70'000'000;
    r.roundTripUs = roundTrip;
    // Sequence numbers start at 1. The time passed below runs from about 33 seconds before kUtc to
    // 33 seconds after it, so the text also crosses midnight and the turn of the year.
    const uint64_t seq = static_cast<uint64_t>(first + 32769);
    ASSERT_EQ(serve::MqttPublisher::stateJson(seq, r, kUtc + first), stateByDocument(seq, r, kUtc + first)) << first;
  }
  // Steps of 50 us land by turns on an exact tenth of a millisecond and halfway between two, where
  // rounding by hand is most likely to differ: 50 us must give 0.1 and 150 us 0.2.
  for (int64_t us = 0; us < 200'000; us += 50) {
    module::StationReading r = Rig::good(1);
    r.roundTripUs = us;
    ASSERT_EQ(serve::MqttPublisher::stateJson(1, r, kUtc), stateByDocument(1, r, kUtc)) << us;
  }
  // Failures: no types yet, no answer, an exception (its round trip kept),
  // the port.
  const modbus::Error failures[] = {modbus::makeError(modbus::Status::NoAnswer, "no reply"),
                                    modbus::makeError(modbus::Status::BadCrc, "bad crc"),
                                    modbus::makeError(modbus::Status::PortError, "gone")};
  for (const auto& e : failures) {
    // Starts from a reading without types, so type is null and unit empty in each of these texts.
    module::StationReading r = Rig::silent(3);
    r.error = e;
    EXPECT_EQ(serve::MqttPublisher::stateJson(9, r, kUtc), stateByDocument(9, r, kUtc));
  }
  // The readings are good but the status is an exception, so every value must be null while the
  // round trip of 50.7 ms stays.
  module::StationReading ex = Rig::good(4);
  ex.error = modbus::makeError(modbus::Status::Exception, "exception 02");
  ex.error.exceptionCode = 2;
  ex.types.reset();
  EXPECT_EQ(serve::MqttPublisher::stateJson(2, ex, kUtc), stateByDocument(2, ex, kUtc));
}

TEST(MqttPublisher, AStationIsOnlineOnlyAfterItsFirstGoodReplyAndOfflineAfterThreePeriods) {
  Rig rig;
  rig.pub.onConnected();
  // At connect: offline for all (a killed run may have left "online").
  EXPECT_EQ(rig.client.payloads(kAvail1), std::vector<std::string>{"offline"});
  // Two failures in a row add nothing: the station is already known as offline, and only a change
  // is published.
  rig.feed(Rig::silent(1));
  rig.clock.advance(kSecond);
  rig.feed(Rig::silent(1));
  EXPECT_EQ(rig.client.payloads(kAvail1), std::vector<std::string>{"offline"});
  rig.feed(Rig::good(1));
  EXPECT_EQ(rig.client.payloads(kAvail1), (std::vector<std::string>{"offline", "online"}));
  EXPECT_TRUE(rig.client.on(kAvail1).back().retain);
  // Silent from now on: still online just before three periods, offline at them.
  rig.clock.advance(3 * kSecond - 1);
  rig.feed(Rig::silent(1));
  EXPECT_EQ(rig.client.payloads(kAvail1).back(), "online");
  rig.clock.advance(1);
  // tick alone has to notice the limit, so a station goes offline even when no further reading
  // comes in.
  rig.pub.tick();
  EXPECT_EQ(rig.client.payloads(kAvail1), (std::vector<std::string>{"offline", "online", "offline"}));
  // One good reply is enough to come back; there is no waiting time in this direction.
  rig.feed(Rig::good(1));
  EXPECT_EQ(rig.client.payloads(kAvail1).back(), "online");
  // The other station never answered: never online.
  EXPECT_EQ(rig.client.payloads("qv64k/rack1/2/availability"), std::vector<std::string>{"offline"});
}

TEST(MqttPublisher, OnChangePublishesBeyondTheDeadbandAndAtLeastOnceAMinute) {
  struct Case {
    const char* name;
    double deadband;
    serve::PublishMode mode;
    int16_t next;  // tenths after 23.5
    bool published;
  };
  // The limit itself still counts as unchanged: from 23.5 to 23.6 is exactly the deadband of 0.1
  // and is held back, while 23.7 goes out. A fault bypasses the deadband altogether.
  const Case cases[] = {
      {"within the deadband", 0.1, serve::PublishMode::OnChange, 236, false},
      {"beyond it", 0.1, serve::PublishMode::OnChange, 237, true},
      {"beyond it downwards", 0.1, serve::PublishMode::OnChange, 233, true},
      {"deadband 0: any change", 0.0, serve::PublishMode::OnChange, 236, true},
      {"deadband 0: no change", 0.0, serve::PublishMode::OnChange, 235, false},
      {"a wide deadband", 1.0, serve::PublishMode::OnChange, 244, false},
      {"a fault is a change", 1.0, serve::PublishMode::OnChange, -2048, true},
      {"every poll", 0.1, serve::PublishMode::EveryPoll, 235, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve::MqttConfig cfg;
    cfg.deadband = c.deadband;
    cfg.publish = c.mode;
    Rig rig(cfg);
    rig.pub.onConnected();
    rig.feed(Rig::good(1, 235));
    rig.clock.advance(kSecond);
    module::StationReading r = Rig::good(1, 235);
    // Only one channel of the sixteen moves, which must be enough to publish the whole state.
    r.temps[7].tenths = c.next;
    rig.feed(r);
    // The first reading goes out in every case, as there is nothing to compare it with, hence one
    // or two messages.
    EXPECT_EQ(rig.client.on(kState1).size(), c.published ? 2u : 1u);
  }
  // Unchanged: once a minute all the same, with the next seq.
  Rig rig;
  rig.pub.onConnected();
  // Polls at 0 to 60 seconds, 61 in all. The first and the one at exactly 60 seconds are
  // published.
  for (int i = 0; i <= 60; ++i) {
    rig.feed(Rig::good(1));
    rig.clock.advance(kSecond);
  }
  const auto states = rig.client.payloads(kState1);
  ASSERT_EQ(states.size(), 2u);
  // seq counts published states, not polls: 59 readings were held back without using up a number.
  EXPECT_EQ(json::parse(states[1])["seq"], 2);
  // A failure is a change of status, values null.
  rig.feed(Rig::silent(1));
  const json j = json::parse(rig.client.payloads(kState1).back());
  EXPECT_EQ(j["status"], "no answer");
  EXPECT_TRUE(j["round_trip_ms"].is_null());
  EXPECT_TRUE(j["channels"][0]["value"].is_null());
}

TEST(MqttPublisher, ReadingsWaitInOrderWhileTheBrokerIsAwayAndTheOldestGoBeyondTheBound) {
  serve::MqttConfig cfg;
  cfg.publish = serve::PublishMode::EveryPoll;
  cfg.queueSize = 1000;
  Rig rig(cfg);
  rig.client.up = false;  // never connected yet
  for (int i = 0; i < 1200; ++i) {
    rig.feed(Rig::good(1, static_cast<int16_t>(i)));
    rig.clock.advance(kSecond);
  }
  EXPECT_TRUE(rig.client.sent.empty());
  // 1200 readings into 1000 places: the 200 oldest go, and the newest is always kept.
  EXPECT_EQ(rig.pub.stats().dropped, 200u);
  EXPECT_EQ(rig.pub.stats().waiting, 1000u);
  rig.client.up = true;
  rig.pub.onConnected();
  // A window at a time, each next one after the acknowledgements.
  auto seqs = [&] {
    std::vector<int> out;
    for (const auto& p : rig.client.payloads(kState1)) out.push_back(json::parse(p)["seq"].get<int>());
    return out;
  };
  // Only a window's worth may be out unacknowledged; the rest stays in the publisher's own queue.
  EXPECT_EQ(seqs().size(), serve::MqttPublisher::kInFlight);
  // The bound keeps a publisher that stops sending from hanging the test. Twenty rounds suffice
  // for 1000 messages with a window of at least 50.
  for (int round = 0; round < 20 && rig.pub.stats().waiting > 0; ++round) rig.ackAll();
  const std::vector<int> got = seqs();
  ASSERT_EQ(got.size(), 1000u);
  // Numbers are given when a reading is queued, so the dropped ones leave a gap at the front: the
  // first to arrive is 201 and the last 1200.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<int>(201 + i)) << "at " << i;
  EXPECT_EQ(rig.pub.stats().delivered, 1000u);
  EXPECT_EQ(rig.pub.stats().waiting, 0u);

  // Sent and not acknowledged when the link drops: kept until the ack that
  // comes after the client's resend, never dropped or doubled by us.
  rig.feed(Rig::good(1));
  rig.pub.onDisconnected();
  rig.client.up = false;
  rig.feed(Rig::good(1));
  // One was sent but not acknowledged and one was never sent; both count as waiting.
  EXPECT_EQ(rig.pub.stats().waiting, 2u);
  rig.client.up = true;
  rig.pub.onConnected();
  rig.ackAll();
  EXPECT_EQ(rig.pub.stats().waiting, 0u);
  // Exactly two more than the 1000. If the publisher sent the unacknowledged one again after
  // reconnecting, there would be three.
  EXPECT_EQ(seqs().size(), 1002u);
}

TEST(MqttPublisher, TheDefaultQueueHoldsTenMinutesOfSixteenStationsAtOneSecond) {
  // One state per station and second, with every poll published: 16 x 600 = 9,600 messages.
  EXPECT_GE(serve::MqttConfig{}.queueSize, 16u * 600u);
}

TEST(MqttPublisher, DiscoveryAfterIdentityAndTypesWithBridgeAndStationAvailability) {
  Rig rig;
  rig.pub.onConnected();
  EXPECT_EQ(rig.client.subscribed, std::vector<std::string>{"homeassistant/status"});
  // This reading brings the sensor types, but discovery also needs the identity, so nothing may go
  // out yet.
  rig.feed(Rig::good(1));
  auto discovery = [&] {
    std::vector<MqttMessage> out;
    // The prefix leaves out homeassistant/binary_sensor/, so the alarm sensor does not enter the
    // counts below.
    for (const auto& m : rig.client.sent)
      if (m.topic.rfind("homeassistant/sensor/", 0) == 0) out.push_back(m);
    return out;
  };
  EXPECT_TRUE(discovery().empty()) << "not before the identity is known";
  rig.identity(1);
  const auto d = discovery();
  ASSERT_EQ(d.size(), 19u);  // 16 channels, module temperature, round trip, time-outs
  const json j = json::parse(d[0].payload);
  EXPECT_TRUE(d[0].retain);
  EXPECT_EQ(j["state_topic"], kState1);
  EXPECT_EQ(j["unit_of_measurement"], "°C");
  EXPECT_EQ(j["device_class"], "temperature");
  // With mode "all", an entity counts as available only while both the bridge and its station are
  // online.
  EXPECT_EQ(j["availability_mode"], "all");
  EXPECT_EQ(j["availability"][0]["topic"], "qv64k/bridge/availability");
  EXPECT_EQ(j["availability"][1]["topic"], kAvail1);
  EXPECT_EQ(j["device"]["model"], "QV64K");
  EXPECT_EQ(j["device"]["sw_version"], "1.00");
  EXPECT_NE(j["device"]["identifiers"][0].get<std::string>().find("cff2"), std::string::npos);
  // Index 17 is the round trip: the sixteen channels take 0 to 15 and the module temperature 16.
  EXPECT_EQ(json::parse(d[17].payload)["entity_category"], "diagnostic");
  // Home Assistant restarted: all again.
  rig.pub.onMessage("homeassistant/status", "offline");
  EXPECT_EQ(discovery().size(), 19u);
  rig.pub.onMessage("homeassistant/status", "online");
  EXPECT_EQ(discovery().size(), 38u);
  // The station leaves the config: empty retained payloads.
  serve::LineConfig l;
  l.name = "rack1";
  l.stations = {2};
  // Station 1 is missing from the new list, so each of its 19 topics gets an empty retained
  // message, with which the broker forgets the old one. Otherwise the entities would come back at
  // the next subscription.
  rig.pub.setLines({l});
  const auto after = discovery();
  ASSERT_EQ(after.size(), 57u);
  for (size_t i = 38; i < 57; ++i) {
    EXPECT_TRUE(after[i].payload.empty());
    EXPECT_TRUE(after[i].retain);
  }
  EXPECT_EQ(rig.client.on(kAvail1).back().payload, "");
}

TEST(MqttPublisher, TheBridgeIsOnlineAtConnectItsWillOfflineAndOfflineAtAStop) {
  Rig rig;
  // The broker sends the will only when the connection breaks without a proper disconnect, which
  // is why a regular stop has to publish "offline" itself.
  EXPECT_EQ(rig.pub.will(), (MqttMessage{"qv64k/bridge/availability", "offline", true}));
  rig.pub.onConnected();
  ASSERT_FALSE(rig.client.sent.empty());
  // The bridge's own state goes out before any other message of the connection.
  EXPECT_EQ(rig.client.sent.front(), (MqttMessage{"qv64k/bridge/availability", "online", true}));
  rig.feed(Rig::good(1));
  EXPECT_EQ(rig.client.payloads("qv64k/rack1/availability"), std::vector<std::string>{"online"});
  // Marks stations and lines offline first and the bridge last, and returns the id of that last
  // message.
  const int mid = rig.pub.publishOffline();
  EXPECT_EQ(rig.client.sent.back(), (MqttMessage{"qv64k/bridge/availability", "offline", true}));
  EXPECT_EQ(mid, rig.client.mids.back());
  EXPECT_EQ(rig.client.payloads(kAvail1).back(), "offline");
  EXPECT_EQ(rig.client.payloads("qv64k/rack1/availability").back(), "offline");
}

TEST(MqttPublisher, ALineThatFallsIsOfflineAndOnlineWhenItIsBack) {
  Rig rig;
  rig.pub.onConnected();
  LineEvent e;
  e.line = "rack1";
  e.kind = LineEvent::Kind::LineDown;
  rig.pub.onEvent(e);
  e.kind = LineEvent::Kind::LineUp;
  rig.pub.onEvent(e);
  // A second LineUp without a fall between them must publish nothing, so the list below has two
  // entries, not three.
  rig.pub.onEvent(e);  // said once
  EXPECT_EQ(rig.client.payloads("qv64k/rack1/availability"), (std::vector<std::string>{"offline", "online"}));
}

}  // namespace

namespace {

// Channel 1 of station 1 raises an alarm above 80 degrees and clears it only below 79, one degree
// of deadband lower. No other channel has a rule.
const char kRules[] = R"({"format":"qv64k-alarms","version":1,"stations":[{"stations":"1","channels":[
  {"channels":"1","h":80,"deadband":1}]}]})";

TEST(MqttPublisherAlarms, EventsSummaryAndAcknowledgementOverMqtt) {
  Rig rig;
  auto rules = alarms::parseAlarmFile(kRules, "a.json");
  ASSERT_TRUE(rules.ok()) << rules.error().message;
  int64_t utc = kUtc;
  // A second publisher with a wall clock of its own. It shares the rig's client with rig.pub,
  // which is never connected here and so sends nothing. utc is captured by reference and must
  // outlive it.
  serve::MqttPublisher pub(rig.config, rig.client, rig.clock, [&] { return utc; });
  serve::LineConfig l;
  l.name = "rack1";
  l.stations = {1, 2};
  pub.setLines({l});
  pub.setAlarms("rack1", *rules, 1'000'000);
  std::vector<std::string> commands;
  pub.onAlarmEvent([&](const std::string& line, const std::string& j) { commands.push_back(line + " " + j); });
  pub.onConnected();
  EXPECT_NE(std::find(rig.client.subscribed.begin(), rig.client.subscribed.end(), "qv64k/+/+/ack"),
            rig.client.subscribed.end());
  auto feed = [&](int16_t tenths) {
    // The other channels stay at 70.0; only the first one, which has the rule, moves.
    module::StationReading r = Rig::good(1, 700);
    r.temps[0].tenths = tenths;
    LineEvent e;
    e.line = "rack1";
    e.reading = r;
    pub.onEvent(e);
    // Both clocks advance by the same second, so durations and timestamps agree.
    rig.clock.advance(kSecond);
    utc += 1000;
  };
  auto events = [&] { return rig.client.payloads("qv64k/rack1/1/event"); };
  // The summary is one list for all lines, republished as a whole, so the latest message is the
  // complete picture. At least one reading must have been fed before this is called.
  auto summary = [&] { return json::parse(rig.client.on("qv64k/alarms").back().payload); };

  feed(700);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(summary(), json::array());
  // Retained even while empty, so a new subscriber learns that there are no alarms instead of
  // hearing nothing.
  EXPECT_TRUE(rig.client.on("qv64k/alarms").back().retain);
  // 85.5 exceeds the limit of 80, and the rule sets no delay, so this one reading raises the
  // alarm.
  feed(855);
  ASSERT_EQ(events().size(), 1u);
  const json raised = json::parse(events()[0]);
  EXPECT_EQ(raised["event"], "raised");
  EXPECT_EQ(raised["channel"], 1);
  EXPECT_EQ(raised["condition"], "h");
  EXPECT_DOUBLE_EQ(raised["value"].get<double>(), 85.5);
  ASSERT_EQ(summary().size(), 1u);
  EXPECT_EQ(summary()[0]["state"], "active");
  EXPECT_EQ(summary()[0]["line"], "rack1");
  EXPECT_EQ(rig.client.payloads("qv64k/rack1/1/alarm").back(), "ON");

  // Acknowledgements that name nothing are ignored.
  const std::pair<const char*, const char*> ignored[] = {
      {"qv64k/rack9/1/ack", R"({"channel":1,"condition":"h"})"},
      {"qv64k/rack1/1/ack", "not json"},
      {"qv64k/rack1/1/ack", R"({"channel":1,"condition":"warm"})"},
      {"qv64k/rack1/1/ack", R"({"channel":17,"condition":"h"})"},
      {"qv64k/rack1/1/ack", R"({"channel":2,"condition":"h"})"},
      {"qv64k/rack1/x/ack", R"({"channel":1,"condition":"h"})"},
  };
  for (const auto& [topic, payload] : ignored) pub.onMessage(topic, payload);
  EXPECT_EQ(events().size(), 1u);
  pub.onMessage("qv64k/rack1/1/ack", R"({"channel":1,"condition":"h"})");
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(json::parse(events()[1])["event"], "acknowledged");
  // Acknowledging does not remove the entry; it stays in the list for as long as the condition
  // lasts.
  EXPECT_EQ(summary()[0]["state"], "acknowledged");

  // 70.0 is below 79, so the alarm clears, and as it was already acknowledged it leaves the list
  // at once.
  feed(700);
  ASSERT_EQ(events().size(), 3u);
  EXPECT_EQ(json::parse(events()[2])["event"], "cleared");
  EXPECT_EQ(summary(), json::array());
  EXPECT_EQ(rig.client.payloads("qv64k/rack1/1/alarm").back(), "OFF");
  // --on-event saw each one, in order.
  ASSERT_EQ(commands.size(), 3u);
  // The callback must receive exactly the text that was published, so the comparison is made on
  // the strings and not on parsed JSON.
  EXPECT_EQ(commands[0], "rack1 " + events()[0]);
  EXPECT_EQ(commands[2], "rack1 " + events()[2]);

  // Discovery: the station's "any alarm" binary sensor.
  LineEvent id;
  id.kind = LineEvent::Kind::Identity;
  id.line = "rack1";
  id.reading.station = 1;
  id.identity = {"QV64K", 0x0100, 0xcff2};
  pub.onEvent(id);
  const auto bin = rig.client.on("homeassistant/binary_sensor/_rack1_1/alarm/config");
  ASSERT_EQ(bin.size(), 1u);
  const json b = json::parse(bin[0].payload);
  EXPECT_EQ(b["state_topic"], "qv64k/rack1/1/alarm");
  EXPECT_EQ(b["device_class"], "problem");
}

}  // namespace
