// The VM-free helpers of Color3, UDim, PhysicalProperties, the sequences, Ray and Region3.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "datatypes/brick_palette.h"
#include "datatypes/colors.h"
#include "datatypes/geometry.h"
#include "datatypes/material_physics.h"
#include "datatypes/sequences.h"
#include "enums/enum_registry.h"

namespace vorn {
namespace {

// Calls the C++ helpers directly, without a script, to pin their results on edge cases: malformed
// text, NaN and infinity, integer limits, unknown keys, and degenerate rays and regions. Lookups
// answer with a default row or value when nothing matches, while parsing and sequence checks
// report failure to the caller. This NaN feeds the colour and sequence tables; since it equals
// nothing, itself included, results that hold NaN need isnan rather than an equality check.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ColorCore, HexInput) {
  // One leading # is optional, and then exactly three or six hex digits must follow. Three digits
  // are doubled one by one: f0a reads as ff 00 aa, which is 255, 0, 170.
  const struct {
    const char* text;
    bool ok;
    // Compared just for accepted texts; the zeros in refused rows are placeholders.
    int r, g, b;
  } cases[] = {
      {"#FFF", true, 255, 255, 255}, {"fff", true, 255, 255, 255}, {"ffffff", true, 255, 255, 255},
      {"f0a", true, 255, 0, 170},    {"#12aB9f", true, 0x12, 0xab, 0x9f},
      {"##fff", false, 0, 0, 0},     {"ffff", false, 0, 0, 0},     {"", false, 0, 0, 0},
      {"#", false, 0, 0, 0},         {"gg0000", false, 0, 0, 0},   {"12 456", false, 0, 0, 0},
      {"fffffff", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // No accepted text can produce -1, so a write to the output by a refused text would show.
    Color3 out{-1, -1, -1};
    ASSERT_EQ(colorFromHex(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, (Color3{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f})) << c.text;
    } else {
      EXPECT_EQ(out, (Color3{-1, -1, -1})) << "a refused text changes nothing: " << c.text;
    }
  }
}

TEST(ColorCore, HexOutputClampsAndTreatsNaNAsZero) {
  // Channels are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5, which becomes 128 or
  // 80 in hex.
  const struct {
    Color3 c;
    const char* hex;
  } cases[] = {
      {{1, 0, 0}, "ff0000"},
      {{2, -1, 0.5f}, "ff0080"},
      {{kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()},
       "00ff00"},
      {{0.2f, 0.4f, 0.6f}, "336699"},
  };
  for (const auto& c : cases) {
    // Six digits and the terminating null.
    char hex[7];
    colorToHex(c.c, hex);
    EXPECT_STREQ(hex, c.hex);
  }
}

TEST(BrickColorCore, UnknownNumbersReadAsTheDefault) {
  EXPECT_STREQ(brickColorEntry(21).name, "Bright red");
  for (int32_t n : {0, -1, 999999, std::numeric_limits<int32_t>::min()}) {
    EXPECT_EQ(brickColorEntry(n).number, 194) << n;
  }
}

TEST(UDimCore, OffsetArithmeticSaturates) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  const int32_t min = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(offsetAdd(2, 3), 5);
  EXPECT_EQ(offsetAdd(max, 1), max);
  EXPECT_EQ(offsetAdd(min, -1), min);
  EXPECT_EQ(offsetSub(min, 1), min);
  // The exact result, 2147483648, is one above the maximum, so it saturates; negating the minimum
  // meets the same limit.
  EXPECT_EQ(offsetSub(0, min), max);
  EXPECT_EQ(offsetNeg(5), -5);
  EXPECT_EQ(offsetNeg(min), max);
}

TEST(MaterialCore, RowsAndFallback) {
  const EnumDesc* material = findEnum("Material");
  ASSERT_NE(material, nullptr);
  const PhysicalProperties ice = materialPhysicalProperties(material->itemByName("Ice"));
  EXPECT_EQ(ice, (PhysicalProperties{0.919f, 0.02f, 0.15f, 1, 1}));
  EXPECT_EQ(materialPhysicalProperties(material->itemByName("Metal")),
            (PhysicalProperties{7.85f, 0.4f, 0.25f, 1, 1}));
  EXPECT_EQ(materialPhysicalProperties(nullptr), PhysicalProperties{});
  EXPECT_EQ(materialPhysicalProperties(material->itemByName("Basalt")), PhysicalProperties{});
  // Every row names a Material item.
  int rows = 0;
  // Adds 1 for each Material item that has a row. A row with a misspelt name matches no item and
  // lowers the count, and adding a row for another item means raising the expected number.
  for (const auto& item : material->items) rows += materialPhysicsRow(item->name) != nullptr;
  EXPECT_EQ(rows, 22);
  // The enum type is not looked at: a NormalId item named like no row falls back.
  EXPECT_EQ(materialPhysicalProperties(findEnum("NormalId")->itemByName("Top")), PhysicalProperties{});
}

TEST(SequenceCore, FirstBrokenRuleWins) {
  // Several lists break more than one rule, which fixes the order of the checks: 0.1, 0.9, 0.5, 1
  // is also unordered but reports its first time. Equal neighbouring times are allowed. A time of
  // 2 in the middle is caught because the 1 after it is smaller.
  const struct {
    std::vector<float> times;
    SequenceFault fault;
  } cases[] = {
      {{}, SequenceFault::TooFewKeypoints},
      {{0}, SequenceFault::TooFewKeypoints},
      {{0.1f, 0.9f, 0.5f, 1}, SequenceFault::FirstNotZero},
      {{kNaN, 1}, SequenceFault::FirstNotZero},
      {{0, 0.5f, 0.9f}, SequenceFault::LastNotOne},
      {{0, kNaN}, SequenceFault::LastNotOne},
      {{0, 0.6f, 0.4f, 1}, SequenceFault::Unordered},
      {{0, 0.5f, 0.5f, 1}, SequenceFault::None},
      {{0, 1}, SequenceFault::None},
      {{0, 2, 1}, SequenceFault::Unordered},
  };
  for (const auto& c : cases) {
    // The count has to be tested before the callback is used, since the empty list has no element
    // 0.
    EXPECT_EQ(checkSequenceTimes(c.times.size(), [&](std::size_t i) { return c.times[i]; }),
              c.fault);
  }
  EXPECT_STREQ(sequenceFaultText(SequenceFault::LastNotOne), "last keypoint must have time 1");
  EXPECT_EQ(sequenceFaultText(SequenceFault::None), nullptr);
}

TEST(RayCore, ClosestPointNeverBehindTheOrigin) {
  const Ray ray{{0, 0, 0}, {0, 0, -10}};
  // This point lies behind the origin, so its projection is negative and is held at the origin.
  EXPECT_EQ(Ray::closestPoint(ray, {0, 0, 5}), (Vector3{0, 0, 0}));
  EXPECT_EQ(Ray::closestPoint(ray, {1, 0, -3}), (Vector3{0, 0, -3}));
  EXPECT_EQ(Ray::distance(ray, {1, 0, -3}), 1.0f);
  EXPECT_EQ(ray.unit().direction, (Vector3{0, 0, -1}));
  // A zero direction cannot be normalised, so the closest point is NaN instead of the origin.
  const Vector3 p = Ray::closestPoint(Ray{{1, 2, 3}, {0, 0, 0}}, {4, 5, 6});
  EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z));
}

TEST(RegionCore, CentreSizeAndGrid) {
  // The corners are not sorted: the size comes out negative, yet the centre is still halfway
  // between them.
  const Region3 r{{2, 2, 2}, {0, 0, 0}};
  EXPECT_EQ(r.size(), (Vector3{-2, -2, -2}));
  EXPECT_EQ(r.cframe().position(), (Vector3{1, 1, 1}));
  // The minimum is rounded down and the maximum up to multiples of 4, so -1 goes to -4, 3 to 0 and
  // 3.5 to 4.
  const Region3 g = Region3{{-1, 0.5f, 3}, {1, 1.5f, 3.5f}}.expandToGrid(4);
  EXPECT_EQ(g.min, (Vector3{-4, 0, 0}));
  EXPECT_EQ(g.max, (Vector3{4, 4, 4}));
}

}  // namespace
}  // namespace vorn
