// win_serial_check: the Windows serial layer against a virtual module on COMn,
// run under Wine by scripts/wine-tests. Prints one line per check; the exit
// code is the number of failed checks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "codec/Module1.h"
#include "platform/PortSettings.h"
#include "platform/WinSerialLayer.h"

using platform::WinSerialLayer;
using Clock = std::chrono::steady_clock;

namespace {

// Only check() raises this; the full run, expectBusy and writeTimeout return it, while hold
// answers with result codes of its own.
int failures = 0;

// A failure is counted and the run goes on, so one run can report several. The flush puts each
// line out at once, which keeps it visible if a later call hangs.
void check(bool ok, const std::string& what, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// Clock is steady_clock, so setting the system time during a run cannot bend the measured limits.
double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Reads until `want` bytes came or `limitMs` passed; never spins (1 ms sleeps).
std::vector<uint8_t> readReply(WinSerialLayer& sio, int port, size_t want, int limitMs) {
  std::vector<uint8_t> out;
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  uint8_t buf[1024];
  // One read takes up to 1024 bytes, so the result may be longer than `want`. Callers that compare
  // the size with 37 exactly therefore also notice surplus bytes.
  while (out.size() < want && Clock::now() < end) {
    const int n = sio.sio_read(port, buf, sizeof buf);
    // An error ends the loop early and what came so far is returned; the caller sees it only as a
    // short reply.
    if (n < 0) break;
    if (n > 0) out.insert(out.end(), buf, buf + n);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return out;
}

// Gives an empty entry for any port. With it the checks expect COMn to open as the device of the
// same number.
class NoEntries final : public platform::PortSettings {
 public:
  std::string entry(int) override { return {}; }
};

// COM7 named by a [Ports] entry as "COMn", the way a user would on Windows.
class OneEntry final : public platform::PortSettings {
 public:
  explicit OneEntry(std::string to) : to_(std::move(to)) {}
  // Ports other than 7 get the same empty answer as from NoEntries.
  std::string entry(int port) override { return port == 7 ? to_ : std::string(); }

 private:
  std::string to_;
};

}  // namespace

// "--hold N FILE": keeps COMn open (prints "held" once open) until FILE
// exists, at most a minute, so that another process can be seen refused.
int hold(int port, const std::string& releaseFile) {
  // Declared before the layer, so it is destroyed after the layer that was handed it.
  NoEntries none;
  WinSerialLayer sio(none);
  const int r = sio.sio_open(port);
  std::printf("%s\n", r == 0 ? "held" : "not held");
  // Output to a pipe is buffered, so without the flush a process waiting for "held" could see
  // nothing until this one ends.
  std::fflush(stdout);
  if (r != 0) return 1;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    // Being able to open the file is the whole signal; its content is not read. Returning then
    // ends the process and with it the hold on the port.
    if (std::FILE* f = std::fopen(releaseFile.c_str(), "rb")) {
      std::fclose(f);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The three results tell the caller what happened: 0 released by the file, 1 never opened, 2 the
  // minute ran out.
  return 2;
}

// "--expect-busy N": COMn, held by another process, does not open.
int expectBusy(int port) {
  NoEntries none;
  WinSerialLayer sio(none);
  const int r = sio.sio_open(port);
  // Only the busy code passes. Another refusal, such as no device, counts as a failure, and so
  // does a successful open.
  check(r == WinSerialLayer::kErrBusy, "COM" + std::to_string(port) + " held by another process is busy",
        "result " + std::to_string(r));
  return failures;
}

// "--write-timeout N": COMn's peer reads nothing (the caller stopped it), so a
// long write must end at its time-out with part of the bytes, and the port
// must stay usable.
int writeTimeout(int port) {
  NoEntries none;
  WinSerialLayer sio(none);
  if (sio.sio_open(port) != 0 || sio.sio_ioctl(port, 12, 3) != 0) {
    check(false, "open COM" + std::to_string(port) + " for the write time-out");
    return failures;
  }
  sio.sio_SetWriteTimeouts(port, 300);
  // 262144 bytes at 9600 8N1 (10 bits a byte, 960 bytes a second) would need about 273 s, far
  // beyond the 300 ms allowed.
  const std::vector<uint8_t> big(256 * 1024, 0x55);
  const auto t0 = Clock::now();
  const int w = sio.sio_write(port, big.data(), static_cast<int>(big.size()));
  const double ms = msSince(t0);
  char detail[128];
  // The text is built before the check, so the count and the time are printed whether it passes or
  // not.
  std::snprintf(detail, sizeof detail, "%d of %zu bytes in %.0f ms", w, big.size(), ms);
  // The ceiling is generous for a loaded machine; no time-out at all would hang.
  check(w >= 0 && w < static_cast<int>(big.size()) && ms >= 250 && ms < 5000,
        "a write nobody reads ends at its 300 ms time-out", detail);
  int t = 0;
  // Reading back 300 shows two things: the port still counts as open, and the setting made before
  // the write was kept.
  check(sio.sio_GetWriteTimeouts(port, &t) == 0 && t == 300, "the port is still open afterwards");
  return failures;
}

int main(int argc, char** argv) {
  // A mode word counts only with its exact number of arguments; any other command line goes on to
  // the full run below.
  if (argc == 3 && std::string(argv[1]) == "--write-timeout") return writeTimeout(std::atoi(argv[2]));
  if (argc == 4 && std::string(argv[1]) == "--hold") return hold(std::atoi(argv[2]), argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--expect-busy") return expectBusy(std::atoi(argv[2]));
  const int port = argc > 1 ? std::atoi(argv[1]) : 1;
  const int absent = argc > 2 ? std::atoi(argv[2]) : 99;
  NoEntries none;
  WinSerialLayer sio(none);

  // 0 and 101 are the nearest numbers outside the range, so a limit that is off by one shows here.
  check(sio.sio_open(0) == WinSerialLayer::kErrNotOpen && sio.sio_open(101) == WinSerialLayer::kErrNotOpen,
        "numbers outside 1..100 do not open");
  {
    const int r = sio.sio_open(absent);
    check(r == WinSerialLayer::kErrNoDevice, "COM" + std::to_string(absent) + " without a device",
          "result " + std::to_string(r) + ", system error " + std::to_string(sio.lastSystemError()));
  }
  // This has to stay ahead of the first open of the port, as it tests the state before it.
  check(sio.sio_read(port, nullptr, 0) == WinSerialLayer::kErrNotOpen, "read before open reports not open");

  const int opened = sio.sio_open(port);
  check(opened == 0, "open " + sio.devicePath(port),
        "result " + std::to_string(opened) + ", system error " + std::to_string(sio.lastSystemError()));
  // The checks below need the open port, so the run stops here. The failed open is already
  // counted, which makes the result non-zero.
  if (opened != 0) return failures;
  check(sio.openDevice(port) == "\\\\.\\COM" + std::to_string(port), "device of the open port", sio.openDevice(port));
  check(sio.sio_open(port) == WinSerialLayer::kErrBusy, "second open in the same layer is busy");
  {
    // A separate layer object asks for the same device while the first one holds it; Windows gives
    // a serial port to one opener at a time.
    WinSerialLayer other(none);
    const int r = other.sio_open(port);
    check(r == WinSerialLayer::kErrBusy, "second open by another layer is refused as busy",
          "result " + std::to_string(r) + ", system error " + std::to_string(other.lastSystemError()));
  }

  // One argument is wrong at a time: speed code 99 with the valid mode 3, then the valid code 12
  // with mode 0x40. Each refusal thus has a single cause.
  check(sio.sio_ioctl(port, 99, 3) == WinSerialLayer::kErrParam, "unknown speed code refused");
  check(sio.sio_ioctl(port, 12, 0x40) == WinSerialLayer::kErrParam, "unknown mode bits refused");
  check(sio.sio_ioctl(port, 12, 3) == 0, "9600 8N1 set", "system error " + std::to_string(sio.lastSystemError()));
  check(sio.sio_getbaud(port) == 9600, "speed reads back as 9600", std::to_string(sio.sio_getbaud(port)));
  check(sio.sio_flowctrl(port, 0) == 0, "no flow control set");
  check(sio.sio_flowctrl(port, 0x10) == WinSerialLayer::kErrParam, "unknown flow-control bits refused");
  {
    const int dtr = sio.sio_DTR(port, 1), rts = sio.sio_RTS(port, 1);
    check(dtr == 0 && rts == 0, "DTR and RTS on (a line the device lacks counts as set)",
          "DTR " + std::to_string(dtr) + ", RTS " + std::to_string(rts) + ", last system error " +
              std::to_string(sio.lastSystemError()));
  }
  {
    // Starts at -1, so a getter that stores nothing cannot pass for one that returned 512.
    int t = -1;
    const bool kept = sio.sio_SetWriteTimeouts(port, 512) == 0 && sio.sio_GetWriteTimeouts(port, &t) == 0 && t == 512;
    check(kept, "write time-out kept", std::to_string(t) + " ms");
  }
  check(sio.sio_SetWriteTimeouts(port, -1) == WinSerialLayer::kErrParam, "negative write time-out refused");

  {
    uint8_t buf[64];
    const auto t0 = Clock::now();
    int n = 0;
    // The results are combined with OR, so a single byte count or error code among the twenty
    // leaves n non-zero. No request has been sent yet, so the line should be quiet.
    for (int i = 0; i < 20; ++i) n |= sio.sio_read(port, buf, sizeof buf);
    const double ms = msSince(t0);
    // Twenty reads that each waited would take a second at least.
    check(n == 0 && ms < 500, "read with nothing waiting returns 0 at once",
          std::to_string(n) + " after " + std::to_string(ms) + " ms for 20 reads");
  }

  // All 16 temperatures at station 1: 8-byte request, 37-byte reply.
  const Module1::ByteArray request = Module1::WithCRC({0x01, 0x03, 0x00, 0x28, 0x00, 0x10});
  // Repeating the exchange shows that one round leaves nothing behind: a leftover byte would shift
  // the next reply and fail its header or CRC test.
  for (int round = 0; round < 3; ++round) {
    const auto t0 = Clock::now();
    const int w = sio.sio_write(port, request.data(), static_cast<int>(request.size()));
    const std::vector<uint8_t> reply = readReply(sio, port, 37, 3000);
    const double ms = msSince(t0);
    // The reply is station, function, byte count 32 (16 registers of 2 bytes), the data and a
    // 2-byte CRC: 3 + 32 + 2 = 37. The size is tested first, so the indexing after it stays within
    // the vector.
    const bool good = w == 8 && reply.size() == 37 && reply[0] == 0x01 && reply[1] == 0x03 && reply[2] == 32 &&
                      Module1::CheckCRC(reply.data(), reply.size(), 37);
    char detail[160];
    // The line time is that of both messages: 8 + 37 = 45 bytes, 450 bits at 9600 baud, 46.9 ms.
    std::snprintf(detail, sizeof detail, "wrote %d, read %zu bytes in %.1f ms (line time 46.9 ms)", w, reply.size(),
                  ms);
    check(good, "16 temperatures read from the module, round " + std::to_string(round + 1), detail);
  }

  {
    // Waits on the port: one that nothing ends takes its time-out, one for a
    // reply ends at its first byte, which the next read hands out first.
    auto t0 = Clock::now();
    // The wait is given in microseconds, 100'000 being 100 ms. The name hides the outer NoEntries
    // object until this block ends.
    const int none = sio.sio_waitInput(port, 100'000);
    double ms = msSince(t0);
    check(none == 0 && ms >= 90 && ms < 400, "a wait that no byte ends takes its time-out",
          std::to_string(none) + " after " + std::to_string(ms) + " ms for 100 ms");
    t0 = Clock::now();
    sio.sio_write(port, request.data(), static_cast<int>(request.size()));
    // The limit is 2 s but the check wants less than 1 s, so a wait that merely ran out cannot
    // pass as one ended by a byte.
    const int some = sio.sio_waitInput(port, 2'000'000);
    ms = msSince(t0);
    std::vector<uint8_t> reply;
    uint8_t buf[64];
    while (reply.size() < 37 && msSince(t0) < 3000) {
      const int n = sio.sio_read(port, buf, sizeof buf);
      if (n < 0) break;
      reply.insert(reply.end(), buf, buf + n);
      // Waits for more bytes instead of sleeping. A time-out (0) goes round again and only a
      // negative result ends the loop; the 3 s limit counts from before the write.
      if (reply.size() < 37 && sio.sio_waitInput(port, 100'000) < 0) break;
    }
    const bool good =
        reply.size() == 37 && reply[0] == 0x01 && reply[1] == 0x03 && Module1::CheckCRC(reply.data(), 37, 37);
    check(
        some == 1 && ms < 1000 && good, "a wait for the reply ends at its first byte, and the reads hand out all 37",
        std::to_string(some) + " after " + std::to_string(ms) + " ms, then " + std::to_string(reply.size()) + " bytes");
  }

  // The module checks the speed: at 19200 it stays silent, and the layer says so.
  check(sio.sio_ioctl(port, 13, 3) == 0 && sio.sio_getbaud(port) == 19200, "19200 set");
  {
    sio.sio_write(port, request.data(), static_cast<int>(request.size()));
    // Asks for one byte, so any answer ends the wait at once. Silence costs the full 400 ms,
    // several times the 47 ms a normal exchange takes on the line.
    const std::vector<uint8_t> reply = readReply(sio, port, 1, 400);
    check(reply.empty(), "no reply at a speed the module does not use", std::to_string(reply.size()) + " bytes");
  }

  check(sio.sio_close(port) == 0, "close");
  check(sio.sio_close(port) == WinSerialLayer::kErrNotOpen, "second close reports not open");
  // A real buffer of one byte, so that only the closed port can explain the refusal.
  uint8_t b;
  check(sio.sio_read(port, &b, 1) == WinSerialLayer::kErrNotOpen, "read after close reports not open");
  check(sio.sio_waitInput(port, 1000) == WinSerialLayer::kErrNotOpen, "wait after close reports not open");

  {
    OneEntry named("COM" + std::to_string(port));
    WinSerialLayer byName(named);
    // The path is asked for before anything is opened under number 7, so this tests the name
    // lookup alone.
    check(byName.devicePath(7) == "\\\\.\\COM" + std::to_string(port), "[Ports] COM7=COMn opens COMn",
          byName.devicePath(7));
    // Depends on the close above: while the first layer held COMn, this open would be refused as
    // busy.
    const int r = byName.sio_open(7);
    check(r == 0, "open through the [Ports] entry", std::to_string(r));
    if (r == 0) {
      // The port was last set to 19200, where the module stays silent, so 9600 8N1 is set again
      // before the request.
      byName.sio_ioctl(7, 12, 3);
      byName.sio_write(7, request.data(), static_cast<int>(request.size()));
      check(readReply(byName, 7, 37, 3000).size() == 37, "the module answers through the [Ports] entry");
      // Releases COMn for the block below, which opens the same device by its own number.
      byName.sio_close(7);
    }
  }
  {
    WinSerialLayer again(none);
    check(again.sio_open(port) == 0, "reopens after close");
    bool listed = false;
    for (const auto& m : again.mapping()) listed |= m.port == port;
    check(listed, "COM" + std::to_string(port) + " is in the system's port list");
  }

  std::printf("%d failed\n", failures);
  return failures;
}
