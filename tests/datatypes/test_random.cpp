/*
 * Pins down the number generator behind RandomState, whose functions work on a bare 64-bit state
 * that the caller owns and each draw advances in place. The raw output and the seeding are
 * compared with fixed numbers, and the derived draws are then checked for range, length or the
 * outputs they use up. Comparing the states of two copies shows how many outputs a draw consumed.
 * The last test covers the conversion of a double to an integer seed.
 */
#include "datatypes/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace vorn {
namespace {

// The reference PCG32 demo (seed 42, sequence 54) prints these first six outputs.
TEST(RandomCore, ReproducesReferencePcg32Outputs) {
  // Gives 109. A PCG increment must be odd, which the low bit ensures.
  const uint64_t increment = (54u << 1) | 1u;
  uint64_t state = RandomState::seed(42, increment);
  const uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330,
                               0x83d2f293, 0xbfa4784b, 0xcbed606e};
  for (uint32_t e : expected) EXPECT_EQ(RandomState::next(state, increment), e);
}

TEST(RandomCore, SeedingOnStream52) {
  for (int64_t s : {int64_t{0}, int64_t{7}, int64_t{-1}, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()}) {
    // The sum wraps modulo 2^64, so negative seeds are as well defined as positive ones. Seed 0
    // leaves just the constant.
    EXPECT_EQ(RandomState::seed(s), static_cast<uint64_t>(s) * RandomState::kMultiplier +
                                        0x399D2694695129DEULL)
        << s;
  }
}

TEST(RandomCore, NextDoubleJoinsLowThenHigh) {
  uint64_t a = RandomState::seed(3);
  uint64_t b = a;
  const uint64_t lo = RandomState::next(b);
  const uint64_t hi = RandomState::next(b);
  EXPECT_EQ(RandomState::nextDouble(a), static_cast<double>((hi << 32) | lo) * 0x1p-64);
  // Equal states prove that nextDouble used exactly two outputs.
  EXPECT_EQ(a, b);
}

TEST(RandomCore, NextIntegerCoversTheFullRangeWithoutOverflow) {
  uint64_t s = RandomState::seed(1);
  // The span from lo to hi is 2^32 - 1, too large for an int32_t, so the bounds must be subtracted
  // in a wider type.
  const int32_t lo = std::numeric_limits<int32_t>::min();
  const int32_t hi = std::numeric_limits<int32_t>::max();
  bool negative = false, positive = false;
  for (int i = 0; i < 1000; ++i) {
    const int64_t v = RandomState::nextInteger(s, lo, hi);
    ASSERT_GE(v, lo);
    ASSERT_LE(v, hi);
    negative |= v < 0;
    positive |= v > 0;
  }
  EXPECT_TRUE(negative && positive);
  // A span of one consumes one output and gives the bound.
  uint64_t t = RandomState::seed(1);
  uint64_t u = t;
  EXPECT_EQ(RandomState::nextInteger(t, 5, 5), 5);
  RandomState::next(u);
  EXPECT_EQ(t, u);
}

TEST(RandomCore, UnitVectorsHaveUnitLength) {
  uint64_t s = RandomState::seed(99);
  for (int i = 0; i < 1000; ++i) {
    const Vector3 v = RandomState::nextUnitVector(s);
    ASSERT_NEAR(v.magnitude(), 1.0f, 1e-5f);
  }
}

TEST(RandomCore, ShuffleIndexStaysWithinOneToI) {
  uint64_t s = RandomState::seed(5);
  for (uint64_t i : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{1000}, uint64_t{0x7fffffff}}) {
    for (int k = 0; k < 200; ++k) {
      const uint64_t j = RandomState::shuffleIndex(s, i);
      ASSERT_GE(j, 1u);
      ASSERT_LE(j, i);
    }
  }
}

// Fractions drop toward zero, and whatever does not fit gives the minimum. 2^63 is one past the
// largest int64_t, while -2^63 is the minimum itself and converts exactly. A plain cast would be
// undefined for the values out of range.
TEST(RandomCore, SeedConversionIsDefinedForEveryNumber) {
  const int64_t min = std::numeric_limits<int64_t>::min();
  const struct {
    double in;
    int64_t out;
  } cases[] = {{7.9, 7},
               {-7.9, -7},
               {0x1p62, int64_t{1} << 62},
               {-0x1p63, min},
               {0x1p63, min},
               {1e300, min},
               {-1e300, min},
               {std::nan(""), min},
               {std::numeric_limits<double>::infinity(), min}};
  for (const auto& c : cases) EXPECT_EQ(truncToInt64OrMin(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vorn
