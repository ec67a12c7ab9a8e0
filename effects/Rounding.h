#pragma once
// Rounding used throughout the editor geometry: to the nearest integer, halves to even.
#include <cmath>
#include <cstdint>

namespace tellamo::effects {

inline int64_t RoundHalfEven64(double v) {
  double f = std::floor(v);
  const double d = v - f;
  if (d > 0.5 || (d == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
  return static_cast<int64_t>(f);
}

inline int RoundHalfEven(double v) { return static_cast<int>(RoundHalfEven64(v)); }

}  // namespace tellamo::effects
