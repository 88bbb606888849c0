// The settings file edited in place: exact bytes after each edit, and what
// QSettings reads from the result.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/IniEdit.h"
#include "platform/Seams.h"

namespace {

// `before` and `after` hold whole file texts, so a case states the complete result of one edit.
// `name` also becomes part of the test's name, where gtest takes only letters, digits and
// underscores and wants each one unique.
struct EditCase {
  const char* name;
  std::string before, section, key, value, after;
};

// gtest finds this by the argument's type and uses it when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// The common input of the table and of the store tests. It has a blank-padded value with a comment
// behind it, a blank line between sections and a comment above [Monitor], all of which an edit
// must carry over byte for byte.
const std::string kUserFile =
    "; rack 2 cable to the left adapter\n"
    "[Ports]\n"
    "COM3 = /dev/ttyUSB0   ; the grey one\n"
    "COM4=/dev/serial/by-id/usb-A1\n"
    "\n"
    "[Config]\n"
    "ComPort=1\n"
    "Baudrate=5\n"
    "\n"
    "; the monitor\n"
    "[Monitor]\n"
    "Baud=9600\n"
    "Future=kept as it is\n";

class IniEdit : public ::testing::TestWithParam<EditCase> {};

// The whole text is compared, so a lost blank, a moved comment or a changed line ending fails the
// case just as a wrong value does.
TEST_P(IniEdit, ChangesOnlyTheValue) {
  const EditCase& c = GetParam();
  EXPECT_EQ(platform::setIniValue(c.before, c.section, c.key, c.value), c.after);
}

// Builds an expected text by changing the first match only. A pattern that is not found is
// reported, because the unchanged text would otherwise pass for a valid expectation. It is EXPECT
// and not ASSERT since ASSERT can only stand in a function that returns void.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Where a new key goes is the subtle part. Speed=3 lands directly under Baudrate=5, before the
// blank line and the "; the monitor" comment, so that comment stays with its section. A section
// without keys takes the new line right below its header: "[M]\n;Port=1\n" becomes
// "[M]\nPort=2\n;Port=1\n". A General key goes ahead of the first header, yet behind a byte-order
// mark.
INSTANTIATE_TEST_SUITE_P(
    Edits, IniEdit,
    ::testing::Values(
        EditCase{"SameValueLeavesTheText", kUserFile, "Monitor", "Baud", "9600", kUserFile},
        EditCase{"ValueBetweenBlanksAndComment", kUserFile, "Ports", "COM3", "/dev/ttyACM1",
                 Replace(kUserFile, "/dev/ttyUSB0   ;", "/dev/ttyACM1   ;")},
        EditCase{"KeyOfOneSectionOnly", kUserFile, "Config", "ComPort", "2",
                 Replace(kUserFile, "ComPort=1", "ComPort=2")},
        EditCase{"NewKeyAfterTheSectionsLastKey", kUserFile, "Config", "Speed", "3",
                 Replace(kUserFile, "Baudrate=5\n", "Baudrate=5\nSpeed=3\n")},
        EditCase{"NewSectionAtTheEnd", kUserFile, "Trend", "Window", "1", kUserFile + "\n[Trend]\nWindow=1\n"},
        EditCase{"NewSectionAfterALastLineWithoutBreak", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
        EditCase{"EmptyFile", "", "Monitor", "Port", "3", "[Monitor]\nPort=3\n"},
        EditCase{"CrLfKept", "; c\r\n[Monitor]\r\nPort=1\r\n", "Monitor", "Baud", "4800",
                 "; c\r\n[Monitor]\r\nPort=1\r\nBaud=4800\r\n"},
        EditCase{"LastOfDuplicateKeysCounts", "[M]\nPort=1\nPort=2\n", "M", "Port", "7", "[M]\nPort=1\nPort=7\n"},
        EditCase{"KeyUnderTheLastOfTwoHeaders", "[M]\na=1\n[N]\nb=2\n[M]\nc=3\n\n; end\n", "M", "d", "4",
                 "[M]\na=1\n[N]\nb=2\n[M]\nc=3\nd=4\n\n; end\n"},
        EditCase{"EmptyValueFilled", "[M]\nPort=\n", "M", "Port", "5", "[M]\nPort=5\n"},
        EditCase{"QuotedValueReplacedWhole", "[M]\nPath=\"/tmp/a b\" ; c\n", "M", "Path", "/tmp/c",
                 "[M]\nPath=/tmp/c ; c\n"},
        EditCase{"ValueThatNeedsQuotes", "[M]\nPath=/x\n", "M", "Path", "/tmp/a;b,c",
                 "[M]\nPath=\"/tmp/a;b,c\"\n"},
        EditCase{"CommentedOutKeyIsNoKey", "[M]\n;Port=1\n", "M", "Port", "2", "[M]\nPort=2\n;Port=1\n"},
        EditCase{"SectionNamesAreExact", "[monitor]\nPort=1\n", "Monitor", "Port", "2",
                 "[monitor]\nPort=1\n\n[Monitor]\nPort=2\n"},
        EditCase{"HeaderWithoutKeys", "[M]\n; nothing yet\n[N]\n", "M", "Port", "2", "[M]\nPort=2\n; nothing yet\n[N]\n"},
        // An editor's byte-order mark: the first section is still found, the mark stays first.
        EditCase{"ByteOrderMarkBeforeTheFirstSection", "\xEF\xBB\xBF[Monitor]\nBaud=9600\n", "Monitor", "Baud", "19200",
                 "\xEF\xBB\xBF[Monitor]\nBaud=19200\n"},
        EditCase{"ByteOrderMarkNewKeyInTheFirstSection", "\xEF\xBB\xBF[Monitor]\nBaud=9600\n", "Monitor", "Port", "3",
                 "\xEF\xBB\xBF[Monitor]\nBaud=9600\nPort=3\n"},
        EditCase{"ByteOrderMarkThenAGeneralKey", "\xEF\xBB\xBF[M]\na=1\n", "General", "k", "v",
                 "\xEF\xBB\xBFk=v\n[M]\na=1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the value, QSettings reads it back, and every other key as before.
TEST(IniEditValues, ReadBackByQSettingsWithTheRestUnchanged) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Most of these hold something the format gives a meaning: a comma makes a list, a semicolon
  // starts a comment, a leading @ marks a typed value. The control character is a literal of its
  // own so that the compiler does not take 1f into the \x escape; the reader of the file must
  // likewise not take those two characters as more hex digits.
  const std::string values[] = {"/dev/ttyUSB0", " lead and trail ", "/tmp/a,b", "semi;colon", "q\"uote\\back",
                                "/tmp/串口/设备", "@at", "@@two", "tab\there", "=equals", "line\nbreak",
                                "\x01" "1f", "", "plain words", "\"quoted\""};
  // Each edit works on the result of the one before, so 15 values in 3 sections make 45 edits in a
  // row. Every value after the first therefore has to replace the quoted or escaped form of its
  // predecessor.
  std::string text = kUserFile;
  int n = 0;
  // A file of its own for each look: QSettings keeps what it read of a file
  // while its size and time stay the same.
  auto write = [&](const std::string& t) {
    const QString file = dir.path() + QStringLiteral("/%1.conf").arg(++n);
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before QSettings opens it.
    std::ofstream(file.toStdString(), std::ios::binary) << t;
    return file;
  };
  for (const std::string& v : values) {
    // In the first round these are three different edits: Monitor already has a Baud, Ports exists
    // without one, and New has no header yet. In later rounds all three replace a value.
    for (const char* section : {"Monitor", "Ports", "New"}) {
      // Has to come before `text` is overwritten on the next line, as it is the reference for all
      // keys that must not change.
      QSettings before(write(text), QSettings::IniFormat);
      text = platform::setIniValue(text, section, "Baud", v);
      QSettings after(write(text), QSettings::IniFormat);
      const QString changed = QString(section) + "/Baud";
      // An unquoted comma would come back as a list, and a list of several items turns into an
      // empty string here, so "/tmp/a,b" passes only when it was written in quotes.
      EXPECT_EQ(after.value(changed).toString().toStdString(), v) << section << " " << v;
      for (const QString& k : before.allKeys())
        if (k != changed) {
          EXPECT_EQ(after.value(k), before.value(k)) << k.toStdString();
        }
      // The loop above looks only at keys that existed before. The count catches a stray key that
      // an edit adds, for example from a value with a line break that was not escaped.
      EXPECT_EQ(after.allKeys().size(), before.allKeys().size() + (before.contains(changed) ? 0 : 1));
    }
  }
  // The user's comments are all still there.
  for (const char* comment : {"; rack 2 cable to the left adapter\n", "; the grey one\n", "; the monitor\n"})
    EXPECT_NE(text.find(comment), std::string::npos) << comment;
}

// A space is byte 0x20 and becomes %20. The slash becomes a backslash because QSettings uses the
// slash to part groups from keys. 串 is U+4E32, beyond one byte, and takes the %U form with four
// digits.
TEST(IniEditKeys, EscapedAsTheReaderUnescapesThem) {
  EXPECT_EQ(platform::iniEscapedKey("COM3"), "COM3");
  EXPECT_EQ(platform::iniEscapedKey("a b/c"), "a%20b\\c");
  EXPECT_EQ(platform::iniEscapedKey("串"), "%U4E32");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.path() + "/k.conf";
  { std::ofstream(file.toStdString(), std::ios::binary) << platform::setIniValue("", "Sec tion", "串 口", "v"); }
  // Section and key both need escaping here. In the lookup the slash parts the two, and QSettings
  // must arrive at the same plain names.
  QSettings s(file, QSettings::IniFormat);
  EXPECT_EQ(s.value(QStringLiteral("Sec tion/串 口")).toString(), "v");
}

}  // namespace

namespace {

// Binary mode keeps CR and LF as they are. A file that cannot be opened gives an empty string, so
// a comparison with the expected text fails and nothing is thrown.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points the settings store at a temporary folder, so that the tests neither read nor change the
// settings of the user who runs them.
struct StoreFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // `store` is a member and already built when SetUp runs, so it can reach this folder only by
    // looking the variable up when it is called.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    ASSERT_TRUE(QDir(dir.path()).mkpath("qv64k"));
    file = dir.path().toStdString() + "/qv64k/qv64k.conf";
  }
  // Declared first and so destroyed last: the folder is still there while the store goes away.
  QTemporaryDir dir;
  std::string file;
  platform::QtSettingsStore store;
};

TEST_F(StoreFixture, SaveChangesOneValueAndKeepsModeAndLink) {
  // The real file lies outside the qv64k folder. A save that simply renamed a new file over the
  // settings path would put a plain file in place of the link and leave this one with the old
  // value.
  const std::string real = dir.path().toStdString() + "/kept-elsewhere.conf";
  { std::ofstream(real, std::ios::binary) << kUserFile; }
  // The file was just made with the mode the umask gives. A group-readable 0640 makes it visible
  // if a save creates the file anew and forgets the mode.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(real.c_str(), file.c_str()), 0);
  EXPECT_EQ(store.get("qv64k", "Ports", "COM3", ""), "/dev/ttyUSB0");
  store.save("qv64k", "Monitor", "Baud", "19200");
  EXPECT_EQ(store.get("qv64k", "Monitor", "Baud", ""), "19200");  // read again at once
  EXPECT_EQ(Slurp(real), Replace(kUserFile, "Baud=9600", "Baud=19200"));
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and could not tell whether it is still a
  // link.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The same length again within the file system's time step is seen too.
  store.save("qv64k", "Monitor", "Baud", "38400");
  EXPECT_EQ(store.get("qv64k", "Monitor", "Baud", ""), "38400");
}

TEST_F(StoreFixture, AFileThatCannotBeReadIsNeverReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  { std::ofstream(file, std::ios::binary) << kUserFile; }
  // Write-only: reading fails while writing would work. A save that took the failed read for an
  // empty file would leave just a [Monitor] section and lose all the rest.
  ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
  store.save("qv64k", "Monitor", "Baud", "19200");
  // Readable again, or Slurp would return an empty string whatever the file holds.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(Slurp(file), kUserFile);
}

// A file the user made read-only stays as it is, also for root, and says
// why; a writable one keeps its mode and, when root writes it, its owner.
TEST_F(StoreFixture, ReadOnlyIsRespectedAndModeAndOwnerKept) {
  { std::ofstream(file, std::ios::binary) << kUserFile; }
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  std::string error;
  // The direct call shows the refusal and its reason; the save below shows, by the unchanged
  // bytes, that the store keeps to the same rule.
  EXPECT_FALSE(platform::replaceIniFile(file, "[Monitor]\nBaud=1\n", error));
  EXPECT_NE(error.find("read-only (mode 0444)"), std::string::npos) << error;
  store.save("qv64k", "Monitor", "Baud", "19200");
  EXPECT_EQ(Slurp(file), kUserFile);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // Others may read but the group may not, a combination a umask hardly ever leaves, so finding it
  // afterwards means it was carried over.
  ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  // Only root can give a file to another user, so the owner is checked only then. User and group
  // differ, which would reveal a mix-up of the two.
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  }
  store.save("qv64k", "Monitor", "Baud", "19200");
  EXPECT_EQ(Slurp(file), Replace(kUserFile, "Baud=9600", "Baud=19200"));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_FALSE(platform::replaceIniFile(dir.path().toStdString(), "x", error));  // a folder
  EXPECT_NE(error.find("not a plain file"), std::string::npos) << error;
}

// A byte-order mark before [Ports]: the ports are read, and a save writes
// into the first [Monitor], not a second one.
TEST_F(StoreFixture, ByteOrderMarkHidesNoSection) {
  { std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF[Ports]\nCOM1=/dev/ttyUSB7\n[Monitor]\nBaud=9600\n"; }
  EXPECT_EQ(store.get("qv64k", "Ports", "COM1", ""), "/dev/ttyUSB7");
  store.save("qv64k", "Ports", "COM1", "/dev/ttyUSB8");
  store.save("qv64k", "Monitor", "Baud", "4800");
  // Compares the complete text, so a mark that was dropped or written twice fails as well.
  EXPECT_EQ(Slurp(file), "\xEF\xBB\xBF[Ports]\nCOM1=/dev/ttyUSB8\n[Monitor]\nBaud=4800\n");
}

TEST_F(StoreFixture, NewFileAndFolderAreMade) {
  // Works because SetUp made the folder and nothing has been put in it; rmdir removes only empty
  // folders.
  QDir(dir.path()).rmdir("qv64k");
  EXPECT_EQ(store.get("qv64k", "Monitor", "Port", "none"), "none");
  store.save("qv64k", "Monitor", "Port", "3");
  store.save("qv64k", "Config", "ComPort", "2");
  // The first section starts the file without a blank line above it, the second is set off by one.
  EXPECT_EQ(Slurp(file), "[Monitor]\nPort=3\n\n[Config]\nComPort=2\n");
  // Nothing may stay beside the settings file once the saves are done.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(file) + ".lock"));
}

}  // namespace
