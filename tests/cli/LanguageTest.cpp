// qv64k-cli in English and in Chinese against the same virtual module over a
// real pty: every command of one table run in both, its data (JSON, CSV, the
// files it writes, the exit code) the same byte for byte, its words in the
// language asked; the reports each in one language; the language chosen by
// --lang, else the locale. Real time: every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/support/LanguageChecks.h"
#include "cli/Context.h"
#include "modbus/LinkStats.h"
#include "platform/IniPortSettings.h"
#include "sim/BackgroundModule.h"
#include "tests/cli/CliHarness.h"

#include "cli/AlarmRun.h"

#ifdef QV64K_HAVE_HISTORY
#include "history/HistoryStore.h"
#endif

// LeakSanitizer: fontconfig and cairo keep their font caches for the life of
// the process (the PDF report loads them once).
extern "C" const char* __lsan_default_suppressions() {
  // One rule per line. A rule silences a leak when a frame of its allocation stack matches the
  // pattern, so a leak whose stack touches none of these libraries still fails the run.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz.so\nleak:libglib-2.0.so\n";
}

namespace {

using clitest::Ran;
using nlohmann::json;

using testsupport::hasCjk;

// The English words a Chinese report must not show (ours: the catalogue's
// English for headings, results and check details).
const char* const kEnglishWords[] = {"Summary", "passed", "failed", "reading", "station", "module",
                                     "Signature", "Criteria", "fault", "channel", "written", "plan"};

// Leaves the text between the tags, so that markup does not count as words of the report. The
// style blocks go first: the second pattern alone would drop their tags and keep the CSS. [\s\S]
// is used because a dot does not match a line break. Each match becomes a space, so the texts of
// neighbouring cells do not run together: "<td>CH3</td><td>fault</td>" gives CH3 and fault as two
// words.
std::string visibleText(std::string html) {
  html = std::regex_replace(html, std::regex("<style>[\\s\\S]*?</style>"), " ");
  html = std::regex_replace(html, std::regex("<[^>]*>"), " ");
  return html;
}

// Gives each test its own module, port table and input files, all built in SetUp. Both language
// runs of a test then meet the same module, the same files and the same wall clock, so a
// difference in their output can only come from the language or from an earlier command of that
// test.
class Languages : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp, and gtest then skips the test body, so the tests may use
  // module and ports without checking them.
  void SetUp() override {
    sim::BackgroundModule::Config config;
    config.module.seed = 3;
    config.module.trueTenths = 251;  // steady readings: two runs read the same
    // The index counts from 0, so 2 is CH3.
    config.module.openSensors.set(2);  // CH3: a sensor fault to be said in words
    config.loop.seed = 3;
    std::string err;
    module = sim::BackgroundModule::start(config, err);
    ASSERT_TRUE(module) << err;
    // The pty gets a new path on each run. This entry gives it the fixed name COM5, which cli()
    // passes as --port.
    home.write("qv64k.conf", "[Ports]\nCOM5=" + module->path() + "\n");
    ports = std::make_unique<platform::IniPortSettings>(std::vector<std::string>{home.file("qv64k.conf")});
    // The harness gets plain pointers to ports and clock; the fixture owns both.
    harness.ports = ports.get();
    harness.clock = &clock;
    harness.devDir = devDir.path();
    // Time stamps (saved, log rows, the report's date) the same in both runs.
    harness.wallClock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'798'000'000)); };
    // The line settings and the sixteen channels. This object is written twice, first as it stands
    // and then with another sensor type.
    json cfg = {{"format", "qv64k-config"}, {"version", 1}, {"station", 1}, {"baud", 9600},
                {"stop_bits", 1}, {"parity", "none"}, {"channels", json::array()}};
    // The module's own configuration (the plan writes nothing, so both runs
    // see the same module), and one that differs from it.
    for (int ch = 1; ch <= 16; ++ch)
      cfg["channels"].push_back({{"ch", ch}, {"type", "PT100"}, {"enabled", true}, {"offset", 0}, {"k", 1000}, {"b", 3950}});
    // Must be written before the loop below changes the types in place.
    files.write("same.json", cfg.dump(2));
    // By reference, or the change would be made to copies and k.json would equal same.json. With
    // every channel at K, diff and the dry run of restore have something to report and are
    // expected to exit with 4.
    for (auto& ch : cfg["channels"]) ch["type"] = "K";
    files.write("k.json", cfg.dump(2));
    json plan = {{"format", "qv64k-plan"}, {"version", 1}, {"name", "rack"},
                 {"line", {{"baud", 9600}, {"parity", "none"}, {"stop_bits", 1}}}};
    // push_back turns the missing "modules" entry into an array. The range is there to be missed:
    // the module reads 25.1 (trueTenths 251), far below 100 to 150, so A1 fails on its readings as
    // well as on CH3.
    plan["modules"].push_back(
        {{"label", "A1"}, {"station", 1}, {"config", "same.json"}, {"checks", {{"model", "QV64K"}, {"range", {100, 150}}}}});
    // Nobody at 9, and 1 is the plan's: a failure with the reason in words.
    plan["modules"].push_back({{"label", "B9"}, {"station", 9}, {"config", "same.json"}});
    files.write("plan.json", plan.dump(2));
    // Every channel of station 1 above h: events on every reading.
    files.write("alarms.json", R"({"format": "qv64k-alarms", "version": 1,
      "stations": [{"stations": 1, "channels": [{"channels": "1-16", "h": 20}]}]})");
#ifdef QV64K_HAVE_HISTORY
    // A service's history: a reading of station 1 and a failed one of 2.
    auto store = history::HistoryStore::open(files.file("history.sqlite"), 90, clock);
    // Checked before the store is dereferenced below.
    ASSERT_TRUE(store.ok());
    module::StationReading good;
    good.station = 1;
    good.enabled.fill(true);
    good.types.emplace().fill(*module::sensorCodeOf("PT100"));
    // A different value for each channel, from 20.0 at CH1 in steps of 0.1, so a value in the
    // wrong column would show in the exported data.
    for (size_t i = 0; i < good.temps.size(); ++i) good.temps[i].tenths = static_cast<int16_t>(200 + i);
    module::StationReading failed;
    failed.station = 2;
    // A reading that carries only an error and no temperatures, so that export has a failed row to
    // write too.
    failed.error = modbus::makeError(modbus::Status::NoAnswer, "no reply within 50 ms");
    ASSERT_TRUE((*store)->append("north", good, kHistoryStartMs).ok());
    // Half a second after the good reading, so the two rows have different times.
    ASSERT_TRUE((*store)->append("north", failed, kHistoryStartMs + 500).ok());
    // Closed here so that the export commands open a finished file that nobody else holds.
    ASSERT_TRUE((*store)->close().ok());
#endif
  }

  // The same instant as the harness's wall clock, in milliseconds. It lies between 04:00Z and
  // 05:00Z, the window the export commands ask for.
  static constexpr int64_t kHistoryStartMs = 1'798'000'000'000;  // 2026-12-23T04:26:40Z

  // Takes the arguments by value, so the options common to all runs can be appended without
  // touching the caller's list. A test that needs a run without --lang has to call harness.run
  // itself.
  Ran cli(std::vector<std::string> args, const char* lang) {
    args.insert(args.end(), {"--port", "COM5", "--timeout", "1500", "--lang", lang});
    return harness.run(args);
  }

  // Members are destroyed in reverse order: the harness goes before the ports and the clock it
  // points to, and the folders go last.
  clitest::TempDir home, devDir, files;
  modbus::SteadyLineClock clock;
  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<platform::IniPortSettings> ports;
  clitest::Harness harness;
};

// One row of the table: the arguments without port and language, which cli() adds, and the exit
// code expected in both languages.
struct Command {
  const char* name;
  std::vector<std::string> args;
  bool data;  // stdout is data (JSON, CSV): the same in both languages
  int code;
};

// Runs each row once per language. Data on stdout must match byte for byte; words on stdout, and
// whatever is on stderr, must be in the language asked.
TEST_F(Languages, DataIsTheSameAndWordsAreInTheLanguageAsked) {
  // k.json differs from the module in every channel, hence the 4 expected of diff and restore.
  // Those rows only compare or use --dry-run, so the module keeps its settings for the rows after
  // them.
  const std::string file = files.file("k.json"), plan = files.file("plan.json");
  const std::vector<Command> commands = {
      {"info", {"info", "--json"}, true, 0},
      {"info words", {"info"}, false, 0},
      {"read temp", {"read", "temp", "--json"}, true, 0},
      {"read temp words", {"read", "temp"}, false, 0},
      {"read temp stations", {"read", "temp", "--stations", "1,2", "--json"}, true, 2},
      {"read config", {"read", "config", "--json"}, true, 0},
      {"read config words", {"read", "config"}, false, 0},
      {"diff", {"diff", file, "--json"}, true, 4},
      {"diff words", {"diff", file}, false, 4},
      {"restore dry run", {"restore", file, "--dry-run", "--json"}, true, 4},
      {"restore dry run words", {"restore", file, "--dry-run"}, false, 4},
      {"set k", {"set", "k", "1000", "--ch", "2", "--json"}, true, 0},
      {"set k words", {"set", "k", "1000", "--ch", "2"}, false, 0},
      {"set enable words", {"set", "enable", "on", "--ch", "1-2"}, false, 0},
      {"scan", {"scan", "--to", "2", "--json"}, true, 0},
      {"scan table", {"scan", "--to", "2"}, true, 0},
      {"log", {"log", "--count", "2", "--period", "0.05"}, true, 0},
      {"commission dry run", {"commission", plan, "--dry-run", "--json", "--samples", "2", "--interval", "0", "--retries", "0"}, true, 2},
      {"commission dry run words", {"commission", plan, "--dry-run", "--samples", "2", "--interval", "0", "--retries", "0"}, false, 2},
      {"commission", {"commission", plan, "--json", "--samples", "2", "--interval", "0", "--retries", "0"}, true, 7},
      {"commission words", {"commission", plan, "--samples", "2", "--interval", "0", "--retries", "0"}, false, 7},
      {"usage", {"read", "temp", "--ch", "17"}, false, 1},
      {"no answer", {"info", "--station", "9", "--retries", "0"}, false, 2},
      {"help", {"set", "k", "--help"}, false, 0},
      {"doctor words", {"doctor", "--station", "1", "--seconds", "1"}, false, 0},
      {"doctor usage", {"doctor", "--seconds", "0"}, false, 1},
      {"doctor no station", {"doctor", "--from", "8", "--to", "9", "--retries", "0"}, false, 2},
      {"listen", {"listen", "--seconds", "1"}, false, 0},
      {"listen csv", {"listen", "--seconds", "1", "--csv"}, true, 0},
      {"alarms check", {"alarms", "check", files.file("alarms.json"), "--json"}, true, 0},
      {"alarms check words", {"alarms", "check", files.file("alarms.json")}, false, 0},
      {"log events without alarms", {"log", "--count", "1", "--events", files.file("e.jsonl")}, false, 1},
      {"log alarms", {"log", "--count", "1", "--alarms", files.file("alarms.json")}, true, 0},
      {"watch alarms", {"watch", "--count", "1", "--alarms", files.file("alarms.json")}, false, 0},
#ifdef QV64K_HAVE_HISTORY
      {"export", {"export", "--db", files.file("history.sqlite"), "--from", "2026-12-23T04:00Z", "--to", "2026-12-23T05:00Z"}, true, 0},
      {"export json", {"export", "--db", files.file("history.sqlite"), "--from", "2026-12-23T04:00Z", "--to", "2026-12-23T05:00Z", "--json"}, true, 0},
      {"export usage", {"export", "--db", files.file("history.sqlite"), "--from", "2026-12-23T05:00Z", "--to", "2026-12-23T04:00Z"}, false, 1},
      {"export no file", {"export", "--db", files.file("none.sqlite"), "--from", "2026-12-23T04:00Z", "--to", "2026-12-23T05:00Z"}, false, 1},
#else
      {"export", {"export", "--db", files.file("history.sqlite"), "--from", "2026-12-23T04:00Z", "--to", "2026-12-23T05:00Z"}, false, 1},
#endif
  };
  // All rows run against one module, in order. A new row that changes the module would alter what
  // the Chinese run and every later row see.
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    // The English run is complete before the Chinese one starts, since declarators are initialised
    // from left to right.
    const Ran en = cli(c.args, "en"), zh = cli(c.args, "zh");
    EXPECT_EQ(en.code, c.code) << en.err;
    // Compared with the English code rather than the table's, so a wrong entry in the table does
    // not hide whether the languages agree.
    EXPECT_EQ(zh.code, en.code) << zh.err;
    if (c.data) {
      // Two empty outputs would compare equal, so the data must exist before the comparison means
      // anything.
      EXPECT_FALSE(en.out.empty());
      EXPECT_EQ(zh.out, en.out);
    } else {
      EXPECT_FALSE(hasCjk(en.out)) << en.out;
      // A usage error may leave stdout empty. There is then nothing to translate, and the message
      // is checked on stderr below.
      if (!en.out.empty()) {
        EXPECT_TRUE(hasCjk(zh.out)) << zh.out;
      }
    }
    // Applies to the data rows too: their stdout is neutral, but notes and errors on stderr are
    // still words.
    EXPECT_FALSE(hasCjk(en.err)) << en.err;
    if (!en.err.empty()) {
      EXPECT_TRUE(hasCjk(zh.err)) << zh.err;
    }
    // A message given in one language must not be missing in the other. The checks above cannot
    // see this, because they pass over an empty stderr.
    EXPECT_EQ(en.err.empty(), zh.err.empty()) << en.err << "\n" << zh.err;
  }
}

// An alarm event on stderr is one sentence in the language of the run; its
// time and values are the same in both.
TEST_F(Languages, AlarmEventsAreSaidInTheLanguageAsked) {
  // One reading is enough: 25.1 is above the h limit of 20 on the channels that have a reading.
  const std::vector<std::string> args = {"log", "--count", "1", "--alarms", files.file("alarms.json")};
  const Ran en = cli(args, "en"), zh = cli(args, "zh");
  ASSERT_EQ(en.code, 0) << en.err;
  ASSERT_EQ(zh.code, 0) << zh.err;
  EXPECT_EQ(zh.out, en.out);
  // The time is the harness's wall clock, 1'798'000'000 s; 25.1 comes from trueTenths and 20.0
  // from alarms.json. The file names no severity, and the line is expected to say major. The
  // closing line break makes sure nothing follows on that line.
  EXPECT_NE(en.err.find("alarm: 2026-12-23T04:26:40.000Z station 1 CH1: h raised at 25.1 (limit 20.0, major)\n"),
            std::string::npos)
      << en.err;
  // The same time and figures as in English; the colon, comma and brackets are the full-width ones
  // and belong to the expected text.
  EXPECT_NE(zh.err.find("报警：2026-12-23T04:26:40.000Z 站号 1 CH1：高报警，值 25.1（限值 20.0，主要）\n"),
            std::string::npos)
      << zh.err;
  EXPECT_FALSE(hasCjk(en.err)) << en.err;
}

// Writes all the reports of both languages first, then compares them: the JSON as data, the HTML
// and the PDF by their words.
TEST_F(Languages, EachReportIsInOneLanguage) {
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    // The language is part of the name, so the second run does not overwrite the reports of the
    // first.
    const std::string base = files.file(std::string("r-") + lang);
    const Ran r = cli({"commission", files.file("plan.json"), "--report", base + ".html", "--report", base + ".json",
                       "--report", base + ".pdf", "--samples", "2", "--interval", "0", "--retries", "0"},
                      lang);
    ASSERT_EQ(r.code, 7) << r.err;  // CH3's sensor fault, readings outside the plan's range
  }
  // Byte for byte, which also needs the fixed wall clock: a real one would put different dates
  // into the two files.
  EXPECT_EQ(clitest::readText(files.file("r-en.json")), clitest::readText(files.file("r-zh.json")));
  const std::string en = visibleText(clitest::readText(files.file("r-en.html")));
  const std::string zh = visibleText(clitest::readText(files.file("r-zh.html")));
  EXPECT_FALSE(hasCjk(en)) << en;
  EXPECT_NE(en.find("sensor fault"), std::string::npos) << "the check of CH3 in words";
  // Both counts follow from --samples 2: the sensor is open for the whole run, so each of the two
  // readings has the fault.
  EXPECT_NE(en.find("CH3: fault in 2 of 2 readings"), std::string::npos) << en;
  EXPECT_TRUE(hasCjk(zh));
  EXPECT_NE(zh.find("CH3：2 次读数中 2 次故障"), std::string::npos) << zh;
  // A module that failed: the step and the reason, each in its language.
  EXPECT_NE(en.find("station 1 is a module of the plan, not taken for a new one"), std::string::npos) << en;
  // B9 expects station 9, where nobody answers, and the only module on the line belongs to A1, so
  // the search has nothing left to take.
  EXPECT_NE(en.find("stopped at: finding the module"), std::string::npos) << en;
  EXPECT_NE(zh.find("站号 1 是方案中的模块，不作为新模块"), std::string::npos) << zh;
  EXPECT_NE(zh.find("停在：查找模块"), std::string::npos) << zh;
  // The module's own settings in words too.
  EXPECT_NE(en.find("no parity / 1"), std::string::npos) << en;
  EXPECT_NE(zh.find("无校验 / 1"), std::string::npos) << zh;
  // A plain, case-sensitive search for a part of the text, so longer words containing one of these
  // are caught as well. A new label in the Chinese report must avoid them all.
  for (const char* w : kEnglishWords) EXPECT_EQ(zh.find(w), std::string::npos) << w << " in:\n" << zh;

  // The PDF's text as a reader copies it.
  if (std::system("command -v pdftotext > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext (poppler-utils) missing";
  // Reached only when pdftotext is installed. Without it the test counts as skipped, although the
  // JSON and HTML checks above have already run.
  for (const char* lang : {"en", "zh"}) {
    const std::string pdf = files.file(std::string("r-") + lang + ".pdf"), txt = pdf + ".txt";
    ASSERT_EQ(std::system(("pdftotext -enc UTF-8 " + pdf + " " + txt).c_str()), 0);
    const std::string text = clitest::readText(txt);
    // An empty text would pass every check that something is absent, so it is ruled out first.
    ASSERT_FALSE(text.empty());
    // Through std::string, because comparing two const char* with == would compare addresses.
    if (std::string(lang) == "en") {
      EXPECT_FALSE(hasCjk(text)) << text;
      EXPECT_NE(text.find("Summary"), std::string::npos) << text;
      EXPECT_NE(text.find("page 1 of"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(hasCjk(text));
      EXPECT_NE(text.find("汇总"), std::string::npos) << text;
      for (const char* w : kEnglishWords) EXPECT_EQ(text.find(w), std::string::npos) << w << " in:\n" << text;
    }
  }
}

// An event's line: in English the alarm file's own keys for every condition,
// kind and severity; in Chinese their names, with the same values.
TEST(AlarmEventText, EnglishKeepsTheFileKeysChineseNamesThem) {
  using alarms::AlarmEvent;
  using alarms::Condition;
  using alarms::EventKind;
  using alarms::Severity;
  // A fixed time for all events below; the hour added for the shelved one gives 11:00.
  constexpr int64_t t = 1'798'970'400'000;  // 2027-01-03T10:00:00.000Z
  std::ostringstream out, err;
  clitest::TempDir dir;
  // This test writes no none.conf and opens no port: the environment is there only because a
  // Context needs one.
  platform::IniPortSettings ports(std::vector<std::string>{dir.file("none.conf")});
  modbus::SteadyLineClock clock;
  cli::Environment env(out, err, ports, clock);
  const cli::Args args;
  // Both contexts share the environment and the arguments, so the language is the only difference
  // between them.
  const cli::Context en(env, args, texts::Language::English), zh(env, args, texts::Language::Chinese);
  // Each event lists kind, time, station, channel, condition, severity, value, limit and the end
  // of a shelving. What is empty is left out of the line: channel 0 gives no CH, no value gives no
  // "at", no limit leaves the severity alone in the brackets. Values show one decimal, 85.34 as
  // 85.3, but a rate shows two, 0.254 as 0.25.
  const struct {
    AlarmEvent e;
    const char *english, *chinese;
  } cases[] = {
      {{EventKind::Raised, t, 1, 5, Condition::High, Severity::Major, 85.34, 85.0, {}},
       "2027-01-03T10:00:00.000Z station 1 CH5: h raised at 85.3 (limit 85.0, major)",
       "2027-01-03T10:00:00.000Z 站号 1 CH5：高报警，值 85.3（限值 85.0，主要）"},
      {{EventKind::Cleared, t, 2, 1, Condition::LowLow, Severity::Critical, -3.0, -2.5, {}},
       "2027-01-03T10:00:00.000Z station 2 CH1: ll cleared at -3.0 (limit -2.5, critical)",
       "2027-01-03T10:00:00.000Z 站号 2 CH1：低低恢复，值 -3.0（限值 -2.5，严重）"},
      {{EventKind::Acknowledged, t, 3, 16, Condition::Rate, Severity::Minor, 0.254, {}, {}},
       "2027-01-03T10:00:00.000Z station 3 CH16: rate acknowledged at 0.25 (minor)",
       "2027-01-03T10:00:00.000Z 站号 3 CH16：变化率确认，值 0.25（次要）"},
      {{EventKind::Raised, t, 4, 0, Condition::NoAnswer, Severity::Info, {}, {}, {}},
       "2027-01-03T10:00:00.000Z station 4: no_answer raised (info)",
       "2027-01-03T10:00:00.000Z 站号 4：无应答报警（提示）"},
      {{EventKind::Raised, t, 4, 2, Condition::SensorBreak, Severity::Major, {}, 1.5, {}},
       "2027-01-03T10:00:00.000Z station 4 CH2: sensor_break raised (limit 1.5, major)",
       "2027-01-03T10:00:00.000Z 站号 4 CH2：断线报警（限值 1.5，主要）"},
      {{EventKind::Shelved, t, 1, 3, {}, Severity::Info, {}, {}, t + 3'600'000},
       "2027-01-03T10:00:00.000Z station 1 CH3: shelved until 2027-01-03T11:00:00.000Z",
       "2027-01-03T10:00:00.000Z 站号 1 CH3：搁置至 2027-01-03T11:00:00.000Z"},
      {{EventKind::Unshelved, t, 1, 0, {}, Severity::Info, {}, {}, {}},
       "2027-01-03T10:00:00.000Z station 1: unshelved",
       "2027-01-03T10:00:00.000Z 站号 1：已取消搁置"},
  };
  for (const auto& c : cases) {
    // The whole line is compared, so a change of wording or punctuation in eventText has to be
    // made here too.
    EXPECT_EQ(cli::commands::eventText(en, c.e), c.english);
    EXPECT_EQ(cli::commands::eventText(zh, c.e), c.chinese);
  }
  // Every key of the file, as the file spells it, in the English line.
  for (int k = 0; k < alarms::kConditions; ++k)
    for (Severity s : {Severity::Info, Severity::Minor, Severity::Major, Severity::Critical}) {
      // Value and limit are both set, so the line has an "at" after the kind and a limit before
      // the severity, which the searches below rely on.
      const AlarmEvent e{EventKind::Cleared, t, 1, 1, static_cast<Condition>(k), s, 1.0, 2.0, {}};
      const std::string key = std::string(alarms::conditionKey(*e.condition)) + " " + alarms::eventKey(e.kind);
      const std::string text = cli::commands::eventText(en, e);
      // The colon before the key and the "at" after the kind make the key match as a whole; a bare
      // search for h would succeed inside other words.
      EXPECT_NE(text.find(": " + key + " at "), std::string::npos) << text;
      // The severity closes the brackets, as in "(limit 2.0, major)".
      EXPECT_NE(text.find(std::string(", ") + alarms::severityKey(s) + ")"), std::string::npos) << text;
      EXPECT_TRUE(hasCjk(cli::commands::eventText(zh, e)));
    }
}

// Without --lang the locale decides, LC_ALL before LC_MESSAGES before LANG;
// --lang decides over the locale.
TEST_F(Languages, LocaleChoosesWithoutLang) {
  // The variables, the language options and whether Chinese is expected. An empty LC_ALL counts as
  // not set and lets LANG decide, while LC_ALL=C does decide, for English. Any zh locale gives
  // Chinese, zh_TW included, and de_DE has to give way to --lang=zh.
  const struct {
    std::map<std::string, std::string> vars;
    std::vector<std::string> lang;
    bool chinese;
  } cases[] = {
      {{}, {}, false},
      {{{"LANG", "zh_CN.UTF-8"}}, {}, true},
      {{{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, {}, false},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_TW.UTF-8"}}, {}, true},
      {{{"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}}, {}, false},
      {{{"LC_ALL", ""}, {"LANG", "zh_CN.UTF-8"}}, {}, true},
      {{{"LANG", "zh_CN.UTF-8"}}, {"--lang", "en"}, false},
      {{{"LANG", "de_DE.UTF-8"}}, {"--lang=zh"}, true},
  };
  for (const auto& c : cases) {
    // Replaces the whole map, so no variable of the previous case remains.
    harness.variables = c.vars;
    // Channel 17 is outside 1 to 16, so the run ends with a usage message on stderr. That shows
    // the language without a port or a reading.
    std::vector<std::string> args = {"read", "temp", "--ch", "17"};
    args.insert(args.end(), c.lang.begin(), c.lang.end());
    // Not through cli(), which would add a --lang of its own and hide the locale.
    const Ran r = harness.run(args);
    EXPECT_EQ(r.code, 1);
    // Compares two truth values, so Chinese in an English case fails just as missing Chinese does
    // in a Chinese one.
    EXPECT_EQ(hasCjk(r.err), c.chinese) << r.err;
  }
  harness.variables = {{"LANG", "zh_CN.UTF-8"}};
  // The refused value cannot choose the language of its own error message, so the locale set above
  // has to.
  const Ran bad = harness.run({"info", "--lang", "fr"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("--lang fr"), std::string::npos) << bad.err;
  EXPECT_TRUE(hasCjk(bad.err)) << "refused in the locale's language: " << bad.err;
}

// The link statistics: in English word for word what modbus::summary says
// (scripts and people compare them), in Chinese every figure kept.
TEST(LanguageStatistics, EnglishAsTheMasterSaysItChineseWithTheSameFigures) {
  // One object for all three rounds: each round adds to the figures of the one before.
  modbus::LinkStats s;
  s.requests = 12, s.replies = 9, s.timeouts = 2, s.crcErrors = 1, s.retries = 3, s.lateReplies = 1;
  std::ostringstream out, err;
  clitest::TempDir dir;
  platform::IniPortSettings ports(std::vector<std::string>{dir.file("none.conf")});
  modbus::SteadyLineClock clock;
  cli::Environment env(out, err, ports, clock);
  const cli::Args args;
  // Round 0 has counters but no round-trip times, round 1 adds two times, and round 2 adds two
  // more counters, so the text is compared both with and without these parts.
  for (int round = 0; round < 3; ++round) {
    if (round == 1) {
      s.roundTrip.add(50'700);
      s.roundTrip.add(61'250);
    }
    if (round == 2) s.wrongTransactions = 4, s.lineNeverSilent = 2;
    SCOPED_TRACE(round);
    const cli::Context en(env, args, texts::Language::English), zh(env, args, texts::Language::Chinese);
    // Exact equality: a change to modbus::summary must be followed by statisticsText in English.
    EXPECT_EQ(cli::commands::statisticsText(en, s), modbus::summary(s));
    const std::string z = cli::commands::statisticsText(zh, s);
    EXPECT_TRUE(hasCjk(z));
    std::vector<std::string> figures;
    // The optional part keeps a decimal number in one piece: 50.7 is one figure, not 50 and 7.
    const std::regex number("[0-9]+(\\.[0-9]+)?");
    // Kept in a variable because the regex iterators refer to the string and would dangle on a
    // temporary.
    const std::string english = modbus::summary(s);
    for (auto it = std::sregex_iterator(english.begin(), english.end(), number); it != std::sregex_iterator(); ++it)
      if (it->str() != "95") figures.push_back(it->str());  // "p95" is a name, not a figure
    // Collected with the same pattern and the same exception for 95, so the two lists can be
    // compared directly.
    std::vector<std::string> chinese;
    for (auto it = std::sregex_iterator(z.begin(), z.end(), number); it != std::sregex_iterator(); ++it)
      if (it->str() != "95") chinese.push_back(it->str());
    // Vectors compare element by element, so the Chinese text must give the same figures in the
    // same order as the English one, with none added.
    EXPECT_EQ(chinese, figures) << z;
  }
}

}  // namespace
