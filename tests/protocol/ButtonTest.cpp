#include <gtest/gtest.h>

#include <set>

#include "protocol/CommandTable.h"
#include "tests/protocol/ProtocolRig.h"

using namespace protocoltest;

namespace {

struct FrameCase {
  const char* button;
  const char* station;
  int channel;  // -1: none chosen
  const char* box;
  const char* boxText;
  const char* list;
  int listIndex;
  int kind;
  const char* frame;  // the whole written frame, CRC included
};

// Frames for every button: stations 0, 1, 300 and others, CH1/CH12/CH13/CH16,
// and the value conversions with their rounding.
const FrameCase kFrames[] = {
    {"Command8", "1", 0, nullptr, nullptr, nullptr, -1, 2, "01 03 00 28 00 01 04 02"},
    {"Command8", "1", 15, nullptr, nullptr, nullptr, -1, 2, "01 03 00 37 00 01 35 C4"},
    {"Command8", "0", 0, nullptr, nullptr, nullptr, -1, 2, "00 03 00 28 00 01 05 D3"},
    {"Command8", "300", 0, nullptr, nullptr, nullptr, -1, 2, "2C 03 00 28 00 01 02 7F"},
    {"Command8", "-1", 0, nullptr, nullptr, nullptr, -1, 2, "FF 03 00 28 00 01 11 DC"},
    {"Command8", " 2.5 ", 0, nullptr, nullptr, nullptr, -1, 2, "02 03 00 28 00 01 04 31"},
    {"Command9", "1", 0, nullptr, nullptr, nullptr, -1, 3, "01 03 06 04 00 01 C5 43"},
    {"B_read", "1", 15, nullptr, nullptr, nullptr, -1, 4, "01 03 05 FF 00 01 B4 F6"},
    {"Command2", "1", 11, nullptr, nullptr, nullptr, -1, 5, "01 03 01 FF 00 01 B5 C6"},
    {"Command2", "1", 12, nullptr, nullptr, nullptr, -1, 5, "01 03 02 00 00 01 85 B2"},
    {"Command2", "1", 15, nullptr, nullptr, nullptr, -1, 5, "01 03 02 03 00 01 75 B2"},
    {"Command11", "1", 15, nullptr, nullptr, nullptr, -1, 6, "01 03 06 77 00 01 34 98"},
    {"Command25", "0", -1, nullptr, nullptr, nullptr, -1, 8, "00 03 00 20 00 01 84 11"},
    {"Command20", "1", -1, nullptr, nullptr, nullptr, -1, 9, "01 03 00 1E 00 01 E4 0C"},
    {"Command7", "1", -1, nullptr, nullptr, nullptr, -1, 10, "01 03 00 1F 00 01 B5 CC"},
    {"Command27", "1", 15, nullptr, nullptr, nullptr, -1, 20, "01 03 00 EB 00 01 F4 3E"},
    {"Command15", "1", 12, nullptr, nullptr, nullptr, -1, 21, "01 03 02 64 00 01 C4 6D"},
    {"Command58", "1", -1, nullptr, nullptr, nullptr, -1, 30, "01 03 00 21 00 01 D4 00"},
    {"Command65", "1", -1, nullptr, nullptr, nullptr, -1, 50, "01 03 00 22 00 01 24 00"},
    {"Command57", "300", -1, nullptr, nullptr, nullptr, -1, 51, "2C 03 00 23 00 01 73 BD"},
    {"Command59", "1", -1, nullptr, nullptr, nullptr, -1, 0, "01 06 00 25 A5 5A 63 6A"},
    {"Command83", "1", -1, nullptr, nullptr, nullptr, -1, 7, "01 06 01 09 5A A5 A2 EF"},
    {"Command60", "1", -1, nullptr, nullptr, "usart_PS", 2, 0, "01 06 00 23 00 02 F9 C1"},
    {"Command64", "0", -1, nullptr, nullptr, "usart_stop", 2, 0, "00 06 00 22 00 02 A9 D0"},
    {"Command6", "1", -1, nullptr, nullptr, "bt", 11, 0, "01 06 00 1F 00 0B F9 CB"},
    {"Command21", "1", -1, "fhGPRSaddr", "258", nullptr, -1, 0, "01 06 00 1E 01 02 69 9D"},
    {"Command21", "1", -1, "fhGPRSaddr", "70000", nullptr, -1, 0, "01 06 00 1E 11 70 E4 78"},
    {"Command21", "1", -1, "fhGPRSaddr", "-1", nullptr, -1, 0, "01 06 00 1E 00 FF A9 8C"},
    {"Command16", "1", 15, nullptr, nullptr, "CH_EN", 1, 0, "01 06 02 67 00 01 F8 6D"},
    {"Command17", "1", -1, nullptr, nullptr, "CH_EN", 1, 0, "01 10 02 58 00 10 20 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 8D E8"},
    {"Command17", "0", -1, nullptr, nullptr, "CH_EN", 0, 0, "00 10 02 58 00 10 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 B8 32"},
    {"Command26", "1", 0, nullptr, nullptr, "Array_type_CH1", 2, 0, "01 06 00 DC 00 10 49 FC"},
    {"Command26", "1", 12, nullptr, nullptr, "Array_type_CH1", 14, 0, "01 06 00 E8 00 0C 09 FB"},
    {"Command12", "1", -1, nullptr, nullptr, "Array_type_CH1", 12, 0, "01 10 00 DC 00 10 20 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 00 1F 1B B9"},
    {"Command12", "300", -1, nullptr, nullptr, "Array_type_CH1", 10, 0, "2C 10 00 DC 00 10 20 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 00 23 3D 09"},
    {"Command10", "1", 0, "Array_Rp", "65535", nullptr, -1, 0, "01 06 06 04 FF FF C9 33"},
    {"Command10", "1", 0, "Array_Rp", "-1", nullptr, -1, 0, "01 06 06 04 FF FF C9 33"},
    {"Command10", "1", 15, "Array_Rp", "70000", nullptr, -1, 0, "01 06 06 13 11 70 75 33"},
    {"Command10", "1", 0, "Array_Rp", "2147483647", nullptr, -1, 0, "01 06 06 04 FF FF C9 33"},
    {"Command13", "1", -1, "Array_Rp", "1000", nullptr, -1, 0, "01 10 06 04 00 10 20 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 03 E8 F8 BE"},
    {"Command13", "1", -1, "Array_Rp", "65535", nullptr, -1, 0, "01 10 06 04 00 10 20 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF CE 0F"},
    {"Command13", "1", -1, "Array_Rp", "-32768", nullptr, -1, 0, "01 10 06 04 00 10 20 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 80 00 D0 30"},
    {"B_set", "1", 0, "Array_Bx", "-1", nullptr, -1, 0, "01 06 05 F0 FF FF 88 85"},
    {"B_set", "1", 0, "Array_Bx", "32767", nullptr, -1, 0, "01 06 05 F0 7F FF E9 45"},
    {"B_set", "1", 12, "Array_Bx", "32768", nullptr, -1, 0, "01 06 05 FC 80 00 28 F6"},
    {"B_set", "1", 0, "Array_Bx", "65535", nullptr, -1, 0, "01 06 05 F0 FF FF 88 85"},
    {"B_set", "1", 0, "Array_Bx", "258", nullptr, -1, 0, "01 06 05 F0 01 02 09 64"},
    {"Command14", "0", -1, "Array_Bx", "-1", nullptr, -1, 0, "00 10 05 F0 00 10 20 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FB 50"},
    {"Command14", "1", -1, "Array_Bx", "40000.5", nullptr, -1, 0, "01 10 05 F0 00 10 20 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 9C 40 8A DC"},
    {"Command3", "1", 0, "just1", "-1.5", nullptr, -1, 0, "01 06 01 F4 FF F1 49 B0"},
    {"Command3", "1", 0, "just1", "-0.05", nullptr, -1, 0, "01 06 01 F4 00 00 C9 C4"},
    {"Command3", "1", 0, "just1", "0.25", nullptr, -1, 0, "01 06 01 F4 00 02 48 05"},
    {"Command3", "1", 0, "just1", "0.35", nullptr, -1, 0, "01 06 01 F4 00 04 C8 07"},
    {"Command3", "1", 0, "just1", "12.7", nullptr, -1, 0, "01 06 01 F4 00 7F 88 24"},
    {"Command3", "1", 12, "just1", "-3276.8", nullptr, -1, 0, "01 06 02 00 80 00 E9 B2"},
    {"Command3", "300", 15, "just1", "+1", nullptr, -1, 0, "2C 06 02 03 00 0A FE 08"},
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.button << " -> " << c.frame; }

class ButtonFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ButtonFrames, WritesTheFrameAndLogsIt) {
  const FrameCase& c = GetParam();
  ProtocolRig rig;
  rig.controls.setText("Slaveaddr", c.station);
  rig.controls.setListIndex("CHx", c.channel);
  if (c.box) rig.controls.setText(c.box, QString::fromUtf8(c.boxText));
  if (c.list) rig.controls.setListIndex(c.list, c.listIndex);
  rig.cycle.RequestKind = 99;

  ASSERT_TRUE(rig.cycle.PressButton(c.button));

  EXPECT_TRUE(rig.boxes.shown.empty()) << rig.boxes.shown.front().text.toStdString();
  ASSERT_EQ(rig.written(), std::vector<std::string>{c.frame});
  EXPECT_EQ(rig.cycle.RequestKind, c.kind);
  EXPECT_EQ(rig.monitor(), kMonitorStart + "发送: \r\n" + c.frame + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(AllButtons, ButtonFrames, ::testing::ValuesIn(kFrames));

TEST(ButtonTable, FrameTableCoversEveryButtonAndNamesAreUnique) {
  std::set<std::string_view> covered, names;
  for (const FrameCase& c : kFrames) covered.insert(c.button);
  for (std::string_view name : protocol::ButtonNames()) {
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(covered.count(name)) << name << " has no frame case";
  }
  EXPECT_EQ(names.size(), 28u);
  ProtocolRig rig;
  EXPECT_FALSE(rig.cycle.PressButton("Command23"));
  EXPECT_TRUE(rig.written().empty());
}

TEST(ButtonTable, SensorTypeCodesGoBothWays) {
  const uint8_t codes[] = {0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                           0x16, 0x17, 0x23, 0x1E, 0x1F, 0x0B, 0x0C};
  for (uint8_t i = 0; i < 15; ++i) {
    uint8_t code = 0xEE, index = 0xEE;
    protocol::ListIndex_to_type(i, code);
    EXPECT_EQ(code, codes[i]);
    EXPECT_TRUE(protocol::type_to_ListIndex(code, index));
    EXPECT_EQ(index, i);
  }
  uint8_t kept = 7;
  protocol::ListIndex_to_type(15, kept);
  EXPECT_EQ(kept, 7);
  EXPECT_FALSE(protocol::type_to_ListIndex(0x02, kept));
  EXPECT_EQ(kept, 7);
}

TEST(BusSpeedRule, Picking43000ShowsThe9600EntryAndSetSendsCode5) {
  ProtocolRig rig;
  rig.controls.setListIndex("bt", 8);
  EXPECT_EQ(rig.controls.listIndex("bt"), 5);
  EXPECT_EQ(rig.controls.text("bt"), "9600");
  rig.cycle.PressButton("Command6");
  ASSERT_EQ(rig.sio.written.size(), 1u);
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
  bool channel;        // CH1 chosen
  const char* list;    // a list given a selection (index 1)
  const char* message; // "" when the request goes out
  int kind;            // RequestKind afterwards (99 = untouched)
  const char* field;   // the field the button empties, nullptr if none
  bool emptied;
};

const PreconditionCase kPreconditions[] = {
    // before: emptied and set even though the message stops the request
    {"Command8", false, nullptr, "请先选择通道", 2, "CH1", true},
    {"Command9", false, nullptr, "请先选择通道", 3, "Array_Rp", true},
    {"B_read", false, nullptr, "请先选择通道", 4, "Array_Bx", true},
    {"Command16", false, "CH_EN", "请先选择通道", 0, nullptr, false},
    {"Command16", true, nullptr, "请先选择类型\r\n", 0, nullptr, false},
    {"Command17", false, nullptr, "请先选择类型\r\n", 0, nullptr, false},
    {"Command26", false, "Array_type_CH1", "请先选择通道", 0, nullptr, false},
    {"Command26", true, nullptr, "请先选择类型\r\n", 0, nullptr, false},
    {"Command12", false, nullptr, "请先选择类型\r\n", 0, nullptr, false},
    // after: nothing changes when a check fails
    {"Command2", false, nullptr, "请先选择通道", 99, "just1", false},
    {"Command11", false, nullptr, "请先选择通道", 99, "resistance", false},
    {"Command27", false, nullptr, "请先选择通道", 99, "Array_type_CH1", false},
    {"Command15", false, nullptr, "请先选择通道", 99, "CH_EN", false},
    {"Command10", false, nullptr, "请先选择通道", 99, nullptr, false},
    {"B_set", false, nullptr, "请先选择通道", 99, nullptr, false},
    {"Command3", false, nullptr, "请先选择通道", 99, nullptr, false},
    {"Command60", true, nullptr, "请先选择\r\n", 99, nullptr, false},
    {"Command64", true, nullptr, "请先选择\r\n", 99, nullptr, false},
    {"Command6", true, nullptr, "请先选择\r\n", 99, nullptr, false},
    // checks passed: the field is emptied to " ", "" or no selection
    {"Command2", true, nullptr, "", 5, "just1", true},
    {"Command27", true, nullptr, "", 20, "Array_type_CH1", true},
    {"Command15", true, nullptr, "", 21, "CH_EN", true},
    {"Command25", false, nullptr, "", 8, "NtcTemp", true},
    {"Command7", false, nullptr, "", 10, "bt", true},
    {"Command65", false, nullptr, "", 50, "usart_stop", true},
    {"Command17", false, "CH_EN", "", 0, nullptr, false},
    {"Command12", false, "Array_type_CH1", "", 0, nullptr, false},
};

void PrintTo(const PreconditionCase& c, std::ostream* os) { *os << c.button << " channel=" << c.channel; }

class Preconditions : public ::testing::TestWithParam<PreconditionCase> {};

TEST_P(Preconditions, MessageAndEffects) {
  const PreconditionCase& c = GetParam();
  ProtocolRig rig;
  rig.controls.setText("Array_Rp", "5");
  rig.controls.setText("Array_Bx", "5");
  if (c.channel) rig.controls.setListIndex("CHx", 0);
  if (c.list) rig.controls.setListIndex(c.list, 1);
  const bool fieldIsList = c.field && rig.controls.at(c.field).isList;
  if (c.field && fieldIsList) rig.controls.setListIndex(c.field, 1);
  else if (c.field) rig.controls.setText(c.field, "old");
  rig.cycle.RequestKind = 99;

  rig.cycle.PressButton(c.button);

  EXPECT_EQ(rig.cycle.RequestKind, c.kind);
  if (*c.message) {
    ASSERT_EQ(rig.boxes.shown.size(), 1u);
    EXPECT_EQ(rig.boxes.shown[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(rig.boxes.shown[0].title, kTitle);
    EXPECT_TRUE(rig.written().empty());
    EXPECT_EQ(rig.monitor(), kMonitorStart);
  } else {
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.written().size(), 1u);
  }
  if (c.field && fieldIsList) {
    EXPECT_EQ(rig.controls.listIndex(c.field), c.emptied ? -1 : 1);
  } else if (c.field) {
    const QString empty = std::string_view(c.field) == "NtcTemp" ? "" : " ";
    EXPECT_EQ(rig.controls.text(c.field), c.emptied ? empty : "old");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Preconditions, ::testing::ValuesIn(kPreconditions));

// ---- numbers the boxes cannot hold ----

struct BadInputCase {
  const char* button;
  const char* box;
  QString text;
  const char* message;
};

const QString kRange32 = QStringLiteral("-2147483648~2147483647");
const QString kHuge(100000, QLatin1Char('9'));

std::vector<BadInputCase> BadInputCases() {
  const char* station = "“站地址”输入无效，请输入-2147483648~2147483647之间的数字";
  const char* k32 = "“K值”输入无效，请输入-2147483648~2147483647之间的数字";
  const char* k16 = "“K值”输入无效，请输入-32768~65535之间的数字";
  const char* b16 = "“B值”输入无效，请输入-32768~65535之间的数字";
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

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.button << " " << c.box << "=\"" << c.text.left(20).toStdString() << "\""; }

class BadInputs : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputs, NamedFieldAndRangeNothingSent) {
  const BadInputCase& c = GetParam();
  ProtocolRig rig;
  rig.controls.setListIndex("CHx", 0);
  rig.controls.setListIndex("CH_EN", 1);
  rig.controls.setText(c.box, c.text);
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
  if (b == "Command8") {
    EXPECT_EQ(rig.cycle.RequestKind, 2);
  } else if (b == "Command17") {
    EXPECT_EQ(rig.cycle.RequestKind, 0);
  } else {
    EXPECT_EQ(rig.cycle.RequestKind, 99);
    EXPECT_EQ(rig.controls.text("NtcTemp"), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(BadInputCases()));

}  // namespace
