/*
 * Turns a time span into a labelled axis: first the unit, then a step in that unit, then ticks at
 * whole multiples of the step from the oldest up to 0.
 */
#include "monitor/TimeAxis.h"

#include <QtGlobal>
#include <cmath>
#include <cstdio>

namespace monitor {

TimeAxis timeAxisFor(double spanMs, int targetTicks) {
  TimeAxis a;
  // Written as a negation so that NaN gets the one-minute default too.
  if (!(spanMs > 0)) spanMs = 60'000;
  a.unitMs = spanMs <= 120'000 ? 1000 : spanMs <= 7'200'000 ? 60'000 : 3'600'000;
  // Translated where it is shown (the trend's axis).
  a.title = a.unitMs == 1000     ? QT_TRANSLATE_NOOP("monitor::TrendView", "距最新数据 (秒)")
            : a.unitMs == 60'000 ? QT_TRANSLATE_NOOP("monitor::TrendView", "距最新数据 (分钟)")
                                 : QT_TRANSLATE_NOOP("monitor::TrendView", "距最新数据 (小时)");
  const double span = spanMs / a.unitMs;
  a.min = -span;
  // The smallest nice step that keeps to about targetTicks intervals.
  const double raw = span / std::max(1, targetTicks - 1);
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  // Used when 1, 2 and 5 are all too small: 300,000 ms with 7 ticks is 5 minutes, raw 0.83, decade
  // 0.1, so the step is 1.
  a.step = 10 * decade;
  for (double m : {1.0, 2.0, 5.0})
    if (m * decade >= raw * (1 - 1e-9)) {
      a.step = m * decade;
      break;
    }
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(a.step) + 1e-9)));
  const int n = static_cast<int>(std::floor(span / a.step + 1e-9));
  for (int k = n; k >= 0; --k) {
    const double at = -k * a.step;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, k == 0 ? 0.0 : at);
    a.ticks.push_back({at, text});
  }
  return a;
}

}  // namespace monitor
