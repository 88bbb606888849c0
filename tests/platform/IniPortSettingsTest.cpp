// The Qt-free [Ports] reader against QSettings itself: for each file, every
// COM1..COM100 entry must read the same as the window reads it.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/IniPortSettings.h"

namespace {

// There is no column for the expected result: QSettings reads the same bytes during the test and
// its answer is the expectation.
struct IniCase {
  const char* name;
  std::string content;
};

// Keeps the content out of gtest's messages; one case is 4096 bytes of binary.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// platform and a failure can be repeated. Zero bytes may occur, which is why the length is carried
// by the string.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng() & 0xFF);
  return s;
}

// Random lines built from the characters that matter to the format.
std::string RandomIni(uint32_t seed) {
  std::mt19937 rng(seed);
  // Has quotes, backslash, comma, semicolon, brackets, percent and both line break characters, so
  // a value may open a quote, continue a line or start something like a header in its middle.
  const std::string alphabet = "COM123=\"\\,; \t\nxa@()[]Ports%/\r";
  std::string s = "[Ports]\n";
  for (int line = 0; line < 60; ++line) {
    // Sixty lines share the twelve numbers 0 to 11, so duplicates are certain and the rule for
    // repeated keys is tested in each random file. COM0 may appear but is not asked for.
    s += "COM" + std::to_string(rng() % 12) + (rng() % 2 ? "=" : " = ");
    // From 0 to 13 characters, so empty values come up too.
    const int n = static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    s += '\n';
  }
  return s;
}

const std::vector<IniCase>& Cases() {
  // Built on the first call, so the table does not depend on the order in which global objects are
  // set up. To add a case, give a name that is free and valid for gtest and the raw text; nothing
  // else is needed.
  static const std::vector<IniCase> cases = {
      {"Plain", "[Config]\nComPort=3\n[Ports]\nCOM3=/dev/ttyUSB0\nCOM7=/dev/serial/by-id/usb-FTDI_A1-if00\n"},
      {"BlanksAroundKeysAndValues", "[Ports]\n  COM1 =   /dev/ttyS4   \nCOM2\t=\t/tmp/x\t\n"},
      {"Quoted", "[Ports]\nCOM1=\"/tmp/with space \"\nCOM2=\" lead\"\nCOM3=\"a,b\"\nCOM4=\"semi;colon\"\n"},
      {"Escapes",
       "[Ports]\nCOM1=/tmp/a\\\\b\nCOM2=/tmp/q\\\"x\nCOM3=/tmp/\\x41\\x4a\nCOM4=/tmp/\\101z\nCOM5=\\t/tmp/t\\t\n"},
      {"ListsAreNoPath", "[Ports]\nCOM1=/dev/a,/dev/b\nCOM2=a,\nCOM3=,\n"},
      {"CommentsAndSemicolons", "; note\n[Ports]\n;COM1=/dev/hidden\nCOM2=/dev/x ; trailing\nCOM3=/dev/y;z\n"},
      {"SpecialVariants",
       "[Ports]\nCOM1=@@/dev/at\nCOM2=@Invalid()\nCOM3=@ByteArray(/dev/ba)\nCOM4=@String(/dev/s)\nCOM5=@Rect(1 2 3 "
       "4)\nCOM6=@foo\n"},
      {"DuplicatesAndSections",
       "[Ports]\nCOM1=/dev/first\nCOM1=/dev/second\n[Other]\nCOM2=/dev/no\n[Ports]\nCOM3=/dev/again\n"},
      {"GeneralSectionWithSlashes", "Ports\\COM4=/dev/general\n[General]\nPorts\\COM5=/dev/general5\n"},
      {"EscapedKeys", "[Ports]\n%43OM6=/dev/pct\nCOM%37=/dev/pct7\n"},
      {"SectionSpellings", "[ ports ]\nCOM1=/dev/lower\n[ Ports ]\nCOM2=/dev/spaced\n[Ports\nCOM3=/dev/unclosed\n"},
      {"LineBreaks", "[Ports]\r\nCOM1=/dev/crlf\r\nCOM2=\"/dev/multi\nline\"\nCOM3=/dev/cont\\\nued\n"},
      {"Utf8AndBadBytes", "[Ports]\nCOM1=/tmp/串口\nCOM2=/tmp/\xff\xfe\nCOM3=/tmp/\xe4\xb8x\nCOM4=\x01\x02 junk\n"},
      {"Empty", "[Ports]\nCOM1=\nCOM2=\"\"\nCOM3=   \nCOM100=/dev/last\nCOM101=/dev/past\n"},
      {"ByteOrderMark", "\xEF\xBB\xBF[Ports]\nCOM1=/dev/after-the-mark\n"},
      {"ByteOrderMarkTwice", "\xEF\xBB\xBF\xEF\xBB\xBF[Ports]\nCOM1=/dev/x\n[Ports]\nCOM2=/dev/y\n"},
      {"NoEquals", "[Ports]\nCOM1\n=COM2\nCOM3==\n"},
      {"RandomBinary", RandomBytes(4096, 3)},
      {"RandomIni1", RandomIni(1)},
      {"RandomIni2", RandomIni(2)},
      {"RandomIni3", RandomIni(3)},
  };
  return cases;
}

class IniAgreement : public ::testing::TestWithParam<IniCase> {
 protected:
  // Each case runs in a fixture of its own and so in a new folder. QSettings shares what it has
  // read between objects of the same path, and a new path keeps one case out of the next.
  QTemporaryDir dir_;
};

TEST_P(IniAgreement, EveryPortReadsAsQSettingsReadsIt) {
  ASSERT_TRUE(dir_.isValid());
  const std::string file = dir_.path().toStdString() + "/qv64k.conf";
  { std::ofstream(file, std::ios::binary) << GetParam().content; }
  QSettings qt(QString::fromStdString(file), QSettings::IniFormat);
  platform::IniPortSettings ours({file});
  for (int n = 1; n <= 100; ++n) {
    // A missing key and a list of several items both end as an empty string. "COM1=/dev/a,/dev/b"
    // therefore expects no entry, neither the first path nor the joined text.
    const std::string expected = qt.value(QStringLiteral("Ports/COM%1").arg(n), QString()).toString().toStdString();
    // EXPECT lets the loop go on, so one run lists every port on which the two readers differ.
    EXPECT_EQ(ours.entry(n), expected) << "COM" << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, IniAgreement, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What QSettings writes, read back without Qt.
TEST(IniPortSettings, ReadsWhatQSettingsWrites) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string file = dir.path().toStdString() + "/qv64k.conf";
  // The opposite direction: QSettings chooses the quoting and escaping, and the reader has to undo
  // it.
  const std::vector<std::string> values = {"/dev/ttyUSB0",     "/tmp/with space",
                                           " lead and trail ", "/tmp/a,b",
                                           "/tmp/semi;colon",  "/tmp/quote\"back\\slash",
                                           "/tmp/串口/设备",   "@at",
                                           "/tmp/tab\there",   "/tmp/=equals"};
  {
    // The block ends the life of the QSettings object before the file is read back, and sync with
    // the status check makes sure that the text really reached the disk.
    QSettings qt(QString::fromStdString(file), QSettings::IniFormat);
    qt.setValue("Config/ComPort", "3");
    for (size_t i = 0; i < values.size(); ++i)
      qt.setValue(QStringLiteral("Ports/COM%1").arg(i + 1), QString::fromStdString(values[i]));
    qt.sync();
    ASSERT_EQ(qt.status(), QSettings::NoError);
  }
  platform::IniPortSettings ours({file});
  // Index 0 is COM1, so the ten values fill COM1 to COM10.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(ours.entry(static_cast<int>(i + 1)), values[i]) << i;
  // COM11 was never written and must read as empty.
  EXPECT_EQ(ours.entry(static_cast<int>(values.size() + 1)), "");
}

TEST(IniPortSettings, FirstFileWithTheKeyWinsAndChangesAreSeen) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string a = dir.path().toStdString() + "/a.conf", b = dir.path().toStdString() + "/b.conf";
  std::ofstream(a) << "[Ports]\nCOM1=/dev/from-a\n";
  std::ofstream(b) << "[Ports]\nCOM1=/dev/from-b\nCOM2=/dev/b2\n";
  // The order of the list is the priority, and it is applied to each key, not to whole files: COM1
  // is in both and comes from a, COM2 is only in b and comes from there. A path that does not
  // exist is passed over.
  platform::IniPortSettings ours({dir.path().toStdString() + "/missing.conf", a, b});
  EXPECT_EQ(ours.entry(1), "/dev/from-a");
  EXPECT_EQ(ours.entry(2), "/dev/b2");
  EXPECT_EQ(ours.entry(3), "");
  // A rewrite of a different length is read again.
  std::ofstream(a) << "[Ports]\nCOM1=/dev/changed-in-a\nCOM2=/dev/a2\n";
  EXPECT_EQ(ours.entry(1), "/dev/changed-in-a");
  // COM2 came from b before. Now that a has the key as well, a takes precedence.
  EXPECT_EQ(ours.entry(2), "/dev/a2");
  // A file that disappears must not go on answering from what was read earlier; COM1 falls back to
  // b.
  std::filesystem::remove(a);
  EXPECT_EQ(ours.entry(1), "/dev/from-b");
}

TEST(IniPortSettings, WindowFilesFollowTheConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the setenv below may invalidate the pointer. After that `old` serves
  // only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/tmp/home-x", 1);
  auto files = platform::IniPortSettings::windowFiles();
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files[0], "/tmp/home-x/qv64k/qv64k.conf");
  EXPECT_EQ(files[1], "/tmp/home-x/qv64k.conf");
  // An empty variable counts as not set, so the folder falls back to .config under the home
  // folder.
  setenv("XDG_CONFIG_HOME", "", 1);
  // Keeps a HOME that is there and supplies one where the environment has none, so that the
  // expectation below can be built.
  setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
  files = platform::IniPortSettings::windowFiles();
  EXPECT_EQ(files[0], std::string(std::getenv("HOME")) + "/.config/qv64k/qv64k.conf");
  // Unset and empty are different states of the environment, so a variable that was absent is
  // removed again and not left empty.
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
