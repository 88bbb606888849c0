/*
 * Plays the serial driver for tests: operations are logged as text, their results can be scripted
 * by name, and input comes from a queue that a test fills. Opening and closing keep a set of open
 * ports, which reading and waiting consult. The input queue, the baud rate and the write time-out
 * are shared by all ports, so bytes fed for one port can be read from another.
 */
#include "tests/support/FakeSerialLayer.h"

#include <chrono>
#include <thread>

namespace testsupport {

// Matches at the start of the logged text only: "sio_open" counts opens of any port, "sio_open(3)"
// those of port 3.
int FakeSerialLayer::count(const std::string& prefix) const {
  int n = 0;
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) ++n;
  return n;
}

int FakeSerialLayer::result(const std::string& op, int dflt) const {
  auto it = results.find(op);
  return it == results.end() ? dflt : it->second;
}

void FakeSerialLayer::record(const std::string& op, std::initializer_list<int> args) {
  std::string s = op + "(";
  bool first = true;
  for (int a : args) {
    if (!first) s += ",";
    s += std::to_string(a);
    first = false;
  }
  calls.push_back(s + ")");
}

int FakeSerialLayer::sio_open(int port) {
  record("sio_open", {port});
  // A scripted result bypasses the port sets. Even a scripted 0 leaves the port out of `open`, so
  // a later read returns -1.
  if (results.count("sio_open")) return results.at("sio_open");
  if (!usable.count(port) || open.count(port)) return -1;
  open.insert(port);
  return 0;
}

int FakeSerialLayer::sio_close(int port) {
  record("sio_close", {port});
  // The port counts as closed even when the scripted result reports a failure.
  open.erase(port);
  return result("sio_close", 0);
}

int FakeSerialLayer::sio_ioctl(int port, int baudCode, int mode) {
  record("sio_ioctl", {port, baudCode, mode});
  return result("sio_ioctl", 0);
}

int FakeSerialLayer::sio_flowctrl(int port, int mask) {
  record("sio_flowctrl", {port, mask});
  return result("sio_flowctrl", 0);
}

int FakeSerialLayer::sio_DTR(int port, int state) {
  record("sio_DTR", {port, state});
  return result("sio_DTR", 0);
}

int FakeSerialLayer::sio_RTS(int port, int state) {
  record("sio_RTS", {port, state});
  return result("sio_RTS", 0);
}

int FakeSerialLayer::sio_getbaud(int port) {
  record("sio_getbaud", {port});
  return baud;
}

int FakeSerialLayer::sio_read(int port, uint8_t* buf, int len) {
  // Reads are not recorded: the poll makes one every 50 ms.
  if (!open.count(port)) return -1;
  int n = 0;
  while (n < len && !pending.empty()) {
    buf[n++] = pending.front();
    pending.pop_front();
  }
  return n;
}

int FakeSerialLayer::sio_waitInput(int port, int64_t timeoutUs) {
  // Not recorded, as reads are not.
  if (!open.count(port)) return -1;
  if (!pending.empty()) return 1;
  // Only a test on the steady clock waits here: bytes come through the
  // manual clock's actions otherwise, which are no business of this layer.
  if (timeoutUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(timeoutUs));
  return pending.empty() ? 0 : 1;
}

int FakeSerialLayer::sio_write(int port, const uint8_t* buf, int len) {
  record("sio_write", {port, len});
  std::vector<uint8_t> bytes(buf, buf + len);
  written.push_back(bytes);
  writeTimeoutAtWrite.push_back(writeTimeout);
  // Runs before the write returns, so an answer fed here is already queued when the caller reads.
  // A scripted failure does not prevent it: the bytes are kept and passed on first.
  if (onWrite) onWrite(port, bytes);
  return result("sio_write", len);
}

int FakeSerialLayer::sio_SetWriteTimeouts(int port, int totalTimeoutMs) {
  record("sio_SetWriteTimeouts", {port, totalTimeoutMs});
  writeTimeout = totalTimeoutMs;
  return 0;
}

int FakeSerialLayer::sio_GetWriteTimeouts(int port, int* totalTimeoutMs) {
  record("sio_GetWriteTimeouts", {port});
  if (totalTimeoutMs) *totalTimeoutMs = writeTimeout;
  return 0;
}

}  // namespace testsupport
