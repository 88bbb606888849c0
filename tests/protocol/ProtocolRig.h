#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codec/Module1.h"
#include "protocol/RequestCycle.h"
#include "serial/cComm.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Recorders.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace protocoltest {

inline const QString kTitle = QStringLiteral("qv64k");
inline const QString kMonitorStart = QStringLiteral("本软件不支持43000波特率\r\n");

// The request cycle over the controls of the main window, a real cComm on a
// fake serial layer with COM1 open at 9600, and the manual clock.
struct ProtocolRig {
  testsupport::ManualClock clock;
  testsupport::FakeSerialLayer sio;
  cComm comm{sio, clock};
  std::unique_ptr<testsupport::ManualTimer> pollTimer = clock.createTimer();
  std::unique_ptr<testsupport::ManualTimer> timer1 = clock.createTimer();
  testsupport::FakeControls controls;
  testsupport::RecordingMessageBoxes boxes;
  protocol::RequestCycle cycle{controls, boxes, kTitle, comm, *timer1};

  ProtocolRig() {
    controls.addRequestCycleControls([this] { cycle.BusSpeedEvent(); });
    controls.setText("txtMonitor", kMonitorStart);
    sio.usable = {1};
    comm.InitObject(pollTimer.get());
    EXPECT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);
  }

  QString monitor() const { return controls.text("txtMonitor"); }
  // Hex text of every frame written since the rig was made.
  std::vector<std::string> written() const {
    std::vector<std::string> out;
    for (const auto& w : sio.written) out.push_back(Module1::GetHEXString(w));
    return out;
  }
  // Bytes arrive at the line now; a second later the cycle has handled them.
  void reply(const Module1::ByteArray& bytes, int waitMs = 1000) {
    sio.feed(bytes);
    clock.advance(static_cast<uint64_t>(waitMs));
  }
  void replyWithCRC(const Module1::ByteArray& bytes) { reply(Module1::WithCRC(bytes)); }
};

inline Module1::ByteArray Bytes(std::string_view hex) {
  Module1::ByteArray out;
  EXPECT_TRUE(Module1::GetByteArrForHexString(hex, " ", out)) << hex;
  return out;
}

}  // namespace protocoltest
