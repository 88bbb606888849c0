#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "modbus/LineClock.h"
#include "modbus/Result.h"
#include "modbus/RtuMaster.h"

namespace module {

// The stations of one line setting asked for their identity one by one (scan,
// find --thorough), each absent one at the cost of one first-byte time-out.
//
// With `learn`, the master's time-out is learned from the stations that
// answer (RtuMaster's learnTimeOut). A station that answers later than that
// is not lost: its reply comes while a later station is asked (or collides
// with that request), and bytes where no reply of the station asked is due
// make the sweep ask again, with the master's default time-out, each station
// that timed out while such a reply could still come, then the station at
// hand if it did not answer. The late one's answer raises the learned
// time-out, so the rest of the sweep waits long enough for it.
class StationSweep {
 public:
  struct Answer {
    int station = 0;
    // The identity registers, or what went wrong: an exception (the station
    // is there), a fault other than silence, PortError. Silence is never
    // reported.
    modbus::Result<std::vector<uint16_t>> registers;
    bool askedAgain = false;  // came when asked again with the default time-out
  };

  // The master's options as set are kept for every first question (the
  // caller sets learnTimeOut, retries); asked again, only the time-out is the
  // default. Without `learn` nothing is asked again (a time-out given).
  StationSweep(modbus::RtuMaster& master, modbus::LineClock& clock, bool learn);

  // Asks `station`; returns what is to be reported, in the order it came:
  // earlier stations asked again first, then this one. After the `last` one
  // no later question can show a late reply: if it timed out, the line is
  // listened to as long as its late reply may come, and bytes heard there
  // make it and the stations before it that timed out asked again as above.
  std::vector<Answer> ask(int station, bool last = false);

 private:
  struct TimedOut {
    int station;
    int64_t atUs;  // when its time-out ended
  };
  // One question with `options` (the master's own kept); whether bytes came
  // that were no reply of `station`.
  modbus::Result<std::vector<uint16_t>> question(int station, const modbus::MasterOptions& options,
                                                 bool& heardOther);
  modbus::Result<std::vector<uint16_t>> askAgain(int station);
  // Asks again every station in timedOut_; false when the port failed.
  bool askAgainTimedOut(std::vector<Answer>& out);
  // The longest a reply to a station that timed out may still come after its
  // time-out ended: the default time-out and a reply's line time.
  int64_t lateWindowUs();

  modbus::RtuMaster& master_;
  modbus::LineClock& clock_;
  bool learn_;
  std::deque<TimedOut> timedOut_;
};

}  // namespace module
