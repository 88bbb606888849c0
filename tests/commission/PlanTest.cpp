// The commissioning plan: every field read, every kind of bad field refused
// by name before anything is sent, configurations by path or inline.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "commission/Plan.h"
#include "tests/support/LanguageChecks.h"
#include "tests/support/TempDir.h"

using namespace commission;
using Json = nlohmann::json;

namespace {

// Sixteen channels of one type with two exceptions that a test can recognise when read back: CH2
// has an offset of -0.5 and CH16 is off.
Json channelsJson(const char* type) {
  Json a = Json::array();
  for (int ch = 1; ch <= 16; ++ch)
    a.push_back({{"ch", ch}, {"type", type}, {"enabled", ch != 16}, {"offset", ch == 2 ? -0.5 : 0}, {"k", 1000}, {"b", 0}});
  return a;
}

// Station 9, 19200 baud and no parity all differ from the good plan's station 5, 9600 baud and
// even parity, so a value taken from the wrong place shows.
Json configJson() {
  return {{"format", "qv64k-config"}, {"version", 1}, {"station", 9}, {"baud", 19200}, {"stop_bits", 1},
          {"parity", "none"}, {"channels", channelsJson("K")}};
}

// Not yet usable as it stands: the second module's config is null until SetUp puts an inline one
// there.
Json goodPlan() {
  return Json::parse(R"({"format": "qv64k-plan", "version": 1, "name": "柜2",
    "line": {"port": "COM3", "baud": 9600, "parity": "even", "stop_bits": 1},
    "modules": [
      {"label": "柜2-槽3", "station": 5, "config": "m5.json",
       "checks": {"model": "QV64K", "range": [10, 40], "ranges": {"3": [0, 200.5]}, "random_id": 4660}},
      {"label": "柜2-槽4", "station": 6, "config": null}]})");
}

// Each test gets its own fixture, so it may change the plan or overwrite m5.json without touching
// another test. The two modules cover both ways to give a configuration: the first by path, the
// second inline.
class PlanFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("m5.json", configJson().dump());
    plan = goodPlan();
    plan["modules"][1]["config"] = configJson();
    // Another type than in m5.json, so the two configurations cannot be mistaken for each other: K
    // reads back as 0x10, PT100 as 0x00.
    plan["modules"][1]["config"]["channels"] = channelsJson("PT100");
  }
  // The name rack.json only appears in messages, as the text is passed directly; the folder is
  // where the relative path m5.json is looked up.
  modbus::Result<Plan> parse(const Json& j, PlanProblem* p = nullptr) {
    return parsePlan(j.dump(), "rack.json", dir.path(), p);
  }
  testsupport::TempDir dir;
  Json plan;
};

TEST_F(PlanFile, ReadsEveryField) {
  auto r = parse(plan);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->name, "柜2");
  EXPECT_EQ(r->port, "COM3");
  EXPECT_EQ(r->line, (modbus::LineSettings{.baud = 9600, .parity = modbus::Parity::Even, .stopBits = 1}));
  ASSERT_EQ(r->modules.size(), 2u);
  const PlanModule& m = r->modules[0];
  EXPECT_EQ(m.label, "柜2-槽3");
  EXPECT_EQ(m.station, 5);
  EXPECT_EQ(m.configSource, dir.file("m5.json"));
  EXPECT_EQ(m.config.channels[0].typeCode, 0x10);
  // Offsets are held in tenths: the file's -0.5 for CH2 becomes -5 at index 1.
  EXPECT_EQ(m.config.channels[1].offsetTenths, -5);
  EXPECT_FALSE(m.config.channels[15].enabled);
  // The plan's station and line, not the file's, are where the module goes.
  EXPECT_EQ(m.config.comm, (module::CommConfig{.station = 5, .busSpeedCode = 5, .stopBitsCode = 0, .parityCode = 2}));
  EXPECT_EQ(m.checks.model, "QV64K");
  EXPECT_EQ(m.checks.randomId, 4660);
  // Limits are held in tenths as well, so [10, 40] becomes 100 to 400. rangeOf counts channels
  // from 0 while the plan's keys count from 1: key "3" answers for index 2.
  EXPECT_EQ(m.checks.rangeOf(0), (Range{100, 400}));
  EXPECT_EQ(m.checks.rangeOf(2), (Range{0, 2005}));  // the exception for CH3
  const PlanModule& inl = r->modules[1];
  EXPECT_EQ(inl.configSource, "inline");
  EXPECT_EQ(inl.config.channels[0].typeCode, 0x00);
  EXPECT_EQ(inl.config.comm.station, 6);
  EXPECT_FALSE(inl.checks.rangeOf(0));  // no checks given: none applied
  EXPECT_FALSE(inl.checks.model);

  // The port may be left to --port.
  plan["line"].erase("port");
  auto noPort = parse(plan);
  ASSERT_TRUE(noPort.ok()) << noPort.error().message;
  // A missing port is accepted and stays unset, whereas an empty one is refused in the table
  // below.
  EXPECT_FALSE(noPort->port);
}

// The plan's own words, which a message names as they are.
const std::initializer_list<const char*> kPlanNames = {
    "format", "version", "name", "line", "baud", "parity", "stop_bits", "port", "modules", "label", "station",
    "config", "checks", "model", "range", "ranges", "random_id", "low", "high", "none", "odd", "even", "qv64k",
    "plan", "JSON"};

// Each row changes one place in a fresh copy of the good plan, so the refusal can only come from
// that change. The problem must name the module and field, and the message must be built from the
// same facts.
TEST_F(PlanFile, RefusesEveryBadFieldByName) {
  struct Case {
    const char* pointer;  // JSON pointer to change ("" removes the key named by `remove`)
    Json value;
    // Counted from 1, with 0 for a field of the plan itself: pointer /modules/0/station expects
    // module 1.
    int module;
    // Dotted path below the plan or the module. A wrong value inside an inline configuration is
    // reported here as config.
    const char* field;
  };
  // A null would not do as the mark, since it is an ordinary JSON value that a plan can hold.
  const Json gone = Json::value_t::discarded;  // marks a removed key
  // Many rows sit just past a limit: stations run from 1 to 247, so 0 and 248 fail; 65536 is one
  // more than 16 bits hold; 40.25 does not fit in tenths. Channel keys must be written plainly, so
  // "03" is refused although it would read as 3. When a label or station is used twice, the later
  // module is the one named. Misspelt or extra keys are refused too, so a check with a typing
  // error in its name cannot be silently skipped.
  const std::vector<Case> cases = {
      {"/format", "qv64k-config", 0, "format"},
      {"/format", gone, 0, "format"},
      {"/version", 2, 0, "version"},
      {"/version", "1", 0, "version"},
      {"/name", "", 0, "name"},
      {"/name", gone, 0, "name"},
      {"/line", gone, 0, "line"},
      {"/line", "COM3", 0, "line"},
      {"/line/baud", 43000, 0, "line.baud"},  // the module's, but no PC port runs it
      {"/line/baud", 9601, 0, "line.baud"},
      {"/line/baud", "9600", 0, "line.baud"},
      {"/line/parity", "mark", 0, "line.parity"},
      {"/line/stop_bits", 1.5, 0, "line.stop_bits"},
      {"/line/stop_bits", gone, 0, "line.stop_bits"},
      {"/line/port", "", 0, "line.port"},
      {"/line/speed", 9600, 0, "line.speed"},
      {"/modules", Json::array(), 0, "modules"},
      {"/modules", Json::object(), 0, "modules"},
      {"/modules/0/label", gone, 1, "label"},
      {"/modules/1/label", "柜2-槽3", 2, "label"},
      {"/modules/0/station", 0, 1, "station"},
      {"/modules/0/station", 248, 1, "station"},
      {"/modules/0/station", 5.5, 1, "station"},
      {"/modules/1/station", 5, 2, "station"},
      {"/modules/0/config", "missing.json", 1, "config"},
      {"/modules/0/config", 7, 1, "config"},
      {"/modules/0/config", gone, 1, "config"},
      {"/modules/1/config/channels/3/offset", "abc", 2, "config"},
      {"/modules/1/config/channels/3/offset", 20.0, 2, "config"},  // the file takes it, the module does not
      {"/modules/0/checks", "all", 1, "checks"},
      {"/modules/0/checks/rnage", Json::array({1, 2}), 1, "checks.rnage"},
      {"/modules/0/checks/model", "", 1, "checks.model"},
      {"/modules/0/checks/range", Json::array({40, 10}), 1, "checks.range"},
      {"/modules/0/checks/range", Json::array({10}), 1, "checks.range"},
      {"/modules/0/checks/range", Json::array({10, 40.25}), 1, "checks.range"},
      {"/modules/0/checks/range", Json::array({"10", 40}), 1, "checks.range"},
      {"/modules/0/checks/ranges", Json::array(), 1, "checks.ranges"},
      {"/modules/0/checks/ranges/17", Json::array({0, 1}), 1, "checks.ranges.17"},
      {"/modules/0/checks/ranges/03", Json::array({0, 1}), 1, "checks.ranges.03"},
      {"/modules/0/checks/ranges/3", Json::array({5, 1}), 1, "checks.ranges.3"},
      {"/modules/0/checks/random_id", 65536, 1, "checks.random_id"},
      {"/modules/0/checks/random_id", -1, 1, "checks.random_id"},
      {"/modules/0/extra", 1, 1, "extra"},
  };
  for (const Case& c : cases) {
    Json j = plan;
    const Json::json_pointer ptr(c.pointer);
    // Erasing needs the parent object and the last key: /line/port takes port out of line.
    // Assigning through the pointer also creates a key that is not there yet, which the rows with
    // unknown keys rely on.
    if (c.value.is_discarded()) j[ptr.parent_pointer()].erase(ptr.back());
    else j[ptr] = c.value;
    PlanProblem p;
    auto r = parse(j, &p);
    ASSERT_FALSE(r.ok()) << c.pointer;
    EXPECT_EQ(r.status(), modbus::Status::FileError) << c.pointer;
    EXPECT_EQ(p.module, c.module) << c.pointer;
    EXPECT_EQ(p.field, c.field) << c.pointer << ": " << r.error().message;
    // Holds the text and the structured problem together: whoever shows one and whoever uses the
    // other get the same facts.
    EXPECT_EQ(r.error().message, describe(p));
    // A refusal also has to say what would have been accepted.
    EXPECT_FALSE(p.allowed.empty()) << c.pointer;
    EXPECT_EQ(r.error().message.find('\n'), std::string::npos);
    // In a Chinese run the line is Chinese but for what the file holds.
    EXPECT_EQ(testsupport::strayEnglish(modbus::describeChinese(r.error()), j.dump() + " rack.json " + dir.path(), kPlanNames), "")
        << modbus::describeChinese(r.error());
  }
}

TEST_F(PlanFile, NamesTheBadFieldOfAConfigurationAndTheText) {
  // Replaces the file from SetUp by one that lacks its station. The message must then lead from
  // the plan's file, module and field on to the configuration file and its own missing field.
  dir.write("m5.json", R"({"format": "qv64k-config", "version": 1})");
  auto r = parse(plan);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("rack.json: module 1: config = \"m5.json\""), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("m5.json: station missing"), std::string::npos) << r.error().message;

  PlanProblem p;
  auto t = parsePlan("{\"format\": ", "rack.json", dir.path(), &p);
  ASSERT_FALSE(t.ok());
  // Text that does not parse has no field to blame, so the name stays empty.
  EXPECT_EQ(p.field, "");
  EXPECT_NE(t.error().message.find("rack.json: not a plan; allowed: JSON text"), std::string::npos) << t.error().message;

  auto f = readPlanFile(dir.file("none.json"));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.status(), modbus::Status::FileError);
}

// Texts and paths no plan is: each refused naming where, without a crash, a
// wait or a read without end; a key twice never hides the first value.
TEST_F(PlanFile, HostileTextsAndFilesAreRefusedNamingTheField) {
  // Puts a second value in front of the real one, giving "checks":{},"checks":{...}. A parser that
  // keeps one of the two would drop the other without a word. The search counts on dump() writing
  // no blank between key and colon.
  const auto twice = [](const std::string& key, const std::string& first) {
    return [=](std::string t) { return t.replace(t.find("\"" + key + "\":"), 0, "\"" + key + "\":" + first + ","); };
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> text;  // the good plan's text made bad; none: `path`
    std::string path;
    int module;
    // The field expected in the problem, and a piece that the message must contain.
    std::string field, part;
  };
  // Deep enough to exhaust the stack of a parser that recurses without a limit.
  const std::string deep = std::string(80000, '[') + std::string(80000, ']');
  // The expected paths follow from the limit of 16 levels. The plan's object is level 1 and name
  // is level 2, so fifteen further [1] reach level 17, the first one refused. For checks.model the
  // count starts at level 5, after plan, modules, module and checks, so twelve are enough. The
  // oversized text is a good plan followed by blanks, which leaves its size as the only reason to
  // refuse it. A device without end has to be stopped by the amount read.
  const std::vector<Case> cases = {
      {"deep name", [&](std::string t) { return t.replace(t.find("\"柜2\""), 5, deep); }, "", 0,
       "name[1][1][1][1][1][1][1][1][1][1][1][1][1][1][1]", "= (array); allowed: nested 16 deep at most"},
      {"deep checks", [&](std::string t) { return t.replace(t.find("\"QV64K\""), 7, deep); }, "", 1,
       "checks.model[1][1][1][1][1][1][1][1][1][1][1][1]", "nested 16 deep at most"},
      {"checks twice", twice("checks", "{}"), "", 1, "checks", "each key once in an object; \"checks\" is there twice"},
      {"modules twice", twice("modules", "[]"), "", 0, "modules", "= (again)"},
      {"inline offset twice", [](std::string t) { return t.replace(t.rfind("\"ch\":3,"), 0, "\"offset\":0,"); }, "",
       2, "config.channels[3].offset", "\"offset\" is there twice"},
      {"over 1 MB", [](std::string t) { return t + std::string(kMaxPlanFileBytes, ' '); }, "", 0, "", "larger than 1 MB"},
      {"long value cut to a line", [](std::string t) { return t.replace(t.find("\"qv64k-plan\""), 12, "\"" + std::string(5000, 'x') + "\""); },
       "", 0, "format", "xxx...; allowed"},
      {"endless device", nullptr, "/dev/zero", 0, "", "larger than 1 MB"},
      {"FIFO without writer", nullptr, "@fifo", 0, "", "not a plan; allowed: JSON text"},
      {"folder", nullptr, "@", 0, "", "is a folder"},
  };
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const Case& c : cases) {
    std::string path = c.path;
    if (c.text) {
      path = dir.file("hostile.json");
      dir.write("hostile.json", c.text(plan.dump()));
    } else if (path[0] == '@') {
      // The temporary folder's path is known only at run time, so @ stands for it: "@fifo" is the
      // FIFO inside, "@" alone the folder itself.
      path = dir.file(path.substr(1));
    }
    PlanProblem p;
    auto r = readPlanFile(path, &p);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.status(), modbus::Status::FileError) << c.name;
    EXPECT_NE(r.error().message.find(c.part), std::string::npos) << c.name << ": " << r.error().message;
    // Holds even for the value of 5000 characters, which has to be shortened before it is quoted.
    EXPECT_LT(r.error().message.size(), 400u) << c.name;
    // Place and field are compared only where the text itself is at fault; for the size limit and
    // the special files the message alone is judged.
    if (c.text && c.part.find("larger") == std::string::npos) {
      EXPECT_EQ(p.module, c.module) << c.name;
      EXPECT_EQ(p.field, c.field) << c.name << ": " << r.error().message;
    }
  }
  // Without the second key, the same texts are good plans.
  dir.write("once.json", plan.dump());
  // The control for the rows above: the unaltered text is accepted through the same call, so their
  // refusals come from the alterations.
  EXPECT_TRUE(readPlanFile(dir.file("once.json")).ok());
}

}  // namespace
