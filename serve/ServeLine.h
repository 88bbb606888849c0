#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "modbus/LineClock.h"
#include "serve/LineAccess.h"
#include "serve/LineEvent.h"
#include "serve/ServeConfig.h"

namespace platform {
class SerialLayer;
class PortSettings;
}  // namespace platform
namespace modbus {
class RtuMaster;
}
namespace module {
class BusPoller;
}

// One line the service owns: a thread that polls its stations with the
// line's recovery on (it never ends on a line error), keeps each station's
// last good temperature block for the Modbus TCP server, and runs the
// server's requests between two polls. Every reading goes to `sink`, which
// must not block.
namespace serve {

using EventSink = std::function<void(LineEvent)>;

class ServeLine final : public LineAccess {
 public:
  struct Status {
    bool down = false;
    std::string error;  // why it is down
    uint64_t cycles = 0, reopens = 0, requests = 0;
  };

  // `layer` is the line's serial layer (the service's: serial and network
  // ports); null: the system's, with the port of `config`.
  ServeLine(LineConfig config, EventSink sink, modbus::LineClock& clock, std::function<int64_t()> utcMs,
            std::unique_ptr<platform::SerialLayer> layer = nullptr);
  ~ServeLine() override;  // stop()
  ServeLine(const ServeLine&) = delete;
  ServeLine& operator=(const ServeLine&) = delete;

  void start();
  // Asks the thread to end after the poll under way, without waiting (so
  // that several lines end at once).
  void requestStop();
  // Ends the thread after the poll under way; requests not yet run get a
  // PortError. Safe to call twice.
  void stop();

  const LineConfig& config() const { return config_; }
  Status status() const;

  // LineAccess.
  std::vector<int> stations() const override { return config_.stations; }
  std::optional<std::array<uint16_t, 16>> freshTemperatures(int station) const override;
  bool lineDown() const override { return down_.load(); }
  void submit(LineRequest request, std::function<void(LineAnswer)> done) override;

  // One pass of the loop, for the thread and for tests on a manual clock:
  // the requests waiting, then the next due cycle (each station's poll
  // followed by the requests that came meanwhile). Returns when the next
  // cycle is due (line clock).
  int64_t step();

 private:
  struct Cached {
    std::array<uint16_t, 16> regs{};
    int64_t atUs = 0;
    int64_t lineTimeUs = 0;
  };
  struct Pending {
    LineRequest request;
    std::function<void(LineAnswer)> done;
  };
  void run();
  void runRequests();
  LineAnswer carryOut(const LineRequest& r);
  void booked(const module::StationReading& r);
  void describeStation(int station);

  LineConfig config_;
  EventSink sink_;
  modbus::LineClock& clock_;
  std::function<int64_t()> utcMs_;
  std::unique_ptr<platform::PortSettings> ports_;
  std::unique_ptr<platform::SerialLayer> layer_;
  std::unique_ptr<modbus::RtuMaster> master_;
  std::unique_ptr<module::BusPoller> poller_;
  bool opened_ = false;
  int64_t nextCycleUs_ = 0;
  bool wasDown_ = false;
  // Stations whose identity is known; module temperature read again when due.
  std::map<int, int64_t> described_;
  std::map<int, int64_t> identityRetryUs_;  // a failed identity read, tried again then

  mutable std::mutex mutex_;  // cache_, queue_, status_
  std::condition_variable wake_;
  std::map<int, Cached> cache_;
  std::deque<Pending> queue_;
  Status status_;
  std::atomic<bool> down_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A request as the module's register map allows it in form: function 03,
// 06 or 10 hex, station 1..247, 1..125 registers read, 1..123 written.
bool wellFormed(const LineRequest& r);

}  // namespace serve
