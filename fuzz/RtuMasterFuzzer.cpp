// The master's receive side on any line: bytes in pieces at chosen times,
// against a read, a write or a broadcast. It always ends within its
// attempts' time-outs, and what it calls Ok is a whole reply that answers
// the request.
//
// Input: [kind][retries][then pieces: [gap ms][n][n bytes]...]; a piece with
// gap 255 ends the answers of one attempt. Bit 0x40 of kind makes the line a
// Modbus TCP one (MBAP frames).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "modbus/RtuMaster.h"
#include "tests/support/ManualLineClock.h"

namespace {

// Port 1 only; bytes arrive when the clock reaches them.
class Line final : public platform::SerialLayer {
 public:
  std::deque<uint8_t> pending;
  std::vector<std::vector<std::pair<int64_t, std::vector<uint8_t>>>> answers;  // per write
  testsupport::ManualLineClock* clock = nullptr;
  size_t writes = 0;
  platform::Transport transport = platform::Transport::SerialLine;
  platform::Transport sio_transport(int) const override { return transport; }
  int sio_open(int port) override { return port == 1 ? 0 : -1; }
  int sio_close(int) override { return 0; }
  int sio_ioctl(int, int, int) override { return 0; }
  int sio_flowctrl(int, int) override { return 0; }
  int sio_DTR(int, int) override { return 0; }
  int sio_RTS(int, int) override { return 0; }
  int sio_getbaud(int) override { return 9600; }
  int sio_read(int, uint8_t* buf, int len) override {
    int n = 0;
    while (n < len && !pending.empty()) {
      buf[n++] = pending.front();
      pending.pop_front();
    }
    return n;
  }
  int sio_waitInput(int, int64_t) override { return pending.empty() ? 0 : 1; }
  int sio_write(int, const uint8_t*, int len) override {
    if (writes < answers.size())
      for (const auto& [at, bytes] : answers[writes])
        clock->after(at, [this, b = bytes] { pending.insert(pending.end(), b.begin(), b.end()); });
    ++writes;
    return len;
  }
  int sio_SetWriteTimeouts(int, int) override { return 0; }
  int sio_GetWriteTimeouts(int, int* t) override {
    *t = 0;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  testsupport::ManualLineClock clock;
  Line line;
  line.clock = &clock;
  if (data[0] & 0x40) line.transport = platform::Transport::ModbusTcp;
  modbus::RtuMaster master(line, clock, 1);
  if (!master.open({.baud = 9600})) return 0;
  const int retries = data[1] % 3;
  master.setOptions({.retries = retries, .minGapUs = (data[0] & 0x80) ? 0 : 25000});

  std::vector<uint16_t> values(16, 0x10);
  modbus::Bytes request;
  switch (data[0] % 4) {
    case 0: request = modbus::readRequest(1, 0x28, 16); break;
    case 1: request = modbus::writeSingleRequest(1, 0xDC, 0x10); break;
    case 2: request = modbus::writeMultipleRequest(1, 0xDC, values); break;
    default: request = modbus::writeSingleRequest(0, 0xDC, 0x10); break;
  }
  line.answers.emplace_back();
  int64_t at = 0;
  for (size_t i = 2; i + 1 < size;) {
    const uint8_t gap = data[i++];
    if (gap == 255) {
      line.answers.emplace_back();
      at = 0;
      continue;
    }
    const size_t want = data[i++];
    const size_t n = std::min(want, size - i);
    at += int64_t{gap} * 1000;
    line.answers.back().push_back({at, std::vector<uint8_t>(data + i, data + i + n)});
    i += n;
  }

  const int64_t start = clock.nowUs();
  const modbus::Transaction t = master.transact(request);
  const int64_t took = clock.nowUs() - start;
  FUZZ_CHECK(t.attempts >= 1 && t.attempts <= 1 + retries);
  // An attempt whose line never fell silent sends nothing.
  FUZZ_CHECK(line.writes <= static_cast<size_t>(t.attempts));
  // Each attempt ends by its silence, first-byte time-out and reply time at
  // the latest (a wait step over).
  const int64_t quiet = std::max<int64_t>(1'000'000, 4 * master.drainUs());
  FUZZ_CHECK(took <= t.attempts * (quiet + master.firstByteTimeoutUs() + master.replyTimeUsFor(request) + 3000));
  FUZZ_CHECK(clock.waits() < t.attempts * 2000);
  if (t.ok() && !(request[0] == 0 && t.reply.empty())) {
    FUZZ_CHECK(t.replyStart < t.reply.size());
    const std::span<const uint8_t> frame(t.reply.data() + t.replyStart, t.reply.size() - t.replyStart);
    const modbus::FrameLength fl = modbus::replyLength(request, frame);
    if (request[0] != 0) {
      FUZZ_CHECK(fl.kind == modbus::FrameLength::Kind::Complete);
      FUZZ_CHECK(fl.length <= frame.size());
      FUZZ_CHECK(modbus::crcOk(frame.first(fl.length)));
      FUZZ_CHECK(modbus::checkReply(request, frame.first(fl.length)).status == modbus::Status::Ok);
    }
  }
  // Only no answer, a bad CRC and another station's frame are tried again.
  for (modbus::Status f : t.earlierFaults)
    FUZZ_CHECK(f == modbus::Status::NoAnswer || f == modbus::Status::BadCrc || f == modbus::Status::WrongStation);
  FUZZ_CHECK(t.earlierFaults.size() == static_cast<size_t>(t.attempts - 1));
  const modbus::LinkStats& s = master.stats();
  // An attempt kept off a line that never fell silent counts as a request
  // that was not written, under its own count.
  FUZZ_CHECK(s.requests == line.writes + s.lineNeverSilent);
  FUZZ_CHECK(s.replies + s.timeouts + s.crcErrors + s.badFrames + s.portErrors + s.lineNeverSilent == s.requests);
  return 0;
}
