// The glyph atlas over the carried fonts: which glyphs get bitmaps, where they are packed,
// the shelf wrap, emptying a full atlas, and one rasterisation per face, code point and scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "gui/fonts.h"
#include "render/glyph_atlas.h"

namespace vorn::render {
namespace {

// Drives a GlyphAtlas through glyph() and checks the returned entries against the pen position,
// the pixel bytes and the counters for size, rasterisations and clears. Each test builds its own
// atlas, so no packing state passes between them. A new atlas starts out dirty, so a test that
// watches for texel changes calls markUploaded() first. Entries hold their edges as fractions of
// the atlas side, and kTexel converts whole texels to that unit.
constexpr float kTexel = 1.0f / glyphAtlasSize;

const FontFace& arial() { return fontFace("Arial"); }

// Pixels are one byte each in row-major order, so x and y must both lie below glyphAtlasSize.
uint8_t texel(const GlyphAtlas& atlas, int x, int y) {
  return atlas.pixels()[static_cast<std::size_t>(y) * glyphAtlasSize + x];
}

TEST(GlyphAtlas, StartsEmptyButForTheCornerTexel) {
  GlyphAtlas atlas;
  EXPECT_TRUE(atlas.dirty());
  EXPECT_EQ(texel(atlas, 0, 0), 255);
  EXPECT_EQ(texel(atlas, 1, 0), 0);
  EXPECT_EQ(texel(atlas, 1, 1), 0);
  // Starting at (1, 1) keeps glyphs off the corner texel, which must stay 255.
  EXPECT_EQ(atlas.penX(), 1);
  EXPECT_EQ(atlas.penY(), 1);
}

TEST(GlyphAtlas, SpacesControlsFontlessFacesAndBadScalesGetEmptyEntries) {
  ASSERT_NE(arial().font, nullptr) << "the carried fonts must load";
  // A face whose font is null, which is a different case from the null face pointer below.
  const FontFace fontless("no-such-font.ttf", 1000, 1);
  const float scale = arial().pixelScale(20);
  struct Case {
    const char* label;
    const FontFace* face;
    uint32_t codePoint;
    float scale;
  } cases[] = {
      {"space", &arial(), ' ', scale},
      {"tab", &arial(), '\t', scale},
      {"nul", &arial(), 0, scale},
      {"no font", &fontless, 'A', scale},
      {"no face", nullptr, 'A', scale},
      {"zero scale", &arial(), 'A', 0.0f},
      {"NaN scale", &arial(), 'A', std::numeric_limits<float>::quiet_NaN()},
      {"huge scale", &arial(), 'A', 1e30f},
  };
  GlyphAtlas atlas;
  atlas.markUploaded();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(atlas.glyph(c.face, c.codePoint, c.scale), AtlasGlyph{});
  }
  // Eight cases give six keys: three blank code points, 'A' without a font, 'A' without a face,
  // and one key for the three bad scales.
  EXPECT_EQ(atlas.size(), 6u) << "cached; NaN and huge scales share the key of scale 0";
  EXPECT_FALSE(atlas.dirty());
  EXPECT_EQ(atlas.rasterised(), 0u);
}

TEST(GlyphAtlas, TheFirstGlyphLandsAtOneOneAndEachKeyIsRasterisedOnce) {
  GlyphAtlas atlas;
  atlas.markUploaded();
  const float s20 = arial().pixelScale(20);
  const AtlasGlyph a = atlas.glyph(&arial(), 'A', s20);
  ASSERT_GT(a.width, 0);
  EXPECT_EQ(a.left, kTexel);
  EXPECT_EQ(a.top, kTexel);
  EXPECT_EQ(a.right, (1 + a.width) * kTexel);
  EXPECT_EQ(a.bottom, (1 + a.height) * kTexel);
  EXPECT_LT(a.offsetY, 0) << "the bitmap's top lies above the baseline";
  EXPECT_TRUE(atlas.dirty());
  // One free column follows each glyph: a width of 10 moves the pen from 1 to 12.
  EXPECT_EQ(atlas.penX(), 1 + static_cast<int>(a.width) + 1);

  int covered = 0;
  for (int y = 1; y < 1 + a.height; ++y) {
    for (int x = 1; x < 1 + a.width; ++x) covered += texel(atlas, x, y) > 0;
  }
  EXPECT_GT(covered, 10);

  atlas.markUploaded();
  EXPECT_EQ(atlas.glyph(&arial(), 'A', s20), a);
  EXPECT_EQ(atlas.glyph(&arial(), 'A', s20 + 0.000001f), a) << "same scale key";
  EXPECT_EQ(atlas.rasterised(), 1u);
  EXPECT_FALSE(atlas.dirty()) << "a cached glyph changes no texel";
  atlas.glyph(&arial(), 'A', arial().pixelScale(21));
  atlas.glyph(&fontFace("ArialBold"), 'A', s20);
  EXPECT_EQ(atlas.rasterised(), 3u) << "another size and another face are new keys";
}

TEST(GlyphAtlas, AFullShelfWrapsAndAFullAtlasEmptiesItself) {
  GlyphAtlas atlas;
  // Large glyphs fill shelves and the atlas after a few dozen.
  const float scale = arial().pixelScale(300);
  // Counting upwards makes every request a new key, so each call has to place a glyph instead of
  // finding a cached one.
  uint32_t codePoint = 'A';
  int shelfTop = atlas.penY();
  int tallest = 0;
  bool wrapped = false;
  while (!wrapped) {
    // Read before the call, because a glyph that lands left of this position can only have started
    // a new shelf.
    const int x = atlas.penX();
    const AtlasGlyph g = atlas.glyph(&arial(), codePoint++, scale);
    ASSERT_GT(g.width, 0);
    if (g.left * glyphAtlasSize < static_cast<float>(x)) {
      EXPECT_EQ(g.left, kTexel) << "a new shelf starts at x = 1";
      // With a shelf top of 1 and a tallest glyph of 200, the next shelf starts at 202.
      EXPECT_EQ(g.top * glyphAtlasSize, static_cast<float>(shelfTop + tallest + 1))
          << "one texel below the previous shelf's tallest glyph";
      wrapped = true;
    } else {
      EXPECT_EQ(g.top * glyphAtlasSize, static_cast<float>(shelfTop));
      tallest = std::max(tallest, static_cast<int>(g.height));
    }
  }

  // The guard ends the loop if the atlas never empties, so the test fails instead of hanging.
  uint64_t guard = 0;
  while (atlas.clears() == 0 && ++guard < 10000) atlas.glyph(&arial(), codePoint++, scale);
  ASSERT_EQ(atlas.clears(), 1u);
  EXPECT_EQ(atlas.size(), 1u) << "only the glyph placed after emptying";
  // The loop has already stepped past the glyph that caused the emptying, hence the minus one.
  const AtlasGlyph& placed = atlas.glyph(&arial(), codePoint - 1, scale);
  EXPECT_EQ(placed.left, kTexel);
  EXPECT_EQ(placed.top, kTexel);
  EXPECT_EQ(texel(atlas, 0, 0), 255) << "the corner texel survives";
  EXPECT_EQ(atlas.penX(), 1 + static_cast<int>(placed.width) + 1);
  EXPECT_EQ(atlas.penY(), 1);
  // Nothing of the old glyphs is left beyond the new one.
  int stray = 0;
  // Starts below the new glyph and its gap, and samples every seventh texel both ways.
  for (int y = 1 + static_cast<int>(placed.height) + 1; y < glyphAtlasSize; y += 7) {
    for (int x = 0; x < glyphAtlasSize; x += 7) stray += texel(atlas, x, y) != 0;
  }
  EXPECT_EQ(stray, 0);
}

}  // namespace
}  // namespace vorn::render
