/*
 * Turns station readings and the passing of time into alarm events, with one small state machine
 * per station, channel and condition. feed() stores a reading in the station's channels, advance()
 * stores nothing, and both then run evaluate(), which ends shelvings, judges the station's own
 * conditions and hands each channel to evaluateChannel(). That works out whether a condition
 * holds, and step() applies delays and shelving and emits the event. acknowledge() and shelve()
 * change the same cells and channels directly, while the const queries read them. The stations
 * point into rules_, so the two must be replaced together.
 */
#include "alarm/AlarmEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace alarms {

// Delays, staleness and shelving count on this clock because setting the system time does not move
// it; utcMs() only stamps events.
int64_t SystemAlarmClock::nowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemAlarmClock::utcMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const char* stateKey(AlarmState s) {
  switch (s) {
    case AlarmState::Normal: return "normal";
    case AlarmState::ActiveUnacked: return "active";
    case AlarmState::ActiveAcked: return "acknowledged";
    case AlarmState::ClearedUnacked: return "cleared";
  }
  return "?";
}

namespace {

// A channel's conditions in the order their events come: a value that
// crosses h and hh in one reading raises h first.
constexpr Condition kChannelOrder[] = {Condition::High,   Condition::HighHigh, Condition::Low,
                                       Condition::LowLow, Condition::Rate,     Condition::SensorBreak};
constexpr Condition kStationOrder[] = {Condition::NoAnswer, Condition::Stale};

// Zero, negative and NaN seconds all fail the comparison and give no delay at all; 0.5 gives
// 500000.
int64_t secondsUs(double s) { return s > 0 ? static_cast<int64_t>(std::llround(s * 1e6)) : 0; }
// Rounds instead of truncating, so a product that lands just under a whole tenth does not lose
// one.
int tenthsOf(double v) { return static_cast<int>(std::lround(v * 10.0)); }
// Relies on the enum's order: the limit conditions must come first and end with LowLow.
bool isLimit(Condition c) { return static_cast<int>(c) <= static_cast<int>(Condition::LowLow); }
bool isHigh(Condition c) { return c == Condition::HighHigh || c == Condition::High; }

// Rate samples are kept at most this finely over the window, so that fast
// polling does not grow the history: the window stretches by 1/64 at most.
constexpr int kRateSteps = 64;

}  // namespace

// stations_ takes over the order of rules_.stations, which has to be ascending because find()
// searches by halves. The pointer taken is to the entry in rules_, not in the constructor's
// argument, which has been moved from.
AlarmEngine::AlarmEngine(AlarmRules rules, AlarmClock& clock, int64_t periodUs)
    : rules_(std::move(rules)), clock_(clock), periodUs_(std::max<int64_t>(periodUs, 1000)) {
  const int64_t now = clock_.nowUs();
  for (const auto& [station, sr] : rules_.stations) {
    StationState s;
    s.station = station;
    s.rules = &sr;
    s.watchedSinceUs = now;
    stations_.push_back(std::move(s));
  }
}

// Stations named by both old and new rules keep their alarms, running delays and shelvings. A
// station the new rules leave out is dropped with its alarms, and no Cleared event is returned for
// them.
void AlarmEngine::setRules(AlarmRules rules) {
  // After this assignment the old stations' rules pointers must not be followed. find() reads
  // station numbers only, and each station that is kept gets a new pointer below.
  rules_ = std::move(rules);
  const int64_t now = clock_.nowUs();
  std::vector<StationState> next;
  for (const auto& entry : rules_.stations) {
    StationState* old = find(entry.first);
    if (old) {
      // Moving a station out leaves its plain number behind, so the search in stations_ still
      // works for the entries that follow.
      next.push_back(std::move(*old));
    } else {
      next.emplace_back();
      next.back().station = entry.first;
      // Staleness counts from here until the first good reading, so a newly added station gets its
      // full time before it is stale.
      next.back().watchedSinceUs = now;
    }
    next.back().rules = &entry.second;
  }
  stations_ = std::move(next);
}

// The stale time is worked out from the period on each evaluation, so a new period counts from the
// next one, also for time already passed.
void AlarmEngine::setPeriodUs(int64_t periodUs) { periodUs_ = std::max<int64_t>(periodUs, 1000); }

AlarmEngine::StationState* AlarmEngine::find(int station) {
  auto it = std::lower_bound(stations_.begin(), stations_.end(), station,
                             [](const StationState& s, int st) { return s.station < st; });
  return it != stations_.end() && it->station == station ? &*it : nullptr;
}

const AlarmEngine::StationState* AlarmEngine::find(int station) const {
  return const_cast<AlarmEngine*>(this)->find(station);
}

std::vector<AlarmEvent> AlarmEngine::feed(const module::StationReading& r) {
  std::vector<AlarmEvent> out;
  StationState* s = find(r.station);
  if (!s) return out;
  const int64_t now = clock_.nowUs();
  const int64_t utc = clock_.utcMs();
  // A failed reading leaves lastGoodUs alone, so a station that keeps failing also becomes stale
  // in time.
  s->failing = !r.ok();
  if (r.ok()) s->lastGoodUs = now;
  for (int i = 0; i < module::kChannels; ++i) {
    // The reading counts channels from 0, while slot 0 here is the station's own, hence the shift
    // by one.
    ChannelState& ch = s->channels[static_cast<size_t>(i + 1)];
    // Every reading drops the old temperature, even a failed one. enabled and fault keep what the
    // last good reading said.
    ch.tenths.reset();
    if (!r.ok()) continue;
    ch.enabled = r.enabled[static_cast<size_t>(i)];
    ch.fault = ch.enabled && r.temps[static_cast<size_t>(i)].fault();
    if (ch.enabled && !ch.fault) ch.tenths = r.temps[static_cast<size_t>(i)].tenths;
  }
  // A failed reading counts as fresh too, but s->failing then makes evaluate() hold the channels,
  // so nothing is judged from the missing values.
  evaluate(*s, true, now, utc, out);
  return out;
}

std::vector<AlarmEvent> AlarmEngine::advance() {
  std::vector<AlarmEvent> out;
  // One time for the whole pass, so all stations are judged at the same moment.
  const int64_t now = clock_.nowUs();
  const int64_t utc = clock_.utcMs();
  for (StationState& s : stations_) evaluate(s, false, now, utc, out);
  return out;
}

void AlarmEngine::evaluate(StationState& s, bool fresh, int64_t now, int64_t utc, std::vector<AlarmEvent>& out) {
  // Goes before any step(), so that a condition that waited under a shelving can be raised in the
  // same pass, its event after the Unshelved one.
  for (int c = 0; c <= module::kChannels; ++c) expireShelving(s, c, now, utc, out);
  const StationRules& sr = *s.rules;
  // With a period of 2 s and staleAfterPeriods 3, the station is stale once 6 s have passed since
  // its last good reading. Values below 1 count as one period.
  const int64_t staleUs = periodUs_ * std::max(sr.staleAfterPeriods, 1);
  const bool stale = now - s.lastGoodUs.value_or(s.watchedSinceUs) >= staleUs;
  // A rule switched off (new rules) clears what it had raised.
  auto active = [&s](Condition c) {
    const AlarmState st = s.channels[0].cells[static_cast<size_t>(c)].state;
    return st == AlarmState::ActiveUnacked || st == AlarmState::ActiveAcked;
  };
  // Both delays are 0 for the station's conditions: unless shelved, no answer is raised on the
  // first failed reading and cleared on the next good one.
  if (sr.noAnswer || active(Condition::NoAnswer))
    step(s, 0, Condition::NoAnswer, sr.noAnswer && s.failing, 0, 0, now, utc, out);
  if (sr.stale || active(Condition::Stale)) step(s, 0, Condition::Stale, sr.stale && stale, 0, 0, now, utc, out);
  // Old values decide nothing: a station that fails or went stale keeps its
  // channels' alarms where they are until good readings come again.
  const bool held = s.failing || stale;
  for (int c = 1; c <= module::kChannels; ++c) evaluateChannel(s, c, fresh, held, now, utc, out);
}

// For each condition this takes one of four ways: skip it, freeze it, repeat its last verdict so
// that delays can run out, or judge it anew from a fresh reading. Only the last two reach step(),
// so only they can change a state.
void AlarmEngine::evaluateChannel(StationState& s, int channel, bool fresh, bool held, int64_t now, int64_t utc,
                                  std::vector<AlarmEvent>& out) {
  ChannelState& ch = s.channels[static_cast<size_t>(channel)];
  const ChannelRules& cr = s.rules->channels[static_cast<size_t>(channel - 1)];
  // Forgets a delay that is running but leaves state and verdict. The time of an outage or fault
  // therefore never counts towards a delay, which starts over with the next step() that calls for
  // a change.
  const auto freeze = [&ch](Condition c) { ch.cells[static_cast<size_t>(c)].pendingUs.reset(); };

  if (fresh && ch.tenths && cr.rate) {
    const RateRule& rr = *cr.rate;
    // At least 1 us, so that the window is never empty.
    const int64_t windowUs = std::max<int64_t>(secondsUs(rr.windowS), 1);
    // Keep the newest sample at least a window old as the reference.
    while (ch.samples.size() >= 2 && ch.samples[1].us <= now - windowUs) ch.samples.pop_front();
    // There is no rate until the reference is a full window old. The change is divided by the time
    // really passed, not by the window: with a 60 s window, 20.0 at 0 s and 25.0 at 90 s as the
    // only readings give 50 / 10 * 60e6 / 90e6, about 3.33 per minute.
    if (!ch.samples.empty() && ch.samples.front().us <= now - windowUs && now > ch.samples.front().us)
      ch.rate = (*ch.tenths - ch.samples.front().tenths) / 10.0 * 60e6 / static_cast<double>(now - ch.samples.front().us);
    else
      ch.rate.reset();
    // Stored after the rate is worked out, so a reading is never its own reference. A 60 s window
    // keeps samples at least 0.9375 s apart, which at a reading every 100 ms stores one in ten.
    if (ch.samples.empty() || now - ch.samples.back().us >= windowUs / kRateSteps) ch.samples.push_back({now, *ch.tenths});
  }

  for (Condition c : kChannelOrder) {
    Cell& cell = ch.cells[static_cast<size_t>(c)];
    const bool active = cell.state == AlarmState::ActiveUnacked || cell.state == AlarmState::ActiveAcked;
    if (c == Condition::SensorBreak) {
      if (!s.rules->sensorBreak && !active) continue;
      if (held) {
        freeze(c);
        continue;
      }
      // A channel that is switched off has no sensor break, so one raised earlier clears after the
      // off-delay.
      const bool holds = s.rules->sensorBreak && ch.enabled && ch.fault;
      step(s, channel, c, fresh ? holds : cell.holds, cr.onDelayS, cr.offDelayS, now, utc, out);
      continue;
    }
    const Limit* limit = isLimit(c) ? cr.limitOf(c) : nullptr;
    const bool watched = isLimit(c) ? limit != nullptr : cr.rate.has_value();
    // An alarm that is still active goes on although its rule is gone, so that the branch below
    // can clear it with an event.
    if (!watched && !active) continue;
    if (held) {
      freeze(c);
      continue;
    }
    // A channel at fault stays frozen between readings just as it does on a fresh one; otherwise
    // its delay would run on without a temperature.
    if (!fresh) {
      // Only time moved: the condition stands as the last reading left it.
      if (!ch.enabled || ch.tenths || !ch.fault) step(s, channel, c, cell.holds, cr.onDelayS, cr.offDelayS, now, utc, out);
      else freeze(c);
      continue;
    }
    if (!ch.enabled || !watched) {
      // A channel switched off (or a rule gone) has no condition.
      step(s, channel, c, false, cr.onDelayS, cr.offDelayS, now, utc, out);
      continue;
    }
    if (!ch.tenths) {
      // At fault: no temperature to judge by.
      freeze(c);
      continue;
    }
    bool holds;
    if (limit) {
      // Limits, deadband and value are compared as whole tenths, so floating-point error cannot
      // decide at the edge.
      const int lim = tenthsOf(limit->value);
      const int band = tenthsOf(cr.deadband);
      const int v = *ch.tenths;
      // The deadband works only on the way out. With h at 80.0 and a deadband of 2.0, 80.0 raises
      // nothing and 80.1 does (801 > 800); the alarm then holds down to 78.0 and lets go at 77.9.
      // During the on-delay the alarm is not yet active, so falling back to 80.0 is enough to
      // cancel it.
      if (isHigh(c)) holds = active ? v >= lim - band : v > lim;
      else holds = active ? v <= lim + band : v < lim;
    } else {
      // The size of the rate counts, so a fast fall raises the alarm like a fast rise. The
      // deadband has no part here.
      holds = ch.rate && std::abs(*ch.rate) > cr.rate->perMinute;
      // Without a measured rate, for instance after new rules with a longer window, an active
      // alarm keeps its last verdict and no new one begins.
      if (!ch.rate) holds = cell.holds && active;
    }
    step(s, channel, c, holds, cr.onDelayS, cr.offDelayS, now, utc, out);
  }
}

// Resetting the end time makes the Unshelved event come once. The event carries no condition,
// since shelving covers the whole channel.
void AlarmEngine::expireShelving(StationState& s, int channel, int64_t now, int64_t utc, std::vector<AlarmEvent>& out) {
  ChannelState& ch = s.channels[static_cast<size_t>(channel)];
  if (!ch.shelvedUntilUs || now < *ch.shelvedUntilUs) return;
  ch.shelvedUntilUs.reset();
  AlarmEvent e;
  e.kind = EventKind::Unshelved;
  e.utcMs = utc;
  e.station = s.station;
  e.channel = channel;
  out.push_back(e);
}

// Compares the verdict with the cell's state and, once they have differed without a break for the
// delay, moves the state and adds one event. The same pendingUs serves raising and clearing,
// because only one of them can be due at a time.
void AlarmEngine::step(StationState& s, int channel, Condition c, bool holds, double onDelayS, double offDelayS,
                       int64_t now, int64_t utc, std::vector<AlarmEvent>& out) {
  ChannelState& ch = s.channels[static_cast<size_t>(channel)];
  Cell& cell = ch.cells[static_cast<size_t>(c)];
  const bool active = cell.state == AlarmState::ActiveUnacked || cell.state == AlarmState::ActiveAcked;
  // Kept even when nothing changes, because passes without a reading hand this verdict back in.
  cell.holds = holds;
  // Agreement cancels a running delay. With an on-delay of 10 s, a value over the limit at 100 s,
  // back at 106 s and over again at 108 s is raised at 118 s at the earliest.
  if (holds == active) {
    cell.pendingUs.reset();
    return;
  }
  if (!cell.pendingUs) cell.pendingUs = now;
  const int64_t delay = secondsUs(active ? offDelayS : onDelayS);
  // A delay of 0 passes here in the very call that set pendingUs.
  if (now - *cell.pendingUs < delay) return;
  // pendingUs stays set on this return, so the on-delay is not served a second time after the
  // shelving.
  if (!active && ch.shelvedUntilUs) return;  // shelved: raised once the shelving ends, if it still holds
  cell.pendingUs.reset();
  // An alarm still waiting as ClearedUnacked becomes active again here, with a new raised time.
  if (!active) {
    cell.state = AlarmState::ActiveUnacked;
    cell.raisedUtcMs = utc;
  } else {
    cell.state = cell.state == AlarmState::ActiveAcked ? AlarmState::Normal : AlarmState::ClearedUnacked;
  }
  cell.changedUtcMs = utc;
  // Must be set before event() is called, which copies the value from the cell. The station's own
  // slot never has a temperature, so its value is unset.
  if (c == Condition::Rate) cell.value = ch.rate;
  else cell.value = ch.tenths ? std::optional<double>(*ch.tenths / 10.0) : std::nullopt;
  // active still tells the state before the change, so true means that the alarm has just cleared.
  out.push_back(event(active ? EventKind::Cleared : EventKind::Raised, s, channel, c, utc));
}

// The fallbacks serve an alarm whose rule has been removed: it still needs a severity while it is
// listed and in its Cleared event.
Severity AlarmEngine::severityOf(const StationState& s, int channel, Condition c) const {
  const StationRules& sr = *s.rules;
  switch (c) {
    case Condition::NoAnswer: return sr.noAnswer.value_or(kDefaultNoAnswer);
    case Condition::Stale: return sr.stale.value_or(kDefaultStale);
    case Condition::SensorBreak: return sr.sensorBreak.value_or(kDefaultSensorBreak);
    default: break;
  }
  if (channel < 1) return Severity::Info;
  const ChannelRules& cr = sr.channels[static_cast<size_t>(channel - 1)];
  if (c == Condition::Rate) return cr.rate ? cr.rate->severity : Severity::Minor;
  const Limit* l = cr.limitOf(c);
  return l ? l->severity : Severity::Major;
}

std::optional<double> AlarmEngine::limitOf(const StationState& s, int channel, Condition c) const {
  if (channel < 1) return std::nullopt;
  const ChannelRules& cr = s.rules->channels[static_cast<size_t>(channel - 1)];
  if (c == Condition::Rate) return cr.rate ? std::optional<double>(cr.rate->perMinute) : std::nullopt;
  const Limit* l = cr.limitOf(c);
  return l ? std::optional<double>(l->value) : std::nullopt;
}

AlarmEvent AlarmEngine::event(EventKind k, const StationState& s, int channel, Condition c, int64_t utc) const {
  AlarmEvent e;
  e.kind = k;
  e.utcMs = utc;
  e.station = s.station;
  e.channel = channel;
  e.condition = c;
  e.severity = severityOf(s, channel, c);
  e.value = s.channels[static_cast<size_t>(channel)].cells[static_cast<size_t>(c)].value;
  e.limit = limitOf(s, channel, c);
  return e;
}

std::vector<AlarmEvent> AlarmEngine::acknowledge(int station, int channel, Condition c) {
  std::vector<AlarmEvent> out;
  StationState* s = find(station);
  // The station's own conditions go with channel 0 and the others with channels from 1; a mixed
  // pair is ignored.
  if (!s || channel < 0 || channel > module::kChannels || isStationCondition(c) != (channel == 0)) return out;
  Cell& cell = s->channels[static_cast<size_t>(channel)].cells[static_cast<size_t>(c)];
  if (cell.state != AlarmState::ActiveUnacked && cell.state != AlarmState::ClearedUnacked) return out;
  const int64_t utc = clock_.utcMs();
  // A running off-delay is left alone, so an alarm acknowledged meanwhile still clears on time,
  // then straight to Normal.
  cell.state = cell.state == AlarmState::ActiveUnacked ? AlarmState::ActiveAcked : AlarmState::Normal;
  cell.changedUtcMs = utc;
  out.push_back(event(EventKind::Acknowledged, *s, channel, c, utc));
  return out;
}

// alarms() returns a list of its own, so acknowledge() may change the cells while the loop walks
// it.
std::vector<AlarmEvent> AlarmEngine::acknowledgeAll() {
  std::vector<AlarmEvent> out;
  for (const Alarm& a : alarms())
    if (a.unacknowledged())
      for (AlarmEvent& e : acknowledge(a.station, a.channel, a.condition)) out.push_back(std::move(e));
  return out;
}

std::vector<AlarmEvent> AlarmEngine::shelve(int station, int channel, double seconds) {
  std::vector<AlarmEvent> out;
  StationState* s = find(station);
  if (!s || channel < 0 || channel > module::kChannels || !std::isfinite(seconds)) return out;
  ChannelState& ch = s->channels[static_cast<size_t>(channel)];
  const int64_t now = clock_.nowUs();
  const int64_t utc = clock_.utcMs();
  AlarmEvent e;
  e.utcMs = utc;
  e.station = station;
  e.channel = channel;
  // Ending a shelving raises nothing by itself; a condition that still holds is raised by the next
  // feed() or advance().
  if (seconds <= 0) {
    if (!ch.shelvedUntilUs) return out;
    ch.shelvedUntilUs.reset();
    e.kind = EventKind::Unshelved;
  } else {
    // A year at most: the sum stays far from overflow.
    const int64_t us = secondsUs(std::min(seconds, 366.0 * 86400));
    // Expiry is judged on the monotonic time only; the UTC end is for the event. For 90 s they are
    // now + 90000000 us and utc + 90000 ms.
    ch.shelvedUntilUs = now + us;
    ch.shelvedUntilUtcMs = utc + us / 1000;
    e.kind = EventKind::Shelved;
    e.untilUtcMs = ch.shelvedUntilUtcMs;
  }
  out.push_back(e);
  return out;
}

Alarm AlarmEngine::alarmOf(const StationState& s, int channel, Condition c) const {
  const Cell& cell = s.channels[static_cast<size_t>(channel)].cells[static_cast<size_t>(c)];
  Alarm a;
  a.station = s.station;
  a.channel = channel;
  a.condition = c;
  a.severity = severityOf(s, channel, c);
  a.state = cell.state;
  a.value = cell.value;
  a.limit = limitOf(s, channel, c);
  a.raisedUtcMs = cell.raisedUtcMs;
  a.changedUtcMs = cell.changedUtcMs;
  return a;
}

std::vector<Alarm> AlarmEngine::alarms() const {
  std::vector<Alarm> out;
  for (const StationState& s : stations_)
    for (int ch = 0; ch <= module::kChannels; ++ch)
      for (int c = 0; c < kConditions; ++c)
        if (s.channels[static_cast<size_t>(ch)].cells[static_cast<size_t>(c)].state != AlarmState::Normal)
          out.push_back(alarmOf(s, ch, static_cast<Condition>(c)));
  return out;
}

std::vector<Alarm> AlarmEngine::alarmsOf(int station, int channel) const {
  std::vector<Alarm> out;
  const StationState* s = find(station);
  if (!s || channel < 0 || channel > module::kChannels) return out;
  for (int c = 0; c < kConditions; ++c)
    if (s->channels[static_cast<size_t>(channel)].cells[static_cast<size_t>(c)].state != AlarmState::Normal)
      out.push_back(alarmOf(*s, channel, static_cast<Condition>(c)));
  return out;
}

// An active alarm beats a cleared one whatever their severities. On a tie the earlier condition in
// enum order stays, since only a greater severity replaces it.
std::optional<Alarm> AlarmEngine::shown(int station, int channel) const {
  std::optional<Alarm> best;
  for (Alarm& a : alarmsOf(station, channel)) {
    if (!best || (a.active() && !best->active()) ||
        (a.active() == best->active() && static_cast<int>(a.severity) > static_cast<int>(best->severity)))
      best = std::move(a);
  }
  return best;
}

// An end that has already passed is still returned until the next feed() or advance() removes it.
std::optional<int64_t> AlarmEngine::shelvedUntilUs(int station, int channel) const {
  const StationState* s = find(station);
  if (!s || channel < 0 || channel > module::kChannels) return std::nullopt;
  return s->channels[static_cast<size_t>(channel)].shelvedUntilUs;
}

StationView AlarmEngine::station(int station) const {
  StationView v;
  v.station = station;
  const StationState* s = find(station);
  if (!s) return v;
  v.watched = true;
  // Must stay the same test as in evaluate(). It uses the time of the call, so held can turn true
  // before advance() has raised Stale.
  const int64_t staleUs = periodUs_ * std::max(s->rules->staleAfterPeriods, 1);
  v.held = s->failing || clock_.nowUs() - s->lastGoodUs.value_or(s->watchedSinceUs) >= staleUs;
  v.lastGoodUs = s->lastGoodUs;
  return v;
}

}  // namespace alarms
