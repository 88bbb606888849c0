// qv64k-serve end to end: a real Mosquitto on a free loopback port, the
// virtual bus on a pty, and a subscriber that checks what arrives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tests/serve/ServeProcess.h"
#include "tests/support/FullListener.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using servetest::Clock;
using servetest::Process;
using servetest::Received;
using servetest::Subscriber;

// "every_poll" is the default because most tests count states or measure the gaps between them.
// The prefix "t" is what all the topics below start with, and the 5 s keepalive is what the limit
// for the will is worked out from.
std::string mqttJson(int port, const char* publish = "every_poll") {
  return R"({"host":"127.0.0.1","port":)" + std::to_string(port) +
         R"(,"prefix":"t","client_id":"serve-e2e","keepalive_s":5,"publish":")" + publish + "\"}";
}

std::string lineJson(const std::string& name, const std::string& port, const std::string& stations, int periodMs) {
  return R"({"name":")" + name + R"(","port":")" + port + R"(","stations":")" + stations +
         R"(","period_ms":)" + std::to_string(periodMs) + "}";
}

// Replaces the file if there is one. The unnamed stream closes at the end of its statement, so the
// config is complete on disk before the caller starts the service or sends it SIGHUP.
void writeConfig(const std::string& path, const std::vector<std::string>& lines, const std::string& mqtt) {
  std::string list;
  for (const auto& l : lines) list += (list.empty() ? "" : ",") + l;
  std::ofstream(path) << R"({"format":"qv64k-serve","version":1,"lines":[)" << list << "],\"mqtt\":" << mqtt << "}";
}

// Waits until the link to the pty exists, so a service started afterwards finds its port at once.
// A simulator that does not make it within 5 s is not reported here; the caller's own waits for
// messages then fail.
Process startSim(const std::string& dir, const std::string& link, const std::vector<std::string>& extra) {
  std::vector<std::string> args{QV64K_SIM_EXE, "--link", link, "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  Process p(args, dir + "/sim.log");
  servetest::waitFor([&] { return access(link.c_str(), F_OK) == 0; }, 5000ms);
  return p;
}

// Without exceptions: a payload that is not JSON gives a discarded value, which is no object,
// instead of ending the test with a throw.
json payload(const Received& r) { return json::parse(r.payload, nullptr, false); }

// The largest gap between two messages of `list` that came in [from, to].
std::chrono::milliseconds largestGap(const std::vector<Received>& list, Clock::time_point from, Clock::time_point to) {
  // Stays 0 when the list has fewer than two messages, as there is no gap to measure.
  std::chrono::milliseconds most{0};
  // A pair counts if its gap overlaps the window, and then in full. With a window from 10 s to 20
  // s, messages at 9.0 s and 10.5 s give 1500 ms, so a stall that began just before the window is
  // not cut short.
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i].at >= from && list[i - 1].at <= to)
      most = std::max(most, std::chrono::duration_cast<std::chrono::milliseconds>(list[i].at - list[i - 1].at));
  return most;
}

bool says(const Received& r, const std::string& topic, const std::string& text) {
  return r.topic == topic && r.payload == text;
}

// Gives a test its own folder and a free port for the broker. The test's local processes are
// destroyed before the fixture, so the folder with their config, links and logs outlives them.
class ServeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    port = servetest::freeLoopbackPort();
    ASSERT_GT(port, 0);
  }
  // Reads the file anew at each call, so it can be polled while the service writes. As a failure
  // message it is evaluated only when the assertion fails.
  std::string log() const {
    std::ifstream in(dir.path() + "/serve.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  testsupport::TempDir dir;
  int port = 0;
};

TEST_F(ServeE2E, AvailabilityFollowsTheGoodRepliesAnOpenSensorIsItsChannelAloneAndAKillGivesTheWill) {
  Process broker = servetest::startBroker(dir.path(), port, false);
  // Subscribed before the service starts, so its very first messages are seen as well.
  Subscriber sub(port);
  const std::string tty = dir.path() + "/tty", cfg = dir.path() + "/serve.json";
  writeConfig(cfg, {lineJson("rack1", tty, "1-3", 500)}, mqttJson(port));
  // The line's port is not there yet: the line waits for it.
  Process serve({QV64K_SERVE_EXE, cfg}, dir.path() + "/serve.log");
  // The service's own availability does not depend on its lines: it is online although the port of
  // rack1 does not exist.
  ASSERT_TRUE(sub.waitFor([](const Received& r) { return says(r, "t/bridge/availability", "online"); }, 5000ms)) << log();
  // Longer than one 500 ms period, so a line that wrongly reported its stations would have had
  // time to do so.
  std::this_thread::sleep_for(600ms);
  for (int st = 1; st <= 3; ++st) {
    // No message at all is fine here; what must not come is "online".
    for (const auto& r : sub.on("t/rack1/" + std::to_string(st) + "/availability")) {
      EXPECT_EQ(r.payload, "offline");
    }
  }
  EXPECT_TRUE(sub.on("t/rack1/1/state").empty() ||
              payload(sub.on("t/rack1/1/state").back())["status"] != "ok");

  // Station 2 has an open sensor on CH5; station 3 is silent 3 s to 6 s after it starts.
  const auto simStart = Clock::now();
  Process sim = startSim(dir.path(), tty, {"--stations", "1-3", "--open-sensor", "5@2", "--outage", "3,3@3"});
  ASSERT_TRUE(sub.waitFor([](const Received& r) { return says(r, "t/rack1/1/availability", "online"); }, 6000ms)) << log();
  // Looks at the whole history of the topic, not just the message that ended the wait: an early
  // "online" would show with a time before simStart.
  const auto firstOnline = sub.on("t/rack1/1/availability");
  for (const auto& r : firstOnline) {
    if (r.payload == "online") {
      EXPECT_GE(r.at, simStart) << "online before the module could answer";
    }
  }

  // The outage: station 3 goes offline, then comes back.
  auto offlineAfterOnline = [&](const std::string& topic) {
    // Stations are announced offline before the module is there, so an "offline" counts only once
    // an "online" has come before it. For offline, online, offline the third message gives true;
    // for offline, online the result is false.
    bool online = false;
    for (const auto& r : sub.on(topic)) {
      if (r.payload == "online") online = true;
      else if (online && r.payload == "offline") return true;
    }
    return false;
  };
  ASSERT_TRUE(servetest::waitFor([&] { return offlineAfterOnline("t/rack1/3/availability"); }, 9000ms)) << log();
  // Station 3 was online before the outage too. Asking for a message later than this moment keeps
  // that older "online" from passing as the recovery.
  const auto offAt = Clock::now();
  ASSERT_TRUE(sub.waitFor([&](const Received& r) { return says(r, "t/rack1/3/availability", "online") && r.at > offAt; },
                          10000ms))
      << log();
  // Closes the window for station 1's rate, which opens 1.5 s before the test saw the outage. The
  // limit of 1200 ms is two periods of 500 ms and 200 ms to spare: one late poll passes, a line
  // held up by the silent station does not.
  const auto backAt = Clock::now();
  // Meanwhile station 1 kept its rate (every poll at 500 ms).
  EXPECT_LE(largestGap(sub.on("t/rack1/1/state"), offAt - 1500ms, backAt), 1200ms);
  // The same test that found station 3's outage must find none for its neighbour on the bus.
  EXPECT_FALSE(offlineAfterOnline("t/rack1/1/availability"));

  // The open sensor: its channel null and at fault, the rest values.
  const auto states2 = sub.on("t/rack1/2/state");
  ASSERT_FALSE(states2.empty());
  const json s2 = payload(states2.back());
  // A sensor fault leaves the station's status at "ok", since the module itself answered.
  ASSERT_EQ(s2["status"], "ok") << states2.back().payload;
  // Channels count from 0 in the array, so index 4 is CH5. Comparing with ch == 4 checks both
  // sides: the fault is there, and in no other channel.
  for (int ch = 0; ch < 16; ++ch) {
    SCOPED_TRACE(ch + 1);
    EXPECT_EQ(s2["channels"][ch]["value"].is_null(), ch == 4);
    EXPECT_EQ(s2["channels"][ch]["fault"].get<bool>(), ch == 4);
  }
  // The same channel on station 1 has a value, so the fault is kept to the station it belongs to.
  const json s1 = payload(sub.on("t/rack1/1/state").back());
  EXPECT_FALSE(s1["channels"][4]["value"].is_null());
  // The closing Z marks the time as UTC, the form utcNow() builds for comparison.
  EXPECT_EQ(s1["time"].get<std::string>().back(), 'Z');

  // Killed: the broker gives the will within 1.5 keepalives.
  const auto killedAt = Clock::now();
  // SIGKILL cannot be caught, so the service has no chance to say goodbye: an "offline" after this
  // can come only from the broker, as the will.
  serve.signal(SIGKILL);
  // A process ended by a signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
  EXPECT_EQ(serve.wait(2000ms), 128 + SIGKILL);
  ASSERT_TRUE(sub.waitFor([&](const Received& r) { return says(r, "t/bridge/availability", "offline") && r.at > killedAt; },
                          9000ms));
  const auto will = sub.on("t/bridge/availability").back();
  // 1.5 times the keepalive of 5 s is 7.5 s; the other 500 ms are for the delivery.
  EXPECT_LE(will.at - killedAt, 7500ms + 500ms);
}

// Now in the form of the state's "time" (fixed width: compared as text).
std::string utcNow() {
  // Milliseconds since the epoch, split below into whole seconds and the rest: 1234567 gives
  // second 1234 and .567.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // UTC, not local time, whatever zone the machine is set to.
  gmtime_r(&secs, &tm);
  char b[64];
  // Zero-padded fields from the largest unit to the smallest make text order the same as time
  // order: "...T09:59:59.999Z" sorts before "...T10:00:00.000Z".
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return b;
}

// Empty if the payload is no object or has no time. An empty text sorts before any time, so such a
// message never counts as made after a given moment.
std::string timeOf(const Received& r) {
  const json j = payload(r);
  return j.is_object() ? j.value("time", std::string()) : std::string();
}

TEST_F(ServeE2E, ABrokerRestartLosesNoReading) {
  Process broker = servetest::startBroker(dir.path(), port, true);
  auto sub = std::make_unique<Subscriber>(port, "e2e-keeper");
  const std::string tty = dir.path() + "/tty", cfg = dir.path() + "/serve.json";
  Process sim = startSim(dir.path(), tty, {"--stations", "1-2"});
  writeConfig(cfg, {lineJson("rack1", tty, "1-2", 500)}, mqttJson(port));
  Process serve({QV64K_SERVE_EXE, cfg}, dir.path() + "/serve.log");
  // Three readings of the last station on the line show that polling and publishing run steadily
  // before the broker is taken away.
  ASSERT_TRUE(servetest::waitFor([&] { return sub->on("t/rack1/2/state").size() >= 3; }, 8000ms)) << log();

  broker.stop();
  // Taken after the stop has returned, and the end of the window before the new start, so a
  // reading timed between the two was surely made without a broker.
  const std::string awayFrom = utcNow();
  std::this_thread::sleep_for(3000ms);  // readings made while it is away
  const std::string awayTo = utcNow();
  // The same folder and port as before, so the service and the subscriber find the broker again
  // where they left it.
  broker = servetest::startBroker(dir.path(), port, true);
  // Until station 1 has a reading made after the broker came back.
  ASSERT_TRUE(sub->waitFor([&](const Received& r) { return r.topic == "t/rack1/1/state" && timeOf(r) > awayTo; },
                           20000ms))
      << log();
  for (int st = 1; st <= 2; ++st) {
    SCOPED_TRACE(st);
    // A set, because a message may be delivered twice after a reconnect; a repeat must not hide a
    // gap or count as one.
    std::set<int> seqs;
    int during = 0;
    for (const auto& r : sub->on("t/rack1/" + std::to_string(st) + "/state")) {
      seqs.insert(payload(r)["seq"].get<int>());
    }
    ASSERT_FALSE(seqs.empty());
    // The subscriber was there from the beginning, so the numbering has to start with the first
    // reading. With 1, 2 and 4 the set below would have 3 members against 4 - 1 + 1 = 4, and the
    // loss would show.
    EXPECT_EQ(*seqs.begin(), 1);
    // Every seq from the first to the last: none lost, whatever came twice.
    EXPECT_EQ(static_cast<int>(seqs.size()), *seqs.rbegin() - *seqs.begin() + 1);
    // Readings made while the broker was away (3 s at 500 ms: 6) came all
    // the same; by their own time, as a loaded machine delays their delivery.
    std::string times;
    for (const auto& r : sub->on("t/rack1/" + std::to_string(st) + "/state")) {
      const std::string t = timeOf(r);
      times += " " + t;
      // Compared as text, which works because both sides have the same fixed width.
      if (t > awayFrom && t < awayTo) ++during;
    }
    // Four of the six are enough: readings near the edges of the window may fall outside it, and a
    // poll may be late. The gap check on seq is what shows that none is lost.
    EXPECT_GE(during, 4) << "away from " << awayFrom << " to " << awayTo << "; readings at" << times;
  }
}

TEST_F(ServeE2E, ReadyAndWatchdogOnTheNotifySocketSighupAddsALineSigtermEndsOfflineWithinTwoSeconds) {
  Process broker = servetest::startBroker(dir.path(), port, false);
  Subscriber sub(port);
  // The socket has to exist before the service starts, or READY=1 would have nowhere to go.
  servetest::NotifySocket notify(dir.path() + "/notify");
  const std::string ttyA = dir.path() + "/ttyA", ttyB = dir.path() + "/ttyB", cfg = dir.path() + "/serve.json";
  Process simA = startSim(dir.path(), ttyA, {"--stations", "1-2"});
  Process simB = startSim(dir.path(), ttyB, {"--station", "7"});
  writeConfig(cfg, {lineJson("rack1", ttyA, "1-2", 500)}, mqttJson(port));
  // The two variables are what systemd sets for a service of type notify with a watchdog. 400000
  // microseconds are 0.4 s, so the 2 s allowed below hold five such intervals, and three signs of
  // life must come in them.
  Process serve({QV64K_SERVE_EXE, cfg}, dir.path() + "/serve.log",
                {"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=400000"});
  ASSERT_TRUE(servetest::waitFor([&] { return notify.count("READY=1") == 1; }, 5000ms)) << log();
  EXPECT_TRUE(servetest::waitFor([&] { return notify.count("WATCHDOG=1") >= 3; }, 2000ms));
  // rack1 must be publishing before the reload, or there would be no stream whose gaps could be
  // measured across it.
  ASSERT_TRUE(servetest::waitFor([&] { return sub.on("t/rack1/1/state").size() >= 2; }, 5000ms)) << log();

  // rack3's device server never takes the connection: the stop must not
  // wait out its connect.
  testsupport::FullListener deviceServer;
  const std::string rack3 = "tcp://127.0.0.1:" + std::to_string(deviceServer.port);
  // rack1 is written exactly as before, so the reload finds nothing changed in it; rack2 and rack3
  // are new.
  writeConfig(cfg, {lineJson("rack1", ttyA, "1-2", 500), lineJson("rack2", ttyB, "7", 500), lineJson("rack3", rack3, "3", 500)},
              mqttJson(port));
  // Taken before the signal, so the gap measured for rack1 covers the whole reload.
  const auto hupAt = Clock::now();
  serve.signal(SIGHUP);
  ASSERT_TRUE(sub.waitFor([](const Received& r) { return says(r, "t/rack2/7/availability", "online"); }, 5000ms)) << log();
  // Two states from rack2 show that the added line goes on polling and did not stop after its
  // first round.
  ASSERT_TRUE(servetest::waitFor([&] { return sub.on("t/rack2/7/state").size() >= 2; }, 3000ms));
  // A reload is announced once and ended by another READY=1, so the count of READY is 2: one from
  // the start, one from the reload.
  EXPECT_EQ(notify.count("RELOADING=1"), 1);
  EXPECT_EQ(notify.count("READY=1"), 2);
  // The line that stayed was not stopped for the reload.
  EXPECT_LE(largestGap(sub.on("t/rack1/1/state"), hupAt, Clock::now()), 1200ms);

  // While rack3's connect waits (3 s at a time, with a growing back-off between).
  EXPECT_TRUE(servetest::waitFor([&] { return deviceServer.waitingConnects() > 0; }, 20000ms)) << log();
  // At this point a connect of rack3 is pending. It may take 3 s, longer than the 2 s allowed for
  // the stop, so the stop has to break it off.
  const auto termAt = Clock::now();
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait(2000ms), 0) << log();
  EXPECT_LE(Clock::now() - termAt, 2000ms);
  // Messages from before the signal are left out by their time, so an earlier "offline" cannot
  // stand in for the one sent at the end.
  EXPECT_TRUE(sub.waitFor([&](const Received& r) { return says(r, "t/bridge/availability", "offline") && r.at > termAt; },
                          1000ms));
  // The stations go offline as well as the service, checked on the line that the reload added.
  EXPECT_TRUE(sub.waitFor([&](const Received& r) { return says(r, "t/rack2/7/availability", "offline") && r.at > termAt; },
                          1000ms));
  EXPECT_EQ(notify.count("STOPPING=1"), 1);
}

// Modbus TCP and history as the service wires them: qv64k-cli reads through
// the server while the line polls; every reading is kept in the history.
TEST_F(ServeE2E, ModbusTcpAnswersFromTheLineAndTheHistoryKeepsTheReadings) {
  Process broker = servetest::startBroker(dir.path(), port, false);
  Subscriber sub(port);
  const std::string tty = dir.path() + "/tty", cfg = dir.path() + "/serve.json", db = dir.path() + "/h.sqlite";
  Process sim = startSim(dir.path(), tty, {"--stations", "1-2"});
  // A port apart from the broker's, for the Modbus TCP listener.
  const int tcpPort = servetest::freeLoopbackPort();
  // Written by hand since writeConfig() has no place for more sections. The history path is
  // relative, so it lands beside the config, where `db` points.
  std::ofstream(cfg) << R"({"format":"qv64k-serve","version":1,"lines":[)" << lineJson("rack1", tty, "1-2", 500)
                     << R"(],"modbus_tcp":{"listen":"127.0.0.1:)" << tcpPort << R"("},"mqtt":)" << mqttJson(port)
                     << R"(,"history":{"path":"h.sqlite","keep_days":1}})";
  Process serve({QV64K_SERVE_EXE, cfg}, dir.path() + "/serve.log");
  // Two readings of station 2 show that the line is polling before the client asks for that
  // station.
  ASSERT_TRUE(servetest::waitFor([&] { return sub.on("t/rack1/2/state").size() >= 2; }, 8000ms)) << log();
  const std::string out = dir.path() + "/cli.out";
  const std::string mbtcp = "mbtcp://127.0.0.1:" + std::to_string(tcpPort);
  Process cli({QV64K_CLI_EXE, "--port", mbtcp, "--station", "2", "read", "temp", "--ch", "all", "--json"}, out);
  EXPECT_EQ(cli.wait(10000ms), 0);
  std::ifstream in(out);
  // Parsed without exceptions, so output that is no JSON fails the next assertion with its text.
  const json read = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  // Has to hold before the const lookup of "channels" below, which needs an object that has the
  // key.
  ASSERT_TRUE(read.is_object()) << read.dump();
  const json& temps = read["channels"];
  ASSERT_EQ(temps.size(), 16u) << read.dump();
  EXPECT_FALSE(temps[0]["value"].is_null());
  // The same module through the line and the server: units agree.
  EXPECT_EQ(temps[0]["unit"], payload(sub.on("t/rack1/2/state").back())["channels"][0]["unit"]);
  // Station 9 is not on the line, so the server has nothing to forward to; the client must end
  // with an error and not with empty values.
  Process cli0({QV64K_CLI_EXE, "--port", mbtcp, "--station", "9", "read", "temp", "--timeout", "3000"}, out);
  EXPECT_NE(cli0.wait(10000ms), 0) << "no module at 9: the gateway's exception";

  // Stopped before the export, so the database gets no more rows while they are counted.
  serve.signal(SIGTERM);
  ASSERT_EQ(serve.wait(3000ms), 0) << log();
  const size_t published = sub.on("t/rack1/1/state").size();
  // The range from 2000 to 2100 takes in whatever the run has recorded; the station filter makes
  // the rows comparable with the one topic counted above.
  Process exp({QV64K_CLI_EXE, "export", "--db", db, "--from", "2000-01-01T00:00Z", "--to", "2100-01-01T00:00Z",
               "--stations", "1"},
              dir.path() + "/export.csv");
  ASSERT_EQ(exp.wait(10000ms), 0);
  std::ifstream csv(dir.path() + "/export.csv");
  size_t rows = 0;
  // Counts the lines with an ok status, so the heading and readings that failed are left out.
  for (std::string l; std::getline(csv, l);) rows += l.find(",ok") != std::string::npos;
  // every_poll: each reading published is a row (the last may be on its way).
  EXPECT_GE(rows + 1, published);
  // A floor of its own: the comparison above would also hold with nothing published and nothing
  // kept.
  EXPECT_GE(rows, 2u);
}

TEST_F(ServeE2E, AlarmEventsGoOutAndAnAcknowledgementComesInFromMqtt) {
  Process broker = servetest::startBroker(dir.path(), port, false);
  Subscriber sub(port);
  const std::string tty = dir.path() + "/tty", cfg = dir.path() + "/serve.json", seen = dir.path() + "/seen.jsonl";
  // CH1 measures 95 degrees from 2 s on; its high limit is 80.
  Process sim = startSim(dir.path(), tty, {"--stations", "1", "--step", "1:95:2"});
  // The alarm limits are a file of their own, named in the line's "alarms" by its relative path;
  // it has to be there before the service starts.
  std::ofstream(dir.path() + "/alarms.json")
      << R"({"format":"qv64k-alarms","version":1,"stations":[{"stations":"1","channels":[{"channels":"1","h":80}]}]})";
  std::ofstream(cfg) << R"({"format":"qv64k-serve","version":1,"lines":[{"name":"rack1","port":")" << tty
                     << R"(","stations":"1","period_ms":500,"alarms":"alarms.json"}],"mqtt":)" << mqttJson(port) << "}";
  // tee -a appends what it reads, so the file gathers the events however often the command is
  // started.
  Process serve({QV64K_SERVE_EXE, "--on-event", "tee -a " + seen, cfg}, dir.path() + "/serve.log");
  // Matches on the event's kind alone, which is enough because one channel with one limit is set
  // up.
  auto event = [&](const std::string& kind) {
    return sub.waitFor(
        [&](const Received& r) { return r.topic == "t/rack1/1/event" && payload(r)["event"] == kind; }, 8000ms);
  };
  ASSERT_TRUE(event("raised")) << log();
  ASSERT_TRUE(sub.waitFor([](const Received& r) { return says(r, "t/rack1/1/alarm", "ON"); }, 2000ms));
  // The topic carries the whole list of alarms, so its latest message is the current state.
  const json active = payload(sub.on("t/alarms").back());
  // One entry: the other channels have no limit set.
  ASSERT_EQ(active.size(), 1u) << active.dump();
  EXPECT_EQ(active[0]["condition"], "h");
  EXPECT_EQ(active[0]["state"], "active");
  // The station is given by the topic, the alarm by its channel and condition in the payload.
  sub.publish("t/rack1/1/ack", R"({"channel":1,"condition":"h"})");
  ASSERT_TRUE(event("acknowledged")) << log();
  // The channel still measures 95 against a limit of 80, so the alarm stays in the list and only
  // its state changes.
  ASSERT_TRUE(servetest::waitFor([&] { return payload(sub.on("t/alarms").back())[0]["state"] == "acknowledged"; }, 2000ms));
  // The command had each event on its input, one line each.
  ASSERT_TRUE(servetest::waitFor(
      [&] {
        // Opened anew at each try, as another process is still adding to the file.
        std::ifstream in(seen);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        return text.find("\"raised\"") != std::string::npos && text.find("\"acknowledged\"") != std::string::npos;
      },
      3000ms))
      << log();
}

TEST_F(ServeE2E, AUserAndPasswordFromAFileAndThePasswordNeverInTheLog) {
  const std::string users = dir.path() + "/users";
  // Makes the broker's list of users with a single entry; -c creates the file and -b takes the
  // password from the arguments.
  Process pw({"/usr/bin/mosquitto_passwd", "-c", "-b", users, "pc1", "s3cret-pw"}, dir.path() + "/pw.log");
  ASSERT_EQ(pw.wait(5000ms), 0);
  // With the list given, the broker wants a login, which is also why no Subscriber is made in this
  // test.
  Process broker = servetest::startBroker(dir.path(), port, false, users);
  const std::string tty = dir.path() + "/tty", cfg = dir.path() + "/serve.json";
  Process sim = startSim(dir.path(), tty, {"--stations", "1"});
  // Ends in a newline as an editor would leave it; the login must work without that character.
  std::ofstream(dir.path() + "/pw") << "s3cret-pw\n";
  // Rewrites the config for the given user and starts the service on it. Both runs use the same
  // log and the same password file, so the user name is the one thing that differs.
  auto run = [&](const std::string& user) {
    std::ofstream(cfg) << R"({"format":"qv64k-serve","version":1,"lines":[)" << lineJson("rack1", tty, "1", 500)
                       << R"(],"mqtt":{"port":)" << port << R"(,"prefix":"t","username":")" << user
                       << R"(","password_file":"pw"}})";
    return Process({QV64K_SERVE_EXE, cfg}, dir.path() + "/serve.log");
  };
  {
    // A subscriber the broker lets in needs the user too: watch through the service's own log instead.
    Process serve = run("pc1");
    EXPECT_TRUE(servetest::waitFor([&] { return log().find("connected to the MQTT broker") != std::string::npos; },
                                   5000ms))
        << log();
  }
  {
    // A name the broker does not know, with a password that is right for another user.
    Process serve = run("intruder");
    std::this_thread::sleep_for(1500ms);
    // A wait of 0 ms just looks: -1 means that the process has not ended.
    EXPECT_EQ(serve.wait(0ms), -1) << "a refused login is retried, the service runs on";
    EXPECT_NE(log().find("refused the connection"), std::string::npos) << log();
  }
  // Holds the output of both runs, so the checks below cover the login that worked and the one
  // that was refused.
  const std::string all = log();
  // The second search starts one character past the first hit, so it finds a second connection or
  // nothing. One line is from pc1; another could come only from the refused user.
  EXPECT_EQ(all.find("connected to the MQTT broker", all.find("connected to the MQTT broker") + 1), std::string::npos)
      << "the second user was let in: " << all;
  // The whole password is searched for, after a good login and after a refused one.
  EXPECT_EQ(all.find("s3cret-pw"), std::string::npos) << all;
}

// A broker that comes up after the service (a boot where the service
// starts first) is connected to once it is there.
TEST_F(ServeE2E, ABrokerThatComesAfterTheServiceIsConnectedTo) {
  const std::string tty = dir.path() + "/tty", cfg = dir.path() + "/serve.json";
  Process sim = startSim(dir.path(), tty, {"--stations", "1"});
  writeConfig(cfg, {lineJson("rack1", tty, "1", 500)}, mqttJson(port));
  Process serve({QV64K_SERVE_EXE, cfg}, dir.path() + "/serve.log");
  // Waiting for this line makes sure that an attempt has failed before the broker starts;
  // otherwise the test could pass on a first connect that was merely slow.
  ASSERT_TRUE(servetest::waitFor([&] { return log().find("no connection to the MQTT broker") != std::string::npos; },
                                 5000ms))
      << log();
  // Nothing listens on the port yet, and the log has to give that reason along with the failure.
  EXPECT_NE(log().find("Connection refused"), std::string::npos) << log();
  Process broker = servetest::startBroker(dir.path(), port, false);
  // Made after the broker, which it needs to connect to.
  Subscriber sub(port);
  // The 10 s leave room for the service's wait before it tries again.
  EXPECT_TRUE(servetest::waitFor([&] { return sub.on("t/rack1/1/state").size() >= 2; }, 10000ms)) << log();
  EXPECT_NE(log().find("connected to the MQTT broker"), std::string::npos) << log();
}

// TLS to the broker: its certificate is checked against the CA of the
// config, name included; a broker that another CA signed is refused, and
// the log says why.
TEST_F(ServeE2E, TlsToTheBrokerChecksItsCertificate) {
  const std::string d = dir.path();
  // Two CAs; the broker's certificate (for 127.0.0.1) is signed by the first.
  Process certs({"/bin/sh", "-c",
                 "set -e; cd '" + d + "'; for ca in ca other; do openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                 "-subj /CN=$ca -keyout $ca.key -out $ca.pem 2>/dev/null; done; "
                 "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout broker.key -out broker.csr 2>/dev/null; "
                 "printf 'subjectAltName=IP:127.0.0.1\\n' >san.ext; "
                 "openssl x509 -req -in broker.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext "
                 "-out broker.pem 2>/dev/null"},
                d + "/certs.log");
  ASSERT_EQ(certs.wait(30000ms), 0);
  const int tlsPort = servetest::freeLoopbackPort();
  ASSERT_GT(tlsPort, 0);
  // The subscriber on the plain listener, the service on the TLS one.
  Process broker = servetest::startBroker(d, port, false, {},
                                          "listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + d +
                                              "/ca.pem\ncertfile " + d + "/broker.pem\nkeyfile " + d + "/broker.key\n");
  // The TLS listener must be open before the service starts: an attempt that came too early would
  // log a failure of its own and upset the count of such lines at the end.
  ASSERT_TRUE(servetest::waitFor([&] { return servetest::canConnect(tlsPort); }, 5000ms));
  Subscriber sub(port);
  const std::string tty = d + "/tty", cfg = d + "/serve.json";
  Process sim = startSim(d, tty, {"--stations", "1"});
  // The two runs differ in the CA file alone, so a different outcome must come from the
  // certificate check.
  auto run = [&](const char* ca) {
    std::ofstream(cfg) << R"({"format":"qv64k-serve","version":1,"lines":[)" << lineJson("rack1", tty, "1", 500)
                       << R"(],"mqtt":{"host":"127.0.0.1","port":)" << tlsPort
                       << R"(,"prefix":"t","client_id":"serve-tls","publish":"every_poll","tls":{"ca_file":")" << ca << R"("}}})";
    return Process({QV64K_SERVE_EXE, cfg}, d + "/serve.log");
  };
  {
    Process serve = run("ca.pem");
    // The good case comes first and proves that the certificates, the listener and the line work;
    // without it, silence in the second run would prove nothing.
    EXPECT_TRUE(servetest::waitFor([&] { return sub.on("t/rack1/1/state").size() >= 2; }, 8000ms)) << log();
  }
  // Counted after the first service's block has ended, so a state that comes later can be from the
  // second one only.
  const size_t before = sub.on("t/rack1/1/state").size();
  {
    Process serve = run("other.pem");
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(serve.wait(0ms), -1) << "a broker that cannot be trusted is retried, the service runs on";
  }
  // The line is polled as before, so readings would have arrived here if the service had accepted
  // the broker.
  EXPECT_EQ(sub.on("t/rack1/1/state").size(), before) << "a broker signed by another CA was trusted: " << log();
  const std::string all = log();
  // The one connection in the log of both runs belongs to the first; the search for a second
  // starts just past it.
  EXPECT_EQ(all.find("connected to the MQTT broker", all.find("connected to the MQTT broker") + 1), std::string::npos)
      << all;
  // And says why, once.
  const size_t why = all.find("no connection to the MQTT broker at 127.0.0.1:" + std::to_string(tlsPort));
  ASSERT_NE(why, std::string::npos) << all;
  // Searched from the failure onwards, so the reason belongs to it and not to something logged
  // earlier.
  EXPECT_NE(all.find("certificate verify failed", why), std::string::npos) << all;
  // The service kept trying during the 2 s, yet an unchanged failure is not to fill the log.
  EXPECT_EQ(all.find("no connection to the MQTT broker", why + 1), std::string::npos) << all;
}

// No broker is started here, so both modes have to do their work without one.
TEST_F(ServeE2E, CheckNamesTheFieldAndDryRunPrintsWhatWouldGoOut) {
  const std::string tty = dir.path() + "/tty", cfg = dir.path() + "/serve.json", out = dir.path() + "/out.log";
  Process sim = startSim(dir.path(), tty, {"--stations", "1"});
  // "speed" is not a key of a line, and the rest is in order, so the refusal can have no other
  // cause.
  std::ofstream(cfg) << R"({"format":"qv64k-serve","version":1,"lines":[{"name":"a","port":"COM1","stations":"1","speed":1}]})";
  Process bad({QV64K_SERVE_EXE, "--check", cfg}, out);
  EXPECT_EQ(bad.wait(5000ms), 1);
  // The same path with a good config; the simulator's port is needed for the dry run, which shows
  // real readings.
  writeConfig(cfg, {lineJson("rack1", tty, "1", 1000)}, mqttJson(1883));
  Process good({QV64K_SERVE_EXE, "--check", cfg}, out);
  EXPECT_EQ(good.wait(5000ms), 0);
  Process dry({QV64K_SERVE_EXE, "--dry-run", cfg}, out);
  EXPECT_EQ(dry.wait(10000ms), 0);
  std::ifstream in(out);
  // The three runs write to the same file one after the other, so the refusal, the verdict on the
  // good config and the dry run are all looked for in one text.
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("lines.1.speed"), std::string::npos) << text;
  EXPECT_NE(text.find(": good"), std::string::npos) << text;
  EXPECT_NE(text.find("t/bridge/availability (retained)"), std::string::npos) << text;
  // The topic stands on a line by itself with the payload indented below it, starting with the
  // time.
  EXPECT_NE(text.find("t/rack1/1/state\n  {\"time\":"), std::string::npos) << text;
  EXPECT_NE(text.find("\"status\":\"ok\""), std::string::npos) << text;
}

}  // namespace
