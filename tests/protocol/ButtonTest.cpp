/*
 * Presses the protocol's buttons on a simulated window and checks the bytes written, the monitor
 * log, the message boxes and the RequestKind left behind. Three parametrised suites take their
 * rows from tables: one for complete frames, one for missing selections and one for numbers that
 * are refused. Each case builds its own ProtocolRig, so nothing carries over between rows. The
 * order inside a case matters: controls are filled and RequestKind is set to a marker first, then
 * PressButton runs, then the results are compared. Separate tests cover the completeness of the
 * button table, the sensor type codes and the special entry of the bt list.
 */
#include <gtest/gtest.h>

#include <set>

#include "protocol/CommandTable.h"
#include "tests/protocol/ProtocolRig.h"

using namespace protocoltest;

namespace {

// One press and its expected result. Designated initialisers must follow the declaration order,
// and a member left out takes its default, so a row names just the controls its button needs.
// Register addresses grow with the channel index: Command3 writes to 01F4 for channel 0 and to
// 0200 for channel 12, where the sum carries into the high byte.
struct FrameCase {
  const char* button;
  // Kept as text because its conversion is tested too. The number is rounded and its low byte is
  // sent: "300" is 012C in hex and goes out as 2C, "-1" goes out as FF, and " 2.5 " rounds half to
  // even and gives 02.
  const char* station;
  int channel = -1;  // -1: none chosen
  // Text box the button reads its value from, or nullptr when it reads none. boxText must be set
  // whenever this is.
  const char* box = nullptr;
  // The conversion depends on the button. Command3 multiplies by ten and rounds half to even, so
  // "0.25" becomes 2.5 and then 2, while "0.35" becomes 3.5 and then 4. Command10 sends the low 16
  // bits: 70000 - 65536 = 4464, which is 11 70.
  const char* boxText = nullptr;
  const char* list = nullptr;
  // What reaches the frame depends on the list. For bt the index itself is sent, so 11 becomes 00
  // 0B; for Array_type_CH1 it is translated to a sensor code first, so 14 becomes 00 0C.
  int listIndex = -1;
  // RequestKind expected after the press. Reads leave a non-zero kind that later selects how the
  // reply is decoded. Writes leave 0, except Command83, whose kind 7 lets its echo be confirmed.
  int kind;
  // Writes to all channels use function 10: start address, 00 10 for 16 registers, 20 for their 32
  // data bytes, then the same value 16 times.
  const char* frame;  // the whole written frame, CRC included
};

// Frames for every button: stations 0, 1, 300 and others, CH1/CH12/CH13/CH16,
// and the value conversions with their rounding.
// clang-format off
const FrameCase kFrames[] = {
    {.button = "Command8", .station = "1", .channel = 0, .kind = 2, .frame = "01 03 00 28 00 01 04 02"},
    {.button = "Command8", .station = "1", .channel = 15, .kind = 2, .frame = "01 03 00 37 00 01 35 C4"},
    {.button = "Command8", .station = "0", .channel = 0, .kind = 2, .frame = "00 03 00 28 00 01 05 D3"},
    {.button = "Command8", .station = "300", .channel = 0, .kind = 2, .frame = "2C 03 00 28 00 01 02 7F"},
    {.button = "Command8", .station = "-1", .channel = 0, .kind = 2, .frame = "FF 03 00 28 00 01 11 DC"},
    {.button = "Command8", .station = " 2.5 ", .channel = 0, .kind = 2, .frame = "02 03 00 28 00 01 04 31"},
    {.button = "Command9", .station = "1", .channel = 0, .kind = 3, .frame = "01 03 06 04 00 01 C5 43"},
    {.button = "B_read", .station = "1", .channel = 15, .kind = 4, .frame = "01 03 05 FF 00 01 B4 F6"},
    {.button = "Command2", .station = "1", .channel = 11, .kind = 5, .frame = "01 03 01 FF 00 01 B5 C6"},
    {.button = "Command2", .station = "1", .channel = 12, .kind = 5, .frame = "01 03 02 00 00 01 85 B2"},
    {.button = "Command2", .station = "1", .channel = 15, .kind = 5, .frame = "01 03 02 03 00 01 75 B2"},
    {.button = "Command11", .station = "1", .channel = 15, .kind = 6, .frame = "01 03 06 77 00 01 34 98"},
    {.button = "Command25", .station = "0", .kind = 8, .frame = "00 03 00 20 00 01 84 11"},
    {.button = "Command20", .station = "1", .kind = 9, .frame = "01 03 00 1E 00 01 E4 0C"},
    {.button = "Command7", .station = "1", .kind = 10, .frame = "01 03 00 1F 00 01 B5 CC"},
    {.button = "Command27", .station = "1", .channel = 15, .kind = 20, .frame = "01 03 00 EB 00 01 F4 3E"},
    {.button = "Command15", .station = "1", .channel = 12, .kind = 21, .frame = "01 03 02 64 00 01 C4 6D"},
    {.button = "Command58", .station = "1", .kind = 30, .frame = "01 03 00 21 00 01 D4 00"},
    {.button = "Command65", .station = "1", .kind = 50, .frame = "01 03 00 22 00 01 24 00"},
    {.button = "Command57", .station = "300", .kind = 51, .frame = "2C 03 00 23 00 01 73 BD"},
    {.button = "Command59", .station = "1", .kind = 0, .frame = "01 06 00 25 A5 5A 63 6A"},
    {.button = "Command83", .station = "1", .kind = 7, .frame = "01 06 01 09 5A A5 A2 EF"},
    {.button = "Command60", .station = "1", .list = "usart_PS", .listIndex = 2, .kind = 0,
     .frame = "01 06 00 23 00 02 F9 C1"},
    {.button = "Command64", .station = "0", .list = "usart_stop", .listIndex = 2, .kind = 0,
     .frame = "00 06 00 22 00 02 A9 D0"},
    {.button = "Command6", .station = "1", .list = "bt", .listIndex = 11, .kind = 0,
     .frame = "01 06 00 1F 00 0B F9 CB"},
    {.button = "Command21", .station = "1", .box = "fhGPRSaddr", .boxText = "258", .kind = 0,
     .frame = "01 06 00 1E 01 02 69 9D"},
    {.button = "Command21", .station = "1", .box = "fhGPRSaddr", .boxText = "70000", .kind = 0,
     .frame = "01 06 00 1E 11 70 E4 78"},
    {.button = "Command21", .station = "1", .box = "fhGPRSaddr", .boxText = "-1", .kind = 0,
     .frame = "01 06 00 1E 00 FF A9 8C"},
    {.button = "Command16", .station = "1", .channel = 15, .list = "CH_EN", .listIndex = 1, .kind = 0,
     .frame = "01 06 02 67 00 01 F8 6D"},
    {.button = "Command17", .station = "1", .list = "CH_EN", .listIndex = 1, .kind = 0,
     .frame = "01 10 02 58 00 10 20 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 8D E8"},
    {.button = "Command17", .station = "0", .list = "CH_EN", .listIndex = 0, .kind = 0,
     .frame = "00 10 02 58 00 10 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 B8 32"},
    {.button = "Command26", .station = "1", .channel = 0, .list = "Array_type_CH1", .listIndex = 2, .kind = 0,
     .frame = "01 06 00 DC 00 10 49 FC"},
    {.button = "Command26", .station = "1", .channel = 12, .list = "Array_type_CH1", .listIndex = 14, .kind = 0,
     .frame = "01 06 00 E8 00 0C 09 FB"},
    {.button = "Command12", .station = "1", .list = "Array_type_CH1", .listIndex = 12, .kind = 0,
     .frame = "01 10 00 DC 00 10 20 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 1B B9"},
    {.button = "Command12", .station = "300", .list = "Array_type_CH1", .listIndex = 10, .kind = 0,
     .frame = "2C 10 00 DC 00 10 20 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 3D 09"},
    {.button = "Command10", .station = "1", .channel = 0, .box = "Array_Rp", .boxText = "65535", .kind = 0,
     .frame = "01 06 06 04 FF FF C9 33"},
    {.button = "Command10", .station = "1", .channel = 0, .box = "Array_Rp", .boxText = "-1", .kind = 0,
     .frame = "01 06 06 04 FF FF C9 33"},
    {.button = "Command10", .station = "1", .channel = 15, .box = "Array_Rp", .boxText = "70000", .kind = 0,
     .frame = "01 06 06 13 11 70 75 33"},
    {.button = "Command10", .station = "1", .channel = 0, .box = "Array_Rp", .boxText = "2147483647", .kind = 0,
     .frame = "01 06 06 04 FF FF C9 33"},
    {.button = "Command13", .station = "1", .box = "Array_Rp", .boxText = "1000", .kind = 0,
     .frame = "01 10 06 04 00 10 20 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 F8 BE"},
    {.button = "Command13", .station = "1", .box = "Array_Rp", .boxText = "65535", .kind = 0,
     .frame = "01 10 06 04 00 10 20 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF CE 0F"},
    {.button = "Command13", .station = "1", .box = "Array_Rp", .boxText = "-32768", .kind = 0,
     .frame = "01 10 06 04 00 10 20 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 D0 30"},
    {.button = "B_set", .station = "1", .channel = 0, .box = "Array_Bx", .boxText = "-1", .kind = 0,
     .frame = "01 06 05 F0 FF FF 88 85"},
    {.button = "B_set", .station = "1", .channel = 0, .box = "Array_Bx", .boxText = "32767", .kind = 0,
     .frame = "01 06 05 F0 7F FF E9 45"},
    {.button = "B_set", .station = "1", .channel = 12, .box = "Array_Bx", .boxText = "32768", .kind = 0,
     .frame = "01 06 05 FC 80 00 28 F6"},
    {.button = "B_set", .station = "1", .channel = 0, .box = "Array_Bx", .boxText = "65535", .kind = 0,
     .frame = "01 06 05 F0 FF FF 88 85"},
    {.button = "B_set", .station = "1", .channel = 0, .box = "Array_Bx", .boxText = "258", .kind = 0,
     .frame = "01 06 05 F0 01 02 09 64"},
    {.button = "Command14", .station = "0", .box = "Array_Bx", .boxText = "-1", .kind = 0,
     .frame = "00 10 05 F0 00 10 20 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FB 50"},
    {.button = "Command14", .station = "1", .box = "Array_Bx", .boxText = "40000.5", .kind = 0,
     .frame = "01 10 05 F0 00 10 20 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 8A DC"},
    {.button = "Command3", .station = "1", .channel = 0, .box = "just1", .boxText = "-1.5", .kind = 0,
     .frame = "01 06 01 F4 FF F1 49 B0"},
    {.button = "Command3", .station = "1", .channel = 0, .box = "just1", .boxText = "-0.05", .kind = 0,
     .frame = "01 06 01 F4 00 00 C9 C4"},
    {.button = "Command3", .station = "1", .channel = 0, .box = "just1", .boxText = "0.25", .kind = 0,
     .frame = "01 06 01 F4 00 02 48 05"},
    {.button = "Command3", .station = "1", .channel = 0, .box = "just1", .boxText = "0.35", .kind = 0,
     .frame = "01 06 01 F4 00 04 C8 07"},
    {.button = "Command3", .station = "1", .channel = 0, .box = "just1", .boxText = "12.7", .kind = 0,
     .frame = "01 06 01 F4 00 7F 88 24"},
    {.button = "Command3", .station = "1", .channel = 12, .box = "just1", .boxText = "-3276.8", .kind = 0,
     .frame = "01 06 02 00 80 00 E9 B2"},
    {.button = "Command3", .station = "300", .channel = 15, .box = "just1", .boxText = "+1", .kind = 0,
     .frame = "2C 06 02 03 00 0A FE 08"},
};
// clang-format on

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.button << " -> " << c.frame; }

class ButtonFrames : public ::testing::TestWithParam<FrameCase> {};

// Runs a press that should succeed from end to end. Comparing the whole frame covers station,
// function, address, value and CRC in one step, and the log check shows that the monitor prints
// the same bytes.
TEST_P(ButtonFrames, WritesTheFrameAndLogsIt) {
  const FrameCase& c = GetParam();
  ProtocolRig rig;
  rig.controls.setText("Slaveaddr", c.station);
  // Rows without a channel pass -1 here, which proves that their buttons work with no channel
  // selected.
  rig.controls.setListIndex("CHx", c.channel);
  if (c.box) rig.controls.setText(c.box, QString::fromUtf8(c.boxText));
  if (c.list) rig.controls.setListIndex(c.list, c.listIndex);
  // 99 is not the kind of any row, so a match afterwards shows that the button assigned the value.
  // With 0 as the start, a write that forgot to set it would go unnoticed.
  rig.cycle.RequestKind = 99;

  // Fails at once for a name the command table does not know, so a misspelt row cannot pass as a
  // button that does nothing.
  ASSERT_TRUE(rig.cycle.PressButton(c.button));

  // The streamed text is evaluated only when the check fails, and then the list is not empty, so
  // front() has an element to return.
  EXPECT_TRUE(rig.boxes.shown.empty()) << rig.boxes.shown.front().text.toStdString();
  // Compares the full list, so a second frame fails the case just as a wrong or absent one does.
  ASSERT_EQ(rig.written(), std::vector<std::string>{c.frame});
  EXPECT_EQ(rig.cycle.RequestKind, c.kind);
  EXPECT_EQ(rig.monitor(), kMonitorStart + "发送: \r\n" + c.frame + "\r\n");
}

// Cases are numbered by their position in the table, so inserting a row in the middle shifts the
// numbers of those after it in test output and filters.
INSTANTIATE_TEST_SUITE_P(AllButtons, ButtonFrames, ::testing::ValuesIn(kFrames));

// Guards the table against gaps: a button added to the command table without a row in kFrames
// fails here. The opposite error, a row for an unknown button, is caught by the PressButton
// assertion in ButtonFrames.
TEST(ButtonTable, FrameTableCoversEveryButtonAndNamesAreUnique) {
  std::set<std::string_view> covered, names;
  for (const FrameCase& c : kFrames) covered.insert(c.button);
  for (std::string_view name : protocol::ButtonNames()) {
    // insert reports false in second when the name is already present, which is how a duplicate
    // shows up.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(covered.count(name)) << name << " has no frame case";
  }
  // This total has to be changed together with the command table, so that a button cannot appear
  // or vanish unnoticed.
  EXPECT_EQ(names.size(), 28u);
  ProtocolRig rig;
  // An unknown name is answered with false and causes no write.
  EXPECT_FALSE(rig.cycle.PressButton("Command23"));
  EXPECT_TRUE(rig.written().empty());
}

// Checks that the two conversions are inverses over all 15 list entries, and that both leave their
// output argument alone when there is no match.
TEST(ButtonTable, SensorTypeCodesGoBothWays) {
  // The position is the list index and the value is the code in the register. The codes do not
  // rise with the index: 10 stands for 0x23, 11 for 0x1E and 13 for 0x0B, so the conversion needs
  // a table and not arithmetic.
  const uint8_t codes[] = {0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                           0x16, 0x17, 0x23, 0x1E, 0x1F, 0x0B, 0x0C};
  for (uint8_t i = 0; i < 15; ++i) {
    // 0xEE is neither a code nor an index in use, so a conversion that writes nothing is detected.
    uint8_t code = 0xEE, index = 0xEE;
    protocol::ListIndex_to_type(i, code);
    EXPECT_EQ(code, codes[i]);
    EXPECT_TRUE(protocol::type_to_ListIndex(code, index));
    EXPECT_EQ(index, i);
  }
  uint8_t kept = 7;
  // 15 is one past the last entry. The function gives no result to test, so the unchanged 7 is the
  // only sign that the index was rejected.
  protocol::ListIndex_to_type(15, kept);
  EXPECT_EQ(kept, 7);
  // 0x02 lies between the valid codes 0x01 and 0x10 but belongs to no entry, so a mere range test
  // would accept it wrongly.
  EXPECT_FALSE(protocol::type_to_ListIndex(0x02, kept));
  EXPECT_EQ(kept, 7);
}

// Entry 8 of the bt list must not stay selected or be sent; entry 5 takes its place. The test
// covers both places where this is enforced: the list's click handler and the set button.
TEST(BusSpeedRule, Picking43000ShowsThe9600EntryAndSetSendsCode5) {
  ProtocolRig rig;
  rig.controls.setListIndex("bt", 8);
  EXPECT_EQ(rig.controls.listIndex("bt"), 5);
  EXPECT_EQ(rig.controls.text("bt"), "9600");
  rig.cycle.PressButton("Command6");
  ASSERT_EQ(rig.sio.written.size(), 1u);
  // Byte 5 is the low byte of the value in a function 06 frame, after station, function, two
  // address bytes and the high value byte.
  EXPECT_EQ(rig.sio.written[0][5], 0x05);
  // The rule leaves other entries and no selection alone.
  rig.controls.setListIndex("bt", 9);
  EXPECT_EQ(rig.controls.listIndex("bt"), 9);
  rig.controls.setListIndex("bt", -1);
  EXPECT_EQ(rig.controls.listIndex("bt"), -1);
  // A window that does not route Click: the set button still never sends 08.
  rig.controls.at("bt").onClick = nullptr;
  rig.controls.setListIndex("bt", 8);
  rig.cycle.PressButton("Command6");
  ASSERT_EQ(rig.sio.written.size(), 2u);
  EXPECT_EQ(rig.sio.written[1][5], 0x05);
  EXPECT_EQ(rig.controls.listIndex("bt"), 5);
}

// Third way to reach entry 8: a reply to the bt read, kind 10, that carries code 8. The decoder
// has to correct the selection itself, since no click handler is there to do it.
TEST(BusSpeedRule, AReplyOfCode8EndsOn9600EvenWithoutTheWindowsRouting) {
  ProtocolRig rig;
  rig.controls.at("bt").onClick = nullptr;
  rig.cycle.RequestKind = 10;
  rig.replyWithCRC(Bytes("01 03 02 00 08"));
  EXPECT_EQ(rig.controls.listIndex("bt"), 5);
}

// ---- preconditions ----

struct PreconditionCase {
  const char* button;
  bool channel = false;         // CH1 chosen
  // Stays nullptr when the absent selection is the thing being tested. Index 1 is a valid entry in
  // each list used here.
  const char* list = nullptr;   // a list given a selection (index 1)
  // Compared in full, including the trailing line break that the messages about a list carry and
  // the one about the channel does not.
  const char* message;          // "" when the request goes out
  int kind;                     // RequestKind afterwards (99 = untouched)
  const char* field = nullptr;  // the field the button empties, nullptr if none
  // Tells the two kinds of button apart when a check fails. Command8 acts first, so its row
  // expects kind 2 and an emptied CH1 next to the message; Command2 checks first, so its row
  // expects 99 and the old text.
  bool emptied = false;
};

// clang-format off
const PreconditionCase kPreconditions[] = {
    // before: emptied and set even though the message stops the request
    {.button = "Command8", .message = "请先选择通道", .kind = 2, .field = "CH1", .emptied = true},
    {.button = "Command9", .message = "请先选择通道", .kind = 3, .field = "Array_Rp", .emptied = true},
    {.button = "B_read", .message = "请先选择通道", .kind = 4, .field = "Array_Bx", .emptied = true},
    {.button = "Command16", .list = "CH_EN", .message = "请先选择通道", .kind = 0},
    {.button = "Command16", .channel = true, .message = "请先选择类型\r\n", .kind = 0},
    {.button = "Command17", .message = "请先选择类型\r\n", .kind = 0},
    {.button = "Command26", .list = "Array_type_CH1", .message = "请先选择通道", .kind = 0},
    {.button = "Command26", .channel = true, .message = "请先选择类型\r\n", .kind = 0},
    {.button = "Command12", .message = "请先选择类型\r\n", .kind = 0},
    // after: nothing changes when a check fails
    {.button = "Command2", .message = "请先选择通道", .kind = 99, .field = "just1"},
    {.button = "Command11", .message = "请先选择通道", .kind = 99, .field = "resistance"},
    {.button = "Command27", .message = "请先选择通道", .kind = 99, .field = "Array_type_CH1"},
    {.button = "Command15", .message = "请先选择通道", .kind = 99, .field = "CH_EN"},
    {.button = "Command10", .message = "请先选择通道", .kind = 99},
    {.button = "B_set", .message = "请先选择通道", .kind = 99},
    {.button = "Command3", .message = "请先选择通道", .kind = 99},
    {.button = "Command60", .channel = true, .message = "请先选择\r\n", .kind = 99},
    {.button = "Command64", .channel = true, .message = "请先选择\r\n", .kind = 99},
    {.button = "Command6", .channel = true, .message = "请先选择\r\n", .kind = 99},
    // checks passed: the field is emptied to " ", "" or no selection
    {.button = "Command2", .channel = true, .message = "", .kind = 5, .field = "just1", .emptied = true},
    {.button = "Command27", .channel = true, .message = "", .kind = 20, .field = "Array_type_CH1", .emptied = true},
    {.button = "Command15", .channel = true, .message = "", .kind = 21, .field = "CH_EN", .emptied = true},
    {.button = "Command25", .message = "", .kind = 8, .field = "NtcTemp", .emptied = true},
    {.button = "Command7", .message = "", .kind = 10, .field = "bt", .emptied = true},
    {.button = "Command65", .message = "", .kind = 50, .field = "usart_stop", .emptied = true},
    {.button = "Command17", .list = "CH_EN", .message = "", .kind = 0},
    {.button = "Command12", .list = "Array_type_CH1", .message = "", .kind = 0},
};
// clang-format on

void PrintTo(const PreconditionCase& c, std::ostream* os) { *os << c.button << " channel=" << c.channel; }

class Preconditions : public ::testing::TestWithParam<PreconditionCase> {};

// Checks that a missing selection yields exactly one message and no traffic, and which side
// effects still happen. For requests that go out, it checks that the field to be refilled was
// emptied.
TEST_P(Preconditions, MessageAndEffects) {
  const PreconditionCase& c = GetParam();
  ProtocolRig rig;
  // Valid numbers in these boxes keep a refused number from hiding the message about the missing
  // selection.
  rig.controls.setText("Array_Rp", "5");
  rig.controls.setText("Array_Bx", "5");
  if (c.channel) rig.controls.setListIndex("CHx", 0);
  if (c.list) rig.controls.setListIndex(c.list, 1);
  // Asks the rig what sort of control the field is, so the table needs no column for it. The test
  // on c.field comes first because many rows have none.
  const bool fieldIsList = c.field && rig.controls.at(c.field).isList;
  // Gives the field a known content that differs from the emptied state; otherwise an untouched
  // field and an emptied one would look alike.
  if (c.field && fieldIsList) rig.controls.setListIndex(c.field, 1);
  else if (c.field) rig.controls.setText(c.field, "old");
  rig.cycle.RequestKind = 99;

  rig.cycle.PressButton(c.button);

  EXPECT_EQ(rig.cycle.RequestKind, c.kind);
  // Looks at the first character: an empty message means that the request is expected to go out.
  if (*c.message) {
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(rig.boxes.shown[0].title, kTitle);
    // A stopped request must leave neither bytes on the port nor a line in the monitor.
    EXPECT_TRUE(rig.written().empty());
    EXPECT_EQ(rig.monitor(), kMonitorStart);
  } else {
    EXPECT_TRUE(rig.boxes.shown.empty());
    // Only the number of frames matters here; their bytes are checked by ButtonFrames.
    EXPECT_EQ(rig.written().size(), 1u);
  }
  if (c.field && fieldIsList) {
    EXPECT_EQ(rig.controls.listIndex(c.field), c.emptied ? -1 : 1);
  } else if (c.field) {
    // NtcTemp is cleared to an empty string and the other text boxes to one blank. The difference
    // is visible in the window's state and is kept on purpose by this check.
    const QString empty = std::string_view(c.field) == "NtcTemp" ? "" : " ";
    EXPECT_EQ(rig.controls.text(c.field), c.emptied ? empty : "old");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Preconditions, ::testing::ValuesIn(kPreconditions));

// ---- numbers the boxes cannot hold ----

struct BadInputCase {
  const char* button;
  const char* box;
  // A QString and not a plain literal, so that the generated text kHuge fits in the same table.
  QString text;
  const char* message;
};

const QString kRange32 = QStringLiteral("-2147483648~2147483647");
// 100000 digits, far beyond any integer type. It must end in the ordinary range message, not in an
// overflow or a wrapped value.
const QString kHuge(100000, QLatin1Char('9'));

// Builds the rows at run time, since they hold QString objects. The expected range belongs to the
// button and not to the box: Array_Rp takes 32-bit numbers for Command10 but only -32768 to 65535
// for Command13, so 65536 is refused by the latter alone.
std::vector<BadInputCase> BadInputCases() {
  const char* station = "“站地址”输入无效，请输入-2147483648~2147483647之间的数字";
  const char* k32 = "“K值”输入无效，请输入-2147483648~2147483647之间的数字";
  const char* k16 = "“K值”输入无效，请输入-32768~65535之间的数字";
  // The range joins signed and unsigned 16-bit numbers, so -1 and 65535 are both accepted and give
  // the same FF FF.
  const char* b16 = "“B值”输入无效，请输入-32768~65535之间的数字";
  // The limits are those of a signed 16-bit number of tenths. 3276.8 gives 32768, one too many,
  // and -3276.86 gives -32768.6, which rounds to -32769, one too few.
  const char* offset = "“偏移值”输入无效，请输入-3276.8~3276.7之间的数字";
  const char* addr = "“站地址设置”输入无效，请输入-2147483648~2147483647之间的数字";
  return {
      {"B_set", "Array_Bx", "", b16},
      {"B_set", "Array_Bx", " ", b16},
      {"B_set", "Array_Bx", "abc", b16},
      {"B_set", "Array_Bx", "65536", b16},
      {"B_set", "Array_Bx", "65535.5", b16},  // rounds to 65536
      {"B_set", "Array_Bx", "-32769", b16},
      {"Command14", "Array_Bx", "1e999", b16},
      {"Command14", "Array_Bx", "nan", b16},
      {"Command14", "Array_Bx", "inf", b16},
      {"Command13", "Array_Rp", "0x10", k16},
      {"Command13", "Array_Rp", QStringLiteral("１２"), k16},  // full-width digits
      {"Command13", "Array_Rp", "65536", k16},
      {"Command10", "Array_Rp", "2147483648", k32},
      {"Command10", "Array_Rp", "-2147483649", k32},
      {"Command10", "Array_Rp", kHuge, k32},
      {"Command10", "Array_Rp", "1,5", k32},
      {"Command3", "just1", "3276.8", offset},
      {"Command3", "just1", "-3276.86", offset},
      {"Command3", "just1", "1.2.3", offset},
      {"Command3", "just1", "--1", offset},
      {"Command3", "just1", ".", offset},
      {"Command3", "just1", "1e1", offset},
      {"Command21", "fhGPRSaddr", " ", addr},
      {"Command21", "fhGPRSaddr", "+", addr},
      {"Command8", "Slaveaddr", "", station},
      {"Command25", "Slaveaddr", "abc", station},
      {"Command59", "Slaveaddr", "1e999", station},
      {"Command17", "Slaveaddr", "4294967296", station},
  };
}

// Cuts the text to 20 characters, or kHuge would flood the output. The function must stay in the
// namespace of its type, where GoogleTest looks it up.
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.button << " " << c.box << "=\"" << c.text.left(20).toStdString() << "\""; }

class BadInputs : public ::testing::TestWithParam<BadInputCase> {};

// Checks that a number that cannot be converted produces one warning naming the field and its
// range, and that nothing is sent or logged.
TEST_P(BadInputs, NamedFieldAndRangeNothingSent) {
  const BadInputCase& c = GetParam();
  ProtocolRig rig;
  // Fills the selections that Command10, Command3, B_set and Command17 ask for, so that only the
  // number can stop the request.
  rig.controls.setListIndex("CHx", 0);
  rig.controls.setListIndex("CH_EN", 1);
  rig.controls.setText(c.box, c.text);
  // Command25 empties this box when its request goes out, so the old text proves that the station
  // was tested before that effect.
  rig.controls.setText("NtcTemp", "old");
  rig.cycle.RequestKind = 99;

  rig.cycle.PressButton(c.button);

  EXPECT_TRUE(rig.written().empty());
  EXPECT_EQ(rig.monitor(), kMonitorStart);
  ASSERT_EQ(rig.boxes.shown.size(), 1u);
  EXPECT_EQ(rig.boxes.shown[0].text, QString::fromUtf8(c.message));
  EXPECT_EQ(rig.boxes.shown[0].title, kTitle);
  EXPECT_EQ(rig.boxes.shown[0].icon, platform::MessageIcon::Warning);
  // Buttons without a "before" effect change nothing when a number is refused.
  const std::string_view b = c.button;
  // Command8 and Command17 set RequestKind before the station is converted, so their new kinds
  // remain although nothing was sent.
  if (b == "Command8") {
    EXPECT_EQ(rig.cycle.RequestKind, 2);
  } else if (b == "Command17") {
    EXPECT_EQ(rig.cycle.RequestKind, 0);
  } else {
    EXPECT_EQ(rig.cycle.RequestKind, 99);
    EXPECT_EQ(rig.controls.text("NtcTemp"), "old");
  }
}

// The prefix Table may be used again because the full name also contains the suite. ValuesIn
// copies the rows, so the temporary vector may go away.
INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(BadInputCases()));

}  // namespace
