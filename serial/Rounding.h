#pragma once
#include <cmath>
#include <cstdint>

namespace Global {

// A time-out formula's result as a whole number: halves go to the even
// neighbour (the default rounding mode), beyond the int32 range (or NaN) to
// its end.
inline int32_t roundHalfEven(double v) {
  if (!(v < 2147483647.0)) return INT32_MAX;
  if (!(v > -2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(std::nearbyint(v));
}

}  // namespace Global
