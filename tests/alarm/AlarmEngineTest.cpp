/*
 * Checks the alarm engine by feeding it station readings at chosen times on a hand-moved clock and
 * comparing the events it returns. Most behaviour is in a table of cases, each a rule set and a
 * timeline for CH1 of station 1, run on a fresh engine, with events flattened to short strings.
 * The tests after the table look at what the strings leave out: shown states, time stamps,
 * stations without alarms, and rules or periods changed while running.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "alarm/AlarmEngine.h"
#include "tests/support/ManualAlarmClock.h"
#include "tests/support/ManualLineClock.h"

namespace {

using namespace alarms;

// The line clock and the engine's period count in microseconds, event times in milliseconds.
constexpr int64_t kSecond = 1'000'000;

// What a test does at a time, and the events it expects from it.
enum class Op { Value, Fault, Fail, Off, Tick, Ack, AckAll, Shelve };
// atS counts from the start of the case, not from the step before. An empty event list is a check
// too: the step must cause nothing.
struct Step {
  double atS;
  Op op;
  double value;  // Value: the reading of CH1; Shelve: seconds; Ack: the condition (as int)
  std::vector<std::string> events;
};

// "raised 1 h 81.0": kind, channel (0 for the station), condition, value.
std::string brief(const AlarmEvent& e) {
  // An event without a condition or value just ends earlier, as in "shelved 1". Rates get two
  // decimals, other values one, so the table's strings must be written that way.
  std::string s = std::string(eventKey(e.kind)) + " " + std::to_string(e.channel);
  if (e.condition) s += std::string(" ") + conditionKey(*e.condition);
  if (e.value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, e.condition == Condition::Rate ? " %.2f" : " %.1f", *e.value);
    s += buf;
  }
  return s;
}

// A healthy station with all channels on at 20.0, of which the op changes one thing. ch1 matters
// for Op::Value only; a failed reading still carries the 20.0 values beside its error.
module::StationReading reading(double ch1, Op op) {
  module::StationReading r;
  r.station = 1;
  r.enabled.fill(true);
  for (auto& t : r.temps) t.tenths = 200;
  if (op == Op::Fail) r.error = modbus::makeError(modbus::Status::NoAnswer, "no answer: station 1");
  if (op == Op::Fault) r.temps[0].tenths = module::kFaultTemperature;
  if (op == Op::Off) r.enabled[0] = false;
  // Rounds, because a decimal such as 80.1 is not exact in binary and a plain cast could lose a
  // tenth.
  if (op == Op::Value) r.temps[0].tenths = static_cast<int16_t>(std::lround(ch1 * 10));
  return r;
}

struct Case {
  const char* name;
  ChannelRules rules;
  int64_t periodUs;
  std::vector<Step> steps;
};

// Only the high limit is set, so a case built on this cannot raise another limit alarm.
ChannelRules high(double h, double deadband = 0, double on = 0, double off = 0) {
  ChannelRules c;
  c.h = Limit{h, Severity::Major};
  c.deadband = deadband;
  c.onDelayS = on;
  c.offDelayS = off;
  return c;
}

// Step has one number for all ops, so the condition travels as a double and the test casts it
// back.
const double kH = static_cast<double>(Condition::High);

std::vector<Case> cases() {
  // No deadband and no delays: 91 falling to 85 clears hh at once and leaves h raised.
  ChannelRules bands;
  bands.hh = Limit{90, Severity::Critical};
  bands.h = Limit{80, Severity::Major};
  bands.l = Limit{10, Severity::Major};
  bands.ll = Limit{0, Severity::Critical};
  ChannelRules rate;
  // More than 6 degrees a minute over 10 s. From 20 to 22 in 10 s is 12.00 and raises; 21 to 22 is
  // 6.00, not above the limit, and clears. After 5 s the slope is 12 as well, but the window is
  // not yet filled, so nothing is raised.
  rate.rate = RateRule{6, 10, Severity::Minor};
  // Cases with this period end within 30 s, less than one period, so no stale alarm mixes in. The
  // outage cases use one second to get there.
  const int64_t minute = 60 * kSecond;
  // Limits are strict: 80.0 does not raise at 80, 80.1 does, and with a deadband of 2 the alarm
  // holds at 78.0 and clears at 77.9. Delays start over when the value crosses back: a dip at 3 s
  // and a return at 4 s put a 5 s on-delay's raise at 9 s. In the outage cases a delay begun
  // before the failure does not count on: the off-delay begun at 1 s starts afresh at 10 s and
  // clears at 12 s.
  return {
      {"raises only after the on-delay, which a dip restarts", high(80, 0, 5), minute,
       {{0, Op::Value, 81, {}},
        {3, Op::Value, 79, {}},
        {4, Op::Value, 82, {}},
        {8, Op::Value, 82, {}},
        {9, Op::Value, 82, {"raised 1 h 82.0"}}}},
      {"no chatter inside the deadband", high(80, 2), minute,
       {{0, Op::Value, 80.1, {"raised 1 h 80.1"}},
        {1, Op::Value, 79.0, {}},
        {2, Op::Value, 80.5, {}},
        {3, Op::Value, 78.0, {}},
        {4, Op::Value, 77.9, {"cleared 1 h 77.9"}},
        {5, Op::Value, 80.0, {}},
        {6, Op::Value, 80.1, {"raised 1 h 80.1"}}}},
      {"clears after the off-delay, by time alone", high(80, 0, 0, 10), minute,
       {{0, Op::Value, 85, {"raised 1 h 85.0"}},
        {1, Op::Value, 70, {}},
        {5, Op::Value, 85, {}},
        {6, Op::Value, 70, {}},
        {15.9, Op::Tick, 0, {}},
        {16, Op::Tick, 0, {"cleared 1 h 70.0"}}}},
      {"cleared before acknowledged stays until acknowledged", high(80), minute,
       {{0, Op::Value, 85, {"raised 1 h 85.0"}},
        {1, Op::Value, 70, {"cleared 1 h 70.0"}},
        {2, Op::Ack, kH, {"acknowledged 1 h 70.0"}},
        {3, Op::Ack, kH, {}},
        {4, Op::Value, 85, {"raised 1 h 85.0"}},
        {5, Op::Ack, kH, {"acknowledged 1 h 85.0"}},
        {6, Op::Value, 70, {"cleared 1 h 70.0"}},
        {7, Op::AckAll, 0, {}}}},
      {"a station that fails raises no answer, then stale, and holds its limit alarm", high(80, 0, 0, 2), kSecond,
       {{0, Op::Value, 85, {"raised 1 h 85.0"}},
        {1, Op::Value, 70, {}},
        {2, Op::Fail, 0, {"raised 0 no_answer"}},
        {3, Op::Fail, 0, {}},
        {4, Op::Tick, 0, {"raised 0 stale"}},
        {9, Op::Tick, 0, {}},
        {10, Op::Value, 70, {"cleared 0 no_answer", "cleared 0 stale"}},
        {11, Op::Value, 70, {}},
        {12, Op::Value, 70, {"cleared 1 h 70.0"}}}},
      {"no limit alarm is raised from a value before an outage", high(80, 0, 3), kSecond,
       {{0, Op::Value, 85, {}},
        {1, Op::Fail, 0, {"raised 0 no_answer"}},
        {4, Op::Tick, 0, {"raised 0 stale"}},
        {5, Op::Value, 85, {"cleared 0 no_answer", "cleared 0 stale"}},
        {7, Op::Value, 85, {}},
        {8, Op::Value, 85, {"raised 1 h 85.0"}}}},
      {"a shelving suppresses the raise until it expires", high(80), minute,
       {{0, Op::Shelve, 10, {"shelved 1"}},
        {1, Op::Value, 85, {}},
        {9, Op::Value, 85, {}},
        {10, Op::Tick, 0, {"unshelved 1", "raised 1 h 85.0"}},
        {11, Op::Shelve, 30, {"shelved 1"}},
        {12, Op::Value, 70, {"cleared 1 h 70.0"}},
        {13, Op::Shelve, 0, {"unshelved 1"}},
        {14, Op::Shelve, 0, {}}}},
      {"h then hh, each cleared on its own", bands, minute,
       {{0, Op::Value, 85, {"raised 1 h 85.0"}},
        {1, Op::Value, 91, {"raised 1 hh 91.0"}},
        {2, Op::Value, 85, {"cleared 1 hh 85.0"}},
        {3, Op::Value, 95, {"raised 1 hh 95.0"}},
        {4, Op::Value, 50, {"cleared 1 h 50.0", "cleared 1 hh 50.0"}},
        {5, Op::Value, -0.5, {"raised 1 l -0.5", "raised 1 ll -0.5"}}}},
      {"rate over its window, not before the window is spanned", rate, minute,
       {{0, Op::Value, 20, {}},
        {5, Op::Value, 21, {}},
        {10, Op::Value, 22, {"raised 1 rate 12.00"}},
        {15, Op::Value, 22, {"cleared 1 rate 6.00"}},
        {20, Op::Value, 22.5, {}},
        {30, Op::Value, 23.5, {}}}},
      {"a sensor break is no temperature", high(80), minute,
       {{0, Op::Fault, 0, {"raised 1 sensor_break"}},
        {1, Op::Value, 85, {"raised 1 h 85.0", "cleared 1 sensor_break 85.0"}},
        {2, Op::Fault, 0, {"raised 1 sensor_break"}},
        {3, Op::Value, 70, {"cleared 1 h 70.0", "cleared 1 sensor_break 70.0"}}}},
      {"a channel switched off clears its alarms", high(80), minute,
       {{0, Op::Value, 85, {"raised 1 h 85.0"}},
        {1, Op::Off, 0, {"cleared 1 h"}},
        {2, Op::Off, 0, {}}}},
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the name, where it would otherwise
// dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AlarmEngineTable : public ::testing::TestWithParam<Case> {};

TEST_P(AlarmEngineTable, EventsAsExpected) {
  const Case& c = GetParam();
  testsupport::ManualLineClock line;
  // Built on the line clock, so advancing that one moves the engine's time as well.
  testsupport::ManualAlarmClock clock(line);
  AlarmRules rules;
  // Stations are keyed by address, channels by index from 0, while the engine's calls and events
  // number channels from 1.
  rules.stations[1].channels[0] = c.rules;
  AlarmEngine engine(rules, clock, c.periodUs);
  const int64_t start = line.nowUs();
  for (const Step& s : c.steps) {
    // Moves by the distance to the absolute target, so rounding does not add up over the steps.
    // 15.9 s becomes 15,900,000 us.
    line.advance(start + static_cast<int64_t>(std::llround(s.atS * kSecond)) - line.nowUs());
    std::vector<AlarmEvent> events;
    switch (s.op) {
      case Op::Tick: events = engine.advance(); break;
      case Op::Ack: events = engine.acknowledge(1, 1, static_cast<Condition>(static_cast<int>(s.value))); break;
      case Op::AckAll: events = engine.acknowledgeAll(); break;
      // A duration of 0 ends a shelving, and does nothing when there is none.
      case Op::Shelve: events = engine.shelve(1, 1, s.value); break;
      // Value, Fault, Fail and Off all arrive as a reading.
      default: events = engine.feed(reading(s.value, s.op)); break;
    }
    std::vector<std::string> got;
    for (const AlarmEvent& e : events) got.push_back(brief(e));
    // Compares whole lists, so an extra event or another order fails. It does not stop the case,
    // so later steps are still reported.
    EXPECT_EQ(got, s.events) << c.name << ", at " << s.atS << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(StateMachine, AlarmEngineTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           // Test names may hold only letters, digits and underscores. Case names
                           // that differ in nothing but punctuation would become equal, and names
                           // must be unique.
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// The states that the tiles and the list show, through a raise, an
// acknowledgement and a clear.
TEST(AlarmEngine, StatesAndWhatATileShows) {
  testsupport::ManualLineClock line;
  testsupport::ManualAlarmClock clock(line);
  AlarmRules rules;
  rules.stations[3].channels[4].h = Limit{80, Severity::Minor};
  rules.stations[3].channels[4].hh = Limit{90, Severity::Critical};
  AlarmEngine engine(rules, clock, kSecond);
  module::StationReading r = reading(20, Op::Value);
  r.station = 3;
  // CH5 at 95.0 is above both limits, so one reading raises h and hh.
  r.temps[4].tenths = 950;
  const auto raised = engine.feed(r);
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].utcMs, 1'798'963'200'000);
  EXPECT_EQ(raised[1].limit, 90.0);
  EXPECT_EQ(raised[1].severity, Severity::Critical);

  auto shown = engine.shown(3, 5);
  // Stops the test here if nothing is shown, as the next lines dereference it.
  ASSERT_TRUE(shown);
  // With both alarms raised, the tile gets the hh one.
  EXPECT_EQ(shown->condition, Condition::HighHigh);
  EXPECT_EQ(shown->state, AlarmState::ActiveUnacked);
  // CH4 has no rule and reads 20.0.
  EXPECT_FALSE(engine.shown(3, 4));
  EXPECT_FALSE(engine.shown(2, 5));  // not watched

  line.advance(2 * kSecond);
  const auto acked = engine.acknowledgeAll();
  ASSERT_EQ(acked.size(), 2u);
  // Two seconds after the raise: the stamp is the time of the acknowledgement.
  EXPECT_EQ(acked[0].utcMs, 1'798'963'202'000);
  r.temps[4].tenths = 850;  // below hh, still above h
  EXPECT_EQ(engine.feed(r).size(), 1u);
  const auto list = engine.alarms();
  ASSERT_EQ(list.size(), 1u);  // hh was acknowledged: cleared is normal
  EXPECT_EQ(list[0].condition, Condition::High);
  EXPECT_EQ(list[0].state, AlarmState::ActiveAcked);
  // The list keeps the value that raised the alarm, although the channel now reads 85.0.
  EXPECT_EQ(list[0].value, 95.0);  // as raised
  EXPECT_TRUE(engine.station(3).watched);
  EXPECT_FALSE(engine.station(3).held);
  EXPECT_FALSE(engine.station(4).watched);
}

// A station that never answers goes stale by time alone; its conditions
// can be switched off.
TEST(AlarmEngine, StationConditionsByRule) {
  testsupport::ManualLineClock line;
  testsupport::ManualAlarmClock clock(line);
  AlarmRules rules;
  rules.stations[1].staleAfterPeriods = 5;
  // Without a value in these two fields the station raises neither condition.
  rules.stations[2].noAnswer.reset();
  rules.stations[2].stale.reset();
  AlarmEngine engine(rules, clock, kSecond);
  line.advance(4 * kSecond);
  // Four periods of one second have passed, and the rule asks for five. No reading was ever fed,
  // so the time runs from the engine's construction.
  EXPECT_TRUE(engine.advance().empty());
  line.advance(kSecond);
  const auto e = engine.advance();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(brief(e[0]), "raised 0 stale");
  EXPECT_EQ(e[0].station, 1);
  EXPECT_TRUE(engine.station(1).held);
  EXPECT_TRUE(engine.station(2).held);  // held even with its alarms off
  // A failed reading would raise no_answer under the default rules; station 2 has that switched
  // off.
  module::StationReading r = reading(0, Op::Fail);
  r.station = 2;
  EXPECT_TRUE(engine.feed(r).empty());

  // Its rule switched off, a raised station alarm clears.
  rules.stations[1].stale.reset();
  engine.setRules(rules);
  // The clear is reported by the next advance(), with no reading needed.
  const auto off = engine.advance();
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(brief(off[0]), "cleared 0 stale");
}

// Edited rules keep what stays watched: a raised alarm stays raised, one
// whose rule is gone clears with the next reading, a new station is watched.
TEST(AlarmEngine, NewRulesKeepTheStatesOfWhatStaysWatched) {
  testsupport::ManualLineClock line;
  testsupport::ManualAlarmClock clock(line);
  AlarmRules rules;
  rules.stations[1].channels[0] = high(80);
  rules.stations[1].channels[1] = high(80);
  AlarmEngine engine(rules, clock, kSecond);
  module::StationReading r = reading(85, Op::Value);
  r.temps[1].tenths = 850;
  ASSERT_EQ(engine.feed(r).size(), 2u);
  // Acknowledging CH1 makes its state tell: had setRules() started afresh, the acknowledgement
  // would be gone below.
  ASSERT_EQ(engine.acknowledge(1, 1, Condition::High).size(), 1u);

  rules.stations[1].channels[1] = ChannelRules{};  // CH2 no longer watched
  rules.stations[1].channels[0].h->value = 82;
  rules.stations[2].channels[0] = high(10);
  engine.setRules(rules);
  EXPECT_EQ(engine.shown(1, 1)->state, AlarmState::ActiveAcked);
  line.advance(kSecond);
  const auto cleared = engine.feed(r);
  // CH2 still reads 85.0, so it is the missing rule and not the value that clears it.
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(brief(cleared[0]), "cleared 2 h 85.0");
  EXPECT_EQ(engine.shown(1, 1)->state, AlarmState::ActiveAcked);  // 85 is still above the new 82
  // The same values under another address: CH1 at 85.0 is above station 2's limit of 10.
  r.station = 2;
  const auto raised = engine.feed(r);
  ASSERT_EQ(raised.size(), 1u);  // CH2 of station 2 has no rule
  EXPECT_EQ(raised[0].station, 2);
  EXPECT_TRUE(engine.station(2).watched);

  // A longer period: the station is stale later.
  engine.setPeriodUs(10 * kSecond);
  // Under the old one-second period 5 s without a reading would already be stale.
  line.advance(5 * kSecond);
  for (const AlarmEvent& e : engine.advance()) EXPECT_NE(e.condition, Condition::Stale) << brief(e);
  // 30 s since the last readings, three of the new periods, which is what the default rule allows.
  line.advance(25 * kSecond);
  size_t stale = 0;
  // Counts stale events alone, one each for stations 1 and 2, so other events would not disturb
  // the check.
  for (const AlarmEvent& e : engine.advance()) stale += e.condition == Condition::Stale ? 1 : 0;
  EXPECT_EQ(stale, 2u);
}

}  // namespace
