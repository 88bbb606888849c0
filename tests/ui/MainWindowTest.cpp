/*
 * Drives the main window through clicks, list choices and typed text, and checks its controls, the
 * stored settings, the message boxes and the bytes sent. Nearly all tests use the fixture's
 * recorded serial layer; one builds the window on the real layer with pseudo-terminals. Usable
 * ports, denied devices and stored values must be set before StartMain, because loading lists the
 * ports and restores the positions. After that a test changes the port set or feeds a reply, acts
 * on a control and reads the result by control name. Requests are compared as raw bytes, with the
 * checksum cut off or left out of the comparison.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "UiFixture.h"
#include "autodetect/cAutoComm.h"
#include "codec/Module1.h"
#include "platform/Seams.h"
#include "tests/support/RealWindow.h"

namespace uitest {
namespace {

using testsupport::MessageCall;

struct MainWindowTest : UiFixture {};

// Reads the entries through the window's by-name interface, in list order, so the order of the
// ports is checked too.
QStringList Entries(ui::frmMain& w, std::string_view list) {
  QStringList out;
  for (int i = 0; i < w.listCount(list); ++i) out << w.listItem(list, i);
  return out;
}

// ---- loading ----

TEST_F(MainWindowTest, FirstStartWithTwoPortsAndNothingStored) {
  serial.usable = {1, 3};
  ui::frmMain& w = StartMain();

  EXPECT_EQ(Entries(w, "ComboPort"), QStringList({"COM1", "COM3"}));
  // With nothing stored, the port and the speed both fall back to position 0.
  EXPECT_EQ(w.text("ComboPort"), "COM1");
  EXPECT_EQ(w.text("Combt"), "300");
  EXPECT_EQ(w.text("StopBit"), "1");
  EXPECT_EQ(w.text("Parity"), "None");
  EXPECT_TRUE(w.isEnabled("ComboPort"));
  EXPECT_TRUE(w.isEnabled("cmdOpenPort"));
  EXPECT_FALSE(w.isEnabled("cmdClosePort"));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(w.AllowMonitor());
  // Loading lends the poll timer to the port object and creates an idle engine.
  ASSERT_NE(w.oComm(), nullptr);
  // Compares addresses: the port object must use the window's own timer, not another one with the
  // same interval.
  EXPECT_EQ(w.oComm()->pollTimer(), &w.timerPCComm());
  EXPECT_EQ(w.timerPCComm().interval(), 50);
  EXPECT_FALSE(w.timerPCComm().enabled());
  ASSERT_NE(w.autoFind(), nullptr);
  EXPECT_NE(w.autoFind()->oAC(), nullptr);
  EXPECT_EQ(w.Timer1().interval(), 300);
  EXPECT_FALSE(w.Timer1().enabled());
  // Listing probes each of the 100 numbers and leaves every port closed.
  EXPECT_EQ(serial.count("sio_open"), 100);
  EXPECT_TRUE(serial.open.empty());
  // Lists that loading leaves alone start without a selection.
  for (const char* list : {"CHx", "bt", "usart_PS", "usart_stop", "CH_EN"}) EXPECT_EQ(w.listIndex(list), -1) << list;
  EXPECT_EQ(w.listIndex("Array_type_CH1"), -1);
  // The prompt is only text in the editable box and no entry of the list, so it shows while the
  // position is -1.
  EXPECT_EQ(w.text("Array_type_CH1"), "请选择");
}

TEST_F(MainWindowTest, NoPortFoundWarnsAndStillRestoresTheSpeed) {
  // Position 5 is 9600. It is restored although the port list is empty, so the warning must not
  // cut loading short.
  store("Baudrate", "5");
  ui::frmMain& w = StartMain();

  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "未发现串口!");
  EXPECT_EQ(boxes.shown[0].title, "警告");
  EXPECT_EQ(boxes.shown[0].icon, platform::MessageIcon::Information);
  EXPECT_EQ(w.listCount("ComboPort"), 0);
  EXPECT_EQ(w.text("Combt"), "9600");

  // "打开" with an empty list does nothing and stores nothing.
  memorySettings.values.clear();
  // Loading has already probed the ports, so the record is emptied to leave only what the click
  // causes.
  serial.clearCalls();
  Click(w.control("cmdOpenPort"));
  EXPECT_TRUE(serial.calls.empty());
  EXPECT_TRUE(memorySettings.values.empty());
  // Still enabled, unlike after a failed open, which locks the line settings.
  EXPECT_TRUE(w.isEnabled("Combt"));
}

// Devices that exist but that this user may not open are named in the
// monitor at load; the port list and "未发现串口!" stay as they are.
struct DeniedCase {
  const char* name;
  std::set<int> usable;
  std::vector<platform::PortMapping> denied;
  QStringList lines;  // added to the monitor, in order
};

// GoogleTest finds this overload by its name and prints the case name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const DeniedCase& c, std::ostream* os) { *os << c.name; }

class DeniedDevices : public UiFixture, public ::testing::WithParamInterface<DeniedCase> {};

TEST_P(DeniedDevices, AreNamedInTheMonitorAtLoad) {
  const DeniedCase& c = GetParam();
  serial.usable = c.usable;
  denied = c.denied;
  ui::frmMain& w = StartMain();
  // The monitor's opening note comes first in every case; the denied devices follow it, one line
  // each.
  QString monitor = "本软件不支持43000波特率\r\n";
  for (const QString& line : c.lines) monitor += line + "\r\n";
  EXPECT_EQ(w.text("txtMonitor"), monitor);
  // A denied device adds no entry, so the list is exactly as long as the set of usable ports.
  EXPECT_EQ(w.listCount("ComboPort"), static_cast<int>(c.usable.size()));
  // Naming a denied device does not replace the warning: with no usable port both appear.
  if (c.usable.empty()) {
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "未发现串口!");
  } else {
    EXPECT_TRUE(boxes.shown.empty());
  }
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Load, DeniedDevices,
    ::testing::Values(
        DeniedCase{"only_a_denied_device", {}, {{1, "/dev/ttyUSB0", false}},
                   {"无权打开 /dev/ttyUSB0 (请将用户加入 dialout 组)"}},
        DeniedCase{"two_denied_beside_a_usable_one",
                   {1},
                   {{2, "/dev/ttyS1", false}, {3, "/dev/serial/by-id/usb-A1B2-if00-port0", true}},
                   {"无权打开 /dev/ttyS1 (请将用户加入 dialout 组)",
                    "无权打开 /dev/serial/by-id/usb-A1B2-if00-port0 (请将用户加入 dialout 组)"}},
        DeniedCase{"every_device_opens", {1, 3}, {}, {}},
        DeniedCase{"no_device_at_all", {}, {}, {}},
        // Reported as denied but opened all the same: nothing to tell.
        DeniedCase{"denied_yet_listed", {2}, {{2, "/dev/ttyUSB0", false}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pseudo-terminal whose slave a fixture device folder links to.
struct Pty {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  std::string slave;
  int holder = -1;  // another program's hold on the slave
  Pty() {
    // Any failing step leaves slave empty, which the test asserts against. The name is copied at
    // once because ptsname may return a static buffer that the next Pty would overwrite.
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master)) slave = ptsname(master);
  }
  ~Pty() {
    // Closing the descriptor also drops the lock taken in hold().
    if (holder >= 0) ::close(holder);
    if (master >= 0) ::close(master);
  }
  // Opens the slave separately and locks it without waiting. A flock belongs to the open file
  // description, so it conflicts with a lock through another open even inside this process. Call
  // it once per object, since holder keeps a single descriptor.
  bool hold() {
    holder = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0;
  }
};

// The real serial layer on a fixture device folder: one usable pty, one
// held by another program, one node this user may not open (the access
// check says so: tests run as root) and one that is no terminal.
TEST(DeniedDevicesOnTheRealLayer, OnlyTheNodeThatMayNotBeOpenedIsNamed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string dev = dir.path().toStdString();
  Pty usable, busy;
  ASSERT_FALSE(usable.slave.empty());
  ASSERT_FALSE(busy.slave.empty());
  ASSERT_TRUE(busy.hold());
  // The links give the pseudo-terminals the device names of serial ports; ttyS0 is the one
  // expected as COM1.
  std::filesystem::create_symlink(usable.slave, dev + "/ttyS0");
  std::filesystem::create_symlink(busy.slave, dev + "/ttyS1");
  // Both are ordinary files, so neither can open as a terminal. What tells them apart is the
  // access check below, which refuses ttyUSB0 alone.
  std::ofstream(dev + "/ttyUSB0") << "x";
  std::ofstream(dev + "/ttyACM0") << "x";

  testsupport::RealWindow rig;
  std::vector<std::string> asked;
  rig.accessCheck = [&](const std::string& device) {
    asked.push_back(device);
    // The check answers with an errno value: 0 lets the device through, EACCES marks it as denied.
    return device == dev + "/ttyUSB0" ? EACCES : 0;
  };
  rig.loadWindow(dev);
  // The held ttyS1 and the plain file ttyACM0 are left out of the list without a word in the
  // monitor.
  EXPECT_EQ(Entries(*rig.w, "ComboPort"), QStringList({"COM1"}));
  EXPECT_TRUE(rig.boxes.shown.empty());
  EXPECT_EQ(rig.w->text("txtMonitor"), QString::fromStdString("本软件不支持43000波特率\r\n无权打开 " + dev +
                                                               "/ttyUSB0 (请将用户加入 dialout 组)\r\n"));
  // Each node is asked about once, in this order: ttyS, then ttyUSB, then ttyACM.
  EXPECT_EQ(asked, std::vector<std::string>({dev + "/ttyS0", dev + "/ttyS1", dev + "/ttyUSB0", dev + "/ttyACM0"}));
}

struct StoredCase {
  std::set<int> ports;
  const char* comPort;   // nullptr: absent
  const char* baudrate;  // nullptr: absent
  // Expected positions after loading; -1 means that nothing is chosen.
  int portIndex;
  int speedIndex;
};

class StoredPositions : public UiFixture, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredPositions, AreRestoredOrTreatedAsAbsent) {
  const StoredCase& c = GetParam();
  serial.usable = c.ports;
  // A nullptr leaves the key out altogether, while an empty string stores an empty value; both
  // must end in the default.
  if (c.comPort) store("ComPort", c.comPort);
  if (c.baudrate) store("Baudrate", c.baudrate);
  ui::frmMain& w = StartMain();
  EXPECT_EQ(w.listIndex("ComboPort"), c.portIndex);
  EXPECT_EQ(w.listIndex("Combt"), c.speedIndex);
  EXPECT_TRUE(boxes.shown.empty());
}

// The two lists treat a number beyond their end differently: the port list is left without a
// choice (-1), the speed list goes back to 0. Text that is no plain number gives 0 in both.
// 4294967301 is 2^32 + 5, so cutting it to 32 bits would wrongly choose position 5, 9600.
INSTANTIATE_TEST_SUITE_P(
    Load, StoredPositions,
    ::testing::Values(
        StoredCase{{1, 3}, "1", "5", 1, 5},                   // COM3 and 9600 again
        StoredCase{{1}, "1", nullptr, -1, 0},                 // fewer ports than before: none chosen
        StoredCase{{1, 3}, "2", "11", -1, 11},                // last speed entry
        StoredCase{{1, 3}, "abc", "-1", 0, 0},                // junk and negative count as absent
        StoredCase{{1, 3}, " 1", "5.0", 0, 0},                // blanks and fractions too
        StoredCase{{1, 3}, "+1", "1e1", 0, 0},
        StoredCase{{1, 3}, "", "12", 0, 0},                   // speed beyond the list: absent
        StoredCase{{1, 3}, "99999999999999999999", "4294967301", -1, 0},  // huge: beyond
        StoredCase{{1, 3}, "01", "007", 1, 7}));              // leading zeros still a number

// ---- port panel ----

enum class Panel { Ready, Open, ClosedAndLocked, Other };

// Reduces the enabled flags of seven controls to one state. The four line settings must be all on
// or all off; three of four, or a port list and open button that disagree, gives Other and fails
// the comparison.
Panel PanelState(ui::frmMain& w) {
  const bool portPick = w.isEnabled("ComboPort") && w.isEnabled("cmdOpenPort");
  const bool portLocked = !w.isEnabled("ComboPort") && !w.isEnabled("cmdOpenPort");
  const bool close = w.isEnabled("cmdClosePort");
  int lineOn = 0;
  // Each enabled control adds 1, so 4 means all are free and 0 means all are locked.
  for (const char* n : {"Combt", "StopBit", "Parity", "Command1"}) lineOn += w.isEnabled(n);
  if (portPick && !close && lineOn == 4) return Panel::Ready;
  if (portLocked && close && lineOn == 0) return Panel::Open;
  if (portPick && !close && lineOn == 0) return Panel::ClosedAndLocked;
  return Panel::Other;
}

struct OpenCase {
  const char* speed;
  bool portUsable;
  Panel after;
  // The position of the speed in Combt as text, not the speed itself.
  const char* storedSpeed;
};

class OpenPort : public UiFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenPort, GoesToTheStateOfTheOutcomeWithoutAMessage) {
  const OpenCase& c = GetParam();
  serial.usable = {1, 3};
  ui::frmMain& w = StartMain();
  ASSERT_EQ(PanelState(w), Panel::Ready);
  w.control<QComboBox>("Combt")->setCurrentText(c.speed);
  // Position 1 is COM3, the port whose opening is checked below.
  w.setListIndex("ComboPort", 1);
  w.setListIndex("StopBit", 1);
  w.setListIndex("Parity", 2);
  // Erased only after loading, so COM3 is still in the list and the failure comes from opening it.
  if (!c.portUsable) serial.usable.erase(3);  // the port went away after listing

  Click(w.control("cmdOpenPort"));

  EXPECT_EQ(PanelState(w), c.after);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(w.oComm()->PortOpen(), c.after == Panel::Open);
  // Asks the serial layer as well as the port object, so a port left open behind a closed state
  // would show.
  EXPECT_EQ(serial.open.count(3), c.after == Panel::Open ? 1u : 0u);
  if (c.after == Panel::Open) {
    EXPECT_EQ(w.oComm()->portNo(), 3);
    EXPECT_TRUE(w.timerPCComm().enabled());
  }
  // Stored whether or not the port opened.
  EXPECT_EQ(stored("ComPort"), "1");
  EXPECT_EQ(stored("Baudrate"), c.storedSpeed);
}

// 43000 and 56000 end closed although COM3 is usable, so there the speed alone decides. In the
// last row the speed is good and the port is gone. Both kinds of failure leave the same locked
// state and still store the position.
INSTANTIATE_TEST_SUITE_P(Panel, OpenPort,
                         ::testing::Values(OpenCase{"9600", true, Panel::Open, "5"},
                                           OpenCase{"115200", true, Panel::Open, "11"},
                                           OpenCase{"43000", true, Panel::ClosedAndLocked, "8"},
                                           OpenCase{"56000", true, Panel::ClosedAndLocked, "9"},
                                           OpenCase{"9600", false, Panel::ClosedAndLocked, "5"}));

TEST_F(MainWindowTest, ClosedAndLockedThenAnotherPortOpensAndClosingMakesReady) {
  serial.usable = {1, 3};
  ui::frmMain& w = StartMain();
  w.setListIndex("Combt", 5);
  // COM1 vanishes after it was listed and chosen, so the first open fails.
  serial.usable.erase(1);
  Click(w.control("cmdOpenPort"));
  ASSERT_EQ(PanelState(w), Panel::ClosedAndLocked);

  // The user picks COM3 and tries again with the speed shown.
  w.setListIndex("ComboPort", 1);
  Click(w.control("cmdOpenPort"));
  ASSERT_EQ(PanelState(w), Panel::Open);
  EXPECT_EQ(serial.open, std::set<int>({3}));
  // The stored 1 is the position of COM3 in the list, not its port number.
  EXPECT_EQ(stored("ComPort"), "1");

  serial.clearCalls();
  Click(w.control("cmdClosePort"));
  // Closing frees the line settings again, which the failed open had locked and the successful one
  // kept locked.
  EXPECT_EQ(PanelState(w), Panel::Ready);
  EXPECT_TRUE(serial.open.empty());
  EXPECT_FALSE(w.oComm()->PortOpen());
}

TEST_F(MainWindowTest, PortNumberIsTheWholeNumberAfterCOM) {
  serial.usable = {12, 100};
  ui::frmMain& w = StartMain();
  ASSERT_EQ(Entries(w, "ComboPort"), QStringList({"COM12", "COM100"}));
  for (int i : {0, 1}) {
    w.setListIndex("ComboPort", i);
    Click(w.control("cmdOpenPort"));
    ASSERT_TRUE(w.oComm()->PortOpen());
    // Reading a single digit after "COM" would give 1 for both names; the whole number gives 12
    // and 100.
    EXPECT_EQ(w.oComm()->portNo(), i == 0 ? 12 : 100);
    // The open button is disabled while a port is open, so the next round needs it closed.
    Click(w.control("cmdClosePort"));
  }
}

TEST_F(MainWindowTest, SettingsFileIsWrittenOnOpenAndReadAtTheNextStart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The environment is shared by the whole process, so the old value is kept to be put back at the
  // end.
  const QByteArray home = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
  platform::QtSettingsStore qtStore;
  // The window takes its store from this pointer at StartMain, so it is switched to the file store
  // first.
  settings = &qtStore;
  serial.usable = {1, 3};
  {
    ui::frmMain& w = StartMain();
    w.setListIndex("ComboPort", 1);
    w.setListIndex("Combt", 5);
    Click(w.control("cmdOpenPort"));
    ASSERT_TRUE(w.oComm()->PortOpen());
    // The first window is closed before the file is read and a second window is started on it.
    w.close();
  }
  QFile file(dir.filePath("qv64k/qv64k.conf"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  const QString content = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(content.contains("[Config]"));
  EXPECT_TRUE(content.contains("ComPort=1"));
  EXPECT_TRUE(content.contains("Baudrate=5"));

  // Restored from positions: ComPort 1 is COM3 in the same list of two, Baudrate 5 is 9600.
  ui::frmMain& again = StartMain();
  EXPECT_EQ(again.text("ComboPort"), "COM3");
  EXPECT_EQ(again.text("Combt"), "9600");
  EXPECT_EQ(again.text("StopBit"), "1");  // stop bits and parity are never stored
  EXPECT_EQ(again.text("Parity"), "None");
  qputenv("XDG_CONFIG_HOME", home);
}

// The user's own file, with comments and every section: after a run only the
// values the window stores differ, byte for byte.
TEST_F(MainWindowTest, UsersSettingsFileKeepsEverythingButTheChangedValues) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray home = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
  ASSERT_TRUE(QDir(dir.path()).mkpath("qv64k"));
  // The two values to change are written in different ways, one bare and one with spaces and a
  // trailing comment. Similar keys in other sections, such as Port and Baud, must stay untouched.
  const QByteArray before =
      "; kept by hand: rack 2 cable ...\n"
      "[Monitor]\n"
      "Port=3\n"
      "Baud=19200   ; the line of rack 2\n"
      "\n"
      "[Ports]\n"
      "; the grey adapter\n"
      "COM3=/dev/ttyUSB0\n"
      "\n"
      "[Config]\n"
      "Baudrate=1\n"
      "Unknown=kept\n"
      "ComPort = 0 ; first port\n"
      "\n"
      "[Later]\n"
      "Something=else\n";
  QFile f(dir.filePath("qv64k/qv64k.conf"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(before);
  f.close();
  platform::QtSettingsStore qtStore;
  settings = &qtStore;
  serial.usable = {1, 3};
  {
    ui::frmMain& w = StartMain();
    w.setListIndex("ComboPort", 1);
    w.setListIndex("Combt", 5);
    Click(w.control("cmdOpenPort"));
    ASSERT_TRUE(w.oComm()->PortOpen());
    w.close();
  }
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray expected = before;
  // replace() changes every match, so the patterns are long enough to fit one place each:
  // "Baudrate=1" with its line end does not match "Baud=19200".
  expected.replace("Baudrate=1\n", "Baudrate=5\n").replace("ComPort = 0 ;", "ComPort = 1 ;");
  EXPECT_EQ(f.readAll().toStdString(), expected.toStdString());
  qputenv("XDG_CONFIG_HOME", home);
}

// ---- monitor ----

TEST_F(MainWindowTest, MonitorStartsWithItsNoteAndCLRLeavesOneBlank) {
  serial.usable = {1};
  ui::frmMain& w = StartMain();
  EXPECT_EQ(w.text("txtMonitor"), "本软件不支持43000波特率\r\n");

  w.cycle()->AppendMonitor("abc");
  EXPECT_EQ(w.text("txtMonitor"), "本软件不支持43000波特率\r\nabc\r\n");
  Click(w.control("Command23"));
  // The blank stays in the box, so the next text is added behind it, as the following check shows.
  EXPECT_EQ(w.text("txtMonitor"), " ");
  w.cycle()->AppendMonitor("发送: \r\n01 02");
  EXPECT_EQ(w.text("txtMonitor"), " 发送: \r\n01 02\r\n");
  auto* m = w.control<QPlainTextEdit>("txtMonitor");
  // characterCount includes the final paragraph separator, so the last caret position is one less.
  EXPECT_EQ(m->textCursor().position(), m->document()->characterCount() - 1);  // caret at the end
}

TEST_F(MainWindowTest, ButtonsReachTheRequestCycleAndAutoFind) {
  serial.usable = {1};
  ui::frmMain& w = StartMain();
  Click(w.control("cmdOpenPort"));
  ASSERT_TRUE(w.oComm()->PortOpen());

  Click(w.control("Command20"));  // read the station address, station 0
  ASSERT_EQ(serial.written.size(), 1u);
  // Takes the six bytes before the checksum: station 0, Modbus function 3, register 001E hex, one
  // register.
  const std::vector<uint8_t> head(serial.written[0].begin(), serial.written[0].begin() + 6);
  EXPECT_EQ(head, std::vector<uint8_t>({0x00, 0x03, 0x00, 0x1E, 0x00, 0x01}));
  EXPECT_TRUE(w.text("txtMonitor").endsWith("\r\n")) << w.text("txtMonitor").toStdString();
  EXPECT_TRUE(w.text("txtMonitor").contains("发送: \r\n00 03 00 1E 00 01"));

  // The bus-speed rule is wired to bt's Click.
  w.setListIndex("bt", 8);
  // Choosing position 8 runs the handler, which has moved the list to 5 by the time setListIndex
  // returns.
  EXPECT_EQ(w.listIndex("bt"), 5);

  // The hidden auto-find button starts a scan (the port must be closed first).
  Click(w.control("cmdClosePort"));
  ASSERT_TRUE(w.isEnabled("Command1"));
  EXPECT_TRUE(w.control("Command1")->isHidden());
  // Kept only to compare addresses after the click; it must not be dereferenced then, since the
  // scan puts another engine in its place.
  auto* const idle = w.autoFind()->oAC();
  // A hidden button cannot be hit with the mouse, so its click() is called. That does nothing on a
  // disabled button, hence the check above.
  w.control<QPushButton>("Command1")->click();
  EXPECT_FALSE(w.isEnabled("Command1"));
  EXPECT_EQ(w.cycle()->RequestKind, -1);
  EXPECT_NE(w.autoFind()->oAC(), idle);
  EXPECT_EQ(w.listIndex("bt"), 0);
}

// ---- the editable sensor-type list ----

// Typed over the drop-down combo, then "设置" (one channel) or "set all CH":
// what is written is what the box shows, or nothing with "请先选择类型".
struct TypedTypeCase {
  const char* name;
  int earlierPick;    // -1: none
  const char* typed;  // nullptr: nothing typed; "": the text deleted
  const char* shown;  // when "设置" is pressed
  int code;           // -1: "请先选择类型" and nothing sent
};

void PrintTo(const TypedTypeCase& c, std::ostream* os) { *os << c.name; }

// Each case runs twice: false writes one channel, true writes all sixteen.
class TypedSensorType : public UiFixture, public ::testing::WithParamInterface<std::tuple<TypedTypeCase, bool>> {};

TEST_P(TypedSensorType, WritesTheEntryItShowsOrNothing) {
  const auto& [c, allChannels] = GetParam();
  serial.usable = {1};
  ui::frmMain& w = StartMain();
  Click(w.control("cmdOpenPort"));
  ASSERT_TRUE(w.oComm()->PortOpen());
  w.setListIndex("CHx", 0);
  auto* box = w.control<QComboBox>("Array_type_CH1");
  if (c.earlierPick >= 0) {
    // Picked from the drop-down, as the user does.
    box->showPopup();
    box->view()->setCurrentIndex(box->model()->index(c.earlierPick, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    ASSERT_EQ(box->currentIndex(), c.earlierPick);
  }
  if (c.typed) {
    QLineEdit* edit = box->lineEdit();
    edit->setFocus();
    edit->selectAll();
    // Deletes the prompt or the earlier pick first, so that an empty typed text really leaves the
    // box empty.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromUtf8(c.typed));
  }
  // Opening the port and choosing may have sent something; only the button's own request is to be
  // counted.
  serial.written.clear();
  Click(w.control(allChannels ? "Command12" : "Command26"));

  EXPECT_EQ(box->currentText(), QString::fromUtf8(c.shown));
  EXPECT_EQ(w.cycle()->RequestKind, 0);
  if (c.code < 0) {
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "请先选择类型\r\n");
    EXPECT_TRUE(serial.written.empty());
    // The earlier pick must not survive behind the typed text, or the old type would be written
    // while the box shows another.
    EXPECT_EQ(w.listIndex("Array_type_CH1"), -1);
    return;
  }
  EXPECT_TRUE(boxes.shown.empty());
  ASSERT_EQ(serial.written.size(), 1u);
  // Modbus function 6 writes one register: address 00DC hex, then the type code in the low byte.
  std::vector<uint8_t> want{0x00, 0x06, 0x00, 0xDC, 0x00, static_cast<uint8_t>(c.code)};
  if (allChannels) {
    // Function 10 hex writes several registers: start 00DC, count 0010 hex for 16 channels, then
    // 20 hex for 32 data bytes. With two bytes per channel that makes 7 + 32 = 39 bytes before the
    // checksum.
    want = {0x00, 0x10, 0x00, 0xDC, 0x00, 0x10, 0x20};
    for (int i = 0; i < 16; ++i) want.insert(want.end(), {0x00, static_cast<uint8_t>(c.code)});
  }
  const std::vector<uint8_t> sent(serial.written[0].begin(), serial.written[0].end() - 2);  // without the CRC
  EXPECT_EQ(sent, want);
  EXPECT_EQ(w.text("Array_type_CH1"), QString::fromUtf8(c.shown));
}

// Letter case and surrounding blanks are ignored, and the box then shows the entry's own spelling:
// "  k " becomes "K". A mere prefix such as "PT10" chooses nothing. The code sent is not the list
// position: K is at position 2 and sends 10 hex.
INSTANTIATE_TEST_SUITE_P(
    Typed, TypedSensorType,
    ::testing::Combine(
        ::testing::Values(
            TypedTypeCase{"pt1000_then_xyz", 1, "xyz", "xyz", -1},
            TypedTypeCase{"k_then_abc", 2, "abc", "abc", -1},
            TypedTypeCase{"k_then_deleted", 2, "", "", -1},
            TypedTypeCase{"nothing_picked_prompt_shown", -1, nullptr, "请选择", -1},
            TypedTypeCase{"k_then_a_blank", 2, " ", " ", -1},
            TypedTypeCase{"pt100_then_ntc_lower_case", 0, "ntc", "NTC", 0x1F},
            TypedTypeCase{"nothing_picked_k_with_blanks", -1, "  k ", "K", 0x10},
            TypedTypeCase{"k_then_pt1000_prefix_only", 2, "PT10", "PT10", -1},
            TypedTypeCase{"three_wire_in_other_case", 13, "3w_pt1000", "3W_PT1000", 0x0C},
            TypedTypeCase{"millivolts_in_upper_case", -1, "+-100MV", "+-100mV", 0x23},
            TypedTypeCase{"k_picked_and_left", 2, nullptr, "K", 0x10}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_set_all" : "_one");
    });

TEST_F(MainWindowTest, SensorTypeReadFillsTheListAndTheNextSetWritesIt) {
  serial.usable = {1};
  ui::frmMain& w = StartMain();
  Click(w.control("cmdOpenPort"));
  w.setListIndex("CHx", 0);
  // Leaves a text that is no entry, so the final write can succeed only if the reply really
  // replaced it.
  w.control<QComboBox>("Array_type_CH1")->setEditText("xyz");
  Click(w.control("Command27"));
  EXPECT_EQ(w.listIndex("Array_type_CH1"), -1);  // the read empties it first
  EXPECT_EQ(w.cycle()->RequestKind, 20);
  // The module answers: code 17 hex, "N".
  serial.feed(Module1::WithCRC({0x00, 0x03, 0x02, 0x00, 0x17}));
  // Emptied after the read request went out, so the one request counted below is the write.
  serial.written.clear();
  // The reply is taken in as time passes, so the clock is moved on until the list has a choice,
  // within a limit of 2000.
  ASSERT_TRUE(clock.advanceUntil([&] { return w.listIndex("Array_type_CH1") >= 0; }, 2000));
  EXPECT_EQ(w.text("Array_type_CH1"), "N");
  Click(w.control("Command26"));
  ASSERT_EQ(serial.written.size(), 1u);
  // Byte 5 is the low byte of the value written, the same 17 hex that the module had reported.
  EXPECT_EQ(serial.written[0][5], 0x17);
  EXPECT_TRUE(boxes.shown.empty());
}

// ---- unloading ----

TEST_F(MainWindowTest, ClosingTheWindowClosesAnOpenPortAndReleasesTheObjects) {
  serial.usable = {1};
  ui::frmMain& w = StartMain();
  Click(w.control("cmdOpenPort"));
  ASSERT_EQ(serial.open, std::set<int>({1}));
  bool unloaded = false;
  // Connected before closing, because the signal comes while close() runs.
  QObject::connect(&w, &ui::frmMain::unloaded, [&] { unloaded = true; });

  EXPECT_TRUE(w.close());
  EXPECT_TRUE(unloaded);
  EXPECT_TRUE(serial.open.empty());
  EXPECT_EQ(w.oComm(), nullptr);
  EXPECT_EQ(w.autoFind(), nullptr);
  EXPECT_FALSE(w.timerPCComm().enabled());
  // Nothing answers any more, and nothing breaks.
  serial.clearCalls();
  // Opening the port had disabled this button, and a click on a disabled button would prove
  // nothing.
  w.control<QPushButton>("cmdOpenPort")->setEnabled(true);
  Click(w.control("cmdOpenPort"));
  w.control<QPushButton>("Command20")->click();
  // Lets time pass so that a timer still running would fire and leave a call in the record.
  clock.advance(1000);
  EXPECT_TRUE(serial.calls.empty());
}

// ---- controls by name ----

TEST_F(MainWindowTest, ControlsByNameFollowTheirKinds) {
  serial.usable = {1};
  ui::frmMain& w = StartMain();
  w.setText("CH1", "12.5");
  EXPECT_EQ(w.text("CH1"), "12.5");
  w.appendText("txtMonitor", "x\r\ny\r\n");
  w.appendText("txtMonitor", "z");
  // appendText adds no line end of its own, unlike AppendMonitor. The CR LF pairs must come back
  // although the text widget keeps lines as blocks.
  EXPECT_EQ(w.text("txtMonitor"), "本软件不支持43000波特率\r\nx\r\ny\r\nz");
  // Out-of-range choices are refused; -1 clears.
  w.setListIndex("CHx", 16);
  // Sixteen entries make 0 to 15 valid; a refused position leaves the earlier choice as it was.
  EXPECT_EQ(w.listIndex("CHx"), -1);
  w.setListIndex("CHx", 15);
  EXPECT_EQ(w.text("CHx"), "CH16");
  w.setListIndex("CHx", -1);
  EXPECT_EQ(w.text("CHx"), "");
  EXPECT_EQ(w.listItem("CHx", 16), "");
  // The drop-down combo takes typed text; an entry counts as chosen only
  // while the text names it.
  w.setText("Array_type_CH1", "K");
  EXPECT_EQ(w.text("Array_type_CH1"), "K");
  // Setting a text that names an entry also chooses it: K is at position 2.
  EXPECT_EQ(w.listIndex("Array_type_CH1"), 2);
  w.setText("Array_type_CH1", "xyz");
  EXPECT_EQ(w.listIndex("Array_type_CH1"), -1);
  w.setListIndex("Array_type_CH1", 14);
  EXPECT_EQ(w.text("Array_type_CH1"), "3W_PT1000");
  // Unknown names are harmless.
  w.setText("NoSuchControl", "x");
  EXPECT_EQ(w.text("NoSuchControl"), "");
  EXPECT_EQ(w.listIndex("NoSuchControl"), -1);
  EXPECT_FALSE(w.isEnabled("NoSuchControl"));
}

// The parser behind the restored positions: digits give a number, anything else gives no value,
// which loading treats as absent.
TEST(ParseStoredPosition, AcceptsPlainDigitsOnly) {
  EXPECT_EQ(ui::ParseStoredPosition("0"), 0);
  EXPECT_EQ(ui::ParseStoredPosition("11"), 11);
  EXPECT_EQ(ui::ParseStoredPosition("000"), 0);
  // A number too large for an int is held at the maximum instead of being rejected, so it counts
  // as beyond the list and not as absent.
  EXPECT_EQ(ui::ParseStoredPosition("1234567890123"), INT32_MAX);
  // The last text is a full-width digit one, which a test for Unicode digits would let through.
  for (const char* junk : {"", " ", "-1", "+1", "1.5", "1 ", "0x1", "１"})
    EXPECT_FALSE(ui::ParseStoredPosition(QString::fromUtf8(junk)).has_value()) << junk;
}

}  // namespace
}  // namespace uitest
