// The tool's request cycle, its serial port object and the POSIX serial layer
// against a libmodbus RTU slave on a pty: every button's frame reaches the
// registers it should, and every read decodes what the slave holds. Real time
// with the production timers; each case is bounded.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <map>
#include <set>

#include "codec/RegisterMap.h"
#include "platform/StoredSerialLayer.h"
#include "platform/Seams.h"
#include "platform/WindowTimer.h"
#include "protocol/Messages.h"
#include "protocol/RequestCycle.h"
#include "serial/cComm.h"
#include "tests/e2e/LibmodbusSlave.h"
#include "tests/support/Recorders.h"

namespace RM = RegisterMap;

namespace {

using Regs = std::vector<std::pair<int, uint16_t>>;

// One row of the button table. An empty expected list means the press must leave every register as
// it was, which is how the reads are told from the writes. A null field skips the checks on the
// reply's control; with a field, either text is set or index is something other than -2, and only
// that one is compared.
struct ButtonCase {
  const char* button;
  int channel;  // -1: none chosen
  std::vector<std::pair<const char*, int>> lists;
  std::vector<std::pair<const char*, const char*>> texts;
  Regs preset;    // held by the slave before the press
  Regs expected;  // written by the press
  const char* field = nullptr;  // read: control the reply fills
  const char* text = nullptr;   // its text, or
  int index = -2;               // its list selection
  bool resetBox = false;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it
// the struct would be printed as raw bytes.
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.button; }

// Sixteen consecutive registers with one value: what a write to all channels must leave behind.
Regs All16(int base, uint16_t v) {
  Regs r;
  for (int ch = 0; ch < 16; ++ch) r.push_back({base + ch, v});
  return r;
}

// Zero-based, so CH13 is index 12. The offset registers start at 0x01F4 and 0x01F4 + 12 = 0x0200,
// so a frame that got only the low address byte right would miss the register.
constexpr int kCh13 = 12;  // the offset register of CH13 crosses into 0x02xx

const std::vector<ButtonCase>& Cases() {
  // Built on the first call, whether the suite or the coverage test asks first. The odd values sit
  // at the edges of the conversions: 0xFFF1 is 65521 - 65536 = -15 tenths, shown as -1.5; 0xF800
  // is -2048, which shows the error text instead of a number; 70000 does not fit 16 bits and goes
  // out as 70000 - 65536 = 4464 = 0x1170; -1 goes out as 0xFFFF.
  static const std::vector<ButtonCase> cases = {
      {"Command8", kCh13, {}, {}, {{RM::kTemperatureBase + kCh13, 235}}, {}, "CH1", "23.5"},
      {"Command9", kCh13, {}, {}, {{RM::kKValueBase + kCh13, 65535}}, {}, "Array_Rp", "65535"},
      {"B_read", kCh13, {}, {}, {{RM::kBValueBase + kCh13, 3950}}, {}, "Array_Bx", "3950"},
      {"Command2", kCh13, {}, {}, {{0x0200, 0xFFF1}}, {}, "just1", "-1.5"},
      {"Command11", kCh13, {}, {}, {{RM::kResistanceBase + kCh13, 109}}, {}, "resistance", "109"},
      {"Command25", -1, {}, {}, {{RM::kModuleTemperature, 0xF800}}, {}, "NtcTemp", "错误"},
      {"Command20", -1, {}, {}, {{RM::kStationAddress, 258}}, {}, "fhGPRSaddr", "258"},
      {"Command7", -1, {}, {}, {{RM::kBusSpeed, 8}}, {}, "bt", nullptr, 5},  // 43000 shows 9600
      {"Command27", kCh13, {}, {}, {{RM::kSensorTypeBase + kCh13, 0x1F}}, {}, "Array_type_CH1", nullptr, 12},
      {"Command15", kCh13, {}, {}, {{RM::kEnableBase + kCh13, 1}}, {}, "CH_EN", nullptr, 1},
      {"Command58", -1, {}, {}, {{RM::kRandomId, 4660}}, {}, "random_ID", "4660"},
      {"Command65", -1, {}, {}, {{RM::kStopBits, 2}}, {}, "usart_stop", nullptr, 2},
      {"Command57", -1, {}, {}, {{RM::kParity, 2}}, {}, "usart_PS", nullptr, 2},
      {"Command59", -1, {}, {}, {}, {{RM::kRestart, RM::kRestartValue}}},
      {"Command83", -1, {}, {}, {}, {{RM::kResetCommParams, RM::kResetValue}}, nullptr, nullptr, -2, true},
      {"Command60", -1, {{"usart_PS", 1}}, {}, {}, {{RM::kParity, 1}}},
      {"Command64", -1, {{"usart_stop", 2}}, {}, {}, {{RM::kStopBits, 2}}},
      {"Command6", -1, {{"bt", 6}}, {}, {}, {{RM::kBusSpeed, 6}}},
      {"Command21", -1, {}, {{"fhGPRSaddr", "258"}}, {}, {{RM::kStationAddress, 258}}},
      {"Command16", kCh13, {{"CH_EN", 1}}, {}, {}, {{RM::kEnableBase + kCh13, 1}}},
      {"Command17", -1, {{"CH_EN", 1}}, {}, {}, All16(RM::kEnableBase, 1)},
      {"Command26", kCh13, {{"Array_type_CH1", 2}}, {}, {}, {{RM::kSensorTypeBase + kCh13, 0x10}}},
      {"Command12", -1, {{"Array_type_CH1", 12}}, {}, {}, All16(RM::kSensorTypeBase, 0x1F)},
      {"Command10", kCh13, {}, {{"Array_Rp", "70000"}}, {}, {{RM::kKValueBase + kCh13, 0x1170}}},
      {"Command13", -1, {}, {{"Array_Rp", "1000"}}, {}, All16(RM::kKValueBase, 1000)},
      {"B_set", kCh13, {}, {{"Array_Bx", "-1"}}, {}, {{RM::kBValueBase + kCh13, 0xFFFF}}},
      {"Command14", -1, {}, {{"Array_Bx", "3950"}}, {}, All16(RM::kBValueBase, 3950)},
      {"Command3", kCh13, {}, {{"just1", "-1.5"}}, {}, {{0x0200, 0xFFF1}}},
  };
  return cases;
}

// The window's controls as the request cycle sees them.
void AddWindowControls(testsupport::FakeControls& c, protocol::RequestCycle& cycle) {
  // The callback keeps a reference to cycle, so it must not run once cycle is gone.
  c.addRequestCycleControls([&cycle] { cycle.BusSpeedEvent(); });
}

class ToolAgainstLibmodbusSlave : public ::testing::TestWithParam<ButtonCase> {};

// Presets the slave, presses one button and waits for the reply to be logged, then compares the
// whole register map and the one control the reply fills. Each case builds its own slave and tool,
// so no state passes from one button to the next.
TEST_P(ToolAgainstLibmodbusSlave, FrameReachesRegistersAndReplyDecodes) {
  const ButtonCase& c = GetParam();
  LibmodbusSlave slave;
  ASSERT_TRUE(slave.ok());
  for (auto [reg, v] : c.preset) slave.set(reg, v);
  // Taken after the presets, so a read that disturbed the very register it asks for would show up
  // below.
  const std::vector<uint16_t> before = slave.registers();

  testsupport::MemorySettingsStore store;
  // Ties COM1 to the slave's pty; the port number 1 given to OpenComm below has to match this key.
  store.save("qv64k", "Ports", "COM1", QString::fromStdString(slave.slavePath()));
  platform::StoredSerialLayer sio(store, "qv64k");
  platform::SteadyTickSource ticks;
  cComm comm(sio, ticks);
  // These are real timers, so they tick only while an event loop runs; here that is inside
  // qWaitFor.
  platform::QtWindowTimer pollTimer, timer1;
  testsupport::FakeControls controls;
  testsupport::RecordingMessageBoxes boxes;
  // The cycle works on the controls, boxes, comm and timer1 passed to it. Locals are destroyed in
  // reverse order, so declaring it last makes it go before them.
  protocol::RequestCycle cycle(controls, boxes, "qv64k", comm, timer1);
  AddWindowControls(controls, cycle);
  comm.InitObject(&pollTimer);
  ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);

  if (c.channel >= 0) controls.setListIndex("CHx", c.channel);
  for (auto [list, index] : c.lists) controls.setListIndex(list, index);
  for (auto [box, text] : c.texts) controls.setText(box, QString::fromUtf8(text));
  ASSERT_TRUE(cycle.PressButton(c.button));
  // Only the reset button may already have shown a box here. The message after << is built only on
  // failure, and failure means shown is not empty, so front() is valid.
  ASSERT_TRUE(boxes.shown.empty() || c.resetBox) << boxes.shown.front().text.toStdString();

  // Handled: the reply is logged after decoding, 450 ms or so after it came.
  const QString received = protocol::Messages::ReceivedLabel();
  // qWaitFor keeps processing events until the label appears, or gives up after 10 s. The label is
  // the signal to wait for because the slave's registers and reply are ready before the tool has
  // decoded anything.
  ASSERT_TRUE(QTest::qWaitFor([&] { return controls.text("txtMonitor").contains(received); }, 10000))
      << controls.text("txtMonitor").toStdString();
  // A repeated request would leave the registers looking right but would raise this count.
  EXPECT_EQ(slave.replies(), 1);

  // Exactly the expected registers changed.
  std::vector<uint16_t> want = before;
  // For a read, expected is empty and want stays equal to the snapshot.
  for (auto [reg, v] : c.expected) want[static_cast<size_t>(reg)] = v;
  const std::vector<uint16_t> now = slave.registers();
  // Walks the whole map, not just the expected registers, so a write to a wrong address is caught
  // too.
  for (int reg = 0; reg < LibmodbusSlave::kRegisters; ++reg)
    EXPECT_EQ(now[reg], want[reg]) << "register 0x" << std::hex << reg;

  if (c.field && c.text) {
    EXPECT_EQ(controls.text(c.field), QString::fromUtf8(c.text)) << c.field;
  }
  if (c.field && c.index != -2) {
    EXPECT_EQ(controls.listIndex(c.field), c.index) << c.field;
  }
  // The reset must end with exactly one box holding the done text; the other buttons must stay
  // silent to the end.
  if (c.resetBox) {
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, protocol::Messages::ResetDone());
  } else {
    EXPECT_TRUE(boxes.shown.empty());
  }
  comm.CloseComm();
}

// The button name becomes the test name, so it must be unique in the table and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Buttons, ToolAgainstLibmodbusSlave, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.button); });

// Compares the table with the tool's own list of buttons in both directions: a new button without
// a row fails, and so does a row for an unknown button. Adding a button also means raising the
// count of 28.
TEST(ToolAgainstLibmodbusSlaveTable, CoversEveryButton) {
  std::set<std::string> names, covered;
  for (auto n : protocol::ButtonNames()) names.insert(std::string(n));
  for (const auto& c : Cases()) covered.insert(c.button);
  EXPECT_EQ(names.size(), 28u);
  EXPECT_EQ(covered, names);
}

}  // namespace
