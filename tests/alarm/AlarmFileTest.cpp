/*
 * Checks the alarm rules file and the JSON text of an alarm event. Rules go from JSON text through
 * parseAlarmFile into AlarmRules, back out through alarmFileText and in again, then the same way
 * through a file on disk. A table of broken files checks which field an error names and what it
 * says is allowed there. The event test is separate: it fills AlarmEvent by hand and compares the
 * exact line that eventJson makes.
 */
#include <gtest/gtest.h>

#include <string>

#include "alarm/AlarmEvent.h"
#include "alarm/AlarmFile.h"
#include "tests/support/LanguageChecks.h"
#include "tests/support/TempDir.h"

namespace {

using namespace alarms;

// Mixes the forms a selection may take: a list with a range as text ("1-3,7") and a bare number
// (16, 9). Keys are left out on purpose, such as sensor_break and the severities of hh, l and ll,
// so that defaults can be checked beside the values that are set.
const char* kGood = R"({"format": "qv64k-alarms", "version": 1,
  "stations": [
    {"stations": "1-3,7", "no_answer": "critical", "stale": "off", "stale_after_periods": 5,
     "channels": [
       {"channels": "1-8", "hh": 90, "h": 80.5, "l": 5, "ll": -10, "deadband": 1.5, "on_delay_s": 5,
        "off_delay_s": 2.5, "rate": {"per_min": 4, "window_s": 30},
        "severity": {"h": "minor", "rate": "info"}},
       {"channels": 16, "h": 40}]},
    {"stations": 9}]})";

TEST(AlarmFile, ReadsEveryField) {
  AlarmFileProblem p;
  auto r = parseAlarmFile(kGood, "a.json", &p);
  ASSERT_TRUE(r) << r.error().message;
  const AlarmRules& rules = *r;
  // "1-3,7" gives four stations and 9 one more, hence five separate rule sets.
  ASSERT_EQ(rules.stations.size(), 5u);
  for (int s : {1, 2, 3, 7, 9}) EXPECT_TRUE(rules.station(s)) << s;
  EXPECT_FALSE(rules.station(4));
  // Station 2 is not written out in the file but lies inside "1-3", so reading it here also checks
  // that ranges are filled in.
  const StationRules& s2 = *rules.station(2);
  EXPECT_EQ(s2.noAnswer, Severity::Critical);
  EXPECT_FALSE(s2.stale);
  EXPECT_EQ(s2.sensorBreak, kDefaultSensorBreak);
  EXPECT_EQ(s2.staleAfterPeriods, 5);
  // The channels array counts from 0 and the file from 1: channel 8, the upper end of "1-8", is
  // channels[7], and channel 16 below is channels[15].
  const ChannelRules& c8 = s2.channels[7];
  EXPECT_EQ(c8.hh, (Limit{90, kDefaultHighHigh}));
  EXPECT_EQ(c8.h, (Limit{80.5, Severity::Minor}));
  EXPECT_EQ(c8.l, (Limit{5, kDefaultLow}));
  EXPECT_EQ(c8.ll, (Limit{-10, kDefaultLowLow}));
  EXPECT_EQ(c8.deadband, 1.5);
  EXPECT_EQ(c8.onDelayS, 5);
  EXPECT_EQ(c8.offDelayS, 2.5);
  EXPECT_EQ(c8.rate, (RateRule{4, 30, Severity::Info}));
  // Index 8 is channel 9, which no entry names, so it must hold no rule.
  EXPECT_FALSE(s2.channels[8].any());
  EXPECT_EQ(s2.channels[15].h, (Limit{40, kDefaultHigh}));
  // An entry with just a station number still creates the station, with the defaults of a new
  // StationRules.
  EXPECT_EQ(*rules.station(9), StationRules{});
}

// Text and disk are tested in turn against the same parsed rules. A new rule field has to take
// part in the comparison of AlarmRules, or its loss in writing would go unnoticed here.
TEST(AlarmFile, WritesWhatItReads) {
  auto r = parseAlarmFile(kGood, "a.json");
  ASSERT_TRUE(r);
  const std::string text = alarmFileText(*r);
  auto again = parseAlarmFile(text, "b.json");
  ASSERT_TRUE(again) << again.error().message << "\n" << text;
  EXPECT_EQ(*again, *r);
  // Equal stations share one entry, equal channels one entry of it.
  EXPECT_NE(text.find("\"stations\": \"1-3,7\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"channels\": \"1-8\""), std::string::npos) << text;

  testsupport::TempDir dir;
  ASSERT_TRUE(writeAlarmFile(dir.file("w.json"), *r));
  auto read = readAlarmFile(dir.file("w.json"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *r);
  // Rules that could not be read back (l above h) leave the good file as it was.
  AlarmRules bad = *r;
  // Swaps the two limits around (h 70, l 80) while hh stays at 90 and ll at -10, so the order of h
  // and l is the one rule broken. The write has to fail before w.json is touched.
  bad.stations.begin()->second.channels[0].h = Limit{70, Severity::Major};
  bad.stations.begin()->second.channels[0].l = Limit{80, Severity::Major};
  const auto refused = writeAlarmFile(dir.file("w.json"), bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.status(), modbus::Status::FileError);
  auto kept = readAlarmFile(dir.file("w.json"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, *r);
  // A missing file is an error, not an empty set of rules.
  EXPECT_FALSE(readAlarmFile(dir.file("missing.json")));
}

// The file's own words, which a message names as they are.
const std::initializer_list<const char*> kAlarmNames = {
    "format", "version", "stations", "no_answer", "stale", "stale_after_periods", "sensor_break", "channels", "hh",
    "ll", "deadband", "on_delay_s", "off_delay_s", "rate", "severity", "per_min", "window_s", "info", "minor",
    "major", "critical", "off", "qv64k", "alarms", "JSON"};

// One broken input with the complaint it must cause. The field is compared whole, while
// allowedPart need only occur somewhere in the text of allowed values.
struct BadCase {
  const char* text;  // the entry of station 1 after "stations": 1, or a whole file when it starts with '{'
  // Path to the bad key, with list entries counted from 1: "stations[2].stations" is the selection
  // in the second entry, not a station number.
  const char* field;
  const char* allowedPart;
};

// Builds the whole file around a short fragment. "no_answer": "loud" becomes {... "stations":
// [{"stations": 1, "no_answer": "loud"}]}, so its path starts with stations[1]. The fragment must
// be a list of key and value pairs without an outer brace, as a leading '{' marks a whole file.
std::string fileOf(const BadCase& b) {
  if (b.text[0] == '{') return b.text;
  return std::string(R"({"format": "qv64k-alarms", "version": 1, "stations": [{"stations": 1, )") + b.text + "}]}";
}

TEST(AlarmFile, RefusesBadFieldsByName) {
  // When two limits are in the wrong order, the upper one is named: hh 70 under h 80 is reported
  // at hh, and h 70 under l 80 at h. An overlap is reported at the later entry, and its text
  // points back to the earlier one. A missing per_min gives the same complaint as a per_min of 0.
  const BadCase cases[] = {
      {R"({"format": "qv64k-plan", "version": 1, "stations": []})", "format", "qv64k-alarms"},
      {R"({"format": "qv64k-alarms", "version": 2, "stations": []})", "version", "1..1"},
      {R"({"format": "qv64k-alarms", "version": 1})", "stations", "list"},
      {R"({"format": "qv64k-alarms", "version": 1, "stations": [], "extra": 1})", "extra", "no such key"},
      {R"({"format": "qv64k-alarms", "version": 1, "stations": [{"channels": []}]})", "stations[1].stations", "1..247"},
      {R"({"format": "qv64k-alarms", "version": 1, "stations": [{"stations": "1-4"}, {"stations": "4"}]})",
       "stations[2].stations", "4 is in stations[1]"},
      {R"({"format": "qv64k-alarms", "version": 1, "stations": [{"stations": "0-3"}]})", "stations[1].stations", "1..247"},
      {R"("no_answer": "loud")", "stations[1].no_answer", "\"off\""},
      {R"("stale_after_periods": 0)", "stations[1].stale_after_periods", "1..1000"},
      {R"("channels": [{"channels": "1-17", "h": 1}])", "stations[1].channels[1].channels", "1..16"},
      {R"("channels": [{"h": 1}])", "stations[1].channels[1].channels", "1..16"},
      {R"("channels": [{"channels": "1-4", "h": 1}, {"channels": "3", "h": 2}])", "stations[1].channels[2].channels",
       "3 is in channels[1]"},
      {R"("channels": [{"channels": 1, "hi": 1}])", "stations[1].channels[1].hi", "no such key"},
      {R"("channels": [{"channels": 1, "h": "80"}])", "stations[1].channels[1].h", "one decimal"},
      {R"("channels": [{"channels": 1, "h": 80.25}])", "stations[1].channels[1].h", "one decimal"},
      {R"("channels": [{"channels": 1, "hh": 4000}])", "stations[1].channels[1].hh", "3276.7"},
      {R"("channels": [{"channels": 1, "h": 80, "hh": 70}])", "stations[1].channels[1].hh", "at or above h"},
      {R"("channels": [{"channels": 1, "l": 80, "h": 70}])", "stations[1].channels[1].h", "above l"},
      {R"("channels": [{"channels": 1, "l": 5, "ll": 6}])", "stations[1].channels[1].l", "at or above ll"},
      {R"("channels": [{"channels": 1, "h": 80, "deadband": -1}])", "stations[1].channels[1].deadband", "0..1000"},
      {R"("channels": [{"channels": 1, "h": 80, "on_delay_s": 90000}])", "stations[1].channels[1].on_delay_s", "0..86400"},
      {R"("channels": [{"channels": 1, "rate": {"window_s": 5}}])", "stations[1].channels[1].rate.per_min", "above 0"},
      {R"("channels": [{"channels": 1, "rate": {"per_min": 0}}])", "stations[1].channels[1].rate.per_min", "above 0"},
      {R"("channels": [{"channels": 1, "rate": {"per_min": 1, "window_s": 0}}])",
       "stations[1].channels[1].rate.window_s", "1..3600"},
      {R"("channels": [{"channels": 1, "h": 80, "severity": {"h": "loud"}}])", "stations[1].channels[1].severity.h",
       "critical"},
      {R"("channels": [{"channels": 1, "h": 80, "severity": {"hh": "major"}}])", "stations[1].channels[1].severity.hh",
       "a limit the entry has"},
      {R"("channels": [{"channels": 1, "h": 80, "h": 81}])", "stations[1].channels[1].h", "each key once"},
      {R"({"format": "qv64k-alarms", "version": 1, "stations": [)", "", "JSON"},
  };
  for (const BadCase& b : cases) {
    AlarmFileProblem p;
    auto r = parseAlarmFile(fileOf(b), "bad.json", &p);
    // ASSERT, because the checks below read r.error(), which needs a failed result. It also ends
    // the test at the first bad file that gets accepted, so later cases do not run then.
    ASSERT_FALSE(r) << fileOf(b);
    EXPECT_EQ(r.status(), modbus::Status::FileError);
    EXPECT_EQ(p.field, b.field) << fileOf(b);
    EXPECT_NE(p.allowed.find(b.allowedPart), std::string::npos) << p.allowed << " | " << fileOf(b);
    // rfind with position 0 matches at the very start or not at all: the message must begin with
    // the name handed to the parser.
    EXPECT_EQ(r.error().message.rfind("bad.json: ", 0), 0u) << r.error().message;
    EXPECT_EQ(r.error().message, describe(p));
    // In a Chinese run the line is Chinese but for what the file holds.
    EXPECT_EQ(testsupport::strayEnglish(modbus::describeChinese(r.error()), fileOf(b) + " bad.json", kAlarmNames), "")
        << modbus::describeChinese(r.error());
  }
}

TEST(AlarmEvent, OneJsonLine) {
  AlarmEvent e;
  e.kind = EventKind::Raised;
  // The last three digits are the milliseconds, printed as .120; the rest is 08:00:00 UTC on 3
  // January 2027.
  e.utcMs = 1'798'963'200'120;
  e.station = 3;
  e.channel = 5;
  e.condition = Condition::High;
  e.severity = Severity::Major;
  e.value = 85.3;
  // A whole number still gets a decimal for this condition: 85 is printed as 85.0.
  e.limit = 85;
  EXPECT_EQ(eventJson(e),
            R"({"time":"2027-01-03T08:00:00.120Z","event":"raised","station":3,"channel":5,"condition":"h",)"
            R"("severity":"major","value":85.3,"limit":85.0})");
  // Channel, condition, value and limit stay unset and must appear as null instead of being
  // dropped. The "until" key is written for this event but was absent from the raised one.
  AlarmEvent s;
  s.kind = EventKind::Shelved;
  s.utcMs = 0;
  s.station = 1;
  s.untilUtcMs = 951'782'400'000;  // a leap day
  EXPECT_EQ(eventJson(s),
            R"({"time":"1970-01-01T00:00:00.000Z","event":"shelved","station":1,"channel":null,"condition":null,)"
            R"("severity":"info","value":null,"limit":null,"until":"2000-02-29T00:00:00.000Z"})");
  e.condition = Condition::Rate;
  // A rate is printed with two decimals where the High event had one: -12.345 is rounded to -12.35
  // and 6 becomes 6.00.
  e.value = -12.345;
  e.limit = 6;
  EXPECT_NE(eventJson(e).find(R"("value":-12.35,"limit":6.00)"), std::string::npos) << eventJson(e);
}

}  // namespace
