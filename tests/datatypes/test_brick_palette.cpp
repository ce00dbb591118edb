/*
 * Checks the brick colour palette and its lookups by number, by name and by nearest colour. The
 * lookups answer with pointers into the palette, so the tests compare addresses: entries may share
 * a name or a colour, and equal contents would not show which one was found. Palette order settles
 * such ties in favour of the earlier entry. For the nearest colour, a plain scan written here is
 * the reference that nearestBrickColor must match on thousands of inputs.
 */
#include "datatypes/brick_palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

using namespace std::string_view_literals;

// The division is done in float because the reference scan compares distances exactly, and those
// depend on how each channel was rounded.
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
    // Strictly rising numbers also rule out duplicates, so a number names a single entry.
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

// The view carries its own length, so "Gold\0"sv is five bytes and must miss; as a C string it
// would end after four and match Gold.
struct NameCase {
  std::string_view name;
  int number;  // 0: no entry
};

TEST(BrickPalette, ByNameFirstMatchExactBytes) {
  // Names match as stored, odd spellings included: "Lemon metalic" is found, "Lemon metallic" is
  // not. A change of case, a space at either end or a mere prefix also misses.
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
  // 0 and 1033 lie just outside the numbers in use, 4 is a gap between them, and the two int
  // limits would upset a lookup that does arithmetic on the number before checking it.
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
  // A NaN channel makes every distance NaN, and no comparison with NaN is true, so the first entry
  // stands. At -1e8 neighbouring floats are 8 apart, so a channel between 0 and 1 vanishes in the
  // subtraction and all distances come out equal.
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
    // This loop reaches e itself at the latest, so first cannot stay null.
    for (const BrickColorEntry& other : palette) {
      if (other.r == e.r && other.g == e.g && other.b == e.b) {
        first = &other;
        break;
      }
    }
    EXPECT_EQ(nearestBrickColor(rgb255(e.r, e.g, e.b)), first) << e.name;
  }
}

// The answer of a plain scan in palette order: the first entry at the least distance.
const BrickColorEntry* scanNearest(const Color3& color) {
  const auto palette = brickColorPalette();
  // Starting from the first entry gives an answer even when no distance beats the starting one, as
  // with NaN or infinite channels.
  const BrickColorEntry* best = &palette[0];
  float bestDistance = 1e30f;
  for (const BrickColorEntry& e : palette) {
    const Color3 c = rgb255(e.r, e.g, e.b);
    const float dg = c.g - color.g;
    const float dr = c.r - color.r;
    const float db = c.b - color.b;
    // Float addition depends on its order. Summing blue first could round differently and let
    // another entry win a close call, so the grouping matters to the exact comparison.
    const float distance = (dg * dg + dr * dr) + db * db;
    // Strictly greater: an entry at an equal distance does not displace the earlier one.
    if (bestDistance > distance) {
      best = &e;
      bestDistance = distance;
    }
  }
  return best;
}

TEST(BrickPalette, NearestAgreesWithAScanInPaletteOrder) {
  // A grid over the cube and beyond it (ties between equal entries and far colours
  // included), then random colours, half of them on the palette's own 1/255 steps.
  std::vector<Color3> colors;
  // Tenths from -0.2 to 1.2 give 15 steps a channel, 3375 colours in all.
  for (int r = -2; r <= 12; ++r) {
    for (int g = -2; g <= 12; ++g) {
      for (int b = -2; b <= 12; ++b) colors.push_back(Color3{r / 10.0f, g / 10.0f, b / 10.0f});
    }
  }
  // A fixed seed, so that a failing colour comes up again on the next run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 20000; ++i) {
    colors.push_back(i % 2 ? Color3{unit(random), unit(random), unit(random)}
                           : rgb255(byte(random), byte(random), byte(random)));
  }
  const float inf = std::numeric_limits<float>::infinity();
  // Infinite channels give infinite distances, and 3e15 squares to about 9e30; both exceed the
  // scan's starting 1e30, so the first entry must be returned.
  for (const Color3& c : {Color3{inf, 0.5f, 0.5f}, Color3{0.5f, -inf, 0.5f},
                          Color3{0.5f, 0.5f, inf}, Color3{3e15f, 0.5f, 0.5f},
                          Color3{0.5f, 3e15f, 0.5f}, Color3{0.5f, -1e15f, 0.5f}}) {
    colors.push_back(c);
  }
  for (const Color3& c : colors) {
    ASSERT_EQ(nearestBrickColor(c), scanNearest(c)) << c.r << " " << c.g << " " << c.b;
  }
}

}  // namespace
}  // namespace vorn
