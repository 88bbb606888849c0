#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

// A request as it came off the line: station, function, data, CRC (valid).
struct RtuFrame {
  std::vector<uint8_t> bytes;
  int64_t firstByteUs = 0;  // arrival of its first byte
  int64_t lastByteUs = 0;
};

// Splits received bytes into RTU requests. Pure: time is passed in, so it is
// driven by hand in tests and by the loop's clock in the program.
//
// A frame whose function has a known length ends when that many bytes are in
// and their CRC holds. A frame of any other function ends at the next silence
// (it is then answered with exception 01). A silence of `silenceUs` with a
// partial frame buffered discards the bytes that cannot start a frame. A
// CRC failure drops one byte and looks again; once out of step like that, a
// whole request behind bytes that make no frame is taken at once. So a
// request behind line noise is found (at the latest at the next silence),
// while a partial request that began at a silence is never cut short by a
// chance match inside its data.
class RtuParser {
 public:
  static constexpr size_t kMaxFrame = 256;    // RTU ADU limit
  static constexpr size_t kMaxBuffered = 512;

  explicit RtuParser(int64_t silenceUs = 1750) { setSilenceUs(silenceUs); }
  void setSilenceUs(int64_t us) { silenceUs_ = us > 0 ? us : 1; }
  int64_t silenceUs() const { return silenceUs_; }

  // Bytes that arrived at nowUs; returns the requests they complete, in order.
  // A gap of more than the silence since the previous byte ends what was
  // buffered first. Time must not go backwards (a step back counts as no gap).
  std::vector<RtuFrame> feed(std::span<const uint8_t> bytes, int64_t nowUs);
  // No byte arrived up to nowUs: once the silence has passed, ends what is
  // buffered (completing a frame of unknown length, discarding the rest).
  std::vector<RtuFrame> expire(int64_t nowUs);
  // When expire() has work to do; nullopt while nothing is buffered.
  std::optional<int64_t> deadlineUs() const;

  size_t buffered() const { return buf_.size(); }
  void reset() {
    buf_.clear();
    resync_ = false;
  }
  uint64_t droppedBytes() const { return dropped_; }

  // Length of the request that starts at `p` for a function with a fixed
  // layout: 0 when more bytes are needed to tell, -1 for a function whose
  // length is not known (ends at a silence), -2 for an impossible length.
  static int expectedLength(const uint8_t* p, size_t n);

 private:
  void scan(bool atSilence, std::vector<RtuFrame>& out);
  void dropFront(size_t n);
  bool silencePassed(int64_t nowUs) const;
  // Offset (> 0) of the first whole request of known length with a valid CRC
  // behind the front byte; 0 when there is none.
  size_t completeFrameAfterFront() const;

  int64_t silenceUs_ = 1750;
  std::vector<uint8_t> buf_;
  int64_t firstUs_ = 0;  // arrival of buf_[0]
  int64_t lastUs_ = 0;   // arrival of the newest byte
  uint64_t dropped_ = 0;
  bool resync_ = false;  // a bad frame was seen since the last silence or frame
};

}  // namespace sim
