// A settings file full of garbage in [Config] and [Ports], read through the
// production store (QSettings under $XDG_CONFIG_HOME): what cannot be used
// counts as absent, nothing that is no terminal is opened for good, and the
// window starts with its defaults and works.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/PortResolver.h"
#include "platform/StoredSerialLayer.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "tests/hardening/PtyDevice.h"
#include "tests/support/Recorders.h"
#include "ui/Services.h"
#include "ui/frmMain.h"

namespace {

// Before main(): the settings home is a folder of this program's own, so
// QSettings picks it up whenever it first looks.
struct ConfigHome {
  std::string path;
  ConfigHome() {
    // mkdtemp() writes the final name into this array, so it has to be writable and not a string
    // literal.
    char tmpl[] = "/tmp/qv64k-hardening-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  ~ConfigHome() {
    // An empty path would make QDir mean the current directory, and removing that recursively
    // would delete the wrong tree.
    if (!path.empty()) QDir(QString::fromStdString(path)).removeRecursively();
  }
};
ConfigHome gHome;

std::string ConfFile() { return gHome.path + "/qv64k/qv64k.conf"; }

struct GarbageCase {
  const char* name;
  std::string content;  // %DIR% stands for the test's folder
  bool confIsFolder = false;
};

// GoogleTest finds this by argument type and prints the short name in its messages, instead of a
// dump of the struct with its binary or 64 KB content.
void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.name; }

// The seed is fixed and the sequence of mt19937 is laid down by the standard, so a failing file
// comes out the same in each run.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng() & 0xFF);
  return s;
}

const std::vector<GarbageCase>& Cases() {
  // A local static is built on first use, so it is ready whenever the suite's registration asks
  // for it, whatever the order of the globals.
  static const std::vector<GarbageCase> cases = {
      {"JunkValues",
       "[Config]\nComPort=abc\nBaudrate=1e999\n"
       "[Ports]\nCOM0=%DIR%/dev/ttyUSB0\nCOM999=/dev/x\nCOMx=..\nCOM-1=%DIR%/dev/ttyUSB0\nCOM3=\n"
       "COM4=%DIR%/plain-file\nCOM5=\x01\x02\xff\xfe\x7f junk\nCOM6=%DIR%\nCOM7=/nonexistent/ttyUSB9\n"
       "COM8=   \nCOM9=%DIR%/fifo\nCOM10=/dev/null\nCOM11=\"\"\n"},
      {"NumbersThatAreNotPositions",
       "[Config]\nComPort=-1\nBaudrate=nan\n[Ports]\nCOM2=%DIR%/plain-file\n"},
      {"FullWidthAndSigns", "[Config]\nComPort=\xef\xbc\x95\nBaudrate=+3\n"},
      {"BlanksAndHex", "[Config]\nComPort=0 0\nBaudrate=0x5\n"},
      {"EmptySections", "[Config]\n[Ports]\n"},
      {"NoSectionsDuplicatesAndBrokenLines",
       "ComPort=1\n[Config\nComPort\n=5\n[Config]\nComPort=zz\nComPort=\n[Ports]]\nCOM12==\n"},
      {"RandomBinary", RandomBytes(4096, 3)},
      {"Huge", "[Config]\nComPort=" + std::string(64 * 1024, '9') + "x\nBaudrate=" + std::string(64 * 1024, 'z') + "\n"},
      {"FolderInPlaceOfTheFile", "", true},
  };
  return cases;
}

// Both parameterized tests run once per case, each time with a fresh folder, a fresh pty and the
// settings file written anew.
class GarbageSettings : public ::testing::TestWithParam<GarbageCase> {
 protected:
  void SetUp() override {
    // Checked before writeConf(), which clears and refills this path; with an empty one it would
    // work on folders outside the test's own.
    ASSERT_FALSE(gHome.path.empty());
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    ASSERT_TRUE(QDir(d).mkdir("dev"));
    // The one serial node: an adapter as ttyUSB0, COM1 by the automatic numbering.
    std::string err;
    device = hardening::PtyDevice::create((d + "/dev/ttyUSB0").toStdString(), err);
    ASSERT_TRUE(device) << err;
    {
      std::ofstream f((d + "/plain-file").toStdString());
      f << "a plain file, not a terminal\n";
    }
    // Opening a FIFO for reading alone blocks until a writer comes, unless O_NONBLOCK is given, so
    // a careless open of this entry would hang the test.
    ASSERT_EQ(mkfifo((d + "/fifo").toLocal8Bit().constData(), 0600), 0);
    writeConf(GetParam());
  }

  void writeConf(const GarbageCase& c) {
    // Clears the whole home, since the previous case may have left a folder where this one needs a
    // file.
    QDir(QString::fromStdString(gHome.path)).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(gHome.path + "/qv64k")));
    if (c.confIsFolder) {
      ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ConfFile())));
      return;
    }
    std::string text = c.content;
    // Replaces one mark per round until none is left; this ends because the folder's path does not
    // itself contain the mark.
    for (size_t at; (at = text.find("%DIR%")) != std::string::npos;) text.replace(at, 5, dir.path().toStdString());
    std::ofstream f(ConfFile(), std::ios::binary);
    f << text;
    // Closed before utimes(): a later flush of buffered text would set the modification time back
    // to the present.
    f.close();
    // A time of its own, so a store that read an earlier file reads this one anew.
    static int bump = 0;
    // Braced initializers are evaluated left to right, so bump is raised first and both times
    // agree: the first file gets 1700000001 for access and modification, the next 1700000002.
    const timeval tv[2] = {{1700000000 + ++bump, 0}, {1700000000 + bump, 0}};
    utimes(ConfFile().c_str(), tv);
  }

  std::string plainFile() const {
    std::ifstream f((dir.path() + "/plain-file").toStdString());
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Declared first and so destroyed last: the folder outlives the device whose link lies in it.
  QTemporaryDir dir;
  std::unique_ptr<hardening::PtyDevice> device;
  // Built with the fixture, before SetUp() has written the settings file.
  platform::QtSettingsStore store;
};

TEST_P(GarbageSettings, PortsThatCannotBeUsedStayClosedAndTheOthersAreNumberedAsEver) {
  platform::StoredSerialLayer sio(store, "qv64k", (dir.path() + "/dev").toStdString());
  const auto mapping = sio.resolver().mapping();
  // With an empty mapping the range checks below would pass without checking anything.
  ASSERT_FALSE(mapping.empty());
  for (const auto& m : mapping) {
    EXPECT_GE(m.port, 1);
    EXPECT_LE(m.port, 100);
  }
  // The adapter keeps COM1; no number outside 1..100 and no blank value is taken.
  EXPECT_EQ(sio.resolver().resolve(1), (dir.path() + "/dev/ttyUSB0").toStdString());
  // In JunkValues 3 has an empty value, 8 only blanks and 11 a quoted empty string; the other
  // written-out files do not name these ports.
  EXPECT_EQ(sio.resolver().resolve(3), "");
  EXPECT_EQ(sio.resolver().resolve(8), "");
  EXPECT_EQ(sio.resolver().resolve(11), "");
  // Of all 100 numbers only the adapter opens.
  std::vector<int> opened;
  for (int n = 1; n <= 100; ++n) {
    if (sio.sio_open(n) == 0) opened.push_back(n);
    sio.sio_close(n);
  }
  // The exact list fails both ways: when the plain file, the FIFO, the folder or /dev/null opens
  // as a port, and when the adapter does not.
  EXPECT_EQ(opened, std::vector<int>{1});
  // Unchanged text shows that trying the ports neither truncated the file nor wrote to it.
  EXPECT_EQ(plainFile(), "a plain file, not a terminal\n");
}

TEST_P(GarbageSettings, TheWindowStartsWithItsDefaultsAndOpensThePort) {
  platform::StoredSerialLayer sio(store, "qv64k", (dir.path() + "/dev").toStdString());
  platform::SteadyTickSource ticks;
  platform::QtEventPump pump;
  testsupport::RecordingMessageBoxes boxes;
  testsupport::RecordingShellOpener shell;
  ui::Services services{sio, ticks, pump, boxes, store, shell,
                        [] { return std::make_unique<platform::QtWindowTimer>(); }, QStringLiteral("qv64k")};
  ui::frmMain w(services);
  w.Form_Load();
  w.show();
  EXPECT_TRUE(boxes.shown.empty());
  ASSERT_EQ(w.listCount("ComboPort"), 1);
  EXPECT_EQ(w.text("ComboPort"), QStringLiteral("COM1"));
  // Files with a Baudrate of +3 or 0x5 must end here too, though a lenient number parser would
  // make 3 or 5 of them.
  EXPECT_EQ(w.listIndex("Combt"), 0);
  QWidget* open = w.control("cmdOpenPort");
  ASSERT_NE(open, nullptr);
  // A real click at the button's centre goes through Qt's event handling, so a disabled button
  // would leave the port closed and fail the next check.
  QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
  EXPECT_TRUE(w.oComm()->PortOpen());
  QWidget* close = w.control("cmdClosePort");
  QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  EXPECT_FALSE(w.oComm()->PortOpen());
  EXPECT_EQ(plainFile(), "a plain file, not a terminal\n");
}

// The case name becomes the end of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Files, GarbageSettings, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The garbage tests rest on this: a store that looked elsewhere would never see their files, and
// they could pass without testing anything.
TEST(SettingsHome, TheStoreKeepsItsFileUnderXdgConfigHome) {
  platform::QtSettingsStore store;
  // Starts from nothing, so the file found afterwards can only come from this save().
  QDir(QString::fromStdString(gHome.path)).removeRecursively();
  store.save("qv64k", "Config", "ComPort", "2");
  EXPECT_TRUE(QFile::exists(QString::fromStdString(ConfFile())));
  // The fallback 0 differs from the saved 2, so a value that was not found would show.
  EXPECT_EQ(store.get("qv64k", "Config", "ComPort", "0"), QStringLiteral("2"));
}

}  // namespace
