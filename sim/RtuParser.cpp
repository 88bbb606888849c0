#include "sim/RtuParser.h"

#include <cstdint>

#include "codec/Module1.h"

namespace sim {

int RtuParser::expectedLength(const uint8_t* p, size_t n) {
  if (n < 2) return 0;
  switch (p[1]) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x08:
      return 8;
    case 0x07: case 0x0B: case 0x0C: case 0x11:
      return 4;
    case 0x0F: case 0x10: {
      if (n < 7) return 0;
      const int len = 9 + p[6];
      return len <= static_cast<int>(kMaxFrame) ? len : -2;
    }
    case 0x16:
      return 10;
    case 0x17: {
      if (n < 11) return 0;
      const int len = 13 + p[10];
      return len <= static_cast<int>(kMaxFrame) ? len : -2;
    }
    default:
      return -1;
  }
}

void RtuParser::dropFront(size_t n) {
  if (n > buf_.size()) n = buf_.size();
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
  dropped_ += n;
}

size_t RtuParser::completeFrameAfterFront() const {
  for (size_t i = 1; i + 4 <= buf_.size(); ++i) {
    const int len = expectedLength(buf_.data() + i, buf_.size() - i);
    if (len > 0 && i + static_cast<size_t>(len) <= buf_.size() &&
        Module1::CheckCRC(buf_.data() + i, static_cast<size_t>(len), len))
      return i;
  }
  return 0;
}

void RtuParser::scan(bool atSilence, std::vector<RtuFrame>& out) {
  while (!buf_.empty()) {
    const int len = expectedLength(buf_.data(), buf_.size());
    if (len == 0 || (len > 0 && buf_.size() < static_cast<size_t>(len))) {
      if (atSilence) {
        dropFront(1);  // the rest will not come
        continue;
      }
      // Out of step after a bad frame: skip to a whole request behind.
      if (size_t at = resync_ ? completeFrameAfterFront() : 0) {
        dropFront(at);
        continue;
      }
      return;  // wait for the rest
    }
    if (len == -2) {
      dropFront(1);
      resync_ = true;
      continue;
    }
    if (len == -1) {
      // Unknown layout: the frame is everything up to the silence.
      if (!atSilence) {
        if (size_t at = resync_ ? completeFrameAfterFront() : 0) {
          dropFront(at);
          continue;
        }
        return;
      }
      if (buf_.size() >= 4 && buf_.size() <= kMaxFrame &&
          Module1::CheckCRC(buf_.data(), buf_.size(), static_cast<int>(buf_.size()))) {
        out.push_back({buf_, firstUs_, lastUs_});
        buf_.clear();
        resync_ = false;
        return;
      }
      dropFront(1);
      continue;
    }
    const size_t ulen = static_cast<size_t>(len);
    if (Module1::CheckCRC(buf_.data(), ulen, len)) {
      out.push_back({{buf_.begin(), buf_.begin() + len}, firstUs_, lastUs_});
      buf_.erase(buf_.begin(), buf_.begin() + len);
      resync_ = false;
    } else {
      dropFront(1);
      resync_ = true;
    }
  }
  // A silence, or nothing left over: the next byte starts a frame.
  if (atSilence || buf_.empty()) resync_ = false;
}

bool RtuParser::silencePassed(int64_t nowUs) const {
  // Unsigned arithmetic: any pair of times is valid input, none overflows.
  return !buf_.empty() && nowUs > lastUs_ &&
         static_cast<uint64_t>(nowUs) - static_cast<uint64_t>(lastUs_) >
             static_cast<uint64_t>(silenceUs_);
}

std::vector<RtuFrame> RtuParser::feed(std::span<const uint8_t> bytes, int64_t nowUs) {
  std::vector<RtuFrame> out;
  if (silencePassed(nowUs)) scan(true, out);
  if (bytes.empty()) return out;
  if (buf_.empty()) firstUs_ = nowUs;
  // Bytes that arrive together: a frame that ends among them ends at nowUs.
  for (uint8_t b : bytes) {
    if (buf_.size() >= kMaxBuffered) {
      // Endless stream without a frame: keep the newest bytes only.
      dropFront(buf_.size() - kMaxFrame);
    }
    buf_.push_back(b);
  }
  lastUs_ = nowUs;
  const size_t before = out.size();
  scan(false, out);
  for (size_t i = before; i < out.size(); ++i) out[i].lastByteUs = nowUs;
  // Bytes left over after a frame in the same burst arrived now.
  if (out.size() > before && !buf_.empty()) firstUs_ = nowUs;
  return out;
}

std::vector<RtuFrame> RtuParser::expire(int64_t nowUs) {
  std::vector<RtuFrame> out;
  if (silencePassed(nowUs)) scan(true, out);
  return out;
}

std::optional<int64_t> RtuParser::deadlineUs() const {
  if (buf_.empty()) return std::nullopt;
  if (lastUs_ > INT64_MAX - silenceUs_ - 1) return INT64_MAX;
  return lastUs_ + silenceUs_ + 1;
}

}  // namespace sim
