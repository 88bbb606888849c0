/*
 * Turns the raw bytes of a bus driven by another master into frames, pairs each request with its
 * reply, keeps figures per station and puts every exchange into words. Bytes gather in buf_
 * through feed, and cutWhole takes out frames that prove themselves by length and CRC, while
 * expire and finish end what is left. All of them lead to takeFrame, which holds at most one
 * waiting request in request_ and hands finished pairs to closeRequest for counting, learning and
 * decoding. The caller must pass feed and expire times from one clock, and call finish last. Two
 * free functions build capture file bytes.
 */
#include "diagnose/Listener.h"

#include <algorithm>

#include "codec/RegisterMap.h"
#include "diagnose/LineRecord.h"
#include "texts/Catalogue.h"

namespace diagnose {

using namespace modbus;

BusListener::BusListener(const LineSettings& line, texts::Language lang)
    : line_(line), lang_(lang), silenceUs_(frameGapUs(line)) {}

void BusListener::feed(std::span<const uint8_t> bytes, int64_t atUs) {
  if (bytes.empty()) return;
  // No frame ends here: bytes read together may have waited for the read,
  // so the time between two reads says nothing of a silence. Only a read
  // that found nothing can (expire).
  if (buf_.empty()) firstUs_ = atUs;
  // Bytes of one read share one time. firstUs_ moves only when the buffer was empty, so it keeps
  // the time of the read that began what is held.
  lastUs_ = atUs;
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  cutWhole();
  // A line that never falls silent and carries no frame: noise, in pieces.
  if (buf_.size() > 2 * kMaxFrame) endFrame();
}

int64_t BusListener::silenceNowUs() const {
  // A frame whose length is not yet reached waits as the master's reply
  // does: a PC (and a virtual line) may leave a few ms between the bytes of
  // one frame that the line itself did not.
  const FrameLengths l = frameLengths(buf_);
  // Takes the longest length still possible, so that a frame is not ended early because a shorter
  // reading of it already fits. Unknown lengths are 0 and do not count.
  size_t want = std::max(l.length[0], l.length[1]);
  if (request_) {
    const FrameLength fl = replyLength(request_->bytes, buf_);
    if (fl.kind != FrameLength::Kind::Impossible) want = std::max(want, fl.length);
  }
  // With fewer than 2 bytes the function code has not come, so nothing can be told of the length
  // yet. If 8 bytes are possible and 5 are in, the wait is at least 25 ms; once 8 are in, the
  // line's own gap is enough. On a slow line whose gap is longer than the floor, the gap holds in
  // both cases.
  const bool coming = buf_.size() < 2 || want > buf_.size();
  return coming ? std::max(silenceUs_, kPcGapFloorUs) : silenceUs_;
}

void BusListener::expire(int64_t nowUs) {
  // Comes before the timeout check because the frame ended here may be the garbled reply that
  // closes the request. While bytes are held the timeout stays off, so a reply that has begun is
  // not reported as missing.
  if (!buf_.empty() && nowUs - lastUs_ > silenceNowUs()) endFrame();
  // A request whose reply did not begin within a second is unanswered.
  if (request_ && buf_.empty() && nowUs - request_->lastUs > 1'000'000) closeRequest(std::nullopt);
}

std::optional<int64_t> BusListener::deadlineUs() const {
  // The extra microsecond matches the strict comparison in expire: with the last byte at 1000 and
  // a silence of 25000 this gives 26001, the first time at which expire acts. The one-second wait
  // below is built the same way.
  if (!buf_.empty()) return lastUs_ + silenceNowUs() + 1;
  if (request_) return request_->lastUs + 1'000'001;
  return std::nullopt;
}

void BusListener::finish() {
  // The buffer goes first: its bytes may be the waiting request's reply, or a request themselves,
  // which the next step then closes as unanswered.
  if (!buf_.empty()) endFrame();
  if (request_) closeRequest(std::nullopt);
}

void BusListener::cutWhole() {
  // A whole frame with a valid CRC at the front ends where its length says,
  // the reply's length first when a request waits for one.
  for (;;) {
    // Worked out anew each round, since takeFrame may have stored or closed a request and so
    // changed which reply length applies.
    const FrameLengths own = frameLengths(buf_);
    size_t lengths[3] = {0, own.length[0], own.length[1]};
    if (request_) {
      const FrameLength fl = replyLength(request_->bytes, buf_);
      if (fl.kind == FrameLength::Kind::Complete) lengths[0] = fl.length;
    }
    bool cut = false;
    for (size_t len : lengths) {
      // Lengths of 0 (unknown) fall out at the first test. The length test must come before the
      // CRC test, as first(len) needs that many bytes in the buffer.
      if (len < kExceptionLength || len > buf_.size() || !crcOk(std::span<const uint8_t>(buf_).first(len))) continue;
      HeardFrame f{Bytes(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(len)), firstUs_, lastUs_, true};
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(len));
      takeFrame(std::move(f));
      cut = true;
      break;
    }
    if (cut) {
      if (buf_.empty()) return;
      continue;
    }
    // Garbage before a whole frame (noise, a reply cut short and the next
    // request right after it): the frame that ends here, the rest before it.
    for (size_t at = 1; at + kExceptionLength <= buf_.size(); ++at) {
      const std::span<const uint8_t> rest = std::span<const uint8_t>(buf_).subspan(at);
      const FrameLengths l = frameLengths(rest);
      // Only a frame that runs exactly to the end of the buffer counts. With 3 stray bytes before
      // an 8-byte request, offset 3 leaves 8 bytes and is accepted if the CRC agrees.
      if ((l.length[0] != rest.size() && l.length[1] != rest.size()) || !crcOk(rest)) continue;
      HeardFrame bad{Bytes(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at)), firstUs_, lastUs_, false};
      // `rest` is a view into buf_, so both frames are copied before the buffer is cleared.
      HeardFrame whole{Bytes(rest.begin(), rest.end()), firstUs_, lastUs_, true};
      buf_.clear();
      // The garbage goes first, in line order: it closes a waiting request as a garbled reply, and
      // only then can the whole frame be stored as the next request.
      takeFrame(std::move(bad));
      takeFrame(std::move(whole));
      return;
    }
    return;
  }
}

void BusListener::endFrame() {
  HeardFrame f{std::move(buf_), firstUs_, lastUs_, false};
  buf_.clear();
  // Silence can also end a good frame, one whose length frameLengths does not know, so the CRC is
  // still tried. Four bytes are the least that hold station, function and CRC.
  f.crcOk = f.bytes.size() >= 4 && crcOk(f.bytes);
  takeFrame(std::move(f));
}

void BusListener::takeFrame(HeardFrame f) {
  ++frames_;
  if (onFrame) onFrame(f);
  if (!f.crcOk) {
    ++badFrames_;
    // What follows a request and cannot be a frame is its reply, garbled.
    if (request_) closeRequest(std::move(f));
    return;
  }
  if (request_) {
    // A reply from the wrong station or with the wrong function cannot belong to this request. A
    // frame that looks like a request is still the reply when checkReply says Ok: the reply to 06
    // looks just like its request, and without this every answered 06 would count as unanswered.
    const Error e = checkReply(request_->bytes, f.bytes);
    if (e.status != Status::WrongFunction && e.status != Status::WrongStation &&
        !(looksLikeRequest(f.bytes) && e.status != Status::Ok)) {
      closeRequest(std::move(f));
      return;
    }
    closeRequest(std::nullopt);  // a new request: the last one went unanswered
  }
  if (looksLikeRequest(f.bytes)) request_ = std::move(f);
  else ++loneReplies_;
}

void BusListener::closeRequest(std::optional<HeardFrame> reply) {
  // Needs a waiting request. It is moved out and cleared first, so request_ is already free when
  // onTransaction runs.
  HeardFrame req = std::move(*request_);
  request_.reset();
  HeardTransaction t;
  t.station = req.bytes[0];
  t.function = req.bytes[1];
  t.request = req.bytes;
  t.requestUs = req.firstUs;
  t.replyUs = reply ? reply->lastUs : req.lastUs;
  if (!reply) t.outcome = makeError(Status::NoAnswer, "no answer");
  else if (!reply->crcOk) t.outcome = makeError(Status::BadCrc, "bad CRC");
  else t.outcome = checkReply(t.request, reply->bytes);
  if (reply) t.reply = reply->bytes;
  HeardStation& st = stations_[t.station];
  ++st.requests;
  // Each transaction adds to exactly one of four counters, so `requests` stays their sum.
  switch (t.outcome.status) {
    case Status::Ok:
      ++st.answered;
      st.totalTurnUs += t.replyUs - req.lastUs;
      break;
    case Status::Exception: ++st.exceptions; break;
    case Status::NoAnswer: ++st.noAnswer; break;
    default: ++st.badReplies; break;
  }
  // Only what the station confirmed is remembered; a refused write changes nothing. It comes
  // before decode, so a read that covers both types and temperatures is shown with the units it
  // has just brought.
  if ((t.outcome.status == Status::Ok)) learn(t);
  t.text = decode(t);
  if (onTransaction) onTransaction(t);
}

namespace {

// High byte first, as Modbus sends registers: 01 2C hex gives 300. The caller makes sure that at +
// 1 is inside the frame.
uint16_t word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// The name of what a write to `address` sets, and its value in words:
// "CH3 offset set to 0.4".
std::string settingText(texts::Language l, uint16_t address, uint16_t v) {
  namespace R = RegisterMap;
  using texts::say;
  auto in = [&](uint16_t base) { return address >= base && address < base + R::kChannels; };
  auto ch = [&](uint16_t base) { return address - base + 1; };
  if (in(R::kSensorTypeBase)) {
    const auto name = module::sensorNameOf(v);
    return name ? say(l, "CH%1 type set to %2", ch(R::kSensorTypeBase), std::string(*name))
                : say(l, "CH%1 type set to code %2", ch(R::kSensorTypeBase), v);
  }
  if (in(R::kOffsetBase)) return say(l, "CH%1 offset set to %2", ch(R::kOffsetBase), module::tenthsText(module::asSigned(v)));
  if (in(R::kEnableBase)) return v ? say(l, "CH%1 switched on", ch(R::kEnableBase)) : say(l, "CH%1 switched off", ch(R::kEnableBase));
  if (in(R::kBValueBase)) return say(l, "CH%1 B set to %2", ch(R::kBValueBase), v);
  if (in(R::kKValueBase)) return say(l, "CH%1 K set to %2", ch(R::kKValueBase), v);
  switch (address) {
    case R::kStationAddress: return say(l, "station address set to %1", v);
    case R::kBusSpeed: {
      const auto b = module::busSpeedOf(v);
      return b ? say(l, "bus speed set to %1 bit/s", *b) : say(l, "bus speed set to code %1", v);
    }
    case R::kStopBits: {
      const auto sb = module::stopBitsOf(v);
      if (!sb) return say(l, "stop bits set to code %1", v);
      // 1.5 needs its own text, as the cast to int would show it as 1.
      return say(l, "stop bits set to %1", *sb == 1.5 ? std::string("1.5") : std::to_string(static_cast<int>(*sb)));
    }
    case R::kParity: {
      const auto p = module::parityNameOf(v);
      return p ? say(l, "parity set to %1", std::string(*p)) : say(l, "parity set to code %1", v);
    }
    case R::kRestart: return v == R::kRestartValue ? say(l, "restart") : say(l, "restart register set to %1", v);
    case R::kResetCommParams: return say(l, "bus settings reset to 9600 8N1 station 1");
    default: return say(l, "register %1 set to %2", address, v);
  }
}

}  // namespace

void BusListener::learn(const HeardTransaction& t) {
  namespace R = RegisterMap;
  Known& k = known_[t.station];
  auto keep = [&](uint16_t address, uint16_t v) {
    if (address >= R::kSensorTypeBase && address < R::kSensorTypeBase + R::kChannels) k.type[address - R::kSensorTypeBase] = v;
    if (address >= R::kEnableBase && address < R::kEnableBase + R::kChannels) k.enabled[address - R::kEnableBase] = v != 0;
  };
  if (t.function == kReadHolding) {
    // The reply to a read carries no address, so the start comes from the request and value i
    // belongs to register start + i.
    const uint16_t start = word(t.request, 2);
    const auto regs = registersOf(t.reply);
    for (size_t i = 0; i < regs.size(); ++i) keep(static_cast<uint16_t>(start + i), regs[i]);
  } else if (t.function == kWriteSingle) {
    keep(word(t.request, 2), word(t.request, 4));
  } else if (t.function == kWriteMultiple) {
    const uint16_t start = word(t.request, 2), count = word(t.request, 4);
    // Values begin at byte 7, after station, function, start, count and byte count: two registers
    // lie at bytes 7 and 9. The second test stops a count that would lead past the end of the
    // frame.
    for (uint16_t i = 0; i < count && size_t{7} + 2u * i + 1 < t.request.size(); ++i)
      keep(static_cast<uint16_t>(start + i), word(t.request, 7 + 2 * i));
  }
}

std::string BusListener::decode(HeardTransaction& t) {
  namespace R = RegisterMap;
  std::string what;
  const Known& k = known_[t.station];
  if (t.function == kReadHolding) {
    const uint16_t start = word(t.request, 2), count = word(t.request, 4);
    // True when the read touches the temperature block at all. Starting 2 registers below the base
    // with a count of 4, it covers channels 1 and 2. The sums are done in int, so they do not wrap
    // at 65536.
    const bool temps = start <= R::kTemperatureBase + R::kChannels - 1 && start + count > R::kTemperatureBase;
    t.temperatureRead = start == R::kTemperatureBase && count == R::kChannels;
    for (int c = 0; c < module::kChannels; ++c) t.enabled[c] = k.enabled[c].value_or(true);
    if (!(t.outcome.status == Status::Ok)) {
      what = texts::say(lang_, "read of registers %1..%2", start, start + count - 1);
    } else if (temps) {
      const auto regs = registersOf(t.reply);
      std::array<module::Temperature, module::kChannels> all{};
      for (size_t i = 0; i < regs.size(); ++i) {
        const int a = start + static_cast<int>(i);
        if (a < R::kTemperatureBase || a >= R::kTemperatureBase + R::kChannels) continue;
        const int c = a - R::kTemperatureBase;
        const module::Temperature temp{module::asSigned(regs[i])};
        all[c] = temp;
        std::string cell;
        // Off is tested before fault, so a channel known to be disabled is not reported as faulty.
        if (!t.enabled[c]) cell = texts::say(lang_, "CH%1 off", c + 1);
        else if (temp.fault()) cell = texts::say(lang_, "CH%1 fault", c + 1);
        else {
          std::string value = temp.text();
          // The unit depends on the sensor type, so until the type has been seen the value stands
          // without one.
          if (k.type[c]) {
            const auto unit = module::unitOf(*k.type[c]);
            if (!unit.empty()) value += " " + std::string(unit);
          }
          cell = "CH" + std::to_string(c + 1) + " " + value;
        }
        what = what.empty() ? cell : texts::say(lang_, "%1, %2", what, cell);
      }
      // Kept only for a read of exactly the whole block; a partial read would leave default values
      // in the other channels.
      if (t.temperatureRead) t.temperatures = all;
    } else {
      const auto regs = registersOf(t.reply);
      std::string values;
      // Each value brings its own leading blank, which is why the text below has none after the
      // colon.
      for (uint16_t v : regs) values += " " + std::to_string(v);
      what = texts::say(lang_, "registers %1..%2 read:%3", start, start + count - 1, values);
    }
  } else if (t.function == kWriteSingle) {
    what = settingText(lang_, word(t.request, 2), word(t.request, 4));
  } else if (t.function == kWriteMultiple) {
    const uint16_t start = word(t.request, 2), count = word(t.request, 4);
    for (uint16_t i = 0; i < count && size_t{7} + 2u * i + 1 < t.request.size(); ++i)
    {
      const std::string one = settingText(lang_, static_cast<uint16_t>(start + i), word(t.request, 7 + 2 * i));
      what = i ? texts::say(lang_, "%1; %2", what, one) : one;
    }
  }
  const std::string described =
      t.outcome.status == Status::Ok ? std::string()
      : lang_ == texts::Language::Chinese ? describeChinese(t.outcome) : describe(t.outcome);
  switch (t.outcome.status) {
    case Status::Ok: return texts::say(lang_, "station %1: %2", t.station, what);
    case Status::NoAnswer: return texts::say(lang_, "station %1: %2: no answer", t.station, what);
    case Status::Exception: return texts::say(lang_, "station %1: %2: refused, %3", t.station, what, described);
    default: return texts::say(lang_, "station %1: %2: %3", t.station, what, described);
  }
}

namespace {
void put32(Bytes& b, uint32_t v) {
  // Lowest byte first whatever the host's own order, so 0xA1B2C3D4 is written as D4 C3 B2 A1.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

// These 24 bytes open a capture once, before its first record.
Bytes pcapHeader() {
  Bytes b;
  put32(b, 0xA1B2C3D4);  // microsecond stamps, little-endian
  put16(b, 2);
  put16(b, 4);
  put32(b, 0);
  put32(b, 0);
  put32(b, 65535);
  put32(b, 147);
  return b;
}

Bytes pcapRecord(std::span<const uint8_t> frame, int64_t unixUs) {
  Bytes b;
  // Splits the time into seconds and the rest: 5'250'000 becomes 5 and 250'000.
  put32(b, static_cast<uint32_t>(unixUs / 1'000'000));
  put32(b, static_cast<uint32_t>(unixUs % 1'000'000));
  // The length stands twice, as captured and as on the line; they are equal because the frame is
  // stored whole.
  put32(b, static_cast<uint32_t>(frame.size()));
  put32(b, static_cast<uint32_t>(frame.size()));
  b.insert(b.end(), frame.begin(), frame.end());
  return b;
}

}  // namespace diagnose
