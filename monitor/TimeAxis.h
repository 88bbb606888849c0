#pragma once
#include <string>
#include <vector>

// The trend's time axis apart from the chart: the unit for a span and where
// its labels stand. Labels sit at whole steps of 1, 2 or 5 times a power of
// ten of the unit, counted back from 0 (the newest sample), and each label is
// the value of the place it stands at.
namespace monitor {

struct TimeTick {
  double at = 0;      // in the axis unit, <= 0
  std::string label;  // "-8", "-0.5", "0"
};

struct TimeAxis {
  double unitMs = 1000;  // seconds up to 2 min, minutes up to 2 h, then hours
  std::string title;     // "距最新数据 (秒)"
  double min = 0;        // -span in the unit; the axis runs min..0
  double step = 1;       // between ticks, in the unit
  std::vector<TimeTick> ticks;  // from min side to 0
};

// The axis for a window of `spanMs` (> 0), with about `targetTicks` ticks.
TimeAxis timeAxisFor(double spanMs, int targetTicks = 7);

}  // namespace monitor
