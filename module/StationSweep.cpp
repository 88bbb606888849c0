#include "module/StationSweep.h"

#include "module/ModuleMap.h"

namespace module {

using modbus::Status;

namespace {

bool answered(Status s) { return s == Status::Ok || s == Status::Exception; }

// The same options with the master's default time-out.
modbus::MasterOptions patient(modbus::MasterOptions o) {
  o.learnTimeOut = false;
  o.timeoutMs = 0;
  return o;
}

}  // namespace

StationSweep::StationSweep(modbus::RtuMaster& master, modbus::LineClock& clock, bool learn)
    : master_(master), clock_(clock), learn_(learn) {}

modbus::Result<std::vector<uint16_t>> StationSweep::question(int station, const modbus::MasterOptions& options,
                                                            bool& heardOther) {
  const modbus::MasterOptions kept = master_.options();
  master_.setOptions(options);
  const uint64_t lateBefore = master_.stats().lateReplies;
  auto r = master_.readRegisters(static_cast<uint8_t>(station), kIdentityFirst, kIdentityCount);
  const modbus::Transaction& t = master_.last();
  // Bytes dropped before the request, a frame of another station, garbage:
  // all what a late reply (or its collision with our request) leaves.
  heardOther = master_.stats().lateReplies != lateBefore || !t.earlierFaults.empty() ||
               !(answered(r.status()) || r.status() == Status::NoAnswer || r.status() == Status::PortError);
  master_.setOptions(kept);
  return r;
}

modbus::Result<std::vector<uint16_t>> StationSweep::askAgain(int station) {
  bool ignored = false;
  return question(station, patient(master_.options()), ignored);
}

int64_t StationSweep::lateWindowUs() {
  const modbus::MasterOptions kept = master_.options();
  master_.setOptions(patient(kept));
  const int64_t us =
      master_.firstByteTimeoutUs() + master_.replyTimeUsFor(modbus::readRequest(1, kIdentityFirst, kIdentityCount));
  master_.setOptions(kept);
  return us;
}

bool StationSweep::askAgainTimedOut(std::vector<Answer>& out) {
  std::deque<TimedOut> again;
  again.swap(timedOut_);
  for (const TimedOut& w : again) {
    auto a = askAgain(w.station);
    const bool failed = a.status() == Status::PortError;
    if (a.status() != Status::NoAnswer) out.push_back({w.station, std::move(a), true});
    if (failed) return false;
  }
  return true;
}

std::vector<StationSweep::Answer> StationSweep::ask(int station, bool last) {
  std::vector<Answer> out;
  bool heardOther = false;
  auto r = question(station, master_.options(), heardOther);
  if (r.status() == Status::PortError) return {Answer{station, std::move(r), false}};
  const int64_t now = clock_.nowUs(), window = lateWindowUs();
  while (!timedOut_.empty() && now - timedOut_.front().atUs > window) timedOut_.pop_front();
  if (heardOther && learn_) {
    if (!askAgainTimedOut(out)) return out;
    if (!answered(r.status())) {
      r = askAgain(station);
      if (r.status() != Status::NoAnswer) out.push_back({station, std::move(r), true});
      return out;
    }
  }
  if (r.status() != Status::NoAnswer) {
    out.push_back({station, std::move(r), false});
    return out;
  }
  if (!learn_) return out;
  timedOut_.push_back({station, clock_.nowUs()});
  if (!last) return out;
  // No later question will hear what comes late: the line is listened to
  // for as long as a late reply to this station may come (which covers the
  // ones before it), with no request of its own, so no further time-out and
  // drain; bytes heard make every station that timed out since be asked
  // again, this one too.
  auto heard = master_.listen(window);
  if (!heard.ok()) {
    timedOut_.clear();
    out.push_back({station, heard.error(), false});
    return out;
  }
  if (*heard) askAgainTimedOut(out);
  timedOut_.clear();
  return out;
}

}  // namespace module
