/*
 * Checks how a reply becomes text or a selection in the window. Each case sets RequestKind, feeds
 * a reply through the port and the timer, and compares the fields, the monitor and the stored
 * frame. RequestKind alone decides which field is filled, as the reply does not say which register
 * it belongs to. Further tests cover the confirmation of a reset, repeated replies and the two
 * number conversions used for tenths.
 */
#include <gtest/gtest.h>

#include "protocol/ReplyDecoding.h"
#include "tests/protocol/ProtocolRig.h"

using namespace protocoltest;

namespace {

struct DecodeCase {
  int kind;
  const char* reply;   // without its CRC, which the case appends
  const char* target;  // nullptr: no field may change
  // Set for text boxes only; when it is nullptr but target is not, the case compares index
  // instead.
  const char* text;    // expected text of a text box
  int index;           // expected selection of a list (-1 none)
};

// The same bytes mean different things by kind. F8 00 is -2048: kinds 2 and 8 show it as an error,
// while kind 5 shows -204.8. Kinds 3 and 4 read unsigned values, so FF FF is 65535. Kind 20 looks
// up a sensor code, so 1F selects entry 12; a value without an entry clears the selection.
const DecodeCase kDecodes[] = {
    {2, "01 03 02 00 EB", "CH1", "23.5", 0},
    {2, "01 03 02 00 E6", "CH1", "23", 0},
    {2, "01 03 02 FF FB", "CH1", "-0.5", 0},
    {2, "01 03 02 00 00", "CH1", "0", 0},
    {2, "01 03 02 F8 00", "CH1", "错误", 0},
    {2, "01 03 02 80 00", "CH1", "-3276.8", 0},
    {8, "01 03 02 F8 00", "NtcTemp", "错误", 0},
    {8, "01 03 02 01 2C", "NtcTemp", "30", 0},
    {5, "01 03 02 F8 00", "just1", "-204.8", 0},
    {5, "01 03 02 FF F1", "just1", "-1.5", 0},
    {3, "01 03 02 FF FF", "Array_Rp", "65535", 0},
    {4, "01 03 02 80 00", "Array_Bx", "32768", 0},
    {6, "01 03 02 00 00", "resistance", "0", 0},
    {9, "01 03 02 01 02", "fhGPRSaddr", "258", 0},
    {30, "01 03 02 12 34", "random_ID", "4660", 0},
    {10, "01 03 02 00 08", "bt", nullptr, 5},  // 43000 becomes 9600
    {10, "01 03 02 00 0B", "bt", nullptr, 11},
    {10, "01 03 02 00 0C", "bt", nullptr, -1},
    {20, "01 03 02 00 1F", "Array_type_CH1", nullptr, 12},
    {20, "01 03 02 00 0C", "Array_type_CH1", nullptr, 14},
    {20, "01 03 02 00 02", "Array_type_CH1", nullptr, -1},
    {21, "01 03 02 00 01", "CH_EN", nullptr, 1},
    {21, "01 03 02 00 00", "CH_EN", nullptr, 0},
    {21, "01 03 02 00 10", "CH_EN", nullptr, -1},
    {50, "01 03 02 00 02", "usart_stop", nullptr, 2},
    {51, "01 03 02 00 02", "usart_PS", nullptr, 2},
    {51, "01 03 02 00 03", "usart_PS", nullptr, -1},
    // nothing to decode: a write, an unknown kind, too short, an exception
    {0, "01 03 02 00 EB", nullptr, nullptr, 0},
    {99, "01 03 02 00 EB", nullptr, nullptr, 0},
    {2, "01 03", nullptr, nullptr, 0},
    {10, "01 03", nullptr, nullptr, 0},
    {2, "01 83 02", nullptr, nullptr, 0},
    {20, "01 83 02", nullptr, nullptr, 0},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << "kind " << c.kind << ": " << c.reply; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

// Looks at every listed field and not just the target, so a value written to the wrong control is
// found as well.
TEST_P(Decoding, FillsOnlyItsField) {
  const DecodeCase& c = GetParam();
  ProtocolRig rig;
  // As the read buttons leave them.
  const char* texts[] = {"CH1", "Array_Rp", "Array_Bx", "just1", "resistance", "fhGPRSaddr", "random_ID"};
  const char* lists[] = {"bt", "Array_type_CH1", "CH_EN", "usart_stop", "usart_PS"};
  for (const char* t : texts) rig.controls.setText(t, " ");
  rig.controls.setText("NtcTemp", "");
  // Set directly, without pressing a button, so the monitor holds no sent frame and the expected
  // log starts with the reply.
  rig.cycle.RequestKind = c.kind;

  const Module1::ByteArray frame = Module1::WithCRC(Bytes(c.reply));
  rig.reply(frame);

  // c.target is tested first because a string_view must not be built from a null pointer.
  const auto isTarget = [&](const char* name) { return c.target && std::string_view(name) == c.target; };
  for (const char* t : texts) {
    if (!isTarget(t)) {
      EXPECT_EQ(rig.controls.text(t), " ") << t;
    }
  }
  for (const char* l : lists) {
    if (!isTarget(l)) {
      EXPECT_EQ(rig.controls.listIndex(l), -1) << l;
    }
  }
  if (!isTarget("NtcTemp")) {
    EXPECT_EQ(rig.controls.text("NtcTemp"), "");
  }
  if (c.target && c.text) {
    EXPECT_EQ(rig.controls.text(c.target), QString::fromUtf8(c.text));
  } else if (c.target) {
    EXPECT_EQ(rig.controls.listIndex(c.target), c.index);
  }

  EXPECT_TRUE(rig.boxes.shown.empty());
  EXPECT_EQ(rig.cycle.RequestKind, c.kind);  // decoding never changes it
  EXPECT_EQ(rig.cycle.RecvFrame, frame);
  // Every reply that passes its CRC is logged, decoded or not.
  QString log = kMonitorStart + "接收: \r\n" + QString::fromStdString(Module1::GetHEXString(frame)) + "\r\n";
  // An exception reply is 3 bytes plus the CRC, with the top bit of the function set: 83 is 03
  // with 80 added. The code 02 is fixed in the text because both exception rows use it.
  if (frame.size() == 5 && (frame[1] & 0x80)) log += "异常码: 02\r\n";
  EXPECT_EQ(rig.monitor(), log);
}

INSTANTIATE_TEST_SUITE_P(Table, Decoding, ::testing::ValuesIn(kDecodes));

// Checks that after kind 7 the box appears only when address and value match 01 09 5A A5, and that
// a reply too short to hold them is handled without a box.
TEST(ResetConfirmation, OnlyTheMatchingEchoShowsTheBoxBeforeTheReplyIsLogged) {
  struct Case {
    const char* reply;
    bool confirmed;
  } cases[] = {
      {"01 06 01 09 5A A5", true},
      {"00 06 01 09 5A A5", true},   // station and function are not tested
      {"01 06 01 09 A5 5A", false},  // the restart value is not the reset value
      {"01 06 01 09 00 01", false},
      {"01 06 01", false},           // 5 bytes with the CRC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ProtocolRig rig;
    rig.cycle.RequestKind = 7;
    QString monitorWhileOpen;
    // Copies the monitor at the moment the box opens. Finding only the start text there proves
    // that the reply is logged after the box and not before.
    rig.boxes.onShow = [&](const testsupport::MessageCall&) { monitorWhileOpen = rig.monitor(); };
    rig.replyWithCRC(Bytes(c.reply));
    if (c.confirmed) {
      ASSERT_EQ(rig.boxes.shown.size(), 1u);
      EXPECT_EQ(rig.boxes.shown[0].text, "复位成功");
      EXPECT_EQ(rig.boxes.shown[0].title, kTitle);
      EXPECT_EQ(monitorWhileOpen, kMonitorStart);
    } else {
      EXPECT_TRUE(rig.boxes.shown.empty());
    }
    // The log entry does not depend on the confirmation; replies that do not match are logged too.
    EXPECT_TRUE(rig.monitor().startsWith(kMonitorStart + "接收: \r\n"));
  }
}

// Handling a reply does not reset RequestKind, so a second reply is decoded in the same way and
// replaces the first value.
TEST(Decoding, TwoRepliesToOneRequestBothFillTheField) {
  ProtocolRig rig;
  rig.controls.setListIndex("CHx", 0);
  rig.cycle.PressButton("Command8");
  rig.replyWithCRC(Bytes("01 03 02 00 EB"));
  EXPECT_EQ(rig.controls.text("CH1"), "23.5");
  rig.replyWithCRC(Bytes("01 03 02 00 E6"));
  EXPECT_EQ(rig.controls.text("CH1"), "23");
}

// Two bytes, high one first, form a signed 16-bit number: FF FB is 65531 - 65536 = -5. Its text in
// tenths drops a zero decimal, so 230 gives 23, and keeps the sign when the whole part is zero, so
// -1 gives -0.1.
TEST(Decoding, ByteToIntegerAndTenths) {
  struct {
    uint8_t a, b;
    float value;
    const char* tenths;
  } cases[] = {{0x00, 0x00, 0, "0"},          {0x00, 0x05, 5, "0.5"},      {0xFF, 0xFB, -5, "-0.5"},
               {0x7F, 0xFF, 32767, "3276.7"}, {0x80, 0x00, -32768, "-3276.8"}, {0xFF, 0xFF, -1, "-0.1"},
               {0x00, 0xE6, 230, "23"},       {0xFF, 0x1A, -230, "-23"}};
  for (const auto& c : cases) {
    // 99 is not among the expected values, so a call that leaves v unset fails.
    float v = 99;
    protocol::byte_to_Integer(v, c.a, c.b);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(protocol::TenthsText(static_cast<int>(v)), c.tenths);
  }
}

}  // namespace
