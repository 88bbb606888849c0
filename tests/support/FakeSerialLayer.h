#pragma once
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/SerialLayer.h"

namespace testsupport {

// Records every call ("sio_ioctl(3,12,3)") and answers from a script:
// ports in `usable` open, others fail; `results` overrides the result of an
// operation by name; bytes queued with feed() are handed out by sio_read.
class FakeSerialLayer final : public platform::SerialLayer {
 public:
  std::set<int> usable;
  std::map<std::string, int> results;     // e.g. results["sio_ioctl"] = -1
  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> written;  // every sio_write's bytes
  int baud = 9600;                         // sio_getbaud's answer
  int writeTimeout = 0;                    // what Set/GetWriteTimeouts keep
  std::vector<int> writeTimeoutAtWrite;    // write time-out in force at each write
  std::set<int> open;                      // ports currently open
  platform::Transport transport = platform::Transport::SerialLine;  // sio_transport's answer
  // Called on every sio_write: lets a test answer a request.
  std::function<void(int port, const std::vector<uint8_t>&)> onWrite;

  void feed(const std::vector<uint8_t>& bytes) { pending.insert(pending.end(), bytes.begin(), bytes.end()); }
  size_t pendingBytes() const { return pending.size(); }
  void clearCalls() { calls.clear(); }
  int count(const std::string& prefix) const;

  SERIAL_LAYER_OPERATIONS
  platform::Transport sio_transport(int) const override { return transport; }

 private:
  int result(const std::string& op, int dflt) const;
  void record(const std::string& op, std::initializer_list<int> args);
  std::deque<uint8_t> pending;
};

}  // namespace testsupport
