// The configuration file: every kind of bad field refused by name, the round
// trip (also under a locale with a decimal comma), the safe save.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>

#include "module/ConfigFile.h"
#include "tests/support/LanguageChecks.h"
#include "tests/support/TempDir.h"

using namespace module;

namespace {

// CH1 K, CH2 NTC off with offset -0.5, CH3 a type a later firmware adds.
constexpr const char* kGood = R"({
  "format": "qv64k-config", "version": 1, "model": "QV64K", "saved": "2026-12-31T09:15:02+08:00",
  "station": 3, "baud": 19200, "stop_bits": 2, "parity": "even",
  "channels": [
    {"ch": 1, "type": "K", "type_code": 16, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 2, "type": "NTC", "type_code": 31, "enabled": false, "offset": -0.5, "k": 1000, "b": 3950},
    {"ch": 3, "type_code": 99, "enabled": true, "offset": 1.2, "k": 65535, "b": 0},
    {"ch": 4, "type": "PT100", "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 5, "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 6, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 7, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 8, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 9, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 10, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 11, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 12, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 13, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 14, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 15, "type": "PT100", "type_code": 0, "enabled": true, "offset": 0, "k": 1000, "b": 0},
    {"ch": 16, "type": "+-100mV", "type_code": 35, "enabled": true, "offset": -3276.8, "k": 0, "b": 65535}
  ]
})";

// Replaces just the first match, so a pattern that fits several channels changes the earliest one:
// "k": 65535 hits channel 3, and "type": "PT100", "enabled" hits channel 4, the one PT100 entry
// with no type_code between the two keys. Check which entry comes first before reusing a pattern
// or reordering kGood.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // A missing pattern fails the test here, because a case built from unchanged text would check
  // the wrong thing. EXPECT does not return, so the test goes on.
  EXPECT_NE(at, std::string::npos) << from;
  // std::string::replace throws out_of_range when given npos, hence the guard. The text then comes
  // back unchanged.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Checks the step from the file's values to the module's register codes: 19200 baud becomes speed
// code 6, "even" becomes parity code 2, and offsets become whole tenths, so -0.5 is stored as -5.
TEST(ConfigFile, ReadsEveryField) {
  FileProblem p;
  auto r = parseConfig(kGood, "good.json", &p);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const ConfigFileData& d = *r;
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.model, "QV64K");
  EXPECT_EQ(d.saved, "2026-12-31T09:15:02+08:00");
  EXPECT_EQ(d.config.comm, (CommConfig{.station = 3, .busSpeedCode = 6, .stopBitsCode = 2, .parityCode = 2}));
  const auto& ch = d.config.channels;
  // The channels array is indexed from 0 while the file counts from 1, so ch[0] is the entry with
  // "ch": 1.
  EXPECT_EQ(ch[0], (ChannelConfig{.typeCode = 16, .enabled = true, .offsetTenths = 0, .k = 1000, .b = 0}));
  EXPECT_EQ(ch[1], (ChannelConfig{.typeCode = 31, .enabled = false, .offsetTenths = -5, .k = 1000, .b = 3950}));
  EXPECT_EQ(ch[2].typeCode, 99);  // a code without a name, kept
  EXPECT_EQ(ch[2].offsetTenths, 12);
  EXPECT_EQ(ch[2].k, 65535);
  EXPECT_EQ(ch[3].typeCode, 0);  // by name alone
  EXPECT_EQ(ch[4].typeCode, 0);  // by code alone
  // Both ends of the ranges at once: -3276.8 is -32768 tenths, the lowest value 16 signed bits
  // hold, and 65535 is the highest for 16 unsigned bits.
  EXPECT_EQ(ch[15], (ChannelConfig{.typeCode = 35, .enabled = true, .offsetTenths = -32768, .k = 0, .b = 65535}));

  // Optional fields may be left out; channels may come in any order.
  std::string minimal = replaced(kGood, R"("model": "QV64K", "saved": "2026-12-31T09:15:02+08:00",)", "");
  // Swaps the numbers of channels 1 and 16 by way of 99, a number no entry has. Turning 1 straight
  // into 16 would leave two entries with 16, and the next replacement would hit the first of them
  // again. The comma in the pattern keeps "ch": 1 from matching 10 to 16.
  minimal = replaced(minimal, R"({"ch": 1,)", R"({"ch": 99,)");
  minimal = replaced(minimal, R"({"ch": 16,)", R"({"ch": 1,)");
  minimal = replaced(minimal, R"({"ch": 99,)", R"({"ch": 16,)");
  // Called without a FileProblem this time: the third argument may be left out, and the error is
  // still in the result.
  auto m = parseConfig(minimal, "min.json");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_FALSE(m->model);
  EXPECT_FALSE(m->saved);
  // The entry with code 35 still stands last in the list but now says "ch": 1, so it must land at
  // index 0, and the K entry with code 16 at index 15. The place in the array follows "ch", not
  // the order in the file.
  EXPECT_EQ(m->config.channels[0].typeCode, 35);
  EXPECT_EQ(m->config.channels[15].typeCode, 16);
}

// The file's own words and the sensor names, which a message names as they are.
const std::initializer_list<const char*> kConfigNames = {
    "format", "version", "model", "station", "baud", "parity", "stop_bits", "channels", "ch", "type",
    "type_code", "enabled", "offset", "none", "odd", "even", "qv64k", "config", "JSON", "PT", "NTC", "RES",
    "mV", "PT100", "PT1000", "3W_PT100", "3W_PT1000", "true", "false"};

// Each row spoils one thing in kGood, or replaces the text, and states what the FileProblem must
// hold. To add a row, make sure that nothing else in the changed text is refused earlier, since
// one problem is reported per file.
TEST(ConfigFile, FirstBadFieldIsNamed) {
  const struct {
    const char* name;
    std::string text;
    // 0 stands for a problem outside the channel entries. The number is the entry's own "ch" where
    // that is usable; in the "channel 17" row it is not, so the entry's position in the list, 7,
    // is given instead.
    int channel;
    const char* field;
    // Written as the file has it, so a text keeps its quotes: "3" in quotes is refused as a
    // station where a bare 3 is accepted. A missing key gives an empty value, a list gives
    // (array), a repeated key (again), and a list of the wrong length its count, such as 15.
    const char* value;
    const char* allowed;  // a part of it
  } table[] = {
      {"not JSON", replaced(kGood, R"("station": 3,)", R"("station": 3)"), 0, "", "", "JSON"},
      {"not an object", "[1, 2]", 0, "", "(array)", "a JSON object"},
      {"a list where a number goes", replaced(kGood, R"("station": 3)", R"("station": [[[3]]])"), 0, "station",
       "(array)", "1..247"},
      {"other format", replaced(kGood, "qv64k-config", "qv64-config"), 0, "format", "\"qv64-config\"", "\"qv64k-config\""},
      {"version too new", replaced(kGood, R"("version": 1)", R"("version": 2)"), 0, "version", "2", "1..1"},
      {"version too old", replaced(kGood, R"("version": 1)", R"("version": 0)"), 0, "version", "0", "1..1"},
      {"version missing", replaced(kGood, R"("version": 1,)", ""), 0, "version", "", "an integer 1..1"},
      {"model not a text", replaced(kGood, R"("model": "QV64K")", R"("model": 64)"), 0, "model", "64", "a text"},
      {"station 0", replaced(kGood, R"("station": 3)", R"("station": 0)"), 0, "station", "0", "1..247"},
      {"station as text", replaced(kGood, R"("station": 3)", R"("station": "3")"), 0, "station", "\"3\"", "1..247"},
      {"speed the module lacks", replaced(kGood, R"("baud": 19200)", R"("baud": 7200)"), 0, "baud", "7200", "9600"},
      {"stop bits 3", replaced(kGood, R"("stop_bits": 2)", R"("stop_bits": 3)"), 0, "stop_bits", "3", "1, 1.5 or 2"},
      {"parity mark", replaced(kGood, R"("parity": "even")", R"("parity": "mark")"), 0, "parity", "\"mark\"", "\"odd\""},
      {"channels missing", replaced(kGood, R"("channels": [)", R"("channel": [)"), 0, "channels", "", "a list of 16"},
      {"channels not a list", replaced(kGood, R"("channels": [)", R"("channels": 16, "x": [)"),
       0, "channels", "16", "a list of 16"},
      {"15 channels", replaced(kGood, R"(,
    {"ch": 16, "type": "+-100mV", "type_code": 35, "enabled": true, "offset": -3276.8, "k": 0, "b": 65535})", ""),
       0, "channels", "15", "16 entries"},
      {"channel twice", replaced(kGood, R"({"ch": 7,)", R"({"ch": 6,)"), 6, "ch", "6", "once"},
      {"channel 17", replaced(kGood, R"({"ch": 7,)", R"({"ch": 17,)"), 7, "ch", "17", "1..16"},
      {"unknown name without code", replaced(kGood, R"("type": "PT100", "enabled")", R"("type": "PT200", "enabled")"),
       4, "type", "\"PT200\"", "one of PT100, PT1000, K"},
      {"unknown name beside a valid code", replaced(kGood, R"("type": "K", "type_code": 16)", R"("type": "bogus", "type_code": 17)"),
       1, "type", "\"bogus\"", "one of PT100, PT1000, K, J, R, S, T, E, B, N, +-100mV, RES, NTC, 3W_PT100, 3W_PT1000"},
      {"a key twice", replaced(kGood, R"("station": 3,)", R"("station": 3, "station": 4,)"), 0, "station", "(again)",
       "each key once in an object; \"station\" is there twice"},
      {"a key twice in a channel", replaced(kGood, R"("k": 1000, "b": 3950)", R"("k": 1000, "b": 3950, "k": 1)"), 2,
       "k", "(again)", "each key once"},
      {"name and code disagree", replaced(kGood, R"("type": "K", "type_code": 16)", R"("type": "K", "type_code": 17)"),
       1, "type_code", "17", "16, the code of K"},
      {"code past a byte", replaced(kGood, R"("type_code": 99)", R"("type_code": 256)"), 3, "type_code", "256", "0..255"},
      {"nested deeper than a configuration", replaced(kGood, R"("model": "QV64K")", R"("model": [[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]])"),
       0, "model[1][1][1][1][1][1][1][1][1][1][1][1][1][1][1]", "(array)", "nested 16 deep at most"},
      {"enabled as number", replaced(kGood, R"("enabled": false)", R"("enabled": 0)"), 2, "enabled", "0", "true or false"},
      {"offset as text", replaced(kGood, R"("offset": -0.5)", R"("offset": "-0,5")"), 2, "offset", "\"-0,5\"", "-3276.8..3276.7"},
      {"offset with two decimals", replaced(kGood, R"("offset": -0.5)", R"("offset": -0.55)"), 2, "offset", "-0.55", "one decimal"},
      {"offset beyond 16 bits", replaced(kGood, R"("offset": -3276.8)", R"("offset": -3276.9)"), 16, "offset", "-3276.9", "-3276.8"},
      {"k negative", replaced(kGood, R"("k": 65535)", R"("k": -1)"), 3, "k", "-1", "0..65535"},
      {"k as fraction", replaced(kGood, R"("k": 65535)", R"("k": 1000.5)"), 3, "k", "1000.5", "an integer"},
      {"b past 16 bits", replaced(kGood, R"("b": 65535)", R"("b": 65536)"), 16, "b", "65536", "0..65535"},
      {"b missing", replaced(kGood, R"("k": 1000, "b": 3950)", R"("k": 1000)"), 2, "b", "", "0..65535"},
  };
  for (const auto& row : table) {
    // The rows share the assertions below, so this puts the row's name into a failure's output.
    // The ASSERT in the loop leaves the whole test, and later rows are then not run.
    SCOPED_TRACE(row.name);
    // A new FileProblem for every row, so that no field left over from the row before can satisfy
    // a check.
    FileProblem p;
    auto r = parseConfig(row.text, "cfg.json", &p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, modbus::Status::FileError);
    EXPECT_EQ(p.file, "cfg.json");
    EXPECT_EQ(p.channel, row.channel);
    EXPECT_EQ(p.field, row.field);
    EXPECT_EQ(p.value, row.value);
    // Compared by a part, because the full text can be long, such as the list of sensor names.
    EXPECT_NE(p.allowed.find(row.allowed), std::string::npos) << p.allowed;
    // The message says all of it on one line.
    EXPECT_EQ(r.error().message, describe(p));
    EXPECT_EQ(r.error().message.find('\n'), std::string::npos);
    // In a Chinese run the line is Chinese but for what the file holds.
    EXPECT_EQ(testsupport::strayEnglish(modbus::describeChinese(r.error()), row.text + " cfg.json", kConfigNames), "")
        << modbus::describeChinese(r.error());
  }
  FileProblem p;
  // The one case that pins the whole message, with its order and punctuation: file, channel, field
  // and value, then what is allowed. A change of wording in describe has to be made here too.
  auto r = parseConfig(replaced(kGood, R"("offset": -0.5)", R"("offset": "x")"), "cfg.json", &p);
  EXPECT_EQ(r.error().message, "cfg.json: channel 2: offset = \"x\"; allowed: a number -3276.8..3276.7 with at most one decimal");
}

// A numeric facet with a decimal comma, as a German locale has.
struct CommaDecimal : std::numpunct<char> {
  // With this facet a stream writes -0.5 as -0,5.
  char do_decimal_point() const override { return ','; }
  // Whole numbers suffer as well: 19200 would come out as 19.200, which a JSON reader takes for a
  // fraction.
  char do_thousands_sep() const override { return '.'; }
  // An octal escape, one char of value 3, which means groups of three digits. It is not the digit
  // '3'.
  std::string do_grouping() const override { return "\3"; }
};

// Parses kGood, saves it, reads it back and compares, under whatever locale the caller has set. It
// returns void because the ASSERT macros need that; a failed one leaves this helper alone, so the
// caller still goes on to restore its locale.
void roundTrip(const std::string& where) {
  SCOPED_TRACE(where);
  testsupport::TempDir dir;
  auto first = parseConfig(kGood, "good.json");
  ASSERT_TRUE(first.ok()) << first.error().message;
  const std::string path = dir.file("module.json");
  // The last argument forbids overwriting. The temporary folder is new in every call, so no file
  // of that name is in the way.
  auto w = writeConfigFile(path, *first, false);
  ASSERT_TRUE(w.ok()) << w.error().message;
  auto again = readConfigFile(path);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->config, first->config);
  EXPECT_EQ(again->model, first->model);
  EXPECT_EQ(again->saved, first->saved);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Comparing the parsed data is not enough: a writer and a reader that both used a comma would
  // agree with each other. The text itself must have the point.
  EXPECT_NE(text.str().find(R"("offset": -0.5)"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(R"("stop_bits": 2)"), std::string::npos);
  // rfind with position 0 can match at the very start only, so this asks whether the file begins
  // with these lines, including their order and indentation.
  EXPECT_EQ(text.str().rfind(R"({
  "format": "qv64k-config",
  "version": 1,)", 0), 0u);
}

TEST(ConfigFile, RoundTrip) { roundTrip("C locale"); }

TEST(ConfigFile, RoundTripUnderADecimalCommaLocale) {
  // The locale takes ownership of the facet and deletes it, so there is no delete here. A locale
  // built this way has no name to pass on to setlocale, which is why the C library's locale gets
  // its own pass below.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  roundTrip("C++ global locale with a decimal comma");
  // Put back before the second pass, so that each pass tests one kind of locale.
  std::locale::global(before);

  // The C library's locale, which strtod and printf follow: German, built
  // into a temporary folder (no root, nothing installed).
  testsupport::TempDir locales;
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + locales.path() + "/de_DE.UTF-8' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef (Debian package locales) is needed: " << cmd;
  // Called with nullptr, setlocale changes nothing and returns the current name. The name is
  // copied into a string because a later setlocale call may overwrite the buffer it points to.
  const std::string cBefore = std::setlocale(LC_ALL, nullptr);
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  // Needs LOCPATH to be set already, since that is where the C library looks for the locale built
  // above.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Proves that the comma is really in force. Without it the round trip could pass under a plain
  // locale and show nothing.
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  roundTrip("C locale de_DE.UTF-8");
  std::setlocale(LC_ALL, cBefore.c_str());
  ::unsetenv("LOCPATH");
}

TEST(ConfigFile, SaveRefusesToOverwriteAndLeavesNoTemporaryFile) {
  testsupport::TempDir dir;
  auto data = parseConfig(kGood, "good.json");
  ASSERT_TRUE(data.ok());
  const std::string path = dir.file("backup.json");
  {
    // The inner block closes the stream, so the old contents are on disk before the save is tried.
    std::ofstream old(path);
    old << "old contents";
  }
  auto w = writeConfigFile(path, *data, false);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().status, modbus::Status::FileError);
  EXPECT_NE(w.error().message.find("exists"), std::string::npos);
  std::ifstream in(path);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "old contents");

  // The same call with overwriting allowed must succeed, which shows that the refusal above came
  // from the flag and not from the path or the data.
  ASSERT_TRUE(writeConfigFile(path, *data, true).ok());
  EXPECT_TRUE(readConfigFile(path).ok());
  int files = 0;
  // Counts every entry in the folder, whatever its name, so a leftover is noticed even if the
  // naming of temporary files changes.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);  // no temporary file left beside it

  // A missing parent folder is an error and is not created.
  EXPECT_EQ(writeConfigFile(dir.file("no/such/folder/x.json"), *data, false).status(), modbus::Status::FileError);
  EXPECT_EQ(readConfigFile(dir.file("missing.json")).status(), modbus::Status::FileError);
}

// Files no configuration is: each refused with a message, quickly, without
// a crash or a read until memory runs out.
TEST(ConfigFile, HostileFilesAreRefused) {
  testsupport::TempDir dir;
  // 100 000 nested lists where the station goes.
  dir.write("deep.json", replaced(kGood, R"("station": 3)", "\"station\": " + std::string(100000, '[') +
                                                              std::string(100000, ']')));
  // The depth limit has to stop the parser on the way down; a parser that recursed through 100 000
  // levels first could run out of stack. The message is therefore about nesting, not the station's
  // range as for the shallow [[[3]]] in the table above.
  const auto deep = readConfigFile(dir.file("deep.json"));
  EXPECT_EQ(deep.status(), modbus::Status::FileError);
  EXPECT_NE(deep.error().message.find("nested 16 deep at most"), std::string::npos) << deep.error().message;

  dir.write("huge.json", kGood + std::string(kMaxConfigFileBytes, ' '));
  const auto huge = readConfigFile(dir.file("huge.json"));
  EXPECT_EQ(huge.status(), modbus::Status::FileError);
  EXPECT_NE(huge.error().message.find("larger than 1 MB"), std::string::npos) << huge.error().message;
  // The counterpart just under the limit: kGood is shorter than 2000 characters, so the sum stays
  // below kMaxConfigFileBytes, and trailing spaces are valid JSON. If kGood grows past 2000, this
  // number must grow too.
  dir.write("padded.json", kGood + std::string(kMaxConfigFileBytes - 2000, ' '));
  EXPECT_TRUE(readConfigFile(dir.file("padded.json")).ok());

  // This device reports a size of 0 yet never ends, so the limit must hold for the bytes actually
  // read, not for the size the system gives.
  const auto zero = readConfigFile("/dev/zero");
  EXPECT_NE(zero.error().message.find("larger than 1 MB"), std::string::npos) << zero.error().message;

  const auto folder = readConfigFile(dir.path());
  EXPECT_NE(folder.error().message.find("is a folder"), std::string::npos) << folder.error().message;

  // A FIFO nobody writes to: refused at once, not waited on for ever.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const auto fifo = readConfigFile(dir.file("fifo"));
  EXPECT_EQ(fifo.status(), modbus::Status::FileError);
}

TEST(ConfigFile, SaveKeepsTheModeNamesAFolderAndClearsOldTemporaries) {
  testsupport::TempDir dir;
  auto data = parseConfig(kGood, "good.json");
  ASSERT_TRUE(data.ok());
  const std::string path = dir.file("private.json");
  dir.write("private.json", "old");
  // Stricter than the 0644 a new file usually gets, so a save that put a file with default
  // permissions in its place would fail the check below.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(writeConfigFile(path, *data, true).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto onFolder = writeConfigFile(dir.path(), *data, true);
  EXPECT_EQ(onFolder.status(), modbus::Status::FileError);
  EXPECT_NE(onFolder.error().message.find("is a folder"), std::string::npos) << onFolder.error().message;

  // A killed run's temporary file: removed once old, a fresh one is kept.
  dir.write("private.json.tmp123456", "half");
  dir.write("private.json.tmp654321", "under way");
  dir.write("private.json.tmpx", "not ours");
  namespace fs = std::filesystem;
  // Dated one minute past the limit, so the test need not wait and follows the constant if it
  // changes.
  fs::last_write_time(dir.file("private.json.tmp123456"),
                      fs::file_time_type::clock::now() - std::chrono::minutes(kStaleTempMinutes + 1));
  // The clearing is part of an ordinary save to the same path; no separate call is needed.
  ASSERT_TRUE(writeConfigFile(path, *data, true).ok());
  EXPECT_FALSE(fs::exists(dir.file("private.json.tmp123456")));
  EXPECT_TRUE(fs::exists(dir.file("private.json.tmp654321")));
  EXPECT_TRUE(fs::exists(dir.file("private.json.tmpx")));
}

// The file stores the speed as a baud rate, and code 0 has none to write. formatConfig must fail
// here, because a file without a valid baud would be refused when read back.
TEST(ConfigFile, ACodeWithoutSpeedIsNotSaved) {
  ConfigFileData d;
  d.config.comm.busSpeedCode = 0;  // "不支持" on the module
  auto text = formatConfig(d);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().status, modbus::Status::FileError);
}

// Files saved by earlier builds: "+0800" (strftime's %z), or on Windows a
// zone name. The time is only shown, so it is kept as written.
TEST(ConfigFile, SavedTimeOfOlderFilesIsKeptAsWritten) {
  // The second form has no offset at all, so this also shows that the text is not checked as a
  // date.
  for (const std::string saved : {"2026-12-31T09:15:02+0800", "2026-12-31T09:15:02China Standard Time"}) {
    auto r = parseConfig(replaced(kGood, "2026-12-31T09:15:02+08:00", saved), "old.json");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->saved, saved);
  }
}

}  // namespace
