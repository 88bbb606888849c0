/*
 * Records a master's traffic through its callbacks and finds Modbus frames in raw bytes. A sent
 * frame opens an exchange and the next other frame event completes it; dropped bytes are kept
 * apart. The frame functions keep no state: frameLengths() proposes lengths and framesIn() lets
 * the checksum decide.
 */
#include "diagnose/LineRecord.h"

namespace diagnose {

using namespace modbus;

void Recorder::detach(RtuMaster& master) {
  master.setFrameCallback(std::move(frameBefore_));
  master.setDropCallback(std::move(dropBefore_));
}

// The callbacks hold `this`, so the recorder must stay in place until detach(). A second attach()
// before that would save our own callback as the earlier one.
void Recorder::attach(RtuMaster& master) {
  frameBefore_ = master.frameCallback();
  dropBefore_ = master.dropCallback();
  FrameCallback before = frameBefore_;
  master.setFrameCallback([this, before](const FrameEvent& e) {
    if (before) before(e);
    if (e.direction == FrameEvent::Direction::Sent) {
      open_ = Exchange{};
      open_->request.assign(e.bytes.begin(), e.bytes.end());
      open_->requestEndUs = e.atUs;
      return;
    }
    // A frame event with no request open belongs to no exchange and is not recorded.
    if (!open_) return;
    open_->reply.assign(e.bytes.begin(), e.bytes.end());
    open_->arrivalUs.assign(e.arrivalUs.begin(), e.arrivalUs.end());
    open_->echoed = e.echoed;
    open_->status = e.status;
    exchanges_.push_back(std::move(*open_));
    open_.reset();
  });
  master.setDropCallback([this](std::span<const uint8_t> bytes, int64_t atUs) {
    dropped_.push_back(Dropped{Bytes(bytes.begin(), bytes.end()), atUs});
  });
}

FrameLengths frameLengths(std::span<const uint8_t> f) {
  FrameLengths l;
  if (f.size() < 2) return l;
  const uint8_t fn = f[1];
  if (fn & kExceptionBit) {
    l.length[0] = kExceptionLength;
    return l;
  }
  switch (fn) {
    case kReadHolding:
      l.length[0] = 8;
      // Address, function, count and two checksum bytes surround the data: a count of 32 makes 37
      // bytes.
      if (f.size() >= 3) l.length[1] = 5 + size_t{f[2]};
      break;
    case kWriteSingle: l.length[0] = 8; break;
    case kWriteMultiple:
      l.length[0] = 8;
      if (f.size() >= 7) l.length[1] = 9 + size_t{f[6]};
      break;
    default: break;
  }
  return l;
}

std::vector<std::pair<size_t, size_t>> framesIn(std::span<const uint8_t> bytes) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0;
  while (i + kExceptionLength <= bytes.size()) {
    bool found = false;
    for (size_t len : frameLengths(bytes.subspan(i)).length) {
      if (len < kExceptionLength || i + len > bytes.size()) continue;
      if (crcOk(bytes.subspan(i, len))) {
        out.emplace_back(i, len);
        i += len;
        found = true;
        break;
      }
    }
    // Moves on one byte at a time until a checksum fits, so noise ahead of a frame does not hide
    // it.
    if (!found) ++i;
  }
  return out;
}

bool looksLikeRequest(std::span<const uint8_t> f) {
  if (f.size() < 8) return false;
  // A read reply with a byte count of 3 is also 8 bytes long (5 + 3), so a 3 in that place is
  // taken as a reply.
  if (f[1] == kReadHolding) return f.size() == 8 && f[2] != 3;
  if (f[1] == kWriteSingle) return f.size() == 8;
  if (f[1] == kWriteMultiple) return f.size() == 9 + size_t{f[6]};
  return false;
}

std::optional<std::pair<size_t, size_t>> replyIn(std::span<const uint8_t> request, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i + kExceptionLength <= bytes.size(); ++i) {
    const FrameLength fl = replyLength(request, bytes.subspan(i));
    if (fl.kind != FrameLength::Kind::Complete || i + fl.length > bytes.size()) continue;
    const auto frame = bytes.subspan(i, fl.length);
    // With a local echo, a write-single exchange holds 16 bytes: the copy at offset 0 is passed
    // over and the reply at 8 returned. Without one there are only 8 bytes, and those are the
    // reply.
    if (!crcOk(frame)) continue;
    // Our own request echoed is no reply to it (06 looks the same).
    if (i == 0 && frame.size() == request.size() && std::equal(frame.begin(), frame.end(), request.begin()) &&
        bytes.size() > frame.size())
      continue;
    return std::make_pair(i, fl.length);
  }
  return std::nullopt;
}

}  // namespace diagnose
