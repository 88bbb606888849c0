/*
 * Runs one bus line on one thread: run() repeats step(), which opens the port the first time,
 * polls the stations that are due and carries out queued requests between polls. Once started, bus
 * traffic happens on this thread alone, so polls and requests cannot collide. Other threads come
 * in through submit(), status(), freshTemperatures() and requestStop(); mutex_ guards the queue,
 * cache and status they share. Results leave through sink_ and each request's done callback, both
 * called without the lock.
 */
#include "serve/ServeLine.h"

#include <chrono>

#include "modbus/RtuMaster.h"
#include "module/BusPoller.h"
#include "module/ModuleClient.h"
#include "module/PortText.h"
#include "platform/SystemSerialLayer.h"
#include "platform/TransportLayer.h"

namespace serve {

using modbus::makeError;

namespace {

constexpr int64_t kDiagnosticsEveryUs = 60'000'000;

}  // namespace

// Judges only the shape of a request, not its registers. 125 and 123 are the Modbus limits for one
// frame; function 06 goes by its single value and ignores count.
bool wellFormed(const LineRequest& r) {
  if (r.station < 1 || r.station > 247) return false;
  switch (r.function) {
    case 0x03: return r.count >= 1 && r.count <= 125 && r.values.empty();
    case 0x06: return r.values.size() == 1;
    case 0x10: return r.count >= 1 && r.count <= 123 && r.values.size() == r.count;
    default: return false;
  }
}

ServeLine::ServeLine(LineConfig config, EventSink sink, modbus::LineClock& clock, std::function<int64_t()> utcMs,
                     std::unique_ptr<platform::SerialLayer> layer)
    : config_(std::move(config)), sink_(std::move(sink)), clock_(clock), utcMs_(std::move(utcMs)) {
  if (config_.port.isPath) ports_ = std::make_unique<module::PathPortSettings>(config_.port.text);
  else ports_ = std::make_unique<platform::NoPortSettings>();
  if (!layer) {
    auto serial = std::make_unique<platform::PosixSerialLayer>(*ports_, "/dev");
    auto transport = std::make_unique<platform::TransportLayer>(std::move(serial), *ports_);
    // A stop does not wait out a connect to a network port.
    transport->setCancel(&stop_);
    layer = std::move(transport);
  }
  layer_ = std::move(layer);
  master_ = std::make_unique<modbus::RtuMaster>(*layer_, clock_, config_.port.number);
  // On a bus the back-off is the retry.
  modbus::MasterOptions o;
  if (config_.stations.size() > 1) o.retries = 0;
  master_->setOptions(o);
  module::LineRecovery recovery;
  recovery.reopen = true;
  poller_ = std::make_unique<module::BusPoller>(*master_, clock_, config_.stations, module::Backoff{}, recovery);
}

// The order is fixed: the thread uses all three objects, the poller works through the master and
// the master through the layer, so each goes before what it refers to.
ServeLine::~ServeLine() {
  stop();
  poller_.reset();
  master_.reset();  // closes the port before the layer goes
  layer_.reset();
}

void ServeLine::start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
}

void ServeLine::requestStop() {
  {
    // The flag is atomic, yet it is set under the lock: otherwise it could change between run()'s
    // test of it and its sleep, and the notification would be lost.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void ServeLine::stop() {
  requestStop();
  // Joined before the queue is taken, so the thread is done with it. The line's own callbacks must
  // not call stop(), since a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
  std::deque<Pending> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
  for (Pending& p : left) p.done(LineAnswer{makeError(modbus::Status::PortError, "the line " + config_.name + " stopped"), {}});
}

ServeLine::Status ServeLine::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<std::array<uint16_t, 16>> ServeLine::freshTemperatures(int station) const {
  const int64_t now = clock_.nowUs();
  std::lock_guard lock(mutex_);
  auto it = cache_.find(station);
  if (it == cache_.end()) return std::nullopt;
  // One period plus the time the reading took: at 1000 ms and a round trip of 30000 us, a reading
  // counts as fresh for 1030000 us after atUs.
  const int64_t limit = int64_t{config_.periodMs} * 1000 + it->second.lineTimeUs;
  if (now - it->second.atUs > limit) return std::nullopt;
  return it->second.regs;
}

void ServeLine::submit(LineRequest request, std::function<void(LineAnswer)> done) {
  {
    // Testing stop_ and queuing under one lock means that stop() finds any accepted request still
    // waiting. `done` then runs on the line's thread or in stop(), or below on the caller's
    // thread.
    std::lock_guard lock(mutex_);
    if (!stop_) {
      queue_.push_back(Pending{std::move(request), std::move(done)});
      wake_.notify_all();
      return;
    }
  }
  done(LineAnswer{makeError(modbus::Status::PortError, "the line " + config_.name + " stopped"), {}});
}

LineAnswer ServeLine::carryOut(const LineRequest& r) {
  if (!wellFormed(r)) return {makeError(modbus::Status::BadInput, "a request the module's register map has no form for"), {}};
  // Answered at once instead of after a time-out. The poller may hold no error although the port
  // is not open, hence the text made here.
  if (poller_->lineDown() || !master_->isOpen())
    return {poller_->lineError().status == modbus::Status::Ok
                ? makeError(modbus::Status::PortError, "the line " + config_.name + " is down")
                : poller_->lineError(),
            {}};
  LineAnswer a;
  if (r.function == 0x03) {
    auto regs = master_->readRegisters(r.station, r.start, r.count);
    if (regs) a.registers = *regs;
    else a.error = regs.error();
  } else if (r.function == 0x06) {
    auto w = master_->writeRegister(r.station, r.start, r.values.front());
    if (!w) a.error = w.error();
  } else {
    auto w = master_->writeRegisters(r.station, r.start, r.values);
    if (!w) a.error = w.error();
  }
  // A write that touched the types or the enables (even one that got no
  // answer may have been carried out): the readings follow it at once.
  if (r.function != 0x03) {
    // `end` is one past the last register written. With a block at B, 3 values from B-2 give end
    // B+1 and touch it; 2 values end at B and do not.
    const int end = r.start + static_cast<int>(r.values.size());
    auto touches = [&](int base) { return r.start < base + module::kChannels && end > base; };
    if (touches(RegisterMap::kSensorTypeBase) || touches(RegisterMap::kEnableBase)) poller_->channelsChanged(r.station);
  }
  return a;
}

void ServeLine::runRequests() {
  for (;;) {
    Pending p;
    {
      // The lock is held only to take a request, so others can submit while the bus is busy, and a
      // `done` that submits again does not deadlock.
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      p = std::move(queue_.front());
      queue_.pop_front();
      ++status_.requests;
    }
    p.done(carryOut(p.request));
  }
}

void ServeLine::booked(const module::StationReading& r) {
  // Cached before the event goes out, so a sink that asks for freshTemperatures gets this reading.
  // A failed poll leaves the old entry, which ages out by itself.
  if (r.ok()) {
    Cached c;
    // Negative values are kept in two's complement: -50 tenths becomes 65486.
    for (size_t i = 0; i < c.regs.size(); ++i) c.regs[i] = static_cast<uint16_t>(r.temps[i].tenths);
    c.atUs = r.atUs;
    c.lineTimeUs = r.roundTripUs;
    std::lock_guard lock(mutex_);
    cache_[r.station] = c;
  }
  LineEvent e;
  e.kind = LineEvent::Kind::Reading;
  e.line = config_.name;
  e.utcMs = utcMs_();
  e.reading = r;
  sink_(std::move(e));
  if (r.ok()) describeStation(r.station);
}

// Identity at the first answer; module temperature and time-outs once a
// minute. Neither is a reading: a failure here is tried again a minute on,
// so that a module that refuses it does not slow every poll of the bus.
void ServeLine::describeStation(int station) {
  const int64_t now = clock_.nowUs();
  auto it = described_.find(station);
  if (it != described_.end() && now < it->second) return;
  module::ModuleClient client(*master_, static_cast<uint8_t>(station));
  bool hasModuleTemperature = true;
  if (it == described_.end()) {
    if (auto retry = identityRetryUs_.find(station); retry != identityRetryUs_.end() && now < retry->second) return;
    // Set before asking, so that either read below may fail and simply return with the next
    // attempt already put off.
    identityRetryUs_[station] = now + kDiagnosticsEveryUs;
    auto id = client.readIdentity();
    if (!id) return;
    auto rid = client.readRandomId();
    if (!rid) return;
    LineEvent e;
    e.kind = LineEvent::Kind::Identity;
    e.line = config_.name;
    e.utcMs = utcMs_();
    e.reading.station = station;
    e.identity = StationIdentity{id->model, id->firmware, *rid};
    sink_(std::move(e));
    hasModuleTemperature = id->hasModuleTemperature();
  }
  described_[station] = now + kDiagnosticsEveryUs;
  LineEvent d;
  d.kind = LineEvent::Kind::Diagnostics;
  d.line = config_.name;
  d.reading.station = station;
  if (hasModuleTemperature) {
    auto t = client.readModuleTemperature();
    if (t && !t->fault()) d.moduleTemperature = t->tenths / 10.0;
  }
  if (const module::StationLink* l = poller_->link(station)) d.timeouts = l->stats.timeouts;
  d.utcMs = utcMs_();
  sink_(std::move(d));
}

int64_t ServeLine::step() {
  if (!opened_) {
    opened_ = true;
    // A port that does not open now is down and tried again by the poller.
    (void)poller_->open(config_.line);
    nextCycleUs_ = clock_.nowUs();
  }
  runRequests();
  const int64_t now = clock_.nowUs();
  if (now < nextCycleUs_) return nextCycleUs_;
  const std::vector<int> due = poller_->beginCycle();
  for (int st : due) {
    // Tested for each station so that a stop does not wait for the rest of the cycle; requests are
    // served after each poll for the same reason.
    if (stop_) break;
    booked(poller_->poll(st));
    runRequests();
  }
  const bool down = poller_->lineDown();
  if (down != wasDown_) {
    LineEvent e;
    e.kind = down ? LineEvent::Kind::LineDown : LineEvent::Kind::LineUp;
    e.line = config_.name;
    e.utcMs = utcMs_();
    if (down) e.error = modbus::describe(poller_->lineError());
    else {
      described_.clear();  // another module may answer now
      identityRetryUs_.clear();
    }
    sink_(std::move(e));
    wasDown_ = down;
  }
  down_ = down;
  {
    std::lock_guard lock(mutex_);
    status_.down = down;
    status_.error = down ? modbus::describe(poller_->lineError()) : std::string();
    status_.cycles = poller_->cycles();
    status_.reopens = poller_->reopens();
  }
  // A cycle that overran its period starts the next at once, without
  // catching up on those it missed.
  nextCycleUs_ += int64_t{config_.periodMs} * 1000;
  // The schedule advances from the due time, not from the end of the work: with a 1 s period and a
  // cycle due at 5.0 s, one that ends at 5.4 s is followed at 6.0 s, one that ends at 7.3 s at
  // once.
  if (nextCycleUs_ < clock_.nowUs()) nextCycleUs_ = clock_.nowUs();
  return nextCycleUs_;
}

void ServeLine::run() {
  while (!stop_) {
    const int64_t due = step();
    // A request queued since step() returned is not missed: the predicate is tested under this
    // lock before the thread sleeps.
    std::unique_lock lock(mutex_);
    const int64_t waitUs = due - clock_.nowUs();
    if (waitUs > 0)
      wake_.wait_for(lock, std::chrono::microseconds(waitUs), [this] { return stop_.load() || !queue_.empty(); });
  }
}

}  // namespace serve
