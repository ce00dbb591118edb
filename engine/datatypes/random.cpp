/*
 * Turns 32-bit generator outputs into doubles, bounded integers and directions, and converts
 * doubles to int64. Each draw advances the caller's state, so call order determines the results.
 */
#include "datatypes/random.h"

#include <cmath>
#include <limits>

namespace vorn {

double RandomState::nextDouble(uint64_t& state) noexcept {
  const uint64_t lo = next(state);
  const uint64_t hi = next(state);
  return static_cast<double>((hi << 32) | lo) * 0x1p-64;
}

int64_t RandomState::nextInteger(uint64_t& state, int32_t min, int32_t max) noexcept {
  // Needs 64 bits, because the full int32 range holds 2^32 values. For 1 to 6, an output of 2^31
  // gives 1 + 3 = 4.
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(max) - min + 1);
  return static_cast<int64_t>(min) + static_cast<int64_t>((span * next(state)) >> 32);
}

Vector3 RandomState::nextUnitVector(uint64_t& state) noexcept {
  const double u1 = nextDouble(state);
  const double u2 = nextDouble(state);
  // An even spread of z gives an even spread over the sphere's area.
  const double z = 2 * u1 - 1;
  const double rho = std::sqrt(1 - z * z);
  const double theta = 2 * u2 * static_cast<double>(3.1415927410125732);
  return {static_cast<float>(std::cos(theta) * rho), static_cast<float>(std::sin(theta) * rho),
          static_cast<float>(z)};
}

int64_t truncToInt64OrMin(double v) noexcept {
  // 2^63 is exact in double; the range test also refuses NaN.
  if (!(v >= -0x1p63 && v < 0x1p63)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace vorn
