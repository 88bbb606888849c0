/*
 * Follows a request and its reply through port, timer and monitor on a simulated clock. Pressing a
 * button writes and logs a frame; incoming bytes raise OnComm, which starts or restarts a 300 ms
 * timer, and its tick takes the buffered bytes, tests the CRC, decodes and logs them. RequestKind
 * is the state shared by both halves: it selects the decoding, and -1 keeps replies in the port
 * buffer.
 */
#include <gtest/gtest.h>

#include "tests/protocol/ProtocolRig.h"

using namespace protocoltest;

namespace {

const char* kReadCH1 = "01 03 00 28 00 01 04 02";
// Must show the same bytes as kReadCH1, in the layout the monitor uses for sent frames.
const QString kSentCH1 = QStringLiteral("发送: \r\n01 03 00 28 00 01 04 02\r\n");

class Cycle : public ::testing::Test {
 protected:
  ProtocolRig rig;
  std::vector<uint64_t> onComm;  // clock times of OnComm
  void SetUp() override {
    QObject::connect(&rig.comm, &cComm::OnComm, [this] { onComm.push_back(rig.clock.elapsed()); });
    // Without a channel, Command8 would stop with a message and send nothing.
    rig.controls.setListIndex("CHx", 0);
  }
  void readCH1() { rig.cycle.PressButton("Command8"); }
};

TEST_F(Cycle, TimerIsSetUpDisabledAt300ms) {
  EXPECT_EQ(rig.timer1->interval(), 300);
  EXPECT_FALSE(rig.timer1->enabled());
  EXPECT_EQ(rig.cycle.RequestKind, 0);
  EXPECT_TRUE(rig.cycle.AllowMonitor);
}

TEST_F(Cycle, RequestIsWrittenWithItsCrcAndLogged) {
  readCH1();
  EXPECT_EQ(rig.written(), std::vector<std::string>{kReadCH1});
  EXPECT_EQ(rig.monitor(), kMonitorStart + kSentCH1);
}

// Shows that a second burst restarts the 300 ms wait, so a reply split by the port is still
// handled as a whole and only once.
TEST_F(Cycle, ReplyInTwoBurstsIsHandledOnce300msAfterTheSecondOnComm) {
  readCH1();
  const Module1::ByteArray reply = Module1::WithCRC(Bytes("01 03 02 00 EB"));
  // Three of the seven bytes: too few for a complete frame, so handling them early would lose the
  // reply.
  rig.sio.feed({reply.begin(), reply.begin() + 3});
  rig.clock.advance(250);
  ASSERT_EQ(onComm.size(), 1u);
  rig.sio.feed({reply.begin() + 3, reply.end()});
  rig.clock.advance(200);
  ASSERT_EQ(onComm.size(), 2u);
  // The second event must come before the first wait ends, or the test would say nothing about
  // restarting the timer.
  ASSERT_LT(onComm[1] - onComm[0], 300u);

  const uint64_t handleAt = onComm[1] + 300;
  // Stops one millisecond before the tick is due. At most 200 ms have passed since the second
  // event, so the unsigned subtraction cannot go below zero.
  rig.clock.advance(handleAt - 1 - rig.clock.elapsed());
  EXPECT_EQ(rig.controls.text("CH1"), " ");
  rig.clock.advance(1);
  // 00 EB is 235, shown in tenths as 23.5.
  EXPECT_EQ(rig.controls.text("CH1"), "23.5");
  EXPECT_EQ(rig.cycle.RecvFrame, reply);
  EXPECT_FALSE(rig.timer1->enabled());
  rig.clock.advance(2000);
  EXPECT_EQ(rig.timer1->ticks(), 1);
  EXPECT_EQ(rig.monitor(), kMonitorStart + kSentCH1 + "接收: \r\n01 03 02 00 EB F8 0B\r\n");
}

// The other side of the restarted wait: two replies 250 ms apart are collected as one block of 7 +
// 7 = 14 bytes, which is rejected as a single frame.
TEST_F(Cycle, TwoFramesCloseTogetherAreTakenAsOneAndDropped) {
  readCH1();
  const Module1::ByteArray reply = Module1::WithCRC(Bytes("01 03 02 00 EB"));
  rig.sio.feed(reply);
  rig.clock.advance(250);
  rig.sio.feed(reply);
  rig.clock.advance(1000);
  ASSERT_EQ(onComm.size(), 2u);
  EXPECT_EQ(rig.cycle.RecvFrame.size(), 14u);
  EXPECT_EQ(rig.controls.text("CH1"), " ");
  EXPECT_EQ(rig.monitor(), kMonitorStart + kSentCH1);
}

TEST_F(Cycle, ShortAndCorruptRepliesAreDroppedWithoutTrace) {
  Module1::ByteArray badCrc = Module1::WithCRC(Bytes("01 03 02 00 EB"));
  // Changes one bit of the CRC, so the length is right and only the checksum can reject the reply.
  badCrc.back() ^= 0x01;
  const Module1::ByteArray cases[] = {Bytes("01"), Bytes("01 03"), badCrc};
  for (const auto& bytes : cases) {
    SCOPED_TRACE(Module1::GetHEXString(bytes));
    readCH1();
    const QString before = rig.monitor();
    rig.reply(bytes);
    EXPECT_EQ(rig.controls.text("CH1"), " ");
    EXPECT_EQ(rig.monitor(), before);
    EXPECT_EQ(rig.cycle.RecvFrame, bytes);
    // Dropped bytes are still taken from the port; left there, they would spoil the next reply.
    EXPECT_EQ(rig.comm.DataLen(), 0);
  }
}

TEST_F(Cycle, AfterClrTheNextRequestFollowsTheBlank) {
  rig.controls.setText("txtMonitor", " ");
  readCH1();
  EXPECT_EQ(rig.monitor(), " " + kSentCH1);
}

// The port is tested only when the frame is sent, after Command8 has emptied CH1 and set its kind,
// so both changes remain.
TEST_F(Cycle, PortClosedRefusesTheFrameButTheButtonsEffectsStand) {
  rig.comm.CloseComm();
  rig.controls.setText("CH1", "old");
  readCH1();
  ASSERT_EQ(rig.boxes.shown.size(), 1u);
  EXPECT_EQ(rig.boxes.shown[0].text, "串口未打开!");
  EXPECT_EQ(rig.boxes.shown[0].title, kTitle);
  EXPECT_EQ(rig.boxes.shown[0].icon, platform::MessageIcon::Information);
  EXPECT_TRUE(rig.written().empty());
  EXPECT_EQ(rig.monitor(), kMonitorStart);
  EXPECT_EQ(rig.controls.text("CH1"), " ");
  EXPECT_EQ(rig.cycle.RequestKind, 2);
}

// B_set leaves kind 0, which has no decoding, so the echo changes nothing but the monitor.
TEST_F(Cycle, WriteReplyIsOnlyLogged) {
  rig.controls.setText("Array_Bx", "258");
  rig.cycle.PressButton("B_set");
  const QString before = rig.monitor();
  rig.replyWithCRC(Bytes("01 06 05 F0 01 02"));
  EXPECT_EQ(rig.monitor(), before + "接收: \r\n01 06 05 F0 01 02 09 64\r\n");
  EXPECT_TRUE(rig.boxes.shown.empty());
}

TEST_F(Cycle, DuringAScanRepliesStayInThePortBuffer) {
  // With -1, OnComm still fires but does not start the timer, so all 7 bytes stay for another
  // reader.
  rig.cycle.RequestKind = -1;
  rig.replyWithCRC(Bytes("01 03 02 00 EB"));
  EXPECT_EQ(onComm.size(), 1u);
  EXPECT_FALSE(rig.timer1->enabled());
  EXPECT_EQ(rig.comm.DataLen(), 7);
  EXPECT_EQ(rig.monitor(), kMonitorStart);
  // The tick of a timer driven by someone else only disables it.
  rig.timer1->setEnabled(true);
  rig.clock.advance(300);
  EXPECT_FALSE(rig.timer1->enabled());
  EXPECT_EQ(rig.comm.DataLen(), 7);
  // The next handled reply is tested together with the old bytes and dropped.
  readCH1();
  rig.replyWithCRC(Bytes("01 03 02 00 EB"));
  EXPECT_EQ(rig.cycle.RecvFrame.size(), 14u);
  EXPECT_EQ(rig.controls.text("CH1"), " ");
}

TEST_F(Cycle, AppendMonitorAddsALineBreak) {
  rig.cycle.AppendMonitor("扫描 COM1");
  rig.cycle.AppendMonitor("");
  EXPECT_EQ(rig.monitor(), kMonitorStart + "扫描 COM1\r\n\r\n");
}

}  // namespace
