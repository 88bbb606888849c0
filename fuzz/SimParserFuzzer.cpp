// The virtual module's request side: bytes with arrival times through
// sim::RtuParser, and every request it completes through VirtualModule.
//
// Input: operations, each led by one byte. Low two bits:
//   0 feed: [gap][n][n bytes] arriving together after the gap
//   1 expire: [gap] with no byte arriving
//   2 clean request after a silence: [station][function][fields...], built
//     into a well-formed 03, 06 or 10 request with its CRC; it must come out
//   3 silence setting: [us high][us low]
// The high six bits scale the gap: gap x 10 us, x 1 ms, or a jump of hours.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/Module1.h"
#include "fuzz/FuzzCheck.h"
#include "sim/RtuParser.h"
#include "sim/VirtualModule.h"

namespace {

struct Reader {
  const uint8_t* d;
  size_t n, pos = 0;
  bool more() const { return pos < n; }
  uint8_t byte() { return pos < n ? d[pos++] : 0; }
};

struct Rig {
  sim::RtuParser parser;
  sim::VirtualModule module{sim::ModuleSettings{}, sim::VirtualModule::Options{}, 0};
  std::vector<uint8_t> stream;  // every byte fed, in order
  size_t cursor = 0;            // no frame may start before this
  uint64_t frameBytes = 0;
  int64_t now = 0;
  int64_t lastFeed = -1;

  void advance(uint8_t gap, uint8_t scaleBits) {
    int64_t step = gap;
    switch (scaleBits % 3) {
      case 0: step *= 10; break;
      case 1: step *= 1000; break;
      default: step *= 3'600'000'000LL; break;
    }
    now = now > INT64_MAX - step ? INT64_MAX : now + step;
  }

  void checkFrames(const std::vector<sim::RtuFrame>& frames) {
    for (const sim::RtuFrame& f : frames) {
      const auto& b = f.bytes;
      FUZZ_CHECK(b.size() >= 4 && b.size() <= sim::RtuParser::kMaxFrame);
      FUZZ_CHECK(Module1::CheckCRC(b.data(), b.size(), static_cast<int>(b.size())));
      const int len = sim::RtuParser::expectedLength(b.data(), b.size());
      FUZZ_CHECK(len == -1 || len == static_cast<int>(b.size()));
      FUZZ_CHECK(f.firstByteUs <= f.lastByteUs && f.lastByteUs <= now);
      // Frames are pieces of the stream, in order, never overlapping.
      const auto from = stream.begin() + static_cast<std::ptrdiff_t>(cursor);
      const auto at = std::search(from, stream.end(), b.begin(), b.end());
      FUZZ_CHECK(at != stream.end());
      cursor = static_cast<size_t>(at - stream.begin()) + b.size();
      frameBytes += b.size();
      answer(b);
    }
    FUZZ_CHECK(parser.buffered() <= sim::RtuParser::kMaxBuffered);
    FUZZ_CHECK(frameBytes + parser.droppedBytes() + parser.buffered() == stream.size());
    FUZZ_CHECK(cursor <= stream.size() - parser.buffered());
    const auto deadline = parser.deadlineUs();
    FUZZ_CHECK(deadline.has_value() == (parser.buffered() > 0));
    if (deadline) FUZZ_CHECK(*deadline > lastFeed);
  }

  void answer(const std::vector<uint8_t>& req) {
    const int64_t ms = now / 1000;
    const uint16_t station = module.settings().comm.station;
    const bool deaf = module.restarting(ms);
    const sim::Outcome o = module.handle(req, ms);
    using K = sim::Outcome::Kind;
    if (deaf || (req[0] != 0 && req[0] != station)) FUZZ_CHECK(o.kind == K::Ignored);
    switch (o.kind) {
      case K::Ignored:
        FUZZ_CHECK(o.reply.empty());
        break;
      case K::Exception:
        FUZZ_CHECK(o.reply.size() == 5);
        FUZZ_CHECK(o.reply[1] == (req[1] | 0x80));
        FUZZ_CHECK(o.reply[2] >= 1 && o.reply[2] <= 3);
        break;
      case K::Reply:
        FUZZ_CHECK(o.reply.size() >= 5 && o.reply.size() <= sim::RtuParser::kMaxFrame);
        FUZZ_CHECK(o.reply[1] == req[1]);
        if (req[1] == 0x03) {
          const size_t qty = static_cast<size_t>(req[4] << 8 | req[5]);
          FUZZ_CHECK(o.reply[2] == 2 * qty && o.reply.size() == 5 + 2 * qty);
        } else {
          FUZZ_CHECK(o.reply.size() == 8);
          FUZZ_CHECK(std::equal(req.begin() + 1, req.begin() + 6, o.reply.begin() + 1));
        }
        break;
    }
    if (o.kind != K::Ignored) {
      FUZZ_CHECK(o.reply[0] == req[0]);  // the address it was asked at, 0 for a request to all
      FUZZ_CHECK(Module1::CheckCRC(o.reply, static_cast<int>(o.reply.size())));
    }
    module.commit(o, ms);
  }

  // What the parser holds is the stream's tail; no frame starts before it.
  void markBuffered() { cursor = std::max(cursor, stream.size() - parser.buffered()); }

  std::vector<sim::RtuFrame> feed(std::span<const uint8_t> bytes) {
    markBuffered();
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    if (!bytes.empty()) lastFeed = now;
    auto frames = parser.feed(bytes, now);
    checkFrames(frames);
    return frames;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  Rig rig;
  for (int op = 0; op < 256 && in.more(); ++op) {
    const uint8_t lead = in.byte();
    switch (lead & 3) {
      case 0: {
        rig.advance(in.byte(), lead >> 2);
        const size_t n = std::min<size_t>(in.byte(), in.n - in.pos);
        rig.feed({in.d + in.pos, n});
        in.pos += n;
        break;
      }
      case 1:
        rig.advance(in.byte(), lead >> 2);
        rig.markBuffered();
        rig.checkFrames(rig.parser.expire(rig.now));
        break;
      case 2: {
        std::vector<uint8_t> req{in.byte()};
        const uint8_t pick = in.byte() % 3;
        req.push_back(pick == 0 ? 0x03 : pick == 1 ? 0x06 : 0x10);
        for (int i = 0; i < 4; ++i) req.push_back(in.byte());
        if (req[1] == 0x10) {
          const uint8_t count = std::min<uint8_t>(in.byte(), sim::RtuParser::kMaxFrame - 9);
          req.push_back(count);
          for (int i = 0; i < count; ++i) req.push_back(in.byte());
        }
        req = Module1::WithCRC(std::move(req));
        // After the silence the buffer holds nothing old: the request is found whole.
        const int64_t gap = rig.parser.silenceUs() + 1;
        rig.now = rig.now > INT64_MAX - gap ? INT64_MAX : rig.now + gap;
        if (rig.lastFeed >= 0 && rig.now - rig.lastFeed <= rig.parser.silenceUs()) break;  // time ran out
        const auto frames = rig.feed(req);
        FUZZ_CHECK(rig.parser.buffered() == 0);
        FUZZ_CHECK(!frames.empty() && frames.back().bytes == req);
        FUZZ_CHECK(frames.back().firstByteUs == rig.now && frames.back().lastByteUs == rig.now);
        break;
      }
      case 3: {
        const int hi = in.byte(), lo = in.byte();
        rig.parser.setSilenceUs(hi << 8 | lo);
        break;
      }
    }
  }
  return 0;
}
