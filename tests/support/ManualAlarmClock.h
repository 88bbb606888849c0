#pragma once
#include <cstdint>

#include "alarm/AlarmEngine.h"
#include "tests/support/ManualLineClock.h"

namespace testsupport {

// The alarm engine's time from a ManualLineClock: UTC moves with it from a
// fixed start, so events carry times a test can write down.
class ManualAlarmClock final : public alarms::AlarmClock {
 public:
  // 2027-01-03T08:00:00.000Z when the line clock is at its start.
  explicit ManualAlarmClock(ManualLineClock& line, int64_t utcAtStartMs = 1'798'963'200'000)
      : line_(line), startUs_(line.nowUs()), utcAtStartMs_(utcAtStartMs) {}
  int64_t nowUs() override { return line_.nowUs(); }
  int64_t utcMs() override { return utcAtStartMs_ + (line_.nowUs() - startUs_) / 1000; }

 private:
  ManualLineClock& line_;
  int64_t startUs_;
  int64_t utcAtStartMs_;
};

}  // namespace testsupport
