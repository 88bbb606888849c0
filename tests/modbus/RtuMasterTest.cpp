// The transaction engine on the fake serial layer: every byte of a reply
// arrives at a scripted time on a manual clock, so gaps and time-outs are
// exact and nothing sleeps.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "modbus/RtuMaster.h"
#include "tests/modbus/Hex.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualLineClock.h"

using modbus::Status;
using modbustest::bytes;
using modbustest::Chunk;

namespace {

// One request and what the line answers to each attempt at it.
struct Exchange {
  const char* name;
  const char* request;                       // with CRC
  std::vector<std::vector<Chunk>> answers;   // per attempt; missing: silence
  Status status;
  int exceptionCode;
  int attempts;
  size_t replyStart;
  int64_t doneWithinUs;                      // from the first write; 0: not checked
};

// 9600 8N1: a character is 1042 us, the gap 3646 us, an 8-byte request ends
// on the line 8334 us after it was written. Its first reply byte is awaited
// 54688 us after that (the module's 3646 us, the byte's own 1042 us and 50
// ms); after a time-out the line must be silent 321355 us (256 characters and
// the first-byte time-out) from the request's end before the station is
// asked again.
const Exchange kExchanges[] = {
    {"whole reply at once", "01 03 00 28 00 01 04 02", {{{20000, "01 03 02 00 EB F8 0B"}}},
     Status::Ok, 0, 1, 0, 20000 + 1000},
    {"reply split within the gap", "01 03 00 28 00 01 04 02",
     {{{20000, "01 03 02"}, {23000, "00 EB F8 0B"}}}, Status::Ok, 0, 1, 0, 23000 + 1000},
    {"reply byte by byte at line speed", "01 03 00 28 00 01 04 02",
     {{{10000, "01"}, {11042, "03"}, {12084, "02"}, {13126, "00"}, {14168, "EB"}, {15210, "F8"}, {16252, "0B"}}},
     Status::Ok, 0, 1, 0, 16252 + 1000},
    {"gap inside the reply ends it, the retry gets it", "01 03 00 28 00 01 04 02",
     {{{20000, "01 03 02"}, {30000, "00 EB F8 0B"}}, {{20000, "01 03 02 00 EB F8 0B"}}},
     Status::Ok, 0, 2, 0, 0},
    {"garbage before the reply", "01 03 00 28 00 01 04 02", {{{20000, "FF 00 12 01 03 02 00 EB F8 0B"}}},
     Status::Ok, 0, 1, 3, 21000},
    {"garbage that looks like a start", "01 03 00 28 00 01 04 02", {{{20000, "01 03 01 03 02 00 EB F8 0B"}}},
     Status::Ok, 0, 1, 2, 21000},
    {"exception ends at 5 bytes and is not retried", "01 03 00 28 00 01 04 02", {{{20000, "01 83 02 C0 F1"}}},
     Status::Exception, 2, 1, 0, 21000},
    {"another station's frame is noise that checked: retried", "01 03 00 28 00 01 04 02",
     {{{20000, "02 03 02 00 EB BC 0B"}}, {{20000, "01 03 02 00 EB F8 0B"}}}, Status::Ok, 0, 2, 0, 0},
    {"another station's frame every time", "01 03 00 28 00 01 04 02",
     {{{20000, "02 03 02 00 EB BC 0B"}}, {{20000, "02 03 02 00 EB BC 0B"}}, {{20000, "02 03 02 00 EB BC 0B"}}},
     Status::WrongStation, 0, 3, 0, 0},
    {"wrong function, framed by the silence", "01 03 00 28 00 01 04 02", {{{20000, "01 04 02 00 EB F9 7F"}}},
     Status::WrongFunction, 0, 1, 0, 20000 + 3646 + 1500},
    {"byte count that does not match the request", "01 03 00 28 00 01 04 02",
     {{{20000, "01 03 04 00 EB 00 EC 8B 8A"}}}, Status::BadLength, 0, 1, 0, 21000},
    {"bad CRC, then a good reply", "01 03 00 28 00 01 04 02",
     {{{20000, "01 03 02 00 EB F8 0C"}}, {{20000, "01 03 02 00 EB F8 0B"}}}, Status::Ok, 0, 2, 0, 0},
    {"bad CRC three times", "01 03 00 28 00 01 04 02",
     {{{20000, "01 03 02 00 EB F8 0C"}}, {{20000, "01 03 02 00 EB F8 0C"}}, {{20000, "01 03 02 00 EB F8 0C"}}},
     Status::BadCrc, 0, 3, 0, 0},
    {"no answer, then an answer after the drain", "01 03 00 28 00 01 04 02", {{}, {{5000, "01 03 02 00 EB F8 0B"}}},
     Status::Ok, 0, 2, 0, 8334 + 321355 + 5000 + 2000},
    {"first byte just within the time-out, the rest by its length", "01 03 00 28 00 01 04 02",
     {{{62000, "01"}, {63042, "03"}, {64084, "02 00"}, {66200, "EB F8 0B"}}}, Status::Ok, 0, 1, 0, 67200},
    {"no answer at all: three first-byte time-outs, two drains", "01 03 00 28 00 01 04 02", {},
     Status::NoAnswer, 0, 3, 0, 2 * (8334 + 321355) + 8334 + 54688 + 3000},
    {"reply cut short, then silence", "01 03 00 28 00 01 04 02",
     {{{20000, "01 03 02 00"}}, {{20000, "01 03 02 00"}}, {{20000, "01 03 02 00"}}},
     Status::BadCrc, 0, 3, 0, 0},
    {"write echoed", "01 06 00 DC 00 10 49 FC", {{{20000, "01 06 00 DC 00 10 49 FC"}}},
     Status::Ok, 0, 1, 0, 21000},
    {"write echo with another value", "01 06 00 DC 00 10 49 FC", {{{20000, "01 06 00 DC 00 11 88 3C"}}},
     Status::BadLength, 0, 1, 0, 21000},
    {"write refused with exception 03", "01 06 00 DC 00 10 49 FC", {{{20000, "01 86 03 02 61"}}},
     Status::Exception, 3, 1, 0, 21000},
    {"write of 16 registers confirmed",
     "01 10 00 DC 00 10 20 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 10 00 "
     "10 00 10 46 CA",
     {{{40000, "01 10 00 DC 00 10 00 3F"}}}, Status::Ok, 0, 1, 0, 41000},
    {"read at station 0: any station may answer", "00 03 00 28 00 01 05 D3", {{{20000, "01 03 02 00 EB F8 0B"}}},
     Status::Ok, 0, 1, 0, 21000},
    {"write to station 0 needs no answer and is not retried", "00 06 00 DC 00 10 48 2D", {},
     Status::Ok, 0, 1, 0, 8334 + 54688 + 1000},
};

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.usable = {3};
    ASSERT_TRUE(master.open({.baud = 9600}).ok());
    // The line's own gap of 3.5 characters, without the floor for USB adapters.
    master.setOptions({.minGapUs = 0});
    fake.onWrite = [this](int, const std::vector<uint8_t>&) {
      const size_t n = writes++;
      if (n >= script.size()) return;
      for (const Chunk& c : script[n]) {
        const auto b = bytes(c.hex);
        clock.after(c.atUs, [this, b] { fake.feed(b); });
      }
    };
  }

  testsupport::FakeSerialLayer fake;
  testsupport::ManualLineClock clock;
  modbus::RtuMaster master{fake, clock, 3};
  std::vector<std::vector<Chunk>> script;
  size_t writes = 0;
};

TEST_F(Engine, NamedExchanges) {
  for (const Exchange& x : kExchanges) {
    SCOPED_TRACE(x.name);
    script = x.answers;
    writes = 0;
    fake.written.clear();
    const auto request = bytes(x.request);
    ASSERT_TRUE(modbus::crcOk(request));
    const int64_t start = clock.nowUs();
    const modbus::Transaction t = master.transact(request);
    EXPECT_EQ(t.error.status, x.status) << modbus::describe(t.error);
    EXPECT_EQ(t.error.exceptionCode, x.exceptionCode);
    EXPECT_EQ(t.attempts, x.attempts);
    EXPECT_EQ(static_cast<int>(fake.written.size()), x.attempts);
    for (const auto& w : fake.written) EXPECT_EQ(w, request);
    EXPECT_EQ(t.earlierFaults.size(), static_cast<size_t>(x.attempts - 1));
    if (x.status == Status::Ok && !x.answers.empty()) {
      EXPECT_EQ(t.replyStart, x.replyStart);
    }
    if (x.doneWithinUs > 0) {
      EXPECT_LE(clock.nowUs() - start, x.doneWithinUs);
    }
    // Let what the script still holds arrive and be flushed before the next case.
    clock.advance(1'000'000);
    uint8_t sink[512];
    while (fake.sio_read(3, sink, sizeof sink) > 0) {}
  }
}

TEST_F(Engine, ReadRegistersDecodesTheValues) {
  script = {{{20000, "01 03 04 00 EB 00 EC 8B 8A"}}};
  auto r = master.readRegisters(1, 0x0028, 2);
  ASSERT_TRUE(r.ok()) << modbus::describe(r.error());
  EXPECT_EQ(*r, (std::vector<uint16_t>{0x00EB, 0x00EC}));
  EXPECT_EQ(fake.written.at(0), bytes("01 03 00 28 00 02 44 03"));
}

TEST_F(Engine, ArgumentsOutOfRangeSendNothing) {
  EXPECT_EQ(master.readRegisters(1, 0, 0).status(), Status::BadInput);
  EXPECT_EQ(master.readRegisters(1, 0, 126).status(), Status::BadInput);
  EXPECT_EQ(master.readRegisters(1, 0xFFFF, 2).status(), Status::BadInput);
  std::vector<uint16_t> many(124, 0);
  EXPECT_EQ(master.writeRegisters(1, 0, many).status(), Status::BadInput);
  EXPECT_EQ(master.writeRegisters(1, 0, {}).status(), Status::BadInput);
  EXPECT_EQ(master.transact(bytes("01 03 00 28 00 01 04 03")).error.status, Status::BadInput);  // bad CRC
  EXPECT_TRUE(fake.written.empty());
}

TEST_F(Engine, FirstByteTimeOutThenTheRepliesOwnLength) {
  const auto request = bytes("01 03 00 28 00 10 C4 0E");  // 16 registers: a 37-byte reply of 38.5 ms
  EXPECT_EQ(master.firstByteTimeoutUs(), 54688);
  EXPECT_EQ(master.replyTimeUsFor(request), 38542 + 3646);
  master.setOptions({.retries = 0, .minGapUs = 0});
  struct Case {
    const char* name;
    int timeoutMs;
    int64_t firstByteAtUs;  // -1: silence
    Status status;
    int64_t tookFromUs, tookToUs;
  };
  const Case cases[] = {
      {"silence: the default", 0, -1, Status::NoAnswer, 8334 + 54688, 8334 + 54688 + 1100},
      {"silence: --timeout 15", 15, -1, Status::NoAnswer, 8334 + 15000, 8334 + 16100},
      {"silence: --timeout 500", 500, -1, Status::NoAnswer, 8334 + 500000, 8334 + 501100},
      {"first byte at 60 ms, the reply runs to 98 ms", 0, 60000, Status::Ok, 60000 + 36 * 1042, 60000 + 36 * 1042 + 1100},
      {"first byte at 23 ms with 15 ms", 15, 23000, Status::Ok, 23000 + 36 * 1042, 23000 + 36 * 1042 + 1100},
      {"first byte at 24 ms with 15 ms: too late", 15, 24000, Status::NoAnswer, 8334 + 15000, 8334 + 16100},
  };
  std::string reply = "01 03 20";
  for (int i = 0; i < 16; ++i) reply += " 00 EB";
  auto full = bytes(reply);
  const uint16_t crc = modbus::crc16(full);
  full.push_back(static_cast<uint8_t>(crc & 0xFF));
  full.push_back(static_cast<uint8_t>(crc >> 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    master.setOptions({.timeoutMs = c.timeoutMs, .retries = 0, .drainAfterTimeOut = false, .minGapUs = 0});
    fake.onWrite = [&](int, const std::vector<uint8_t>&) {
      if (c.firstByteAtUs < 0) return;
      // Byte by byte at the line's pace.
      for (size_t i = 0; i < full.size(); ++i)
        clock.after(c.firstByteAtUs + static_cast<int64_t>(i) * 1042, [this, b = full[i]] { fake.feed({b}); });
    };
    const int64_t start = clock.nowUs();
    const int waitsBefore = clock.waits();
    const modbus::Transaction t = master.transact(request);
    const int64_t took = clock.nowUs() - start;
    EXPECT_EQ(t.error.status, c.status) << modbus::describe(t.error);
    EXPECT_GE(took, c.tookFromUs);
    EXPECT_LE(took, c.tookToUs);
    // Waits of about a character, not a spin.
    EXPECT_LE(clock.waits() - waitsBefore, took / 1000 + 10);
    if (c.status == Status::Ok) {
      // From the request's end on the line.
      EXPECT_GE(t.firstByteUs, c.firstByteAtUs - 8334);
      EXPECT_LE(t.firstByteUs, c.firstByteAtUs - 8334 + 1100);
    } else {
      EXPECT_EQ(t.firstByteUs, -1);
      EXPECT_NE(t.error.message.find("no reply within " + std::to_string(c.timeoutMs ? c.timeoutMs : 55) + " ms"),
                std::string::npos)
          << t.error.message;
    }
    clock.advance(1'000'000);
    uint8_t sink[512];
    while (fake.sio_read(3, sink, sizeof sink) > 0) {}
  }
}

TEST_F(Engine, AScanLearnsTheFirstByteTimeOutFromTheLine) {
  // Station 1 answers after `delay` from the request's end, others never.
  // The manual clock wakes the master as the bytes come: it sees the delays exactly.
  int64_t delay = 0;
  fake.onWrite = [&](int, const std::vector<uint8_t>& req) {
    if (req[0] != 1) return;
    clock.after(8334 + delay, [this] { fake.feed(bytes("01 03 02 00 EB F8 0B")); });
  };
  struct Step {
    const char* name;
    uint8_t station;
    int64_t delayUs;
    bool answered;
    int64_t timeoutAfterUs;  // the first-byte time-out after this step
  };
  // At 9600 the margin is one character (1042 us), above the 1 ms least.
  const Step steps[] = {
      {"absent before any answer: the default", 2, 0, false, 54688},
      {"an answer after 19.7 ms: that and the margin", 1, 19666, true, 19666 + 1042},
      {"absent: the learned time-out", 3, 0, false, 19666 + 1042},
      {"a quicker answer keeps the slowest", 1, 5666, true, 19666 + 1042},
      {"a slower one within the time-out raises it", 1, 20166, true, 20166 + 1042},
  };
  const Step quick[] = {
      {"an answer sooner than a module may: its 3.5 characters and first byte, and the margin", 1, 2666, true,
       3646 + 1042 + 1042},
      {"absent: the learned time-out", 3, 0, false, 3646 + 1042 + 1042},
      {"slower than the learned time-out: missed by the master", 1, 9666, false, 3646 + 1042 + 1042},
  };
  auto run = [&](const Step& st) {
    SCOPED_TRACE(st.name);
    delay = st.delayUs;
    const int64_t start = clock.nowUs();
    const auto t = master.transact(modbus::readRequest(st.station, 0x28, 1));
    EXPECT_EQ(t.ok(), st.answered) << modbus::describe(t.error);
    if (st.station != 1) {
      // Only the silence and the time-out in force: no drain towards another station.
      EXPECT_LE(clock.nowUs() - start, 3646 + 8334 + st.timeoutAfterUs + 1100);
    }
    EXPECT_EQ(master.firstByteTimeoutUs(), st.timeoutAfterUs);
    clock.advance(1'000'000);
  };
  master.setOptions({.learnTimeOut = true, .retries = 0, .minGapUs = 0});
  EXPECT_EQ(master.firstByteTimeoutUs(), 54688);
  for (const Step& st : steps) run(st);
  // Another speed: learnt again from the default.
  ASSERT_TRUE(master.setLine({.baud = 19200}).ok());
  EXPECT_EQ(master.firstByteTimeoutUs(), 1823 + 521 + 50000);
  ASSERT_TRUE(master.setLine({.baud = 9600}).ok());
  for (const Step& st : quick) run(st);
  // --timeout fixes it.
  master.setOptions({.timeoutMs = 40, .learnTimeOut = true, .retries = 0, .minGapUs = 0});
  delay = 20000;
  EXPECT_TRUE(master.transact(modbus::readRequest(1, 0x28, 1)).ok());
  EXPECT_EQ(master.firstByteTimeoutUs(), 40000);
}

// A module that answers each request of a 16-register read after `lateUs`,
// with every register holding the request's start address: a reply taken for
// the wrong request shows at once.
struct LateModule {
  testsupport::FakeSerialLayer& fake;
  testsupport::ManualLineClock& clock;
  std::function<int64_t(size_t requestNo)> lateUs;
  size_t requests = 0;
  std::vector<int64_t> writtenAtUs;
  void attach() {
    fake.onWrite = [this](int, const std::vector<uint8_t>& req) {
      writtenAtUs.push_back(clock.nowUs());
      const int64_t late = lateUs(requests++);
      if (late < 0 || req.size() != 8 || req[1] != 0x03) return;
      const uint16_t start = static_cast<uint16_t>(req[2] << 8 | req[3]);
      modbus::Bytes r = {req[0], 0x03, static_cast<uint8_t>(2 * req[5])};
      for (int i = 0; i < req[5]; ++i) r.insert(r.end(), {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)});
      const uint16_t crc = modbus::crc16(r);
      r.push_back(static_cast<uint8_t>(crc & 0xFF));
      r.push_back(static_cast<uint8_t>(crc >> 8));
      clock.after(late, [this, r] { fake.feed(r); });
    };
  }
};

TEST_F(Engine, ALateReplyIsNeverTakenForTheNextRequest) {
  // Block A at 0x00DC, then block B at 0x00EC: two 03 replies that look alike
  // but for their values.
  struct Case {
    const char* name;
    int retries;
    std::function<int64_t(size_t)> lateUs;
    bool aOk, bOk;
    uint64_t lateReplies;  // each reply that came after its time-out
  };
  const Case cases[] = {
      {"in time", 2, [](size_t) { return 20000; }, true, true, 0},
      {"every reply 120 ms late, no retries", 0, [](size_t) { return 120000; }, false, false, 1},
      {"every reply 120 ms late, two retries", 2, [](size_t) { return 120000; }, false, false, 5},
      {"every reply 300 ms late", 2, [](size_t) { return 300000; }, false, false, 5},
      {"the first reply 120 ms late, then in time", 2, [](size_t n) { return n == 0 ? 120000 : 20000; }, true, true, 1},
      {"A's only reply late, B in time", 0, [](size_t n) { return n == 0 ? 200000 : 20000; }, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LateModule m{fake, clock, c.lateUs, 0, {}};
    m.attach();
    master.resetStats();
    master.setOptions({.retries = c.retries, .minGapUs = 0});
    const auto a = master.readRegisters(1, 0x00DC, 16);
    const auto b = master.readRegisters(1, 0x00EC, 16);
    EXPECT_EQ(a.ok(), c.aOk) << (a.ok() ? "" : modbus::describe(a.error()));
    EXPECT_EQ(b.ok(), c.bOk) << (b.ok() ? "" : modbus::describe(b.error()));
    if (a.ok()) {
      EXPECT_EQ(*a, std::vector<uint16_t>(16, 0x00DC));
    }
    if (b.ok()) {
      EXPECT_EQ(*b, std::vector<uint16_t>(16, 0x00EC));
    }
    // Every reply that came after its time-out was dropped and counted.
    EXPECT_EQ(master.stats().lateReplies, c.lateReplies) << modbus::summary(master.stats());
    clock.advance(2'000'000);
    uint8_t sink[512];
    while (fake.sio_read(3, sink, sizeof sink) > 0) {}
  }
}

TEST_F(Engine, TheMasterWakesWhenBytesComeNotInSteps) {
  // It waits on the port: a byte is seen the moment it comes, a time-out
  // ends at its deadline, and a reply costs a few waits whatever its length.
  std::string reply = "01 03 20";
  for (int i = 0; i < 16; ++i) reply += " 00 EB";
  auto full = bytes(reply);
  const uint16_t crc = modbus::crc16(full);
  full.push_back(static_cast<uint8_t>(crc & 0xFF));
  full.push_back(static_cast<uint8_t>(crc >> 8));
  struct Case {
    const char* name;
    int64_t firstByteAtUs;  // after the write; -1: silence
    int64_t byteEveryUs;    // 0: the whole reply at once
    int64_t minGapUs;
    Status status;
    int64_t doneAtUs;  // after the write
    int mostWaits;
  };
  const Case cases[] = {
      {"the whole reply at once", 20000, 0, 0, Status::Ok, 20000, 1},
      // 37 bytes, a few waits: pauses for what cannot have come yet.
      {"byte by byte at line speed", 20000, 1042, 25000, Status::Ok, 20000 + 36 * 1042, 8},
      // The pauses end at each gap's end, where a broken reply would end.
      {"byte by byte, the line's own gap", 20000, 1042, 0, Status::Ok, 20000 + 36 * 1042, 20},
      {"silence: the first-byte time-out", -1, 0, 0, Status::NoAnswer, 8334 + 54688, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    master.setOptions({.retries = 0, .drainAfterTimeOut = false, .minGapUs = c.minGapUs});
    int64_t writtenAt = 0;
    fake.onWrite = [&](int, const std::vector<uint8_t>&) {
      writtenAt = clock.nowUs();
      if (c.firstByteAtUs < 0) return;
      if (c.byteEveryUs == 0) {
        clock.after(c.firstByteAtUs, [&] { fake.feed(full); });
        return;
      }
      for (size_t i = 0; i < full.size(); ++i)
        clock.after(c.firstByteAtUs + static_cast<int64_t>(i) * c.byteEveryUs, [this, b = full[i]] { fake.feed({b}); });
    };
    const int waitsBefore = clock.waits();
    const modbus::Transaction t = master.transact(modbus::readRequest(1, 0x28, 16));
    EXPECT_EQ(t.error.status, c.status) << modbus::describe(t.error);
    EXPECT_EQ(clock.nowUs() - writtenAt, c.doneAtUs);
    EXPECT_LE(clock.waits() - waitsBefore, c.mostWaits);
    EXPECT_EQ(t.firstByteUs, c.firstByteAtUs < 0 ? -1 : c.firstByteAtUs - 8334);
    clock.advance(1'000'000);
  }
  // The silence before a request ends at its time, in one wait.
  const int waitsBefore = clock.waits();
  fake.feed({0x00});  // a stray byte just now
  int64_t writtenAt = 0;
  fake.onWrite = [&](int, const std::vector<uint8_t>&) { writtenAt = clock.nowUs(); };
  const int64_t strayAt = clock.nowUs();
  EXPECT_EQ(master.transact(modbus::readRequest(1, 0x28, 1)).error.status, Status::NoAnswer);
  EXPECT_EQ(writtenAt - strayAt, 3646);
  EXPECT_LE(clock.waits() - waitsBefore, 2);
}

// Stations on one line at 9600: each answers as a module does, its reply
// whole once its line time has passed after the request's end and 3.5
// characters (50522 us after the write for 16 registers), but those in
// `silent`, whose replies come `lateUs` after the write (never when -1).
// Every register of a reply holds the request's start address, so a reply
// taken for the wrong request shows.
struct Bus {
  static constexpr int64_t kAnswerUs = 8334 + 3646 + 38542;
  testsupport::FakeSerialLayer& fake;
  testsupport::ManualLineClock& clock;
  std::set<uint8_t> silent;
  int64_t lateUs = -1;
  std::vector<std::pair<uint8_t, int64_t>> writes;  // station, time
  void attach() {
    fake.onWrite = [this](int, const std::vector<uint8_t>& req) {
      writes.emplace_back(req[0], clock.nowUs());
      const bool isSilent = silent.count(req[0]) > 0;
      if (isSilent && lateUs < 0) return;
      const uint16_t start = static_cast<uint16_t>(req[2] << 8 | req[3]);
      modbus::Bytes r = {req[0], 0x03, static_cast<uint8_t>(2 * req[5])};
      for (int i = 0; i < req[5]; ++i)
        r.insert(r.end(), {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)});
      const uint16_t crc = modbus::crc16(r);
      r.push_back(static_cast<uint8_t>(crc & 0xFF));
      r.push_back(static_cast<uint8_t>(crc >> 8));
      clock.after(isSilent ? lateUs : kAnswerUs, [this, r] { fake.feed(r); });
    };
  }
  // Time between the last two requests to `station`; -1 before two.
  int64_t gapBefore(uint8_t station) const {
    std::vector<int64_t> at;
    for (const auto& [s, t] : writes)
      if (s == station) at.push_back(t);
    return at.size() < 2 ? -1 : at[at.size() - 1] - at[at.size() - 2];
  }
};

TEST_F(Engine, ASilentStationCostsOneTimeOutOnABus) {
  // The drain after a time-out is owed until drainUs() after the request
  // that timed out (321355 us at 9600 from its end on the line), not from
  // the last byte of whatever came since.
  master.setOptions({.retries = 0, .minGapUs = 0});
  const int64_t request = 8334, timeOut = 54688, silence = 3646, drain = 321355;
  // Another station's read of 16 registers, then the silence before the next request.
  const int64_t answered = Bus::kAnswerUs + silence;
  const std::vector<uint8_t> sixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char* name;
    std::vector<uint8_t> cycle;  // polled round-robin, one read each
    int cycles;
    int64_t silentAgainAfterUs;  // from its previous request to its next
  };
  const Case cases[] = {
      // 15 stations that answer carry the line well past the drain.
      {"16 stations, station 5 silent", sixteen, 2, request + timeOut + 15 * answered},
      // Two answers do not: the rest of the drain is waited.
      {"3 stations, station 5 silent", {1, 5, 2}, 2, request + drain},
      {"station 5 alone: the whole drain", {5}, 2, request + drain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus{fake, clock, {5}, -1, {}};
    bus.attach();
    for (int n = 0; n < c.cycles; ++n)
      for (uint8_t st : c.cycle) EXPECT_EQ(master.readRegisters(st, 0x28, 16).ok(), st != 5);
    EXPECT_EQ(bus.gapBefore(5), c.silentAgainAfterUs);
    clock.advance(1'000'000);
  }
}

TEST_F(Engine, ATransactionInsideTheDrainDoesNotEndIt) {
  // Station 5's reply comes 200 ms late, after station 1 has answered: the
  // drain still holds, so the late reply to block A is never taken for
  // block B.
  master.setOptions({.retries = 0, .minGapUs = 0});
  Bus bus{fake, clock, {5}, 200000, {}};
  bus.attach();
  EXPECT_EQ(master.readRegisters(5, 0x00DC, 16).status(), Status::NoAnswer);
  EXPECT_TRUE(master.readRegisters(1, 0x0028, 1).ok());
  const auto b = master.readRegisters(5, 0x00EC, 16);
  EXPECT_EQ(b.status(), Status::NoAnswer);
  if (b.ok()) {
    EXPECT_EQ(*b, std::vector<uint16_t>(16, 0x00EC));
  }
  EXPECT_EQ(master.stats().lateReplies, 1u);
  clock.advance(1'000'000);
}

TEST_F(Engine, CloseWaitsOnlyForWhatIsLeftOfTheDrain) {
  master.setOptions({.retries = 0, .minGapUs = 0});
  const int64_t request = 8334, drain = 321355;
  struct Case {
    const char* name;
    std::vector<uint8_t> after;  // stations read after station 5 timed out
    bool waits;
  };
  const Case cases[] = {
      {"the silent station last: the rest of its drain", {}, true},
      {"an answer after it: still the rest of the drain", {1}, true},
      {"answers past the drain's end: at once", {1, 2, 3, 4, 6, 7}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(master.open({.baud = 9600}).ok());
    master.setOptions({.retries = 0, .minGapUs = 0});
    Bus bus{fake, clock, {5}, -1, {}};
    bus.attach();
    EXPECT_EQ(master.readRegisters(5, 0x28, 16).status(), Status::NoAnswer);
    const int64_t silentWrite = bus.writes.back().second;
    for (uint8_t st : c.after) EXPECT_TRUE(master.readRegisters(st, 0x28, 16).ok());
    const int64_t closing = clock.nowUs();
    master.close();
    if (c.waits) {
      EXPECT_EQ(clock.nowUs(), silentWrite + request + drain);
    } else {
      EXPECT_GT(closing, silentWrite + request + drain);
      EXPECT_EQ(clock.nowUs(), closing);
    }
    clock.advance(1'000'000);
  }
}

TEST_F(Engine, CloseAwaitsALateReplySoTheNextProgramDoesNotGetIt) {
  struct Case {
    const char* name;
    int64_t lateUs;  // -1: none comes
    bool drain;
    size_t leftForTheNext;  // bytes still to come for whoever opens the port next
  };
  const Case cases[] = {
      {"late reply 200 ms after the request", 200000, true, 0},
      {"nothing comes: a bounded wait", -1, true, 0},
      {"without the drain (the port search)", 200000, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(master.open({.baud = 9600}).ok());
    master.setOptions({.retries = 0, .drainAfterTimeOut = c.drain, .minGapUs = 0});
    master.resetStats();
    fake.onWrite = [&](int, const std::vector<uint8_t>&) {
      if (c.lateUs >= 0) clock.after(c.lateUs, [this] { fake.feed(bytes("01 03 02 00 EB F8 0B")); });
    };
    EXPECT_EQ(master.readRegisters(1, 0x28, 1).status(), Status::NoAnswer);
    const int64_t closing = clock.nowUs();
    master.close();
    EXPECT_LE(clock.nowUs() - closing, modbus::kCloseDrainMs * 1000 + 1100);
    clock.advance(1'000'000);
    EXPECT_EQ(fake.pendingBytes(), c.leftForTheNext);
    EXPECT_EQ(master.stats().lateReplies, c.leftForTheNext == 0 && c.lateUs >= 0 ? 1u : 0u);
    uint8_t sink[64];
    while (fake.sio_read(3, sink, sizeof sink) > 0) {}
  }
  // Without a time-out, closing does not wait.
  ASSERT_TRUE(master.open({.baud = 9600}).ok());
  const int64_t before = clock.nowUs();
  master.close();
  EXPECT_EQ(clock.nowUs(), before);
}

TEST_F(Engine, EveryRequestFollowsTheLinesSilence) {
  // 3.5 characters after the last byte sent or received: 3646 us at 9600,
  // 1750 us above 19200 bit/s.
  struct Case {
    int baud;
    int64_t silenceUs;
    int64_t strayAfterUs;  // a stray byte this long after the reply; 0: none
  };
  const Case cases[] = {{9600, 3646, 0}, {19200, 1823, 0}, {115200, 1750, 0}, {9600, 3646, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + (c.strayAfterUs ? " with a stray byte" : ""));
    ASSERT_TRUE(master.setLine({.baud = c.baud}).ok());
    EXPECT_EQ(master.frameSilenceUs(), c.silenceUs);
    master.setOptions({.retries = 0, .minGapUs = 0});
    master.resetStats();
    std::vector<int64_t> writes;
    int64_t lastReplyByteUs = 0, strayUs = 0;
    fake.onWrite = [&](int, const std::vector<uint8_t>&) {
      writes.push_back(clock.nowUs());
      clock.after(5000, [&] {
        fake.feed(bytes("01 03 02 00 EB F8 0B"));
        if (writes.size() == 1) lastReplyByteUs = clock.nowUs();
        if (c.strayAfterUs && writes.size() == 1)
          clock.after(c.strayAfterUs, [&] {
            fake.feed({0x00});
            strayUs = clock.nowUs();
          });
      });
    };
    ASSERT_TRUE(master.readRegisters(1, 0x28, 1).ok());
    ASSERT_TRUE(master.readRegisters(1, 0x28, 1).ok());
    ASSERT_EQ(writes.size(), 2u);
    const int64_t quietFrom = c.strayAfterUs ? strayUs : lastReplyByteUs;
    EXPECT_GE(writes[1] - quietFrom, c.silenceUs);
    EXPECT_LE(writes[1] - quietFrom, c.silenceUs + 1100);
    EXPECT_EQ(master.stats().lateReplies, c.strayAfterUs ? 1u : 0u);
    clock.advance(1'000'000);
  }
  ASSERT_TRUE(master.setLine({.baud = 9600}).ok());
}

TEST_F(Engine, OnceMeansOneAttempt) {
  // A restart's echo lost: sent again, it would reach a module that is
  // restarting and make a done restart look like no answer.
  EXPECT_EQ(master.writeRegister(1, 0x25, 0x55AA, modbus::Attempts::Once).status(), Status::NoAnswer);
  EXPECT_EQ(master.last().attempts, 1);
  EXPECT_EQ(fake.written.size(), 1u);
}

TEST_F(Engine, GapFollowsTheLineSpeed) {
  master.setOptions({});
  EXPECT_EQ(master.gapUs(), 25000);  // the floor for pieces from a USB adapter
  master.setOptions({.minGapUs = 0});
  EXPECT_EQ(master.gapUs(), 3646);  // 3.5 characters of 1042 us
  ASSERT_TRUE(master.setLine({.baud = 115200}).ok());
  EXPECT_EQ(master.gapUs(), 1750);
  ASSERT_TRUE(master.setLine({.baud = 9600, .parity = modbus::Parity::Even, .stopBits = 2}).ok());
  EXPECT_EQ(master.gapUs(), 4375);  // 12 bits a character: 1250 us
  EXPECT_EQ(fake.calls.back(), "sio_ioctl(3,12,31)");

  // A pause of 3 ms inside a reply at 9600 8N1 is within the gap; 4 ms is not.
  ASSERT_TRUE(master.setLine({.baud = 9600}).ok());
  master.setOptions({.retries = 0, .minGapUs = 0});
  script = {{{10000, "01 03 02"}, {13000, "00 EB F8 0B"}}};
  writes = 0;
  EXPECT_EQ(master.transact(bytes("01 03 00 28 00 01 04 02")).error.status, Status::Ok);
  clock.advance(1'000'000);
  script = {{{10000, "01 03 02"}, {14000, "00 EB F8 0B"}}};
  writes = 0;
  EXPECT_EQ(master.transact(bytes("01 03 00 28 00 01 04 02")).error.status, Status::BadCrc);
}

TEST_F(Engine, PiecesFromAUsbAdapterMakeOneReply) {
  // 16 registers at 9600 take 38.5 ms on the line; an adapter with a 16 ms
  // latency timer hands them over in three pieces.
  master.setOptions({});
  std::string reply = "01 03 20";
  for (int i = 0; i < 16; ++i) reply += " 00 EB";
  auto full = bytes(reply);
  const uint16_t crc = modbus::crc16(full);
  full.push_back(static_cast<uint8_t>(crc & 0xFF));
  full.push_back(static_cast<uint8_t>(crc >> 8));
  const std::string hexReply = modbus::hex(full);
  const std::string p1 = hexReply.substr(0, 15 * 3), p2 = hexReply.substr(15 * 3, 15 * 3), p3 = hexReply.substr(30 * 3);
  script = {{{16000, p1.c_str()}, {32000, p2.c_str()}, {48000, p3.c_str()}}};
  auto r = master.readRegisters(1, 0x28, 16);
  ASSERT_TRUE(r.ok()) << modbus::describe(r.error());
  EXPECT_EQ(master.last().attempts, 1);
  EXPECT_EQ(r->size(), 16u);
}

TEST_F(Engine, RetriesAreSettable) {
  master.setOptions({.retries = 0, .minGapUs = 0});
  EXPECT_EQ(master.transact(bytes("01 03 00 28 00 01 04 02")).attempts, 1);
  master.setOptions({.retries = 4, .minGapUs = 0});
  writes = 0;
  EXPECT_EQ(master.transact(bytes("01 03 00 28 00 01 04 02")).attempts, 5);
}

TEST_F(Engine, StaleBytesBeforeTheRequestAreNotTakenForItsReply) {
  // A late reply to an earlier request waits on the port.
  fake.feed(bytes("01 03 02 01 00 B9 D4"));
  script = {{{20000, "01 03 02 00 EB F8 0B"}}};
  auto r = master.readRegisters(1, 0x28, 1);
  ASSERT_TRUE(r.ok()) << modbus::describe(r.error());
  EXPECT_EQ((*r)[0], 0x00EB);
}

TEST_F(Engine, LinkStatisticsCountEveryAttempt) {
  script = {{{20000, "01 03 02 00 EB F8 0C"}}, {{30000, "01 03 02 00 EB F8 0B"}}};
  EXPECT_TRUE(master.transact(bytes("01 03 00 28 00 01 04 02")).ok());
  clock.advance(1'000'000);
  script = {{}, {}, {}};
  writes = 0;
  EXPECT_EQ(master.transact(bytes("01 03 00 28 00 01 04 02")).error.status, Status::NoAnswer);
  script = {{{20000, "01 83 02 C0 F1"}}};
  writes = 0;
  EXPECT_EQ(master.transact(bytes("01 03 00 28 00 01 04 02")).error.status, Status::Exception);
  script = {{{20000, "02 03 02 00 EB BC 0B"}}, {{25000, "01 03 02 00 EB F8 0B"}}};
  writes = 0;
  EXPECT_EQ(master.transact(bytes("01 03 00 28 00 01 04 02")).error.status, Status::Ok);

  const modbus::LinkStats& s = master.stats();
  EXPECT_EQ(s.requests, 8u);
  EXPECT_EQ(s.replies, 3u);  // the good ones and the exception
  EXPECT_EQ(s.crcErrors, 1u);
  EXPECT_EQ(s.timeouts, 3u);
  EXPECT_EQ(s.exceptions, 1u);
  EXPECT_EQ(s.badFrames, 1u);
  EXPECT_EQ(s.retries, 4u);
  EXPECT_EQ(s.lateReplies, 0u);
  EXPECT_EQ(s.roundTrip.count(), 3u);
  // Round trips from the write to the last byte read: 30 ms and 20 ms, each
  // within a wait step.
  EXPECT_GE(s.roundTrip.minUs(), 20000);
  EXPECT_LE(s.roundTrip.minUs(), 21000);
  EXPECT_GE(s.roundTrip.maxUs(), 30000);
  EXPECT_LE(s.roundTrip.maxUs(), 31000);
  const std::string text = modbus::summary(s);
  EXPECT_NE(text.find("requests 8, replies 3, time-outs 3, CRC errors 1, exceptions 1, bad frames 1, port errors 0, "
                      "retries 4, late replies 0"),
            std::string::npos)
      << text;
}

TEST_F(Engine, AnAttemptAFloodKeepsFromTheLineIsCountedAndNamed) {
  // Garbage every 500 us, far inside the 3646 us of silence a request needs.
  bool flooding = true;
  std::function<void()> flood = [&] {
    if (!flooding) return;
    fake.feed({0x55});
    clock.after(500, flood);
  };
  clock.after(0, flood);
  clock.advance(5000);  // already flooding when the first reading starts
  script = std::vector<std::vector<Chunk>>(4, {{20000, "01 03 02 00 EB F8 0B"}});
  for (int reading = 0; reading < 3; ++reading) {
    const modbus::Transaction t = master.transact(bytes("01 03 00 28 00 01 04 02"));
    EXPECT_EQ(t.error.status, Status::BadCrc);
    EXPECT_EQ(t.attempts, 3);
    EXPECT_NE(t.error.message.find("never silent"), std::string::npos) << t.error.message;
  }
  EXPECT_EQ(writes, 0u);  // nothing was sent into the flood
  flooding = false;
  clock.advance(10'000);
  EXPECT_TRUE(master.transact(bytes("01 03 00 28 00 01 04 02")).ok());

  const modbus::LinkStats& s = master.stats();
  EXPECT_EQ(s.requests, 10u);
  EXPECT_EQ(s.retries, 6u);
  EXPECT_EQ(s.lineNeverSilent, 9u);
  EXPECT_EQ(s.replies, 1u);
  EXPECT_EQ(s.requests, s.replies + s.timeouts + s.crcErrors + s.badFrames + s.portErrors + s.lineNeverSilent);
  const std::string text = modbus::summary(s);
  EXPECT_NE(text.find("requests 10, replies 1,"), std::string::npos) << text;
  EXPECT_NE(text.find(", line never silent 9"), std::string::npos) << text;
  // Several masters' counters add up, this one's too.
  modbus::LinkStats both = s;
  modbus::accumulate(both, s);
  EXPECT_EQ(both.lineNeverSilent, 18u);
}

TEST_F(Engine, FramesAreHandedOutSentAndReceived) {
  std::vector<std::string> trace;
  master.setFrameCallback([&](const modbus::FrameEvent& e) {
    trace.push_back(std::string(e.direction == modbus::FrameEvent::Direction::Sent ? "> " : "< ") +
                    std::to_string(e.attempt) + " " + modbus::hex(e.bytes) + " " + modbus::statusText(e.status));
  });
  script = {{{20000, "01 03 02 00 EB F8 0C"}}, {{20000, "01 03 02 00 EB F8 0B"}}};
  EXPECT_TRUE(master.transact(bytes("01 03 00 28 00 01 04 02")).ok());
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "> 1 01 03 00 28 00 01 04 02 ok",
                       "< 1 01 03 02 00 EB F8 0C bad CRC",
                       "> 2 01 03 00 28 00 01 04 02 ok",
                       "< 2 01 03 02 00 EB F8 0B ok",
                   }));
}

TEST_F(Engine, PortFailuresAreNotRetried) {
  // The adapter goes away while the master waits for the reply.
  script = {{}};
  clock.after(5000, [this] { fake.open.erase(3); });
  const auto t = master.transact(bytes("01 03 00 28 00 01 04 02"));
  EXPECT_EQ(t.error.status, Status::PortError);
  EXPECT_EQ(t.attempts, 1);
  EXPECT_EQ(master.stats().portErrors, 1u);

  testsupport::FakeSerialLayer refusing;
  refusing.usable = {3};
  refusing.results["sio_write"] = 2;  // write time-out: only 2 bytes went out
  modbus::RtuMaster m2(refusing, clock, 3);
  ASSERT_TRUE(m2.open({}).ok());
  EXPECT_EQ(m2.transact(bytes("01 03 00 28 00 01 04 02")).error.status, Status::PortError);
}

TEST_F(Engine, OpenSetsTheLineAndReportsWhatFailed) {
  testsupport::FakeSerialLayer layer;
  layer.usable = {4};
  modbus::RtuMaster m(layer, clock, 4);
  ASSERT_TRUE(m.open({.baud = 19200, .parity = modbus::Parity::Odd, .stopBits = 1}).ok());
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"sio_open(4)", "sio_ioctl(4,13,11)", "sio_flowctrl(4,0)",
                                                   "sio_DTR(4,1)", "sio_RTS(4,1)"}));
  m.close();
  EXPECT_FALSE(m.isOpen());

  EXPECT_EQ(m.open({.baud = 43000}).status(), modbus::Status::BadInput);
  EXPECT_EQ(m.open({.baud = 9600, .stopBits = 3}).status(), modbus::Status::BadInput);
  modbus::RtuMaster other(layer, clock, 5);  // no such port
  const auto r = other.open({});
  EXPECT_EQ(r.status(), modbus::Status::PortError);
  EXPECT_NE(r.error().message.find("COM5"), std::string::npos);
  layer.results["sio_ioctl"] = -6;
  EXPECT_EQ(m.open({}).status(), modbus::Status::PortError);
  EXPECT_FALSE(m.isOpen());
  EXPECT_TRUE(layer.open.empty());  // left closed
  EXPECT_EQ(m.transact(bytes("01 03 00 28 00 01 04 02")).error.status, modbus::Status::PortError);
}

}  // namespace
