#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "modbus/Framing.h"
#include "modbus/LineClock.h"
#include "modbus/LinkStats.h"
#include "modbus/Mbap.h"
#include "modbus/Result.h"
#include "platform/SerialLayer.h"

namespace modbus {

struct MasterOptions {
  // First-byte time-out per attempt, from the request's end on the line to
  // the first byte of the reply; <= 0: the default (kDefaultFirstByteMs after
  // the module's 3.5-character wait and the first byte's own line time), or
  // what learnTimeOut learned. Once a reply has begun, its own length and
  // gap end it (at the latest its line time plus the gap after the first
  // byte).
  int timeoutMs = 0;
  // With timeoutMs <= 0: the default until a station has answered at this
  // line speed, then the slowest first-byte delay seen since (at least the
  // module's 3.5 characters and its first byte) plus learnedMarginUs (a
  // scan, which pays the time-out at every absent station; module::
  // StationSweep asks again what answers later than that).
  bool learnTimeOut = false;
  // Further attempts after no answer, a bad CRC or a valid frame of another
  // station (noise that happens to check); never after an exception or any
  // other valid but wrong reply.
  int retries = 2;
  // False: only a garbled reply is tried again, silence is not (a scan of
  // absent stations).
  bool retryNoAnswer = true;
  // After a time-out, the next request that could take a late reply for its
  // own first waits for the line to be silent until drainUs() after the
  // timed-out request's end (bytes that come meanwhile are dropped and
  // counted, and the silence starts again after them); once that time has
  // passed, with the line idle or carrying other stations' transactions, no
  // wait is owed. Off only where each answer is checked otherwise (the port
  // search confirms with a second probe).
  bool drainAfterTimeOut = true;
  // Silence inside a reply that ends it; <= 0: 3.5 character times (1750 us
  // above 19200 bit/s), but not less than minGapUs.
  int64_t gapUs = 0;
  // Floor of the default gap. USB adapters hand a reply over in pieces (the
  // common 16 ms latency timer), and the system may not run the reader for a
  // few ms: a gap of 3.5 characters as seen by the PC is not one on the
  // line. Only a reply that is already broken ends sooner by it.
  int64_t minGapUs = 25000;
  // The adapter echoes what it sends (RS-485 without echo suppression): the
  // bytes of our own request that come back first are dropped before the
  // reply is looked for. Serial lines only.
  bool echo = false;
};

// On a network line the bytes of one reply may arrive far apart (segments,
// retransmission): its gap is never below this, and the default time-out
// allows this much more for the round trip.
inline constexpr int64_t kNetworkGapFloorUs = 100'000;
inline constexpr int64_t kNetworkAllowanceUs = 200'000;

// Safe for a module that starts its reply up to 50 ms after it may.
inline constexpr int kDefaultFirstByteMs = 50;
// What a learned time-out allows beyond the slowest first byte seen: the
// system's wake-up and a USB adapter's hand-over vary by about a millisecond,
// a network's by more. Every absent station of a scan pays it; a reply later
// than that is not lost (module::StationSweep asks again and the time-out
// grows to it), so it covers the usual jitter, not the worst.
inline constexpr int64_t kLearnedMarginUs = 1000;
inline constexpr int64_t kLearnedNetworkMarginUs = 20'000;
// The most close() waits for a late reply to fall silent.
inline constexpr int kCloseDrainMs = 500;

// Whether a request may be sent again after an attempt that ended so.
enum class Attempts {
  AsOptions,  // the retries of MasterOptions
  Once,       // never again: the request takes effect without its echo (restart)
};

// What one transaction did: the outcome of its last attempt, and the bytes.
struct Transaction {
  Error error;           // status Ok on success
  Bytes request;         // with CRC
  Bytes reply;           // what the last attempt received (may hold garbage or be partial)
  size_t replyStart = 0; // where the reply frame starts inside `reply` (garbage before it)
  int attempts = 0;
  std::vector<Status> earlierFaults;  // outcome of each attempt before the last
  int64_t roundTripUs = 0;            // last attempt, when it got a valid reply
  int64_t firstByteUs = -1;           // last attempt: request end to first byte; -1 when none came
  std::vector<int64_t> arrivalUs;     // when each byte of `reply` was read (the clock's microseconds)
  size_t echoed = 0;                  // last attempt: bytes of our own request dropped as echo
  bool ok() const { return error.status == Status::Ok; }
};

// Every frame the master sends and every reply it takes in, for a hex trace.
struct FrameEvent {
  enum class Direction { Sent, Received };
  Direction direction;
  std::span<const uint8_t> bytes;
  Status status;  // Received: the attempt's outcome; Sent: Ok
  int attempt;    // 1, 2, ...
  // Sent: the request's end on the line; Received: when the attempt ended.
  int64_t atUs = 0;
  // Received: when each byte of `bytes` was read.
  std::span<const int64_t> arrivalUs = {};
  // Received: bytes of our own request dropped as echo before `bytes`.
  size_t echoed = 0;
};
using FrameCallback = std::function<void(const FrameEvent&)>;
// Bytes the master read and dropped while it waited for the line to be
// silent (a late reply, another master's frame, noise), with the time read.
using DropCallback = std::function<void(std::span<const uint8_t> bytes, int64_t atUs)>;

// Modbus RTU master on one port of a serial layer, and the line's rules in
// one place. One transaction at a time: the line silent first (3.5 character
// times after the last byte sent or received, 1.75 ms above 19200 bit/s; after
// a time-out the line time of the longest frame plus the turn-around), then
// the request, then its reply: the first byte within the first-byte
// time-out, the rest by its length, a gap of gapUs, or its line time. It
// waits on the port (LineClock::waitForInput) until a byte comes or the next
// time-out or silence is due, never in steps and never spinning. Nothing
// here throws; outcomes are values.
//
// On a Modbus TCP port (sio_transport) each request goes out in an MBAP
// frame with a transaction id of its own and its reply is taken by its
// length; a reply with another id is dropped and counted. Everything else
// (checks, retries, statistics) stays that of RTU frames.
class RtuMaster {
 public:
  RtuMaster(platform::SerialLayer& layer, LineClock& clock, int port);
  ~RtuMaster();  // closes the port if open
  RtuMaster(const RtuMaster&) = delete;
  RtuMaster& operator=(const RtuMaster&) = delete;

  // Opens the port: sio_open, line settings, no flow control, DTR and RTS on.
  // Errors: BadInput (speed or stop bits the layer has no code for),
  // PortError (cannot open, busy, setting refused; the port is left closed).
  Result<void> open(const LineSettings& line);
  // New line settings on the open port (after the module's bus parameters
  // changed). Errors: BadInput, PortError.
  Result<void> setLine(const LineSettings& line);
  // After a time-out whose reply may still come (its drain has not yet
  // passed), waits (at most kCloseDrainMs) for the line to fall silent until
  // the drain's end first, so that the reply does not reach the next program
  // on the port.
  void close();
  bool isOpen() const { return open_; }
  const LineSettings& line() const { return line_; }
  int port() const { return port_; }
  // What carries the open port's bytes (SerialLine when closed).
  platform::Transport transport() const { return transport_; }

  void setOptions(const MasterOptions& options) { options_ = options; }
  const MasterOptions& options() const { return options_; }
  // The first-byte time-out in force, microseconds.
  int64_t firstByteTimeoutUs() const;
  // Beyond the slowest first byte, for a learned time-out: kLearnedMarginUs
  // or one character time, whichever is longer (a network line's more).
  int64_t learnedMarginUs() const;
  // Once a reply to `request` has begun: the most it may take after its first
  // byte (its longest line time plus the gap), microseconds.
  int64_t replyTimeUsFor(std::span<const uint8_t> request) const;
  int64_t gapUs() const;
  // Silence before every request: 3.5 character times, 1750 us above 19200.
  int64_t frameSilenceUs() const;
  // Silence after a time-out: the longest RTU frame's line time plus the
  // first-byte time-out, so that a late reply has come and gone.
  int64_t drainUs() const;

  void setFrameCallback(FrameCallback cb) { onFrame_ = std::move(cb); }
  const FrameCallback& frameCallback() const { return onFrame_; }
  void setDropCallback(DropCallback cb) { onDrop_ = std::move(cb); }
  const DropCallback& dropCallback() const { return onDrop_; }

  // One request (with CRC) and its reply, with retries. A request to station
  // 0 that writes is a broadcast: no reply is needed (it is Ok after the
  // time-out), none is retried. Errors: every Status of the line, PortError
  // when the port is not open or fails.
  Transaction transact(std::span<const uint8_t> request, Attempts attempts = Attempts::AsOptions);

  // Function 03. count 1..125. Returns the registers.
  Result<std::vector<uint16_t>> readRegisters(uint8_t station, uint16_t start, uint16_t count);
  // Function 06.
  Result<void> writeRegister(uint8_t station, uint16_t address, uint16_t value,
                             Attempts attempts = Attempts::AsOptions);
  // Function 10 hex, 1..123 values.
  Result<void> writeRegisters(uint8_t station, uint16_t start, std::span<const uint16_t> values);

  // Only listens: waits `us` on the open line and drops what comes (each
  // burst counted as a late reply, the only counter it moves). Whether bytes
  // came; PortError when the port is not open or fails.
  Result<bool> listen(int64_t us);

  // The last transaction of any of the calls above.
  const Transaction& last() const { return last_; }
  const LinkStats& stats() const { return stats_; }
  void resetStats() { stats_ = LinkStats{}; }

 private:
  enum class Ending { Complete, Gap, TimeOut, PortFailed };
  Status attempt(Transaction& t, int attemptNo);
  // The steps of one attempt, in order.
  Status quietLine(Transaction& t);
  Status sendRequest(Transaction& t, int attemptNo);
  Ending receiveReply(Transaction& t, int64_t sentUs, std::optional<std::pair<size_t, size_t>>& found,
                      int& readError);
  // Line time of what a reply that has begun still lacks (at least an
  // exception's length until its length is known), less its last byte; 0
  // when it cannot be one, not on a serial line, or at most one byte.
  int64_t restOfReplyUs(const Transaction& t) const;
  Status judgeReply(Transaction& t, Ending ending, const std::optional<std::pair<size_t, size_t>>& found, int readError,
                    int64_t startUs, int64_t requestEndUs);
  enum class Silence { Reached, GaveUp, PortFailed };
  // Reads and drops until no byte has come for silenceUs (since the last
  // byte sent or received), at most giveUpUs.
  Silence waitForSilence(int64_t silenceUs, int64_t giveUpUs, int& readError);
  // Whether a request to `station` could take a late reply to the request
  // that timed out (nullopt: whatever comes next, as at close); forgets the
  // time-out once its drain has passed.
  bool needsDrain(std::optional<uint8_t> station);
  // The silence that ends the drain from the last byte on the line.
  int64_t drainSilenceUs() const;
  void notifyFrame(const FrameEvent& e);
  Result<void> applyLine(const LineSettings& line);
  // The request as it goes on the wire, and received bytes taken into the
  // reply (Modbus TCP: whole frames of this attempt's transaction only).
  Bytes onWire(const Bytes& request);
  void takeIn(Transaction& t, const uint8_t* bytes, size_t n, int64_t now);
  // Received bytes less our own request's echo (MasterOptions::echo): an
  // echo that has begun is held until it is whole (`echoAt` counts it) or
  // turns out to be the reply's own start.
  Bytes withoutEcho(Transaction& t, const uint8_t* bytes, size_t n, size_t& echoAt, bool& echoOver) const;

  platform::SerialLayer& layer_;
  LineClock& clock_;
  int port_;
  bool open_ = false;
  platform::Transport transport_ = platform::Transport::SerialLine;
  uint16_t transactionId_ = 0;
  mbap::Reader mbapReader_;
  LineSettings line_;
  MasterOptions options_;
  FrameCallback onFrame_;
  DropCallback onDrop_;
  Transaction last_;
  LinkStats stats_;
  // The last byte sent or received on the port; nullopt: none since open.
  std::optional<int64_t> lastByteUs_;
  // Station of the request that timed out while its late reply may still
  // come, and until when (its request's end plus drainUs()); nullopt once
  // the line was drained or that time has passed.
  std::optional<uint8_t> drainStation_;
  int64_t drainUntilUs_ = 0;
  int64_t slowestFirstByteUs_ = -1;
};

// Speed-table code of the serial layer for a speed, -1 when it has none.
int speedCodeOf(int baud);
// Mode value of the serial layer: 8 data bits, parity, stop bits; -1 when
// stop bits are not 1 or 2.
int modeOf(const LineSettings& line);

}  // namespace modbus
