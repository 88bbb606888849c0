// The doctor against virtual modules on the manual clock: each fault of the
// line with the diagnosis it must give, and a healthy line that gets none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "diagnose/Doctor.h"
#include "diagnose/DoctorReport.h"
#include "tests/diagnose/VirtualLine.h"

namespace {

using diagnose::Diagnosis;
using diagnose::Severity;
using diagtest::LineFaults;

// Runs the whole path from line to diagnosis: doctorOn() builds a virtual line with the chosen
// faults, polls stations 1 to 3 through a real RtuMaster into a Recorder, and hands that record
// with the setup to analyse(). The tests then compare the findings, the verdict in both languages
// and the figures of each station. Line, master and polling share one clock, which is why some
// figures can be expected exactly instead of within a tolerance.
struct DoctorRun {
  Diagnosis d;
  uint64_t replies = 0;
};

DoctorRun doctorOn(const LineFaults& faults, bool echoOption = false, int64_t seconds = 5) {
  testsupport::ManualLineClock clock;
  diagtest::VirtualLine line({1, 2, 3}, faults, clock);
  modbus::RtuMaster master(line.layer, clock, 1);
  modbus::MasterOptions o;
  o.echo = echoOption;
  master.setOptions(o);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
  // DoctorRun cannot do.
  EXPECT_TRUE(master.open(modbus::LineSettings{}).ok());
  diagnose::Recorder record;
  const int64_t start = clock.nowUs();
  diagnose::poll(master, clock, {1, 2, 3}, seconds * 1'000'000, record);
  diagnose::DoctorSetup setup;
  // The option goes to both sides: the master needs it to read past the echo, the analysis to
  // judge whether it suits the line.
  setup.echoOption = echoOption;
  setup.stations = {1, 2, 3};
  setup.durationUs = clock.nowUs() - start;
  return {diagnose::analyse(record, setup), line.replies()};
}

// Keeps the order of the findings, so front() is the first warning; findings of other severities
// are dropped.
std::vector<std::string> warnings(const Diagnosis& d) {
  std::vector<std::string> codes;
  for (const auto& f : d.findings)
    if (f.severity == Severity::Warning) codes.push_back(f.code);
  return codes;
}

sim::When every(int n) { return *sim::When::parse("every=" + std::to_string(n)); }

// The verdicts are given by their beginnings only, since figures that depend on the run may
// follow.
struct Case {
  const char* name;
  LineFaults faults;
  bool echoOption;
  const char* firstWarning;  // its code; "" for none at all
  const char* verdictStart;
  const char* verdictStartZh;
};

TEST(DoctorOnAVirtualLine, NamesEachFaultOfTheLine) {
  LineFaults echo;
  echo.echo = true;
  LineFaults timer16;
  timer16.latencyTimerMs = 16;
  LineFaults split;
  split.module.split = every(4);
  split.module.splitGapMs = 6;
  LineFaults late;
  late.module.late = every(10);
  late.module.lateMs = 70;
  LineFaults other;
  other.foreignEveryUs = 400'000;
  // The code "echo" covers two opposite mistakes, an echo without the option and the option
  // without an echo; only the verdict tells them apart. With both present the line counts as
  // healthy.
  const std::vector<Case> cases = {
      {"healthy", {}, false, "", "The line is healthy: ", "线路正常："},
      {"echo", echo, false, "echo", "The adapter echoes every request (local echo: ", "适配器回送每个请求（本地回显："},
      {"echo handled", echo, true, "", "The line is healthy: ", "线路正常："},
      {"echo option on a line without", {}, true, "echo", "--echo was given but the line echoes nothing: leave it off.",
       "给出了 --echo，但线路没有回显：请不要使用它。"},
      {"16 ms latency timer", timer16, false, "latency-timer",
       "USB adapter latency 16 ms: every reply waits for it; set it to 1 ms: ", "USB 适配器延迟 16 ms：每个应答都要等它；"},
      {"split replies", split, false, "split-replies", "Replies of station ", "站号 "},
      {"late replies", late, false, "late-replies", "Station ", "站号 "},
      {"second master", other, false, "foreign-master", "Another master is on the line: ", "线路上有另一个主站："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoctorRun r = doctorOn(c.faults, c.echoOption);
    // Guards against a run that recorded next to nothing and so had no fault to show.
    ASSERT_GT(r.d.transactions, 50u);
    const auto codes = warnings(r.d);
    if (*c.firstWarning == '\0') {
      EXPECT_TRUE(codes.empty()) << diagnose::doctorText(r.d);
      EXPECT_TRUE(r.d.healthy());
    } else {
      ASSERT_FALSE(codes.empty()) << diagnose::doctorText(r.d);
      // Only the first warning is fixed; a fault may bring others after it.
      EXPECT_EQ(codes.front(), c.firstWarning) << diagnose::doctorText(r.d);
      EXPECT_FALSE(r.d.healthy());
    }
    // rfind() from position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(r.d.verdict.en.rfind(c.verdictStart, 0), 0u) << r.d.verdict.en;
    EXPECT_EQ(r.d.verdict.zh.rfind(c.verdictStartZh, 0), 0u) << r.d.verdict.zh;
    // Said in Chinese: the verdict and every finding in its Chinese words; the JSON keeps the English.
    const std::string zh = diagnose::doctorText(r.d, texts::Language::Chinese);
    EXPECT_EQ(zh.rfind("结论：" + r.d.verdict.zh + "\n", 0), 0u) << zh;
    for (const auto& f : r.d.findings) {
      EXPECT_NE(zh.find(f.text.zh), std::string::npos) << f.code << "\n" << zh;
      EXPECT_EQ(zh.find(f.text.en), std::string::npos) << f.code << "\n" << zh;
    }
    EXPECT_EQ(diagnose::doctorJson(r.d)["verdict"], r.d.verdict.en);
  }
}

TEST(DoctorOnAVirtualLine, ALateStationGetsATimeOutThatWaitsForIt) {
  LineFaults late;
  late.module.late = every(10);
  late.module.lateMs = 70;
  const DoctorRun r = doctorOn(late);
  // Which stations get the late replies is left open, so they are counted here and the others
  // passed over.
  size_t lateStations = 0;
  for (const auto& st : r.d.stations) {
    if (st.lateReplies == 0) continue;
    ++lateStations;
    // Its reply came 70 ms after the module's silence and first byte.
    EXPECT_GT(st.slowestLateUs, 70'000) << st.station;
    EXPECT_GT(st.recommendedTimeoutMs, 75) << st.station;
  }
  // Without this the loop could skip every station and the test would pass having checked nothing.
  EXPECT_GE(lateStations, 1u) << diagnose::doctorText(r.d);
}

TEST(DoctorOnAVirtualLine, ASecondMastersRequestsAreNamedWithTheirStation) {
  LineFaults other;
  other.foreignEveryUs = 400'000;
  other.foreignStation = 12;
  const DoctorRun r = doctorOn(other);
  // 5 s of a request every 0.4 s: each is seen, in a reply or between.
  EXPECT_GE(r.d.foreignFrames, 10u);
  // 5 s / 0.4 s is 12.5, so about a dozen requests fit in the run; 13 leaves room for one at the
  // edge.
  EXPECT_LE(r.d.foreignFrames, 13u);
  // Station 12 is none of the polled ones, and it is listed once however many of its requests were
  // seen.
  EXPECT_EQ(r.d.foreignStations, std::vector<int>{12});
}

TEST(DoctorOnAVirtualLine, AHealthyLineHasItsFiguresAndNoWarning) {
  const DoctorRun r = doctorOn({});
  ASSERT_EQ(r.d.stations.size(), 3u);
  const int64_t silenceUs = modbus::frameGapUs(modbus::LineSettings{});
  // The time-out expected at the end of this loop is rounded up to whole milliseconds by the added
  // 999: a sum of 9001 us would give 10 ms, one of 9000 us gives 9.
  for (const auto& st : r.d.stations) {
    EXPECT_EQ(st.attempts, st.replies);
    EXPECT_EQ(st.errorRate, 0.0);
    // The value is optional: it must be known as well as true, and is tested for presence before
    // it is read.
    ASSERT_TRUE(st.keepsSilence && *st.keepsSilence);
    // The module waits its 3.5 characters exactly: the first byte, its own
    // line time off, falls into that bin every time.
    EXPECT_NEAR(st.shortestSilenceUs, silenceUs, 10);
    // Bins are keyed by whole milliseconds, so equal delays share a single bin.
    ASSERT_EQ(st.firstByte.bins.size(), 1u);
    EXPECT_EQ(st.firstByte.bins.begin()->first, silenceUs / 1000);
    EXPECT_EQ(st.firstByte.count, st.replies);
    // 3.5 characters and the first byte, then a margin.
    EXPECT_EQ(st.recommendedTimeoutMs, (silenceUs + modbus::charTimeUs({}) + 5000 + 999) / 1000);
  }
  EXPECT_EQ(r.d.latencyStepMs, 0);
  const nlohmann::json j = diagnose::doctorJson(r.d);
  EXPECT_TRUE(j["healthy"].get<bool>());
  EXPECT_EQ(j["stations"].size(), 3u);
  EXPECT_EQ(j["stations"][0]["keeps_silence"], true);
}

TEST(DoctorOnAVirtualLine, TheLatencyTimerShowsInTheFirstBytesAndTheSysfsValueIsNamed) {
  LineFaults timer;
  timer.latencyTimerMs = 16;
  const DoctorRun r = doctorOn(timer);
  EXPECT_EQ(r.d.latencyStepMs, 16);
  // Every reply waits for a tick: its first bytes come later than the
  // module's silence alone would make them.
  for (const auto& st : r.d.stations) EXPECT_GT(st.slowestFirstByteUs, 12'000) << st.station;

  LineFaults eight;
  eight.latencyTimerMs = 8;
  // A second timer value shows that the step is measured from the replies and is not a fixed 16.
  EXPECT_EQ(doctorOn(eight).d.latencyStepMs, 8);
}

TEST(DoctorOnAVirtualLine, WithEchoTheMasterStillReadsEveryReplyAndTheTimingIsTheReplys) {
  LineFaults echo;
  echo.echo = true;
  const DoctorRun with = doctorOn(echo, true);
  const DoctorRun without = doctorOn({}, false);
  ASSERT_EQ(with.d.stations.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(with.d.stations[i].attempts, with.d.stations[i].replies);
    // Equal to the microsecond: if the echo's bytes were taken for the reply's first byte, the
    // silence would come out shorter than on the clean line.
    EXPECT_EQ(with.d.stations[i].shortestSilenceUs, without.d.stations[i].shortestSilenceUs);
  }
  // The echo is still counted, once for each transaction, although the option makes the master
  // read past it.
  EXPECT_EQ(with.d.echoedReplies, with.d.transactions);
}

}  // namespace
