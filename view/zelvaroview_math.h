// Saturating conversions of the view geometry: every float becomes an integer through these
// (NaN -> 0, out-of-range values clamp), so no conversion is undefined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/types.h"

namespace zelvaro::zvgeom {

constexpr Integer ClampToInteger(Int64 v) {
  if (v > std::numeric_limits<Integer>::max()) return std::numeric_limits<Integer>::max();
  if (v < std::numeric_limits<Integer>::min()) return std::numeric_limits<Integer>::min();
  return static_cast<Integer>(v);
}

// Truncation toward zero.
inline Int64 SatTrunc64(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kMax = 9.2e18;
  if (v >= kMax) return static_cast<Int64>(kMax);
  if (v <= -kMax) return -static_cast<Int64>(kMax);
  return static_cast<Int64>(v);
}

inline Integer SatTrunc(double v) { return ClampToInteger(SatTrunc64(v)); }

// Rounding to nearest, halves to even.
inline Integer SatRound(double v) {
  if (std::isnan(v)) return 0;
  return ClampToInteger(SatTrunc64(std::nearbyint(v)));
}

// clamp(v, lo, hi): lo when v <= lo, else hi when v >= hi, else v.
constexpr Integer ClampOrigin(Integer v, Integer lo, Integer hi) {
  if (v <= lo) return lo;
  if (v >= hi) return hi;
  return v;
}

}  // namespace zelvaro::zvgeom
