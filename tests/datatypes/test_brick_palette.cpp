#include "datatypes/brick_palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>

namespace vorn {
namespace {

using namespace std::string_view_literals;

Color3 rgb255(int r, int g, int b) {
  return Color3{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f};
}

TEST(BrickPalette, TableShapeAndOrder) {
  const auto palette = brickColorPalette();
  ASSERT_EQ(palette.size(), 208u);
  EXPECT_EQ(palette[0].number, 1);
  EXPECT_STREQ(palette[0].name, "White");
  EXPECT_EQ(palette[207].number, 1032);
  EXPECT_STREQ(palette[207].name, "Hot pink");
  EXPECT_EQ(palette[207].r, 255);
  EXPECT_EQ(palette[207].g, 0);
  EXPECT_EQ(palette[207].b, 191);

  std::set<std::string> names;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const BrickColorEntry& e = palette[i];
    if (i > 0) {
      EXPECT_LT(palette[i - 1].number, e.number) << "index " << i;
    }
    EXPECT_GE(e.number, 1);
    EXPECT_LE(e.number, 1032);
    for (int channel : {e.r, e.g, e.b}) {
      EXPECT_GE(channel, 0) << e.name;
      EXPECT_LE(channel, 255) << e.name;
    }
    // Every number finds its own entry, by address.
    EXPECT_EQ(brickColorByNumber(e.number), &e);
    names.insert(e.name);
  }
  // Exactly four names occur twice.
  EXPECT_EQ(names.size(), 208u - 4u);
}

TEST(BrickPalette, DefaultIsMediumStoneGrey) {
  const BrickColorEntry* d = defaultBrickColor();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->number, 194);
  EXPECT_STREQ(d->name, "Medium stone grey");
  EXPECT_EQ(d->r, 163);
  EXPECT_EQ(d->g, 162);
  EXPECT_EQ(d->b, 165);
  EXPECT_EQ(d, brickColorByNumber(194));
}

struct NameCase {
  std::string_view name;
  int number;  // 0: no entry
};

TEST(BrickPalette, ByNameFirstMatchExactBytes) {
  const NameCase cases[] = {
      {"Gold"sv, 127},
      {"Rust"sv, 216},
      {"Lilac"sv, 219},
      {"Deep orange"sv, 1005},
      {"White"sv, 1},
      {"Hot pink"sv, 1032},
      {"Lig. Yellowich orange"sv, 36},
      {"Lemon metalic"sv, 200},
      {"Light green (Mint)"sv, 6},
      {"gold"sv, 0},
      {"Gold "sv, 0},
      {" Gold"sv, 0},
      {"Gol"sv, 0},
      {"Gold\0"sv, 0},
      {"Lemon metallic"sv, 0},
      {""sv, 0},
  };
  for (const auto& c : cases) {
    const BrickColorEntry* e = brickColorByName(c.name);
    if (c.number == 0) {
      EXPECT_EQ(e, nullptr) << std::string(c.name);
    } else {
      ASSERT_NE(e, nullptr) << std::string(c.name);
      EXPECT_EQ(e->number, c.number) << std::string(c.name);
      EXPECT_EQ(std::string_view(e->name), c.name);
    }
  }
  // The second holders of the shared names are still reachable by number.
  for (int number : {333, 345, 321, 1017}) {
    const BrickColorEntry* e = brickColorByNumber(number);
    ASSERT_NE(e, nullptr) << number;
    EXPECT_NE(brickColorByName(e->name), e) << number;
    EXPECT_STREQ(brickColorByName(e->name)->name, e->name);
  }
}

TEST(BrickPalette, ByNumberMisses) {
  for (int number : {0, 4, 1033, -1, -194, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    EXPECT_EQ(brickColorByNumber(number), nullptr) << number;
  }
}

struct NearestCase {
  Color3 color;
  int number;
};

TEST(BrickPalette, NearestColour) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const NearestCase cases[] = {
      {Color3{1.0f, 0.0f, 0.0f}, 1004},  // Really red
      {rgb255(163, 162, 165), 194},
      {Color3{0.0f, 0.0f, 0.0f}, 1003},  // Really black
      {Color3{1.0f, 1.0f, 1.0f}, 1001},  // Institutional white
      {Color3{nan, 0.5f, 0.5f}, 1},
      {Color3{0.0f, 0.0f, nan}, 1},
      {Color3{2.0f, -1.0f, -1.0f}, 1004},  // out of range channels still measure
      // So far away that every distance rounds to the same float: the first entry keeps the tie.
      {Color3{1e7f, 1e7f, 1e7f}, 1},
      {Color3{-1e8f, -1e8f, -1e8f}, 1},
  };
  for (const auto& c : cases) {
    const BrickColorEntry* e = nearestBrickColor(c.color);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->number, c.number) << c.color.r << " " << c.color.g << " " << c.color.b;
  }
}

TEST(BrickPalette, NearestOfAnEntrysOwnColourIsTheFirstWithThatColour) {
  const auto palette = brickColorPalette();
  for (const BrickColorEntry& e : palette) {
    const BrickColorEntry* first = nullptr;
    for (const BrickColorEntry& other : palette) {
      if (other.r == e.r && other.g == e.g && other.b == e.b) {
        first = &other;
        break;
      }
    }
    EXPECT_EQ(nearestBrickColor(rgb255(e.r, e.g, e.b)), first) << e.name;
  }
}

}  // namespace
}  // namespace vorn
