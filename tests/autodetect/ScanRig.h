#pragma once
#include <QString>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "autodetect/cAutoComm.h"
#include "codec/Module1.h"
#include "serial/Global.h"
#include "serial/cComm.h"
#include "tests/support/FakeSerialLayer.h"
#include "tests/support/ManualClock.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace adtest {

// The module's 15-byte answer to the probe: 5 registers from station 1.
inline std::vector<uint8_t> ModuleAnswer() {
  return Module1::WithCRC({0x01, 0x03, 0x0A, 0x00, 0xFA, 0x12, 0x34, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x00});
}

inline int LineTimeMs(size_t bytes, int baud) {
  return static_cast<int>(std::ceil(static_cast<double>(bytes) * 10 * 1000 / baud));
}

// A module on one port at one speed: on each write there at that speed it
// answers once the probe and its answer have gone over the line (plus a
// turnaround), as far as the port is still open then. Bytes sent to a closed
// port are lost, as on a real line.
class FakeModule {
 public:
  FakeModule(testsupport::ManualClock& clock, testsupport::FakeSerialLayer& sio, cComm& comm)
      : sio_(sio), comm_(comm), timer_(clock.createTimer()) {
    sio_.onWrite = [this](int p, const std::vector<uint8_t>& bytes) { OnWrite(p, bytes); };
    QObject::connect(timer_.get(), &platform::WindowTimer::tick, timer_.get(), [this] { Deliver(); });
  }
  ~FakeModule() { sio_.onWrite = nullptr; }

  int port = 1;
  int baud = 9600;
  int turnaroundMs = 0;
  std::vector<uint8_t> answer = ModuleAnswer();
  int delivered = 0;

  int AnswerDelayMs(size_t probeBytes) const {
    return LineTimeMs(probeBytes + answer.size(), baud) + turnaroundMs;
  }

 private:
  void OnWrite(int p, const std::vector<uint8_t>& bytes) {
    if (p != port || comm_.baudCode() != Global::GetBaudCode(baud)) return;
    timer_->setEnabled(false);
    timer_->setInterval(AnswerDelayMs(bytes.size()));
    timer_->setEnabled(true);
  }
  void Deliver() {
    timer_->setEnabled(false);
    if (!sio_.open.count(port)) return;
    sio_.feed(answer);
    ++delivered;
  }
  testsupport::FakeSerialLayer& sio_;
  cComm& comm_;
  std::unique_ptr<testsupport::ManualTimer> timer_;
};

// One event of the engine, with the clock's time.
struct Event {
  std::string kind;  // StartDetect, EndDetect, RecvData, AllOK
  int32_t port = 0;
  int32_t baud = 0;
  bool ok = false;
  uint64_t at = 0;
  std::vector<uint8_t> data;
  bool portOpenAtEvent = false;
};

inline std::string Describe(const Event& e) {
  std::string s = e.kind;
  if (e.kind == "StartDetect" || e.kind == "EndDetect")
    s += "(" + std::to_string(e.port) + "," + std::to_string(e.baud) + (e.kind == "EndDetect" ? (e.ok ? ",ok" : ",-") : "") + ")";
  return s;
}

}  // namespace adtest
