#include "modbus/RtuMaster.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/SystemSerialLayer.h"
#include "platform/TcpLink.h"

namespace modbus {

namespace {

// Mode bits of the serial layer.
constexpr int kEightBits = 0x03, kTwoStopBits = 0x04, kParityOdd = 0x08, kParityEven = 0x18;

constexpr size_t kMaxBuffered = 2 * kMaxFrame;

std::string portText(int port) { return "COM" + std::to_string(port); }

// The production backend's negative results in words (the POSIX and the
// Windows backends share them); others by number.
std::string layerErrorText(int code) {
  using L = platform::SystemSerialLayer;
  switch (code) {
    case L::kErrNotOpen: return "not open";
    case L::kErrNoDevice: return "no such port";
    case L::kErrOpen: return "cannot be opened";
    case L::kErrBusy: return "busy (in use by another program)";
    case L::kErrParam: return "setting not supported";
    case L::kErrSetup: return "setting refused by the driver";
    case L::kErrHangUp: return "device gone (hung up)";
    case platform::TcpLink::kErrClosed: return "closed by the far end";
    default: return "failed (" + std::to_string(code) + ")";
  }
}

// First offset at which a whole reply with a valid CRC lies in `buf`.
std::optional<std::pair<size_t, size_t>> findReply(std::span<const uint8_t> request, std::span<const uint8_t> buf) {
  for (size_t i = 0; i + kExceptionLength <= buf.size(); ++i) {
    const FrameLength fl = replyLength(request, buf.subspan(i));
    if (fl.kind != FrameLength::Kind::Complete || i + fl.length > buf.size()) continue;
    if (crcOk(buf.subspan(i, fl.length))) return std::make_pair(i, fl.length);
  }
  return std::nullopt;
}

// At a silence: a valid frame that runs to the end of what came, whatever its
// function (a reply of a function not asked for has no length to wait for).
std::optional<std::pair<size_t, size_t>> frameAtSilence(std::span<const uint8_t> buf) {
  for (size_t i = 0; i + kExceptionLength <= buf.size(); ++i)
    if (crcOk(buf.subspan(i))) return std::make_pair(i, buf.size() - i);
  return std::nullopt;
}

// Whether some byte of `buf` can be the first of a reply to `request`: the
// station asked (any for station 0), then its function or its exception.
bool canStartReply(std::span<const uint8_t> request, std::span<const uint8_t> buf) {
  const uint8_t station = request[0], fn = request[1];
  for (size_t i = 0; i < buf.size(); ++i) {
    if (station != 0 && buf[i] != station) continue;
    if (i + 1 == buf.size() || buf[i + 1] == fn || buf[i + 1] == (fn | kExceptionBit)) return true;
  }
  return false;
}

// A read that failed: "read device gone (hung up)", "connection closed by
// the far end".
std::string readFailure(int code) {
  return (code == platform::TcpLink::kErrClosed ? "connection " : "read ") + layerErrorText(code);
}

bool isBroadcastWrite(std::span<const uint8_t> request) {
  return request.size() >= 2 && request[0] == 0 && (request[1] == kWriteSingle || request[1] == kWriteMultiple);
}

}  // namespace

int speedCodeOf(int baud) {
  // The serial library's speed codes, as the system's backend keeps them.
  for (int code = 0; platform::SystemSerialLayer::speedOfCode(code) > 0; ++code)
    if (platform::SystemSerialLayer::speedOfCode(code) == baud) return code;
  return -1;
}

int modeOf(const LineSettings& line) {
  if (line.stopBits != 1 && line.stopBits != 2) return -1;
  int mode = kEightBits | (line.stopBits == 2 ? kTwoStopBits : 0);
  if (line.parity == Parity::Odd) mode |= kParityOdd;
  if (line.parity == Parity::Even) mode |= kParityEven;
  return mode;
}

RtuMaster::RtuMaster(platform::SerialLayer& layer, LineClock& clock, int port)
    : layer_(layer), clock_(clock), port_(port) {}

RtuMaster::~RtuMaster() { close(); }

Result<void> RtuMaster::applyLine(const LineSettings& line) {
  const int code = speedCodeOf(line.baud);
  if (code < 0) return makeError(Status::BadInput, std::to_string(line.baud) + " bit/s is not a speed of the port");
  const int mode = modeOf(line);
  if (mode < 0) return makeError(Status::BadInput, std::to_string(line.stopBits) + " stop bits: 1 or 2 allowed");
  if (int r = layer_.sio_ioctl(port_, code, mode); r != 0)
    return makeError(Status::PortError, portText(port_) + ": line settings " + layerErrorText(r));
  // What the module's delays were at another speed says nothing of this one.
  if (!(line == line_)) slowestFirstByteUs_ = -1;
  line_ = line;
  return success();
}

Result<void> RtuMaster::open(const LineSettings& line) {
  if (open_) close();
  if (speedCodeOf(line.baud) < 0)
    return makeError(Status::BadInput, std::to_string(line.baud) + " bit/s is not a speed of the port");
  if (modeOf(line) < 0) return makeError(Status::BadInput, std::to_string(line.stopBits) + " stop bits: 1 or 2 allowed");
  if (int r = layer_.sio_open(port_); r != 0) {
    const std::string why = layer_.sio_lastError(port_);
    return makeError(Status::PortError, portText(port_) + " " + layerErrorText(r) + (why.empty() ? "" : ": " + why));
  }
  open_ = true;
  transport_ = layer_.sio_transport(port_);
  Result<void> set = applyLine(line);
  if (set.ok()) {
    int r = layer_.sio_flowctrl(port_, 0);
    if (r == 0) r = layer_.sio_DTR(port_, 1);
    if (r == 0) r = layer_.sio_RTS(port_, 1);
    if (r != 0) set = makeError(Status::PortError, portText(port_) + ": modem lines " + layerErrorText(r));
  }
  if (!set.ok()) close();
  return set;
}

Result<void> RtuMaster::setLine(const LineSettings& line) {
  if (!open_) return makeError(Status::PortError, portText(port_) + " is not open");
  return applyLine(line);
}

void RtuMaster::close() {
  if (!open_) return;
  // A reply still on its way after a time-out would reach whoever opens the
  // port next (the next run of a program): it is awaited and dropped here,
  // for at most kCloseDrainMs.
  if (needsDrain(std::nullopt)) {
    int readError = 0;
    waitForSilence(drainSilenceUs(), int64_t{kCloseDrainMs} * 1000, readError);
  }
  layer_.sio_close(port_);
  open_ = false;
  lastByteUs_.reset();
  drainStation_.reset();
  slowestFirstByteUs_ = -1;
  transport_ = platform::Transport::SerialLine;
}

int64_t RtuMaster::gapUs() const {
  if (options_.gapUs > 0) return options_.gapUs;
  int64_t floor = options_.minGapUs;
  if (transport_ != platform::Transport::SerialLine) floor = std::max(floor, kNetworkGapFloorUs);
  return std::max(frameGapUs(line_), floor);
}

int64_t RtuMaster::frameSilenceUs() const { return frameGapUs(line_); }

int64_t RtuMaster::firstByteTimeoutUs() const {
  if (options_.timeoutMs > 0) return int64_t{options_.timeoutMs} * 1000;
  if (options_.learnTimeOut && slowestFirstByteUs_ >= 0)
    return std::max(slowestFirstByteUs_, frameSilenceUs() + charTimeUs(line_)) + learnedMarginUs();
  // A module may start only after 3.5 characters of silence, and its first
  // byte takes its own line time to arrive.
  const int64_t network = transport_ != platform::Transport::SerialLine ? kNetworkAllowanceUs : 0;
  return frameSilenceUs() + charTimeUs(line_) + int64_t{kDefaultFirstByteMs} * 1000 + network;
}

int64_t RtuMaster::learnedMarginUs() const {
  if (transport_ != platform::Transport::SerialLine) return kLearnedNetworkMarginUs;
  return std::max(kLearnedMarginUs, charTimeUs(line_));
}

int64_t RtuMaster::replyTimeUsFor(std::span<const uint8_t> request) const {
  return lineTimeUs(line_, longestReply(request)) + gapUs();
}

int64_t RtuMaster::drainUs() const { return lineTimeUs(line_, kMaxFrame) + firstByteTimeoutUs(); }

Bytes RtuMaster::onWire(const Bytes& request) {
  if (transport_ != platform::Transport::ModbusTcp) return request;
  mbapReader_.reset();
  return mbap::request(++transactionId_, request);
}

void RtuMaster::takeIn(Transaction& t, const uint8_t* bytes, size_t n, int64_t now) {
  if (transport_ != platform::Transport::ModbusTcp) {
    const size_t room = kMaxBuffered - std::min(kMaxBuffered, t.reply.size());
    t.reply.insert(t.reply.end(), bytes, bytes + std::min(room, n));
    t.arrivalUs.resize(t.reply.size(), now);
    return;
  }
  for (mbap::Frame& f : mbapReader_.feed({bytes, n})) {
    // A late answer to an earlier request (or another client's): not ours.
    if (f.transactionId != transactionId_ || f.protocol != 0) {
      ++stats_.wrongTransactions;
      continue;
    }
    t.reply = std::move(f.rtu);
    t.arrivalUs.assign(t.reply.size(), now);
  }
}

Bytes RtuMaster::withoutEcho(Transaction& t, const uint8_t* bytes, size_t n, size_t& echoAt, bool& echoOver) const {
  if (!options_.echo || echoOver || transport_ != platform::Transport::SerialLine) return Bytes(bytes, bytes + n);
  size_t i = 0;
  while (i < n && echoAt < t.request.size() && bytes[i] == t.request[echoAt]) {
    ++i;
    ++echoAt;
  }
  if (echoAt == t.request.size()) {
    echoOver = true;
    t.echoed = echoAt;
    return Bytes(bytes + i, bytes + n);
  }
  if (i == n) return {};  // held until it is known to be the echo
  // Not our request after all: what matched is the start of the reply.
  echoOver = true;
  Bytes out(t.request.begin(), t.request.begin() + static_cast<std::ptrdiff_t>(echoAt));
  out.insert(out.end(), bytes + i, bytes + n);
  return out;
}

void RtuMaster::notifyFrame(const FrameEvent& e) {
  if (onFrame_) onFrame_(e);
}

bool RtuMaster::needsDrain(std::optional<uint8_t> station) {
  if (!drainStation_ || !options_.drainAfterTimeOut) return false;
  // Transaction ids tell a late reply apart on Modbus TCP.
  if (transport_ == platform::Transport::ModbusTcp) return false;
  // The drain's time has passed while the line carried other stations'
  // transactions or was idle: a late reply has come by now, and has been
  // dropped (before a request) or broke the transaction it met.
  if (clock_.nowUs() >= drainUntilUs_) {
    drainStation_.reset();
    return false;
  }
  // A reply names its station: only a request to that station, or a request
  // to station 0 (or after one, which any station answers), can take it.
  return !station || *drainStation_ == 0 || *station == 0 || *station == *drainStation_;
}

int64_t RtuMaster::drainSilenceUs() const {
  // Up to the drain's end, counted from the last byte on the line; never less
  // than the silence before any request.
  const int64_t quietSince = lastByteUs_ ? *lastByteUs_ : clock_.nowUs();
  return std::max(frameSilenceUs(), drainUntilUs_ - quietSince);
}

RtuMaster::Silence RtuMaster::waitForSilence(int64_t silenceUs, int64_t giveUpUs, int& readError) {
  // What arrives before the line has been silent long enough belongs to no
  // request of ours: the tail of an earlier reply, a late one, noise. It is
  // dropped, and the silence starts again after it.
  const int64_t gap = gapUs();
  const int64_t giveUp = clock_.nowUs() + giveUpUs;
  int64_t lastDropUs = INT64_MIN / 2;
  uint8_t tmp[256];
  for (;;) {
    const int n = layer_.sio_read(port_, tmp, sizeof tmp);
    const int64_t now = clock_.nowUs();
    if (n < 0) {
      readError = n;
      return Silence::PortFailed;
    }
    if (n > 0) {
      if (now - lastDropUs > gap) ++stats_.lateReplies;
      lastDropUs = now;
      lastByteUs_ = now;
      if (onDrop_) onDrop_(std::span<const uint8_t>(tmp, static_cast<size_t>(n)), now);
    }
    const int64_t quietSince = lastByteUs_ ? *lastByteUs_ : INT64_MIN / 2;
    if (n == 0 && now - quietSince >= silenceUs) return Silence::Reached;
    if (now >= giveUp) return Silence::GaveUp;
    // Until the silence is reached, or sooner when a byte breaks it.
    clock_.waitForInput(layer_, port_, std::max<int64_t>(1, std::min(quietSince + silenceUs, giveUp) - now));
  }
}

Status RtuMaster::quietLine(Transaction& t) {
  const bool drain = needsDrain(t.request[0]);
  const int64_t silence = drain ? drainSilenceUs() : frameSilenceUs();
  // A line that never falls silent (another master, a babbling device) must
  // not hold the caller forever.
  int readError = 0;
  switch (waitForSilence(silence, std::max<int64_t>(1'000'000, 4 * silence), readError)) {
    case Silence::Reached: break;
    case Silence::PortFailed:
      ++stats_.portErrors;
      t.error = makeError(Status::PortError, portText(port_) + ": " + readFailure(readError));
      return Status::PortError;
    case Silence::GaveUp:
      ++stats_.lineNeverSilent;
      t.error = makeError(Status::BadCrc, portText(port_) + ": bytes keep arriving, the line was never silent for " +
                                              std::to_string((silence + 999) / 1000) + " ms");
      return Status::BadCrc;
  }
  if (drain) drainStation_.reset();
  return Status::Ok;
}

Status RtuMaster::sendRequest(Transaction& t, int attemptNo) {
  const int64_t startUs = clock_.nowUs();
  const Bytes wire = onWire(t.request);
  const int w = layer_.sio_write(port_, wire.data(), static_cast<int>(wire.size()));
  // A layer may hand the bytes on before they are on the line (a pty, an
  // adapter's buffer): the request ends no sooner than its line time.
  lastByteUs_ = std::max(clock_.nowUs(), startUs + lineTimeUs(line_, t.request.size()));
  notifyFrame(FrameEvent{FrameEvent::Direction::Sent, wire, Status::Ok, attemptNo, *lastByteUs_});
  if (w == static_cast<int>(wire.size())) return Status::Ok;
  ++stats_.portErrors;
  t.error = makeError(Status::PortError, portText(port_) + ": write " +
                                             (w < 0 ? layerErrorText(w) : "timed out after " + std::to_string(w) + " bytes"));
  return Status::PortError;
}

RtuMaster::Ending RtuMaster::receiveReply(Transaction& t, int64_t sentUs,
                                          std::optional<std::pair<size_t, size_t>>& found, int& readError) {
  // The layer's write returns once the request is on the line: the first
  // byte is awaited from there, the rest of the reply by its own line time.
  const int64_t replyTime = replyTimeUsFor(t.request);
  // A gateway sends its reply once the module's has come in on its line.
  const int64_t firstByteDeadline =
      sentUs + firstByteTimeoutUs() + (transport_ == platform::Transport::ModbusTcp ? replyTime : 0);
  const int64_t gap = gapUs();
  int64_t lastByteUs = 0, firstByteUs = 0;
  bool prompt = true;  // the last read followed a wait on the port
  size_t echoAt = 0;
  bool echoOver = false;
  uint8_t tmp[256];
  for (;;) {
    int n = layer_.sio_read(port_, tmp, sizeof tmp);
    const int64_t now = clock_.nowUs();
    if (n < 0) {
      readError = n;
      return Ending::PortFailed;
    }
    Bytes in;
    if (n > 0) {
      in = withoutEcho(t, tmp, static_cast<size_t>(n), echoAt, echoOver);
      if (in.empty()) {
        // Only (a part of) the echo came: the reply is still awaited.
        lastByteUs_ = now;
        if (now >= firstByteDeadline && t.reply.empty()) return Ending::TimeOut;
        clock_.waitForInput(layer_, port_, std::max<int64_t>(1, firstByteDeadline - now));
        continue;
      }
      n = static_cast<int>(in.size());
    }
    if (n > 0) {
      if (t.reply.empty()) firstByteUs = now;
      if (t.firstByteUs < 0) t.firstByteUs = std::max<int64_t>(0, now - sentUs);
      takeIn(t, in.data(), in.size(), now);
      lastByteUs = lastByteUs_.emplace(now);
      found = findReply(t.request, t.reply);
      if (found) return Ending::Complete;
    } else if (!t.reply.empty() && now - lastByteUs > gap) {
      // A silence ends the reply if what came can be one; bytes that cannot
      // start a reply (the tail of an earlier one, noise) are dropped and the
      // reply is still waited for.
      if (frameAtSilence(t.reply) || canStartReply(t.request, t.reply)) return Ending::Gap;
      t.reply.clear();
      t.arrivalUs.clear();
    }
    const int64_t deadline = t.reply.empty() ? firstByteDeadline : std::max(firstByteDeadline, firstByteUs + replyTime);
    if (now >= deadline) return Ending::TimeOut;
    int64_t wait = deadline - now;
    if (!t.reply.empty()) wait = std::min(wait, std::max<int64_t>(1, lastByteUs + gap + 1 - now));
    wait = std::max<int64_t>(1, wait);
    // On a serial line the rest of a reply that has begun cannot come
    // sooner than its line time after bytes just seen: one pause for it, not
    // a wake-up per byte. Only right after the port woke us: bytes read after
    // a pause may have waited (an adapter's burst), and say nothing of when
    // the rest comes.
    if (const int64_t rest = restOfReplyUs(t); n > 0 && prompt && rest > 0) {
      clock_.waitUs(std::min(rest, wait));
      prompt = false;
      continue;
    }
    clock_.waitForInput(layer_, port_, wait);
    prompt = true;
  }
}

int64_t RtuMaster::restOfReplyUs(const Transaction& t) const {
  if (transport_ != platform::Transport::SerialLine || t.reply.empty()) return 0;
  const FrameLength fl = replyLength(t.request, t.reply);
  if (fl.kind == FrameLength::Kind::Impossible) return 0;
  // Before its length is known a reply is at least an exception long.
  const size_t length = fl.kind == FrameLength::Kind::NeedMore ? std::max(fl.length, kExceptionLength) : fl.length;
  if (length <= t.reply.size() + 1) return 0;
  // All but the last byte: that one is awaited on the port, so that the
  // reply is taken in as soon as it is whole.
  return lineTimeUs(line_, length - t.reply.size() - 1);
}

Status RtuMaster::judgeReply(Transaction& t, Ending ending, const std::optional<std::pair<size_t, size_t>>& foundIn,
                             int readError, int64_t startUs, int64_t requestEndUs) {
  std::optional<std::pair<size_t, size_t>> found = foundIn;
  // Part of a Modbus TCP frame: a reply cut short, not silence.
  if (ending == Ending::TimeOut && t.reply.empty() && mbapReader_.buffered() > 0) {
    const auto part = mbapReader_.pending();
    t.reply.assign(part.begin(), part.end());
    t.arrivalUs.assign(t.reply.size(), clock_.nowUs());
  }
  if ((ending == Ending::Gap || ending == Ending::TimeOut) && !t.reply.empty()) {
    found = frameAtSilence(t.reply);
    if (found) ending = Ending::Complete;
  }
  switch (ending) {
    case Ending::PortFailed:
      ++stats_.portErrors;
      t.error = makeError(Status::PortError, portText(port_) + ": " + readFailure(readError));
      return Status::PortError;
    case Ending::Gap:
    case Ending::TimeOut:
      if (t.reply.empty()) {
        ++stats_.timeouts;
        // Its reply may still come: whatever asks that station next waits
        // for the line to fall silent first.
        if (!isBroadcastWrite(t.request)) {
          drainStation_ = t.request[0];
          drainUntilUs_ = requestEndUs + drainUs();
        }
        t.error = makeError(Status::NoAnswer, "station " + std::to_string(t.request[0]) + ", no reply within " +
                                                  std::to_string((firstByteTimeoutUs() + 999) / 1000) + " ms");
        return Status::NoAnswer;
      } else {
        ++stats_.crcErrors;
        const FrameLength fl = replyLength(t.request, t.reply);
        std::string what = std::to_string(t.reply.size()) + " bytes with no valid frame";
        if (fl.kind != FrameLength::Kind::Impossible && fl.length > t.reply.size())
          what = "reply cut short after " + std::to_string(t.reply.size()) + " bytes";
        t.error = makeError(Status::BadCrc, "station " + std::to_string(t.request[0]) + ": " + what);
        return Status::BadCrc;
      }
    case Ending::Complete: break;
  }
  t.replyStart = found->first;
  const std::span<const uint8_t> frame(t.reply.data() + found->first, found->second);
  t.error = checkReply(t.request, frame);
  const Status s = t.error.status;
  if (s == Status::Ok || s == Status::Exception) {
    slowestFirstByteUs_ = std::max(slowestFirstByteUs_, t.firstByteUs);
    ++stats_.replies;
    t.roundTripUs = clock_.nowUs() - startUs;
    stats_.roundTrip.add(t.roundTripUs);
    if (s == Status::Exception) ++stats_.exceptions;
  } else {
    ++stats_.badFrames;
  }
  return s;
}

Status RtuMaster::attempt(Transaction& t, int attemptNo) {
  t.reply.clear();
  t.arrivalUs.clear();
  t.echoed = 0;
  t.replyStart = 0;
  t.roundTripUs = 0;
  t.firstByteUs = -1;
  // Counted before the line is quiet: an attempt that a flooded or failed
  // line keeps from being sent is still one, and fails by its own count.
  ++stats_.requests;
  if (attemptNo > 1) ++stats_.retries;
  if (const Status s = quietLine(t); s != Status::Ok) return s;
  const int64_t startUs = clock_.nowUs();
  if (const Status s = sendRequest(t, attemptNo); s != Status::Ok) return s;
  const int64_t sentUs = *lastByteUs_;  // the request's end on the line
  std::optional<std::pair<size_t, size_t>> found;
  int readError = 0;
  const Ending ending = receiveReply(t, sentUs, found, readError);
  const Status s = judgeReply(t, ending, found, readError, startUs, sentUs);
  notifyFrame(FrameEvent{FrameEvent::Direction::Received, t.reply, s, attemptNo, clock_.nowUs(), t.arrivalUs, t.echoed});
  return s;
}

Transaction RtuMaster::transact(std::span<const uint8_t> request, Attempts attempts) {
  Transaction t;
  t.request.assign(request.begin(), request.end());
  if (!open_) {
    t.error = makeError(Status::PortError, portText(port_) + " is not open");
    last_ = t;
    return t;
  }
  if (request.size() < 4 || request.size() > kMaxFrame || !crcOk(request)) {
    t.error = makeError(Status::BadInput, "request of " + std::to_string(request.size()) + " bytes is no frame");
    last_ = t;
    return t;
  }
  const bool broadcast = isBroadcastWrite(request);
  const int tries = broadcast || attempts == Attempts::Once ? 1 : 1 + std::max(0, options_.retries);
  for (int a = 1; a <= tries; ++a) {
    t.attempts = a;
    const Status s = attempt(t, a);
    if (broadcast && (s == Status::NoAnswer || s == Status::BadCrc)) {
      // Nobody needs to answer a write to every station.
      t.error = Error{};
      break;
    }
    // A frame of another station with a valid CRC is noise that checked, or
    // another module's late reply: the one asked may still answer.
    const bool again = s == Status::BadCrc || s == Status::WrongStation || (s == Status::NoAnswer && options_.retryNoAnswer);
    if (again && a < tries) {
      t.earlierFaults.push_back(s);
      continue;
    }
    break;
  }
  if (!t.ok() && t.attempts > 1) t.error.message += " (" + std::to_string(t.attempts) + " attempts)";
  last_ = t;
  return t;
}

Result<bool> RtuMaster::listen(int64_t us) {
  if (!open_) return makeError(Status::PortError, portText(port_) + " is not open");
  const uint64_t before = stats_.lateReplies;
  const int64_t until = clock_.nowUs() + us;
  const int64_t gap = gapUs();
  int64_t lastDropUs = INT64_MIN / 2;
  uint8_t tmp[256];
  for (;;) {
    const int n = layer_.sio_read(port_, tmp, sizeof tmp);
    const int64_t now = clock_.nowUs();
    // Not a request: no counter but the late replies.
    if (n < 0) return makeError(Status::PortError, portText(port_) + ": " + readFailure(n));
    if (n > 0) {
      if (now - lastDropUs > gap) ++stats_.lateReplies;
      lastDropUs = now;
      lastByteUs_ = now;
    }
    if (now >= until) return stats_.lateReplies != before;
    clock_.waitForInput(layer_, port_, until - now);
  }
}

Result<std::vector<uint16_t>> RtuMaster::readRegisters(uint8_t station, uint16_t start, uint16_t count) {
  if (count < 1 || count > kMaxReadCount)
    return makeError(Status::BadInput, "read of " + std::to_string(count) + " registers: 1..125 allowed");
  if (uint32_t{start} + count > 0x10000) return makeError(Status::BadInput, "read past register 0xFFFF");
  const Transaction& t = last_ = transact(readRequest(station, start, count));
  if (!t.ok()) return t.error;
  return registersOf(std::span<const uint8_t>(t.reply).subspan(t.replyStart));
}

Result<void> RtuMaster::writeRegister(uint8_t station, uint16_t address, uint16_t value, Attempts attempts) {
  const Transaction& t = last_ = transact(writeSingleRequest(station, address, value), attempts);
  if (!t.ok()) return t.error;
  return success();
}

Result<void> RtuMaster::writeRegisters(uint8_t station, uint16_t start, std::span<const uint16_t> values) {
  if (values.empty() || values.size() > kMaxWriteCount)
    return makeError(Status::BadInput, "write of " + std::to_string(values.size()) + " registers: 1..123 allowed");
  if (uint32_t{start} + values.size() > 0x10000) return makeError(Status::BadInput, "write past register 0xFFFF");
  const Transaction& t = last_ = transact(writeMultipleRequest(station, start, values));
  if (!t.ok()) return t.error;
  return success();
}

}  // namespace modbus
