/*
 * Polls stations sharing one Modbus line in cycles, leaving silent ones out for a while and
 * reopening a failed port. beginCycle() advances the cycle number, tries a due reopening and picks
 * the stations; poll() then reads one and books the result in its link. The due test of later
 * cycles works on what poll() booked, so beginCycle() has to come before the polls of a cycle.
 * While the line is down, poll() answers with the stored line error and does not touch the port.
 */
#include "module/BusPoller.h"

#include <algorithm>

#include "codec/RegisterMap.h"

namespace module {

using modbus::Status;

const char* stateText(StationState s) {
  switch (s) {
    case StationState::Unknown: return "not polled";
    case StationState::Ok: return "ok";
    case StationState::NoAnswer: return "no answer";
    case StationState::Exception: return "exception";
    case StationState::BadReply: return "bad reply";
  }
  return "?";
}

// The fields are listed by hand: a counter added to LinkStats needs a line here too, or the
// per-station figures miss it.
void addDelta(modbus::LinkStats& into, const modbus::LinkStats& before, const modbus::LinkStats& after) {
  into.requests += after.requests - before.requests;
  into.replies += after.replies - before.replies;
  into.timeouts += after.timeouts - before.timeouts;
  into.crcErrors += after.crcErrors - before.crcErrors;
  into.exceptions += after.exceptions - before.exceptions;
  into.badFrames += after.badFrames - before.badFrames;
  into.portErrors += after.portErrors - before.portErrors;
  into.retries += after.retries - before.retries;
  into.lineNeverSilent += after.lineNeverSilent - before.lineNeverSilent;
  into.wrongTransactions += after.wrongTransactions - before.wrongTransactions;
  // Booked on the read before which they were dropped (the late reply may be
  // of the station read before it).
  into.lateReplies += after.lateReplies - before.lateReplies;
}

BusPoller::BusPoller(modbus::RtuMaster& master, modbus::LineClock& clock, std::vector<int> stations, Backoff backoff,
                     LineRecovery recovery)
    : master_(master), clock_(clock), backoff_(backoff), recovery_(recovery) {
  // firstUs is raised first because maxUs is then held at or above it. A wait of 0 would stay 0
  // however often it is doubled.
  recovery_.firstUs = std::max<int64_t>(1, recovery_.firstUs);
  recovery_.maxUs = std::max(recovery_.firstUs, recovery_.maxUs);
  // At least 1, since poll() casts it to unsigned: a negative value would put the next try out of
  // reach.
  backoff_.everyCycles = std::max(1, backoff_.everyCycles);
  backoff_.quickTries = std::max(0, backoff_.quickTries);
  // A repeated station keeps its first place: 3, 1, 3 becomes 3, 1.
  for (int st : stations)
    if (std::find(order_.begin(), order_.end(), st) == order_.end()) order_.push_back(st);
  for (int st : order_) {
    StationLink l;
    l.station = st;
    links_.push_back(std::move(l));
  }
}

StationLink* BusPoller::find(int station) {
  auto it = std::find_if(links_.begin(), links_.end(), [&](const StationLink& l) { return l.station == station; });
  return it == links_.end() ? nullptr : &*it;
}

// A due time of 0 has always passed, so the next good reading fetches both again; the old values
// stay in use until then.
void BusPoller::channelsChanged(int station) {
  for (StationLink& l : links_)
    if (l.station == station) l.typesDueUs = l.enablesDueUs = 0;
}

const StationLink* BusPoller::link(int station) const {
  auto it = std::find_if(links_.begin(), links_.end(), [&](const StationLink& l) { return l.station == station; });
  return it == links_.end() ? nullptr : &*it;
}

void BusPoller::resetStats() {
  for (StationLink& l : links_) l.stats = modbus::LinkStats{};
}

bool BusPoller::due(const StationLink& l) const {
  if (!l.backingOff()) return true;
  if (cycle_ < l.nextCycle) return false;
  return l.failuresInRow <= backoff_.quickTries || clock_.nowUs() >= l.nextUs;
}

void BusPoller::takeDown(const modbus::Error& e) {
  lineError_ = e;
  // A further failure while down only replaces the error; the running wait is not started anew.
  if (lineDown_) return;
  master_.close();
  lineDown_ = true;
  reopenWaitUs_ = recovery_.firstUs;
  reopenAtUs_ = clock_.nowUs() + reopenWaitUs_;
}

void BusPoller::tryReopen() {
  if (!lineDown_ || clock_.nowUs() < reopenAtUs_) return;
  const modbus::LineSettings line = line_ ? *line_ : master_.line();
  auto r = master_.open(line);
  if (r.ok()) {
    lineDown_ = false;
    ++reopens_;
    return;
  }
  lineError_ = r.error();
  // With the default limits the waits run 1, 2, 4, 8, 16 and then 30 s, each counted from the end
  // of the failed try.
  reopenWaitUs_ = std::min(recovery_.maxUs, 2 * reopenWaitUs_);
  reopenAtUs_ = clock_.nowUs() + reopenWaitUs_;
}

modbus::Result<void> BusPoller::open(const modbus::LineSettings& line) {
  line_ = line;
  auto r = master_.open(line);
  // Only a port error can pass by itself; settings the port refuses as bad input would fail again
  // at each try.
  if (!r.ok() && r.error().status == Status::PortError && recovery_.reopen) takeDown(r.error());
  return r;
}

const std::vector<int>& BusPoller::beginCycle() {
  ++cycle_;
  dueNow_.clear();
  if (recovery_.reopen) tryReopen();
  if (lineDown_) {
    // No station is to blame: all of them miss this cycle's reading.
    dueNow_ = order_;
    // Returns ahead of the skip count: poll() books these readings as missed instead.
    return dueNow_;
  }
  for (const StationLink& l : links_)
    if (due(l)) dueNow_.push_back(l.station);
  if (dueNow_.empty()) dueNow_ = order_;
  // Counted after the fallback above, so a cycle that polls everybody skips nobody.
  for (StationLink& l : links_)
    if (std::find(dueNow_.begin(), dueNow_.end(), l.station) == dueNow_.end()) ++l.skipped;
  return dueNow_;
}

StationReading BusPoller::poll(int station) {
  StationReading r;
  r.station = station;
  r.cycle = cycle_;
  StationLink* l = find(station);
  r.enabled.fill(true);
  if (lineDown_) {
    r.atUs = clock_.nowUs();
    r.error = lineError_;
    if (l) {
      if (l->enabled) r.enabled = *l->enabled;
      l->lastError = lineError_;
      ++l->missed;
    }
    return r;
  }
  // A copy, not a reference: the master's counters move on with the reads below.
  const modbus::LinkStats before = master_.stats();
  auto regs = master_.readRegisters(static_cast<uint8_t>(station), RegisterMap::kTemperatureBase, kChannels);
  r.atUs = clock_.nowUs();
  if (regs) {
    for (size_t i = 0; i < r.temps.size() && i < regs->size(); ++i) r.temps[i].tenths = asSigned((*regs)[i]);
    r.roundTripUs = master_.last().roundTripUs;
  } else {
    r.error = regs.error();
    if (r.error.status == Status::Exception) r.roundTripUs = master_.last().roundTripUs;
  }
  // Settled before the enables and types reads, which may replace r.error; the round trip is
  // likewise that of the temperature read alone.
  const bool replied = r.error.status == Status::Ok || r.error.status == Status::Exception;
  // A station not on the list gets its reading, but there is no link to book it in.
  if (!l) {
    if (r.error.status == Status::PortError && recovery_.reopen) takeDown(r.error);
    return r;
  }
  if (r.ok() && backoff_.enablesEveryUs > 0 && (!l->enabled || r.atUs >= l->enablesDueUs)) {
    auto e = master_.readRegisters(static_cast<uint8_t>(station), RegisterMap::kEnableBase, kChannels);
    if (e) {
      std::array<bool, kChannels> on{};
      for (size_t i = 0; i < on.size() && i < e->size(); ++i) on[i] = (*e)[i] != 0;
      l->enabled = on;
      l->enablesDueUs = clock_.nowUs() + backoff_.enablesEveryUs;
    } else {
      // The failure also drives the schedule below: silence here puts the station in back-off
      // although its temperatures came.
      r.error = e.error();
      r.temps = {};
    }
    r.atUs = clock_.nowUs();
  }
  if (r.ok() && backoff_.enablesEveryUs > 0 && r.atUs >= l->typesDueUs) {
    // Units only: a reading stands without them (asked again with the
    // enables), unless the line failed.
    auto t = fetchTypes(*l, station);
    if (!t && t.error().status == Status::PortError) {
      r.error = t.error();
      r.temps = {};
    } else if (!t) {
      // Put off by a whole period, so that a station that refuses this read does not cost an extra
      // request in every cycle.
      l->typesDueUs = clock_.nowUs() + backoff_.enablesEveryUs;
    }
    r.atUs = clock_.nowUs();
  }
  if (l->enabled) r.enabled = *l->enabled;
  r.types = l->types;

  addDelta(l->stats, before, master_.stats());
  if (replied) l->stats.roundTrip.add(r.roundTripUs);
  ++l->reads;
  l->lastTryUs = r.atUs;
  const Status s = r.error.status;
  if (s == Status::PortError) {
    // The line's fault, not the station's: its schedule stays.
    l->lastError = r.error;
    if (recovery_.reopen) takeDown(r.error);
    return r;
  }
  if (s == Status::Ok) {
    ++l->good;
    l->state = StationState::Ok;
    l->lastOkUs = r.atUs;
    l->failuresInRow = 0;
    l->failingSinceUs.reset();
    l->nextCycle = 0;
    l->nextUs = 0;
    return r;
  }
  l->lastError = r.error;
  // Kept from the first failure of any kind but a port error until a good read, even where
  // failuresInRow goes back to 0.
  if (!l->failingSinceUs) l->failingSinceUs = r.atUs;
  if (s == Status::NoAnswer || s == Status::BadCrc) {
    // What costs a time-out: back off.
    l->state = StationState::NoAnswer;
    ++l->failuresInRow;
    // With everyCycles 4, a failure in cycle 10 makes the station due in cycle 14, skipping 11 to
    // 13. With quickTries 3, the fourth failure in a row is the first to set a time as well, and
    // due() then wants both reached.
    l->nextCycle = cycle_ + static_cast<uint64_t>(backoff_.everyCycles);
    l->nextUs = l->failuresInRow > backoff_.quickTries ? r.atUs + backoff_.slowUs : 0;
  } else {
    // A valid frame came back at once: polled every cycle like any other.
    l->state = s == Status::Exception ? StationState::Exception : StationState::BadReply;
    l->failuresInRow = 0;
    l->nextCycle = 0;
    l->nextUs = 0;
  }
  return r;
}

// On failure the old types and due time stay as they were, and poll() decides when to ask again.
modbus::Result<std::array<uint16_t, kChannels>> BusPoller::fetchTypes(StationLink& l, int station) {
  auto t = master_.readRegisters(static_cast<uint8_t>(station), RegisterMap::kSensorTypeBase, kChannels);
  if (!t) return t.error();
  std::array<uint16_t, kChannels> types{};
  std::copy_n(t->begin(), std::min(t->size(), types.size()), types.begin());
  l.types = types;
  l.typesDueUs = clock_.nowUs() + backoff_.enablesEveryUs;
  return types;
}

std::vector<StationReading> BusPoller::runCycle(const std::function<bool()>& stop) {
  // Copied, because the returned reference is to a member that the next beginCycle() rewrites.
  const std::vector<int> due = beginCycle();
  std::vector<StationReading> out;
  out.reserve(due.size());
  for (int st : due) {
    // Stations not reached keep their schedule and are not counted as skipped.
    if (stop && stop()) break;
    out.push_back(poll(st));
    if (out.back().error.status == Status::PortError && !recovery_.reopen) break;
  }
  return out;
}

}  // namespace module
