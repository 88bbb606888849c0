// The parts of the doctor and the listener on their own: the latency
// timer's reader against a fake sysfs tree, the master's echo, the bus
// listener's frames, pairing, words and capture records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "diagnose/LatencyTimer.h"
#include "diagnose/Listener.h"
#include "sim/Faults.h"
#include "modbus/RtuMaster.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"
#include "tests/support/TempDir.h"

namespace {

using modbus::Bytes;

Bytes withCrc(Bytes b) {
  const uint16_t crc = modbus::crc16(b);
  b.push_back(static_cast<uint8_t>(crc & 0xFF));
  b.push_back(static_cast<uint8_t>(crc >> 8));
  return b;
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(LatencyTimerReader, FindsTheTimerBehindThePortsDevice) {
  testsupport::TempDir dir;
  const std::filesystem::path root = dir.path();
  writeFile(root / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer", "16\n");
  writeFile(root / "sys/bus/usb-serial/devices/ttyUSB1/latency_timer", "garbage\n");
  writeFile(root / "dev/ttyUSB0", "");
  writeFile(root / "dev/ttyS0", "");
  std::filesystem::create_directories(root / "dev/serial/by-id");
  std::filesystem::create_symlink(root / "dev/ttyUSB0", root / "dev/serial/by-id/usb-FTDI_XYZ-if00-port0");
  const std::string sys = (root / "sys").string();

  struct Case {
    std::string device;
    std::optional<std::string> tty;  // nullopt: no timer
    std::optional<int> ms;
  };
  const std::vector<Case> cases = {
      {(root / "dev/ttyUSB0").string(), "ttyUSB0", 16},
      {(root / "dev/serial/by-id/usb-FTDI_XYZ-if00-port0").string(), "ttyUSB0", 16},  // the link followed
      {(root / "dev/ttyUSB1").string(), "ttyUSB1", std::nullopt},                     // unreadable value
      {(root / "dev/ttyS0").string(), std::nullopt, std::nullopt},                    // no USB adapter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const auto t = diagnose::readLatencyTimer(c.device, sys);
    ASSERT_EQ(t.has_value(), c.tty.has_value());
    if (!t) continue;
    EXPECT_EQ(t->tty, *c.tty);
    EXPECT_EQ(t->ms, c.ms);
    EXPECT_EQ(t->path, sys + "/bus/usb-serial/devices/" + *c.tty + "/latency_timer");
  }
  EXPECT_EQ(diagnose::latencyCommand("ttyUSB0"), "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
  EXPECT_NE(diagnose::latencyUdevRule().find("ATTR{latency_timer}=\"1\""), std::string::npos);
}

// A write's reply is its request again: an adapter that echoes looks like a
// module that answered. With echo on, the master waits for the real one.
TEST(MasterEcho, DropsItsOwnRequestBeforeTheReply) {
  for (bool echoOption : {false, true}) {
    SCOPED_TRACE(echoOption);
    testsupport::ManualLineClock clock;
    testsupport::FakeSerialLayer layer;
    layer.usable = {1};
    const Bytes request = modbus::writeSingleRequest(1, 0x01F6, 4);
    layer.onWrite = [&](int, const std::vector<uint8_t>& bytes) {
      clock.after(8'000, [&layer, bytes] { layer.feed(bytes); });  // the echo
      // The module refuses: an exception after its silence.
      const Bytes ex = withCrc({1, 0x86, 0x02});
      clock.after(14'000, [&layer, ex] { layer.feed(ex); });
    };
    modbus::RtuMaster master(layer, clock, 1);
    modbus::MasterOptions o;
    o.echo = echoOption;
    master.setOptions(o);
    ASSERT_TRUE(master.open({}).ok());
    const modbus::Transaction t = master.transact(request);
    if (echoOption) {
      EXPECT_EQ(t.error.status, modbus::Status::Exception);
      EXPECT_EQ(t.echoed, request.size());
    } else {
      // Taken for the module's confirmation: what --echo is for.
      EXPECT_EQ(t.error.status, modbus::Status::Ok);
    }
  }
}

TEST(MasterEcho, AReplyThatStartsLikeTheRequestIsNotTakenForTheEcho) {
  testsupport::ManualLineClock clock;
  testsupport::FakeSerialLayer layer;
  layer.usable = {1};
  // 01 03 ...: the reply's first two bytes are the request's too.
  const Bytes reply = withCrc({1, 3, 2, 0x00, 0xEB});
  layer.onWrite = [&](int, const std::vector<uint8_t>&) { clock.after(12'000, [&] { layer.feed(reply); }); };
  modbus::RtuMaster master(layer, clock, 1);
  modbus::MasterOptions o;
  o.echo = true;
  master.setOptions(o);
  ASSERT_TRUE(master.open({}).ok());
  const auto r = master.readRegisters(1, 0x28, 1);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->at(0), 235);
  EXPECT_EQ(master.last().echoed, 0u);
}

struct Heard {
  std::vector<diagnose::HeardTransaction> transactions;
  std::vector<diagnose::HeardFrame> frames;
};

// Feeds frames back to back (no silence between), then ends.
Heard listenTo(const std::vector<Bytes>& frames, texts::Language lang = texts::Language::English) {
  diagnose::BusListener l(modbus::LineSettings{}, lang);
  Heard h;
  l.onTransaction = [&](const diagnose::HeardTransaction& t) { h.transactions.push_back(t); };
  l.onFrame = [&](const diagnose::HeardFrame& f) { h.frames.push_back(f); };
  int64_t t = 1'000'000;
  for (const Bytes& f : frames) {
    l.feed(f, t);
    t += 500;
  }
  l.finish();
  return h;
}

TEST(BusListener, PairsAndNamesWhatAMasterAsksAndWhatComesOfIt) {
  const Bytes readTypes = modbus::readRequest(5, 0x00DC, 16);
  Bytes typesReply = {5, 3, 32};
  for (int c = 0; c < 16; ++c) {
    typesReply.push_back(0);
    typesReply.push_back(c == 1 ? 0x23 : 0x10);  // CH2 +-100mV, the rest K
  }
  const Bytes readTemps = modbus::readRequest(5, 0x0028, 16);
  Bytes tempsReply = {5, 3, 32};
  for (int c = 0; c < 16; ++c) {
    const int16_t v = c == 2 ? -2048 : static_cast<int16_t>(200 + c);
    tempsReply.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    tempsReply.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  const Bytes setOffset = modbus::writeSingleRequest(5, 0x01F6, 4);
  const Bytes readOther = modbus::readRequest(7, 0x0028, 16);
  const Bytes refused = modbus::writeSingleRequest(5, 0x01F4, 300);
  const Bytes exception = withCrc({5, 0x86, 0x03});
  const Heard h = listenTo({readTypes, withCrc(typesReply), readTemps, withCrc(tempsReply), setOffset, setOffset,
                            readOther, refused, exception});
  ASSERT_EQ(h.transactions.size(), 5u);
  EXPECT_EQ(h.frames.size(), 9u);
  EXPECT_EQ(h.transactions[0].text.rfind("station 5: registers 220..235 read: 16 35 16", 0), 0u) << h.transactions[0].text;
  const std::string temps = h.transactions[1].text;
  EXPECT_EQ(temps.rfind("station 5: CH1 20.0 °C, CH2 20.1 mV, CH3 fault, CH4 20.3 °C", 0), 0u) << temps;
  ASSERT_TRUE(h.transactions[1].temperatures);
  EXPECT_EQ((*h.transactions[1].temperatures)[15].tenths, 215);
  EXPECT_EQ(h.transactions[2].text, "station 5: CH3 offset set to 0.4");
  // The next request came with no reply in between.
  EXPECT_EQ(h.transactions[3].text, "station 7: read of registers 40..55: no answer");
  EXPECT_TRUE(h.transactions[3].temperatureRead);
  EXPECT_FALSE(h.transactions[3].temperatures);
  EXPECT_EQ(h.transactions[4].outcome.status, modbus::Status::Exception);
  EXPECT_EQ(h.transactions[4].text.rfind("station 5: CH1 offset set to 30.0: refused, ", 0), 0u) << h.transactions[4].text;

  // The same bus heard in Chinese: the same transactions, said in the table's words.
  const Heard zh = listenTo({readTypes, withCrc(typesReply), readTemps, withCrc(tempsReply), setOffset, setOffset,
                             readOther, refused, exception},
                            texts::Language::Chinese);
  ASSERT_EQ(zh.transactions.size(), 5u);
  EXPECT_EQ(zh.transactions[1].text.rfind("站号 5：CH1 20.0 °C，CH2 20.1 mV，CH3 故障，CH4 20.3 °C", 0), 0u)
      << zh.transactions[1].text;
  EXPECT_EQ(zh.transactions[2].text, "站号 5：CH3 偏移值设为 0.4");
  EXPECT_EQ(zh.transactions[3].text, "站号 7：读取寄存器 40..55：无应答");
  EXPECT_EQ(zh.transactions[4].text.rfind("站号 5：CH1 偏移值设为 30.0：被拒绝，", 0), 0u) << zh.transactions[4].text;
  EXPECT_EQ(zh.transactions[4].text.find("refused"), std::string::npos) << zh.transactions[4].text;
  for (size_t i = 0; i < zh.transactions.size(); ++i) {
    EXPECT_EQ(zh.transactions[i].request, h.transactions[i].request);
    EXPECT_EQ(zh.transactions[i].outcome.status, h.transactions[i].outcome.status);
  }
}

TEST(BusListener, SplitsOnTheSilenceAndKeepsAGarbledReplyWithItsRequest) {
  diagnose::BusListener l(modbus::LineSettings{});
  std::vector<diagnose::HeardTransaction> got;
  l.onTransaction = [&](const diagnose::HeardTransaction& t) { got.push_back(t); };
  const Bytes req = modbus::readRequest(2, 0x0028, 1);
  l.feed(req, 1'000'000);
  l.feed(Bytes{2, 3, 2, 0x01}, 1'010'000);  // cut short: the silence ends it
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(l.deadlineUs());
  l.expire(*l.deadlineUs());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome.status, modbus::Status::BadCrc);
  EXPECT_EQ(l.badFrames(), 1u);
  EXPECT_EQ(l.stations().at(2).badReplies, 1u);
}

TEST(BusListener, FindsTheFrameAfterGarbageAndAReaderWokenLateIsNoGap) {
  const Bytes req = modbus::readRequest(3, 0x0028, 1);
  const Bytes reply = withCrc({3, 3, 2, 0x00, 0xF0});
  Bytes noisy = {0x55, 0xAA, 0x01};
  noisy.insert(noisy.end(), req.begin(), req.end());
  // A read that found nothing so long after the reply's first bytes: a
  // silence of 30 ms cuts it; 20 ms is a PC's (or a virtual line's) pause in
  // a frame still short of its length; none, and the rest was waiting for a
  // reader woken late.
  for (int64_t silentMs : {30, 20, 0}) {
    SCOPED_TRACE(silentMs);
    diagnose::BusListener l(modbus::LineSettings{});
    std::vector<diagnose::HeardTransaction> got;
    l.onTransaction = [&](const diagnose::HeardTransaction& t) { got.push_back(t); };
    l.feed(noisy, 1'000'000);
    l.feed(std::span<const uint8_t>(reply).first(2), 1'010'000);
    if (silentMs) l.expire(1'010'000 + silentMs * 1000);
    l.feed(std::span<const uint8_t>(reply).subspan(2), 1'010'000 + silentMs * 1000 + 1);
    l.finish();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].station, 3);
    if (silentMs == 30) {
      EXPECT_EQ(got[0].outcome.status, modbus::Status::BadCrc);
      EXPECT_EQ(l.badFrames(), 3u);  // the garbage, and the reply's two pieces
    } else {
      EXPECT_EQ(got[0].outcome.status, modbus::Status::Ok);
      EXPECT_EQ(got[0].text, "station 3: CH1 24.0");
      EXPECT_EQ(l.badFrames(), 1u);  // the garbage before the request
    }
  }
}

TEST(Pcap, HeaderAndRecordsAreThoseOfLinkType147) {
  const Bytes h = diagnose::pcapHeader();
  ASSERT_EQ(h.size(), 24u);
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(Bytes(h.end() - 4, h.end()), (Bytes{147, 0, 0, 0}));
  const Bytes frame = modbus::readRequest(1, 0x28, 16);
  const Bytes r = diagnose::pcapRecord(frame, 1'700'000'000'123'456LL);
  ASSERT_EQ(r.size(), 16u + frame.size());
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{0x00, 0xF1, 0x53, 0x65}));  // 1700000000 s
  EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), (Bytes{0x40, 0xE2, 0x01, 0x00}));  // 123456 us
  EXPECT_EQ(r[8], frame.size());
  EXPECT_EQ(Bytes(r.begin() + 16, r.end()), frame);
}

}  // namespace

namespace {

TEST(AdapterRelease, BytesWaitForTheTimersNextTick) {
  struct Case {
    int64_t dueUs;
    int timerMs;
    int64_t releasedUs;
  };
  const std::vector<Case> cases = {
      {12'345, 0, 12'345},   // no timer: at once
      {12'345, 16, 16'000},  // the next tick
      {16'000, 16, 16'000},  // on a tick: that one
      {16'001, 16, 32'000},
      {999, 1, 1'000},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::adapterReleaseUs(c.dueUs, c.timerMs), c.releasedUs) << c.dueUs;
}

}  // namespace
