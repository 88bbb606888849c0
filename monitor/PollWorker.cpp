/*
 * Keeps one serial line polled, or only listened to, on a thread of its own. Requests such as
 * connectTo() and startLog() post commands; run() executes them one at a time between steps, so
 * port, counters and log need no further locking. A polling step reopens a lost port, reads the
 * setup when it is due, then takes one reading and sets nextDue_. Each reading becomes a
 * CycleReport, which goes to the log first and then to the listener. When the port fails,
 * portLost() closes it but link_ stays, so later steps keep trying until disconnect() clears it.
 */
#include "monitor/PollWorker.h"

#include <algorithm>
#include <cmath>

#include "codec/RegisterMap.h"
#include "module/LocalTime.h"
#include "module/ModuleClient.h"

namespace monitor {

using modbus::Status;

namespace {

std::array<module::Temperature, module::kChannels> temperaturesOf(const std::vector<uint16_t>& regs) {
  std::array<module::Temperature, module::kChannels> t{};
  for (size_t i = 0; i < t.size() && i < regs.size(); ++i) t[i].tenths = module::asSigned(regs[i]);
  return t;
}

}  // namespace

// The thread starts inside this initialiser list and may enter run() before the constructor
// returns, so the members run() uses have to be initialised before thread_.
PollWorker::PollWorker(platform::SerialLayer& layer, modbus::LineClock& clock, platform::TickSource& ticks,
                       WorkerListener& listener, int responseTimeoutMs)
    : layer_(layer),
      clock_(clock),
      ticks_(ticks),
      listener_(listener),
      responseTimeoutMs_(responseTimeoutMs),
      thread_([this] { run(); }) {}

// quit_ is set under the mutex so that run() cannot test it, miss the notification and then sleep
// on. Commands still queued are dropped, since run() looks at quit_ before it takes the next one.
// The port is closed after the join, when the worker's thread no longer uses it.
PollWorker::~PollWorker() {
  {
    std::lock_guard lock(m_);
    quit_ = true;
  }
  cancel_ = true;
  stopBatch_ = true;
  cv_.notify_all();
  thread_.join();
  closePort();
}

void PollWorker::post(std::function<void()> command) {
  {
    std::lock_guard lock(m_);
    commands_.push_back(std::move(command));
  }
  cv_.notify_all();
}

// A queued command goes before a due step, and the lock is released for both, so post() does not
// wait for serial traffic. After each, the loop starts over and sees a quit_ or a command that
// came meanwhile. Without link_ there is nothing to time, so it waits for a notification alone.
void PollWorker::run() {
  std::unique_lock lock(m_);
  while (!quit_) {
    if (!commands_.empty()) {
      auto command = std::move(commands_.front());
      commands_.pop_front();
      lock.unlock();
      command();
      lock.lock();
      continue;
    }
    if (link_) {
      if (Clock::now() >= nextDue_) {
        lock.unlock();
        step();
        lock.lock();
      } else {
        cv_.wait_until(lock, nextDue_);
      }
      continue;
    }
    cv_.wait(lock);
  }
}

modbus::MasterOptions PollWorker::pollOptions() const {
  modbus::MasterOptions o;
  o.timeoutMs = responseTimeoutMs_;
  o.retries = 0;  // the next cycle is the retry; a silent module must not slow the view
  return o;
}

// Reports changes only: the same state with the same error text is dropped, so a port that fails
// to open on every retry is told once. A new text for the same state is still told.
void PollWorker::setState(LinkState s, const std::optional<modbus::Error>& problem) {
  const std::string detail = problem ? modbus::describe(*problem) : std::string();
  if (s == state_ && detail == stateDetail_) return;
  state_ = s;
  stateDetail_ = detail;
  listener_.linkState(s, problem);
}

// Can be called with nothing open. The master's statistics are added to carried_ before it is
// destroyed, so the session's counts survive a reopened port.
void PollWorker::closePort() {
  bus_.reset();  // stands on master_
  due_.clear();
  if (master_) {
    master_->close();
    modbus::accumulate(carried_, master_->stats());
  }
  master_.reset();
  heard_.reset();
  if (heardPort_) layer_.sio_close(heardPort_);
  heardPort_ = 0;
}

// closePort() goes first so that figures() finds the lost master's counts in carried_ and no
// master to add a second time. link_ is kept, which makes step() try to reopen.
void PollWorker::portLost(const modbus::Error& e) {
  closePort();
  ++disconnects_;
  lostError_ = e;
  // The reading that failed has its row; the next one is due a period on.
  nextMissed_ = Clock::now() + missedEvery();
  listener_.linkFigures(figures(), countersEpoch_);
  setState(LinkState::PortLost, e);
}

// Session totals are those of closed masters plus the open one: a count of 40 carried over and 5
// on the open master make 45. Without a master, as when only listening, the round trip is 0.
LinkFigures PollWorker::figures() const {
  modbus::LinkStats s = carried_;
  if (master_) modbus::accumulate(s, master_->stats());
  LinkFigures f = LinkFigures::from(s, master_ ? master_->last().roundTripUs : 0);
  f.disconnects = disconnects_;
  return f;
}

// The epoch rises in the same command that clears the counts, so each report carries the epoch its
// figures were counted under and the receiver can tell the older ones.
void PollWorker::resetCounters() {
  post([this] {
    carried_ = {};
    disconnects_ = 0;
    ++countersEpoch_;
    if (master_) master_->resetStats();
    if (bus_) bus_->resetStats();
  });
}

std::chrono::milliseconds PollWorker::missedEvery() const {
  return std::chrono::milliseconds(std::max(link_ ? link_->periodMs : 0, kReopenMs));
}

// Called after each failed reopening, which may come more often than the period; nextMissed_ thins
// the rows to one per missedEvery(). On a bus every station gets its row with the same stamp.
void PollWorker::logMissedReadings(Clock::time_point now) {
  if (now < nextMissed_) return;
  nextMissed_ = now + missedEvery();
  if (!log_) return;
  const module::LocalStamp stamp = module::localStampMs(std::chrono::system_clock::now());
  if (link_->stations.empty()) {
    appendLog(module::csvFailedRow(stamp, link_->station, lostError_));
    return;
  }
  for (int st : link_->stations) {
    if (!log_) return;  // the log failed on the way
    appendLog(module::csvFailedRow(stamp, st, lostError_));
  }
}

void PollWorker::startBus() {
  // Each station's enables with its readings, as for one station: a
  // disabled channel's register is no reading.
  module::Backoff backoff;
  backoff.enablesEveryUs = int64_t{kEnablesEveryMs} * 1000;
  bus_ = std::make_unique<module::BusPoller>(*master_, clock_, link_->stations, backoff);
  due_.clear();
}

// The new master stays local until it is open, so step() can take a set master_ for an open port.
// The module behind a reopened port may be another one, hence the setup is asked for again.
// Success reports no state; that waits for the first reading's outcome.
bool PollWorker::reopen() {
  closePort();
  auto m = std::make_unique<modbus::RtuMaster>(layer_, clock_, link_->port);
  m->setOptions(pollOptions());
  if (auto r = m->open(link_->line); !r) {
    lostError_ = r.error();
    setState(LinkState::PortLost, r.error());
    return false;
  }
  master_ = std::move(m);
  if (!link_->stations.empty()) startBus();
  setupRead_.clear();
  needSetup_ = true;
  nextSetup_ = Clock::now();
  nextModuleTemp_ = Clock::now();
  return true;
}

void PollWorker::connectTo(const LinkRequest& request) {
  post([this, request] {
    closePort();
    // link_ is empty after a disconnect(), so lastTarget_ remembers the target. Going from port 3,
    // station 1 to the same pair with another baud rate keeps the counters; port 3, station 2
    // clears them.
    const std::optional<LinkRequest> before = link_ ? link_ : lastTarget_;
    if (!before || before->port != request.port || before->station != request.station) {
      // Another module: a new session.
      carried_ = {};
      disconnects_ = 0;
    }
    link_ = request;
    types_.reset();  // another module, maybe
    enabled_.reset();
    stationTypes_.clear();
    newerEnables_.clear();
    moduleTempAvailable_ = true;
    // Set without a report, so that the first Polling on the new link is told even if the old link
    // was Polling too.
    state_ = LinkState::Closed;
    stateDetail_.clear();
    nextDue_ = Clock::now();
    nextMissed_ = Clock::now();
  });
}

void PollWorker::disconnect() {
  // Set here, on the caller's thread, because a listening batch on a busy line would otherwise
  // hold the queue until its time is up; the command clears it again.
  stopBatch_ = true;
  post([this] {
    stopBatch_ = false;
    closePort();
    lastTarget_ = link_;
    link_.reset();
    setState(LinkState::Closed);
  });
}

void PollWorker::setPeriod(int periodMs) {
  post([this, periodMs] {
    if (!link_) return;
    link_->periodMs = periodMs;
    nextDue_ = Clock::now();
  });
}

// When polling, takes at most one reading per call, so that commands get their turn between
// stations. master_ is tested again after each read because any of them can end in portLost(),
// which destroys it together with bus_.
void PollWorker::step() {
  const auto started = Clock::now();
  if (link_->listenOnly) {
    listenStep();
    return;
  }
  if (!master_) {
    if (!reopen()) {
      logMissedReadings(started);
      nextDue_ = started + std::chrono::milliseconds(kReopenMs);
      return;
    }
  }
  // On a bus, a chosen station that does not answer costs no more than its
  // back-off: its setup and module temperature wait until it answers again.
  const module::StationLink* chosen = bus_ ? bus_->link(link_->station) : nullptr;
  const bool quiet = chosen && chosen->backingOff();
  if (needSetup_ && !quiet && Clock::now() >= nextSetup_) trySetup();
  if (master_ && !quiet && moduleTempAvailable_ && Clock::now() >= nextModuleTemp_) readModuleTemperature();
  if (master_) bus_ ? pollBus() : poll();
  if (!master_) {  // the port failed on the way
    nextDue_ = Clock::now() + std::chrono::milliseconds(kReopenMs);
    return;
  }
  if (bus_) {
    // The next station of the cycle at once; the next cycle on the period.
    nextDue_ = due_.empty() ? std::max(cycleStart_ + std::chrono::milliseconds(link_->periodMs), Clock::now())
                            : Clock::now();
    return;
  }
  // Counted from the start of the step: with a period of 1000 ms, a step of 300 ms is followed by
  // 700 ms of rest, one of 1200 ms by none. An overrun is not made up later.
  nextDue_ = std::max(started + std::chrono::milliseconds(link_->periodMs), Clock::now());
  if (link_->periodMs == 0) nextDue_ = Clock::now();
}

bool PollWorker::openHeard() {
  closePort();
  const int port = link_->port;
  // No modem lines, no flow control, no byte: only the speed and framing.
  if (layer_.sio_open(port) != 0) {
    lostError_ = modbus::makeError(Status::PortError, "COM" + std::to_string(port) + " cannot be opened");
    setState(LinkState::PortLost, lostError_);
    return false;
  }
  if (layer_.sio_ioctl(port, modbus::speedCodeOf(link_->line.baud), modbus::modeOf(link_->line)) != 0) {
    layer_.sio_close(port);
    lostError_ = modbus::makeError(Status::PortError, "COM" + std::to_string(port) + ": line settings refused");
    setState(LinkState::PortLost, lostError_);
    return false;
  }
  heardPort_ = port;
  heard_ = std::make_unique<diagnose::BusListener>(link_->line);
  heard_->onTransaction = [this](const diagnose::HeardTransaction& t) { heardRead(t); };
  setState(LinkState::NoAnswer);  // until a read of the temperatures is heard
  return true;
}

void PollWorker::listenStep() {
  if (!heardPort_ && !openHeard()) {
    nextDue_ = Clock::now() + std::chrono::milliseconds(kReopenMs);
    return;
  }
  auto lost = [this](const char* what) {
    portLost(modbus::makeError(Status::PortError, "COM" + std::to_string(heardPort_) + what));
    nextDue_ = Clock::now() + std::chrono::milliseconds(kReopenMs);
  };
  // Bytes in batches: a silence shows as a read that finds nothing. A
  // busy line's batches end after 50 ms, so commands (disconnect) wait little.
  const int64_t batchUs = std::max<int64_t>(1000, modbus::frameGapUs(link_->line));
  const int64_t batchesEndUs = clock_.nowUs() + 50'000;
  uint8_t buf[4096];
  for (;;) {
    const int n = layer_.sio_read(heardPort_, buf, sizeof buf);
    const int64_t now = clock_.nowUs();
    if (n < 0) return lost(": read failed");
    if (n == 0) {
      heard_->expire(now);
      break;
    }
    heard_->feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)), now);
    if (now >= batchesEndUs || stopBatch_) {
      nextDue_ = Clock::now();
      return;
    }
    // A full buffer suggests that more is waiting and is read on at once; a partly filled one
    // gives the line at least 1 ms, or a frame gap if that is longer, to bring the next batch.
    if (n < static_cast<int>(sizeof buf)) clock_.waitUs(batchUs);
  }
  int64_t wait = 50'000;  // the queue's commands are seen within 50 ms
  // A deadline 4 ms off shortens the wait to 4 ms; one already past gives 1 µs, not zero or a
  // negative wait.
  if (const auto d = heard_->deadlineUs()) wait = std::min(wait, std::max<int64_t>(1, *d - clock_.nowUs()));
  if (clock_.waitForInput(layer_, heardPort_, wait) < 0) return lost(": gone");
  nextDue_ = Clock::now();
}

// An overheard reading takes the same path as a polled one: log row first, then the listener. A
// failed one leaves the state alone, so one bad reply does not undo Polling.
void PollWorker::heardRead(const diagnose::HeardTransaction& t) {
  // Station 0 is a broadcast, which no module answers: no station's reading.
  if (!t.temperatureRead || t.station == 0) return;
  CycleReport rep;
  rep.station = t.station;
  rep.tick = ticks_.now();
  const auto wall = std::chrono::system_clock::now();
  rep.wall = wall;
  rep.countersEpoch = countersEpoch_;
  rep.figures = figures();
  rep.ok = t.temperatures.has_value();
  if (rep.ok) {
    rep.temps = *t.temperatures;
    rep.enabled = t.enabled;
  } else {
    rep.error = t.outcome;
    // A report that is not ok must not carry the status Ok, so a reply without temperatures gets
    // an error of its own.
    if (rep.error.status == Status::Ok) rep.error = modbus::makeError(Status::BadLength, "no temperatures in the reply");
  }
  appendLog(rep.ok ? module::csvRow(module::localStampMs(wall), t.station, rep.temps, rep.enabled)
                   : module::csvFailedRow(module::localStampMs(wall), t.station, rep.error));
  listener_.cycle(rep);
  if (rep.ok) setState(LinkState::Polling);
}

void PollWorker::trySetup() {
  const uint8_t st = link_->station;
  // Each read is sent only if the one before it succeeded; otherwise the failure is passed down
  // the chain. A silent module thus costs one failed read, not three, and `enables` holds the
  // first error.
  auto id = master_->readRegisters(st, module::kIdentityFirst, module::kIdentityCount);
  auto types = id ? master_->readRegisters(st, RegisterMap::kSensorTypeBase, module::kChannels) : id;
  auto enables = types ? master_->readRegisters(st, RegisterMap::kEnableBase, module::kChannels) : types;
  if (!enables) {
    if (enables.status() == Status::PortError) portLost(enables.error());
    nextSetup_ = Clock::now() + std::chrono::milliseconds(kSetupRetryMs);
    return;
  }
  needSetup_ = false;
  const std::vector<uint16_t>& r = *id;
  const module::Identity identity =
      module::decodeIdentity(std::span<const uint16_t, module::kIdentityCount>(r.data(), module::kIdentityCount));
  std::array<uint16_t, module::kChannels> t{};
  std::array<bool, module::kChannels> e{};
  for (size_t i = 0; i < t.size(); ++i) {
    t[i] = (*types)[i];
    e[i] = (*enables)[i] != 0;
  }
  types_ = t;
  enabled_ = e;
  nextEnables_ = Clock::now() + std::chrono::milliseconds(kEnablesEveryMs);
  if (bus_) {
    // Told with its station: the window may have chosen another meanwhile.
    stationTypes_[st] = t;
    listener_.stationSetup(st, identity, t, e);
    setupRead_.push_back(st);
    return;
  }
  listener_.identity(identity);
  listener_.channelSetup(t, e);
}

void PollWorker::channelSetupRead(const std::array<uint16_t, module::kChannels>& types,
                                  const std::array<bool, module::kChannels>& enabled) {
  types_ = types;
  enabled_ = enabled;
  nextEnables_ = Clock::now() + std::chrono::milliseconds(kEnablesEveryMs);
  if (bus_) {
    // Newer than the poller's until it reads them again (a write may have
    // switched a channel off).
    stationTypes_[link_->station] = types;
    newerEnables_[link_->station] = {enabled, clock_.nowUs()};
  }
  listener_.channelSetup(types, enabled);
}

// Fills the three results only when all reads succeed; on failure only `error` is written. The
// caller decides about portLost() and marks the station as read.
bool PollWorker::readSetup(uint8_t st, module::Identity& id, std::array<uint16_t, module::kChannels>& types,
                           std::array<bool, module::kChannels>& enabled, modbus::Error& error) {
  auto idRegs = master_->readRegisters(st, module::kIdentityFirst, module::kIdentityCount);
  auto t = idRegs ? master_->readRegisters(st, RegisterMap::kSensorTypeBase, module::kChannels) : idRegs;
  auto e = t ? master_->readRegisters(st, RegisterMap::kEnableBase, module::kChannels) : t;
  if (!e) {
    error = e.error();
    return false;
  }
  id = module::decodeIdentity(std::span<const uint16_t, module::kIdentityCount>(idRegs->data(), module::kIdentityCount));
  for (size_t i = 0; i < types.size(); ++i) {
    types[i] = (*t)[i];
    enabled[i] = (*e)[i] != 0;
  }
  return true;
}

void PollWorker::pollBus() {
  if (due_.empty()) {
    const std::vector<int>& d = bus_->beginCycle();
    due_.assign(d.begin(), d.end());
    cycleStart_ = Clock::now();
    answeredThisCycle_ = false;
  }
  const int st = due_.front();
  due_.pop_front();
  const module::StationReading r = bus_->poll(st);
  CycleReport rep;
  rep.station = st;
  rep.tick = ticks_.now();
  const auto wall = std::chrono::system_clock::now();
  rep.wall = wall;
  rep.countersEpoch = countersEpoch_;
  rep.figures = figures();
  if (const module::StationLink* l = bus_->link(st)) rep.stationFigures = LinkFigures::from(l->stats, r.roundTripUs);
  rep.ok = r.ok();
  rep.error = r.error;
  if (rep.ok) rep.temps = r.temps;
  // Written before the window sees the row, so no shown row is ever lost.
  // The station's enables as last read, by the poller or the configuration.
  std::array<bool, module::kChannels> on = r.enabled;
  if (auto it = newerEnables_.find(st); it != newerEnables_.end()) {
    const module::StationLink* l = bus_->link(st);
    // enablesDueUs less the interval is taken as the time the poller last read the enables. With
    // an interval of 60 s and the next read due at 130 s that is 70 s: a configuration stamp of 12
    // s is outdated and erased, one of 80 s still overrides the poller's.
    const int64_t polledAtUs = l ? l->enablesDueUs - bus_->backoff().enablesEveryUs : 0;
    if (l && l->enabled && polledAtUs > it->second.atUs) newerEnables_.erase(it);
    else on = it->second.on;
  }
  rep.enabled = on;
  appendLog(rep.ok ? module::csvRow(module::localStampMs(wall), st, rep.temps, on)
                   : module::csvFailedRow(module::localStampMs(wall), st, rep.error));
  if (r.error.status == Status::PortError) {
    portLost(r.error);  // counted before the report, which then says so
    rep.figures = figures();
    listener_.cycle(rep);
    return;
  }
  listener_.cycle(rep);
  if (rep.ok) answeredThisCycle_ = true;
  // A station's first answer: what it is and which channels are on.
  if (rep.ok && std::find(setupRead_.begin(), setupRead_.end(), st) == setupRead_.end()) {
    module::Identity id;
    std::array<uint16_t, module::kChannels> t{};
    std::array<bool, module::kChannels> e{};
    modbus::Error error;
    if (readSetup(static_cast<uint8_t>(st), id, t, e, error)) {
      setupRead_.push_back(st);
      stationTypes_[st] = t;
      listener_.stationSetup(st, id, t, e);
    } else if (error.status == Status::PortError) {
      portLost(error);
      return;
    }
  }
  // The line is up while any station answers; one silent station is the
  // overview's to show.
  if (due_.empty()) {
    if (answeredThisCycle_) setState(LinkState::Polling);
    else setState(LinkState::NoAnswer, r.error);
  }
}

// Changes which station the setup and module temperature are read from; the bus goes on polling
// its own list. Both are due at once, and the module temperature is tried again even if the
// previous station had none.
void PollWorker::chooseStation(uint8_t station) {
  post([this, station] {
    if (!link_) return;
    link_->station = station;
    moduleTempAvailable_ = true;
    needSetup_ = true;
    nextSetup_ = Clock::now();
    nextModuleTemp_ = Clock::now();
  });
}

void PollWorker::readModuleTemperature() {
  // Set before the read, so a failed one also waits the full interval. An exception stops these
  // reads until chooseStation() or connectTo(); after a time-out they go on.
  nextModuleTemp_ = Clock::now() + std::chrono::milliseconds(kModuleTempEveryMs);
  auto r = master_->readRegisters(link_->station, RegisterMap::kModuleTemperature, 1);
  if (r) {
    listener_.moduleTemperature(module::Temperature{module::asSigned((*r)[0])});
  } else if (r.status() == Status::Exception) {
    moduleTempAvailable_ = false;  // a model without it (QV19P)
    listener_.moduleTemperature(std::nullopt);
  } else if (r.status() == Status::PortError) {
    portLost(r.error());
  }
}

void PollWorker::poll() {
  // The enables before the first reading and again every minute: a disabled
  // channel's register is no reading. Until they are known a reading fails.
  std::optional<modbus::Error> noEnables;
  // If a refresh fails, the enables known before stay in use and nextEnables_ stays past, so the
  // next poll asks again. If none were ever read, the temperatures are not requested and the error
  // becomes the reading's result.
  if (!enabled_ || Clock::now() >= nextEnables_) {
    auto e = master_->readRegisters(link_->station, RegisterMap::kEnableBase, module::kChannels);
    if (e) {
      std::array<bool, module::kChannels> on{};
      for (size_t i = 0; i < on.size(); ++i) on[i] = (*e)[i] != 0;
      enabled_ = on;
      nextEnables_ = Clock::now() + std::chrono::milliseconds(kEnablesEveryMs);
      if (types_) listener_.channelSetup(*types_, on);
    } else if (!enabled_) {
      noEnables = e.error();
    }
  }
  const modbus::Result<std::vector<uint16_t>> r =
      noEnables ? modbus::Result<std::vector<uint16_t>>(*noEnables)
                : master_->readRegisters(link_->station, RegisterMap::kTemperatureBase, module::kChannels);
  CycleReport rep;
  rep.tick = ticks_.now();
  const auto wall = std::chrono::system_clock::now();
  rep.wall = wall;
  rep.countersEpoch = countersEpoch_;
  rep.figures = figures();
  if (r) {
    rep.ok = true;
    rep.temps = temperaturesOf(*r);
    rep.enabled = *enabled_;
    // Written before the window sees the row, so no shown row is ever lost.
    appendLog(module::csvRow(module::localStampMs(wall), link_->station, rep.temps, *enabled_));
    listener_.cycle(rep);
    setState(LinkState::Polling);
    return;
  }
  rep.error = r.error();
  // As qv64k-cli log does: the time of a reading that failed, with empty cells.
  appendLog(module::csvFailedRow(module::localStampMs(wall), link_->station, r.error()));
  if (r.status() == Status::PortError) {
    portLost(r.error());  // counted before the report, which then says so
    rep.figures = figures();
    listener_.cycle(rep);
  } else {
    listener_.cycle(rep);
    setState(LinkState::NoAnswer, r.error());
  }
}

void PollWorker::appendLog(const std::string& row) {
  if (!log_) return;
  if (auto w = log_->append(row); !w) {
    const std::string path = log_->path();
    log_.reset();  // one report, not one per cycle
    listener_.logState(false, path, w.error());
  }
}

// The old log is closed first and stays closed if the new one cannot be opened. The header gets
// the units known now; setups read later do not change it.
void PollWorker::startLog(const std::string& path) {
  post([this, path] {
    log_.reset();
    std::array<std::string_view, module::kChannels> units{};
    if (link_ && !link_->stations.empty()) {
      // One header for every station: a unit where all of them agree.
      for (size_t i = 0; i < units.size(); ++i) {
        // One channel's units are folded station by station: A, A, B turns blank at B and stays
        // blank, as a further A differs from blank too. A station whose setup has not been read
        // counts as blank.
        std::optional<std::string_view> u;
        for (int st : link_->stations) {
          auto it = stationTypes_.find(st);
          const std::string_view mine = it == stationTypes_.end() ? std::string_view() : module::unitOf(it->second[i]);
          if (!u) u = mine;
          else if (*u != mine) u = std::string_view();
        }
        units[i] = u.value_or(std::string_view());
      }
    } else if (types_) {
      for (size_t i = 0; i < units.size(); ++i) units[i] = module::unitOf((*types_)[i]);
    }
    auto f = module::CsvLogFile::open(path, module::csvHeader(units));
    if (!f) {
      listener_.logState(false, path, f.error());
      return;
    }
    log_ = std::move(f.value());
    listener_.logState(true, path, std::nullopt);
  });
}

// Reports the end of the log without an error, which sets it apart from a log that failed; with no
// log open nothing is reported.
void PollWorker::stopLog() {
  post([this] {
    if (!log_) return;
    const std::string path = log_->path();
    log_.reset();
    listener_.logState(false, path, std::nullopt);
  });
}

}  // namespace monitor
