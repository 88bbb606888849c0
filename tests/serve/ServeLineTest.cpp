// One line of the service on a manual clock: its cache for the Modbus TCP
// server, the requests it runs between polls, its fall and return.
#include <gtest/gtest.h>

#include "codec/RegisterMap.h"
#include "serve/ServeLine.h"
#include "tests/module/FakeModule.h"
#include "tests/support/ManualLineClock.h"

namespace {

using serve::LineAnswer;
using serve::LineEvent;
using serve::LineRequest;
using modbus::Status;

// Builds one serve::ServeLine over a fake serial layer and a fake module at station 3, then drives
// it by hand. Time moves only when a test advances the manual clock, and queued requests and polls
// are carried out when a test calls step(), so each outcome follows from the order of these calls.
// Events from the line collect in a vector that the tests count and inspect, while answers to
// requests come back through callbacks. Tests provoke faults by changing the module's registers or
// silence, or the layer's usable ports, between steps.
struct LineRig {
  LineRig() {
    auto owned = std::make_unique<testsupport::FakeSerialLayer>();
    // Ownership moves into the line below, so this raw pointer is kept to let tests change the
    // usable ports afterwards.
    layer = owned.get();
    layer->usable = {1};
    module = std::make_unique<moduletest::FakeModule>(*layer, 3);
    for (uint16_t i = 0; i < 16; ++i) {
      // Channel i reads 200 + i, so the block runs from 200 to 215 and a shifted or swapped
      // channel shows up in a comparison.
      module->regs[static_cast<uint16_t>(RegisterMap::kTemperatureBase + i)] = static_cast<uint16_t>(200 + i);
      module->regs[static_cast<uint16_t>(RegisterMap::kEnableBase + i)] = 1;
      module->regs[static_cast<uint16_t>(RegisterMap::kSensorTypeBase + i)] = 0;
    }
    for (uint16_t i = 0; i < RegisterMap::kIdentityCount; ++i) module->regs[i] = 0;
    module->regs[RegisterMap::kRandomId] = 0x1234;
    module->regs[RegisterMap::kModuleTemperature] = 265;
    module->regs[0x0100] = 7;  // a register a client may read and write
    serve::LineConfig c;
    c.name = "rack1";
    std::string error;
    c.port = *module::parsePortText("COM1", "port", error);
    c.stations = {3};
    c.periodMs = 1000;
    line = std::make_unique<serve::ServeLine>(c, [this](LineEvent e) { events.push_back(std::move(e)); }, clock,
                                              [] { return int64_t{0}; }, std::move(owned));
  }
  int count(LineEvent::Kind k) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == k;
    return n;
  }
  testsupport::ManualLineClock clock;
  testsupport::FakeSerialLayer* layer = nullptr;
  std::unique_ptr<moduletest::FakeModule> module;
  std::vector<LineEvent> events;
  // Declared last so that it is destroyed first: its callback appends to events and it works on
  // clock, and both must outlive it.
  std::unique_ptr<serve::ServeLine> line;
};

TEST(ServeLine, TheCacheHoldsTheLastGoodBlockForOnePeriodAndOneLineTime) {
  LineRig rig;
  EXPECT_FALSE(rig.line->freshTemperatures(3));
  const int64_t next = rig.line->step();
  const auto t = rig.line->freshTemperatures(3);
  ASSERT_TRUE(t);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((*t)[i], 200 + i);
  EXPECT_FALSE(rig.line->freshTemperatures(4));
  ASSERT_EQ(rig.count(LineEvent::Kind::Reading), 1);
  EXPECT_TRUE(rig.events.front().reading.ok());
  EXPECT_EQ(rig.count(LineEvent::Kind::Identity), 1);
  EXPECT_EQ(rig.count(LineEvent::Kind::Diagnostics), 1);
  // The next cycle is a period after the first one began.
  EXPECT_LT(next - rig.clock.nowUs(), 1'000'000);
  // Stale once older than a period and the read's own time; a failed
  // poll keeps the old block, which then ages out.
  rig.module->silent = true;
  // step() returned the due time of the next cycle on the clock's microsecond scale, so the
  // difference lands exactly on it and the silent module is polled.
  rig.clock.advance(next - rig.clock.nowUs());
  rig.line->step();
  EXPECT_FALSE(rig.events.back().reading.ok());
  // The good block is now about two periods old, beyond the one period of 1000 ms plus the read
  // time that it may last.
  rig.clock.advance(1'000'000);
  EXPECT_FALSE(rig.line->freshTemperatures(3));
}

TEST(ServeLine, RequestsRunBetweenPollsInArrivalOrderWithTheModulesAnswer) {
  LineRig rig;
  rig.line->step();
  std::vector<std::pair<int, LineAnswer>> answers;
  // The index is captured by value, so every callback keeps its own number, while the shared
  // vector is captured by reference and records the order of arrival.
  auto keep = [&](int n) { return [&answers, n](LineAnswer a) { answers.emplace_back(n, std::move(a)); }; };
  struct Case {
    LineRequest request;
    Status status;
    std::vector<uint16_t> registers;
  };
  const Case cases[] = {
      {{3, 0x03, 0x0100, 1, {}}, Status::Ok, {7}},
      {{3, 0x06, 0x0100, 0, {9}}, Status::Ok, {}},
      {{3, 0x03, 0x0100, 1, {}}, Status::Ok, {9}},  // the write before it is seen
      {{3, 0x10, 0x0100, 1, {11}}, Status::Ok, {}},
      {{3, 0x03, 0x0500, 1, {}}, Status::Exception, {}},  // the module has no such register
      {{4, 0x03, 0x0100, 1, {}}, Status::NoAnswer, {}},   // no module at 4
      {{3, 0x10, 0x0100, 2, {1}}, Status::BadInput, {}},  // count and values disagree
      {{3, 0x04, 0x0100, 1, {}}, Status::BadInput, {}},   // no such function here
      {{3, 0x03, 0x0100, 126, {}}, Status::BadInput, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) rig.line->submit(cases[i].request, keep(static_cast<int>(i)));
  EXPECT_TRUE(answers.empty()) << "only on the line's thread";
  // The clock has not moved since the first step, yet this single step must work through the whole
  // queue.
  rig.line->step();
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i].first, static_cast<int>(i));
    EXPECT_EQ(answers[i].second.error.status, cases[i].status) << modbus::describe(answers[i].second.error);
    EXPECT_EQ(answers[i].second.registers, cases[i].registers);
  }
  EXPECT_EQ(answers[4].second.error.exceptionCode, 2);
  // The register went from 7 to 9 to 11; the rejected write of 1, whose count was 2, must leave no
  // trace.
  EXPECT_EQ(rig.module->regs[0x0100], 11);
}

TEST(ServeLine, ALineThatCannotOpenIsDownAnswersPortErrorsAndComesBackByItself) {
  LineRig rig;
  rig.layer->usable.clear();
  rig.line->step();
  EXPECT_TRUE(rig.line->lineDown());
  EXPECT_EQ(rig.count(LineEvent::Kind::LineDown), 1);
  ASSERT_EQ(rig.count(LineEvent::Kind::Reading), 1);
  // Index 0 requires the failed reading to be reported ahead of the LineDown event.
  EXPECT_EQ(rig.events[0].reading.error.status, Status::PortError);
  std::optional<LineAnswer> answer;
  rig.line->submit({3, 0x03, 0x0100, 1, {}}, [&](LineAnswer a) { answer = std::move(a); });
  rig.line->step();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error.status, Status::PortError);
  // Plugged in again: open at the next try (1 s after the fall).
  rig.layer->usable = {1};
  // Allows at most three tries one second apart and stops at the first that brings the line up, so
  // a line that never recovers fails below instead of looping forever.
  for (int i = 0; i < 3 && rig.line->lineDown(); ++i) {
    rig.clock.advance(1'000'000);
    rig.line->step();
  }
  EXPECT_FALSE(rig.line->lineDown());
  EXPECT_EQ(rig.count(LineEvent::Kind::LineUp), 1);
  EXPECT_TRUE(rig.line->freshTemperatures(3));
}

TEST(ServeLine, RequestsLeftAtAStopAreAnsweredWithAPortError) {
  LineRig rig;
  std::optional<LineAnswer> answer;
  rig.line->submit({3, 0x03, 0x0100, 1, {}}, [&](LineAnswer a) { answer = std::move(a); });
  // No step ran since the submit, so the request is still queued and stop() itself has to answer
  // it.
  rig.line->stop();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error.status, Status::PortError);
  std::optional<LineAnswer> late;
  rig.line->submit({3, 0x03, 0x0100, 1, {}}, [&](LineAnswer a) { late = std::move(a); });
  // Nothing steps the line after the stop, so the answer must already have come from within
  // submit().
  ASSERT_TRUE(late);
  EXPECT_EQ(late->error.status, Status::PortError);
}

}  // namespace
