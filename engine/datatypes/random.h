// The script Random generator: PCG32 (XSH-RR, 64-bit state) on one fixed stream.
#pragma once

#include <cstdint>

#include "object/math.h"

namespace vorn {

/// Payload of a RandomState userdata.
struct RandomState {
  /// PCG32 state; advances by one step per 32-bit output.
  uint64_t state = 0;

  /// PCG32 multiplier.
  static constexpr uint64_t kMultiplier = 6364136223846793005ULL;
  /// Increment of stream selector 52.
  static constexpr uint64_t kIncrement = 105;

  /// The state seeded with s: (s + increment) * multiplier + increment, modulo 2^64.
  static uint64_t seed(int64_t s, uint64_t increment = kIncrement) noexcept {
    return (static_cast<uint64_t>(s) + increment) * kMultiplier + increment;
  }
  /// One 32-bit output; advances the state by one step.
  static uint32_t next(uint64_t& state, uint64_t increment = kIncrement) noexcept {
    const uint64_t old = state;
    state = old * kMultiplier + increment;
    const auto x = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
    const auto rot = static_cast<uint32_t>(old >> 59);
    return (x >> rot) | (x << ((32 - rot) & 31));
  }
  /// Two outputs (low, then high) as hi * 2^32 + lo, times 2^-64; in [0, 1].
  static double nextDouble(uint64_t& state) noexcept;
  /// min + ((span * r) >> 32) for one output r; requires min <= max.
  static int64_t nextInteger(uint64_t& state, int32_t min, int32_t max) noexcept;
  /// A point on the unit sphere from two nextDouble draws.
  static Vector3 nextUnitVector(uint64_t& state) noexcept;
  /// 1-based partner index in [1, i] for the Fisher-Yates step at i, from one output.
  static uint64_t shuffleIndex(uint64_t& state, uint64_t i) noexcept {
    return ((i * next(state)) >> 32) + 1;
  }
};

/// A script number as a seed or millisecond count: truncated toward zero; NaN and values
/// outside the signed 64-bit range give -2^63.
int64_t truncToInt64OrMin(double v) noexcept;

}  // namespace vorn
