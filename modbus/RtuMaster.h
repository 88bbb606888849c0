#pragma once
#include <cstdint>
#include <functional>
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
  // Response time-out per attempt, from the request written to the reply
  // complete; <= 0: line time of the longest expected reply + 100 ms.
  int timeoutMs = 0;
  // Further attempts after no answer or a bad CRC; never after an exception
  // or any other valid but wrong reply.
  int retries = 2;
  // Silence inside a reply that ends it; <= 0: 3.5 character times (1750 us
  // above 19200 bit/s), but not less than minGapUs.
  int64_t gapUs = 0;
  // Floor of the default gap. USB adapters hand a reply over in pieces (the
  // common 16 ms latency timer), and the system may not run the reader for a
  // few ms: a gap of 3.5 characters as seen by the PC is not one on the
  // line. Only a reply that is already broken ends sooner by it.
  int64_t minGapUs = 25000;
};

// On a network line the bytes of one reply may arrive far apart (segments,
// retransmission): its gap is never below this, and the default time-out
// allows this much more for the round trip.
inline constexpr int64_t kNetworkGapFloorUs = 100'000;
inline constexpr int64_t kNetworkAllowanceUs = 200'000;

// What one transaction did: the outcome of its last attempt, and the bytes.
struct Transaction {
  Error error;           // status Ok on success
  Bytes request;         // with CRC
  Bytes reply;           // what the last attempt received (may hold garbage or be partial)
  size_t replyStart = 0; // where the reply frame starts inside `reply` (garbage before it)
  int attempts = 0;
  std::vector<Status> earlierFaults;  // outcome of each attempt before the last
  int64_t roundTripUs = 0;            // last attempt, when it got a valid reply
  bool ok() const { return error.status == Status::Ok; }
};

// Every frame the master sends and every reply it takes in, for a hex trace.
struct FrameEvent {
  enum class Direction { Sent, Received };
  Direction direction;
  std::span<const uint8_t> bytes;
  Status status;  // Received: the attempt's outcome; Sent: Ok
  int attempt;    // 1, 2, ...
};
using FrameCallback = std::function<void(const FrameEvent&)>;

// Modbus RTU master on one port of a serial layer. On a Modbus TCP port
// (sio_transport) each request goes out in an MBAP frame with a transaction
// id of its own and replies come back by their length; a reply with another
// id is dropped and counted. Everything else (checks, retries, statistics)
// stays that of RTU frames. One transaction at a time:
// write the request, then read until the reply is complete by its length,
// a silence of gapUs follows bytes already received, or the time-out passes.
// Waits between reads of about one character time (LineClock::waitUs), never
// spinning. Nothing here throws; outcomes are values.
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
  void close();
  bool isOpen() const { return open_; }
  const LineSettings& line() const { return line_; }
  int port() const { return port_; }
  // What carries the open port's bytes (SerialLine when closed).
  platform::Transport transport() const { return transport_; }

  void setOptions(const MasterOptions& options) { options_ = options; }
  const MasterOptions& options() const { return options_; }
  // The time-out the next request of this shape gets, in microseconds.
  int64_t timeoutUsFor(std::span<const uint8_t> request) const;
  int64_t gapUs() const;

  void setFrameCallback(FrameCallback cb) { onFrame_ = std::move(cb); }

  // One request (with CRC) and its reply, with retries. A request to station
  // 0 that writes is a broadcast: no reply is needed (it is Ok after the
  // time-out), none is retried. Errors: every Status of the line, PortError
  // when the port is not open or fails.
  Transaction transact(std::span<const uint8_t> request);

  // Function 03. count 1..125. Returns the registers.
  Result<std::vector<uint16_t>> readRegisters(uint8_t station, uint16_t start, uint16_t count);
  // Function 06.
  Result<void> writeRegister(uint8_t station, uint16_t address, uint16_t value);
  // Function 10 hex, 1..123 values.
  Result<void> writeRegisters(uint8_t station, uint16_t start, std::span<const uint16_t> values);

  // The last transaction of any of the calls above.
  const Transaction& last() const { return last_; }
  const LinkStats& stats() const { return stats_; }
  void resetStats() { stats_ = LinkStats{}; }

 private:
  enum class Ending { Complete, Gap, TimeOut, PortFailed };
  Status attempt(Transaction& t, int attemptNo);
  void notifyFrame(FrameEvent::Direction d, std::span<const uint8_t> bytes, Status s, int attemptNo);
  Result<void> applyLine(const LineSettings& line);
  // The request as it goes on the wire, and received bytes taken into the
  // reply (Modbus TCP: whole frames of this attempt's transaction only).
  Bytes onWire(const Bytes& request);
  void takeIn(Transaction& t, const uint8_t* bytes, size_t n);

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
  Transaction last_;
  LinkStats stats_;
};

// Speed-table code of the serial layer for a speed, -1 when it has none.
int speedCodeOf(int baud);
// Mode value of the serial layer: 8 data bits, parity, stop bits; -1 when
// stop bits are not 1 or 2.
int modeOf(const LineSettings& line);

}  // namespace modbus
