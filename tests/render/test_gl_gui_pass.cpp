// The GUI pass: quads uploaded and drawn in order, one draw per run of one image slot,
// unknown slots drawn with the white texture, and the atlas uploaded only when asked.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/gui_pass.h"
#include "render/image_cache.h"
#include "support/gl_leak_quirks.h"
#include "support/gui_pass_target.h"

namespace vorn::render {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

enum Kind { Box = 0, Glyph = 1, Image = 2 };

GuiQuad quad(Kind kind, float x, float y, float w, float h, std::array<float, 4> color,
             std::array<float, 4> uv = {0, 0, 1, 1}) {
  return {{x, y, w, h},
          {color[0], color[1], color[2], color[3]},
          {uv[0], uv[1], uv[2], uv[3]},
          {0.0f, 0.0f, static_cast<float>(kind), 0.0f},
          {0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kHeight)}};
}

class GuiPassTest : public test::GuiPassTarget {
 protected:
  GuiPassTest() : GuiPassTarget({kWidth, kHeight}) {}

  void draw(const std::vector<GuiQuad>& quads, const std::vector<int32_t>& slots,
            const uint8_t* atlas = nullptr) {
    pass->upload(quads, atlas);
    target->begin({0.0f, 0.0f, 0.0f});
    uniforms->updateScreen({{static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 0}});
    pass->draw(slots, *images);
    readFrame();
  }

  // The same quads drawn one by one by the program, as they stand.
  void drawPlain(const std::vector<GuiQuad>& quads) {
    target->begin({0.0f, 0.0f, 0.0f});
    uniforms->updateScreen({{static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 0}});
    plain->draw(quads);
    readFrame();
  }

  std::array<int, 3> at(int x, int y) const { return rgbAt(x, y); }

};

GuiQuad box(float x, float y, float w, float h, std::array<float, 4> color, float radius,
            float stroke, std::array<float, 4> clip = {0, 0, kWidth, kHeight}) {
  GuiQuad q = quad(Box, x, y, w, h, color);
  q.shape[0] = radius;
  q.shape[1] = stroke;
  std::copy(clip.begin(), clip.end(), q.clip);
  return q;
}

TEST_F(GuiPassTest, QuadsDrawInListOrderOneDrawPerRunOfOneSlot) {
  const auto red = quad(Box, 10, 10, 40, 40, {1, 0, 0, 1});
  const auto green = quad(Box, 30, 30, 40, 40, {0, 1, 0, 1});
  struct Case {
    std::vector<int32_t> slots;
    uint32_t draws;
  } cases[] = {
      {{0, 0, 0, 0}, 1},
      {{0, 5, 0, 5}, 4},
      {{0, 0, 5, 5}, 2},
  };
  for (const Case& c : cases) {
    draw({red, green, red, green}, c.slots);
    EXPECT_EQ(pass->lastDrawCalls(), c.draws);
    EXPECT_EQ(at(40, 40), (std::array<int, 3>{0, 255, 0})) << "the last quad is on top";
    EXPECT_EQ(at(20, 20), (std::array<int, 3>{255, 0, 0}));
  }
}

// A stroked box goes up as the bands along its edge, and a fill followed by a ring around
// it as one quad; either way the pixels are those of the quads drawn as they stand.
TEST_F(GuiPassTest, StrokesDrawnAsBandsOrWithTheirFillShowTheSamePixels) {
  const std::array<float, 4> red{1, 0, 0, 1}, blue{0, 0, 1, 1}, clearRed{1, 0, 0, 0.5f},
      clearBlue{0, 0, 1, 0.5f};
  struct Case {
    const char* what;
    std::vector<GuiQuad> quads;
    uint32_t uploaded;
    // Per channel: one blend instead of two rounds once less, and a soft edge interpolated
    // over other triangles may round the other way.
    int tolerance;
  } cases[] = {
      {"two rings in one place", {box(20, 20, 60, 40, red, 0, 4), box(20, 20, 60, 40, blue, 0, 2)}, 8, 1},
      {"fill and a sharp border", {box(20, 20, 60, 40, red, 0, 0), box(20, 20, 60, 40, blue, 0, 4)}, 1, 0},
      {"rounded fill and its stroke", {box(20, 20, 60, 40, red, 10, 0), box(20, 20, 60, 40, blue, 10, 3)}, 1, 1},
      {"see-through fill and border",
       {box(20, 20, 60, 40, clearRed, 0, 0), box(20, 20, 60, 40, clearBlue, 0, 2)}, 1, 1},
      {"rounded ring alone", {box(20, 20, 60, 40, blue, 8, 2)}, 4, 1},
      {"see-through ring alone", {box(20, 20, 60, 40, clearBlue, 6, 3)}, 4, 1},
      {"ring clipped through its middle", {box(20, 20, 60, 40, blue, 0, 2, {0, 0, 50, 120})}, 3, 1},
      {"ring with no inside", {box(30, 30, 2, 2, blue, 0, 3)}, 1, 0},
      {"ring off the pixel grid", {box(20.3f, 20.6f, 50.5f, 30.25f, blue, 0, 1.5f)}, 4, 1},
      {"ring of another size than the fill",
       {box(20, 20, 60, 40, red, 0, 0), box(24, 24, 52, 32, blue, 0, 2)}, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    draw(c.quads, std::vector<int32_t>(c.quads.size(), 0));
    EXPECT_EQ(pass->uploadedQuads(), c.uploaded);
    const std::vector<uint8_t> drawn = pixels;
    drawPlain(c.quads);
    int wrong = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) wrong += std::abs(drawn[i] - pixels[i]) > c.tolerance;
    EXPECT_EQ(wrong, 0);
  }
}

// The first draw reads the atlas and an image once each way, with a quad that covers
// nothing, even in a frame with nothing to draw; it leaves no pixel and no binding behind.
TEST_F(GuiPassTest, TheFirstDrawPrimesEveryTextureReadWithoutAPixel) {
  const auto red = quad(Box, 10, 10, 40, 40, {1, 0, 0, 1});
  const auto blue = quad(Image, 60, 10, 40, 40, {0, 0, 1, 1});
  struct Case {
    const char* what;
    std::vector<GuiQuad> quads;
    std::vector<int32_t> slots;
  } cases[] = {
      {"nothing to draw", {}, {}},
      {"a box and an image", {red, blue}, {0, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pass = std::make_unique<GuiPass>();
    std::string error;
    ASSERT_TRUE(pass->create(error)) << error;
    EXPECT_FALSE(pass->primed());
    draw(c.quads, c.slots);
    EXPECT_TRUE(pass->primed());
    EXPECT_EQ(pass->lastDrawCalls(), c.quads.size()) << "the priming draws are not the frame's";
    const std::vector<uint8_t> drawn = pixels;
    target->begin({0.0f, 0.0f, 0.0f});
    uniforms->updateScreen({{static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 0}});
    plain->draw(c.quads, images->texture(0));
    readFrame();
    EXPECT_EQ(drawn, pixels) << "the same pixels as the quads alone";

    // The next frame draws from its own quads and textures.
    draw({blue, red}, {42, 0});
    EXPECT_EQ(at(30, 30), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(at(80, 30), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(at(0, 0), (std::array<int, 3>{0, 0, 0}));
  }
}

TEST_F(GuiPassTest, ImageQuadOfAnUnknownSlotShowsItsColourOverWhite) {
  draw({quad(Image, 0, 0, 50, 50, {0, 0, 1, 1})}, {42});
  EXPECT_EQ(at(25, 25), (std::array<int, 3>{0, 0, 255}));
}

TEST_F(GuiPassTest, AtlasIsUploadedOnlyWhenGivenAndGlyphsSampleIt) {
  std::vector<uint8_t> atlas(static_cast<std::size_t>(glyphAtlasSize) * glyphAtlasSize, 0);
  for (int y = 1; y < 9; ++y) {
    for (int x = 1; x < 9; ++x) atlas[static_cast<std::size_t>(y) * glyphAtlasSize + x] = 255;
  }
  constexpr float t = 1.0f / glyphAtlasSize;
  const auto glyph = quad(Glyph, 20, 20, 8, 8, {1, 1, 0, 1}, {1 * t, 1 * t, 9 * t, 9 * t});

  // No quads this frame, but the atlas changed: it is uploaded and nothing is drawn.
  draw({}, {}, atlas.data());
  EXPECT_EQ(pass->atlasUploads(), 1u);
  EXPECT_EQ(pass->lastDrawCalls(), 0u);
  EXPECT_EQ(at(24, 24), (std::array<int, 3>{0, 0, 0}));

  draw({glyph}, {0});
  EXPECT_EQ(pass->atlasUploads(), 1u) << "an unchanged atlas stays where it is";
  EXPECT_EQ(at(24, 24), (std::array<int, 3>{255, 255, 0}));
  EXPECT_EQ(at(30, 24), (std::array<int, 3>{0, 0, 0})) << "glyphs are cut to their rectangle";
}

// At one pixel a unit, glyphs sit on whole pixels and each pixel centre meets a texel
// centre: the unfiltered atlas gives exactly the filtered picture.
TEST_F(GuiPassTest, UnfilteredAtlasAtOnePixelAUnitShowsTheFilteredPicture) {
  std::vector<uint8_t> atlas(static_cast<std::size_t>(glyphAtlasSize) * glyphAtlasSize, 0);
  for (int y = 1; y < 25; ++y) {
    for (int x = 1; x < 33; ++x) {
      atlas[static_cast<std::size_t>(y) * glyphAtlasSize + x] = static_cast<uint8_t>((x * 37 + y * 11) % 256);
    }
  }
  constexpr float t = 1.0f / glyphAtlasSize;
  const std::vector<GuiQuad> glyphs = {
      quad(Glyph, 20, 20, 32, 24, {1, 1, 1, 1}, {1 * t, 1 * t, 33 * t, 25 * t}),
      quad(Glyph, 70, 31, 16, 8, {0.5f, 1, 0, 1}, {9 * t, 5 * t, 25 * t, 13 * t}),
  };
  pass->upload(glyphs, atlas.data());
  const std::vector<int32_t> slots(glyphs.size(), 0);
  std::vector<uint8_t> filtered;
  for (const bool unitPixels : {false, true}) {
    target->begin({0.0f, 0.0f, 0.0f});
    uniforms->updateScreen({{static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 0}});
    pass->draw(slots, *images, unitPixels);
    readFrame();
    if (!unitPixels) {
      filtered = pixels;
      EXPECT_NE(at(30, 30), (std::array<int, 3>{0, 0, 0}));
    }
  }
  EXPECT_EQ(pixels, filtered);
}

TEST_F(GuiPassTest, QuadBufferGrowsToTwiceItsSizeAndNeverShrinks) {
  const auto one = quad(Box, 0, 0, 1, 1, {1, 1, 1, 1});
  draw(std::vector<GuiQuad>(3, one), std::vector<int32_t>(3, 0));
  EXPECT_EQ(pass->quadCapacity(), 3 * sizeof(GuiQuad));
  draw(std::vector<GuiQuad>(4, one), std::vector<int32_t>(4, 0));
  EXPECT_EQ(pass->quadCapacity(), 6 * sizeof(GuiQuad));
  draw(std::vector<GuiQuad>(20, one), std::vector<int32_t>(20, 0));
  EXPECT_EQ(pass->quadCapacity(), 20 * sizeof(GuiQuad));
  draw({one}, {0});
  EXPECT_EQ(pass->quadCapacity(), 20 * sizeof(GuiQuad));
  // More slots than uploaded quads: only the uploaded ones draw.
  pass->upload({}, nullptr);
  pass->draw(std::vector<int32_t>(5, 0), *images);
  EXPECT_EQ(pass->lastDrawCalls(), 0u);
}

// Quads equal to the last upload are drawn again from the buffer that holds them, however
// many frames go by (the ring never writes it meanwhile); a changed atlas still goes up.
TEST_F(GuiPassTest, QuadsLikeTheLastUploadAreDrawnFromTheBufferThatHoldsThem) {
  const std::vector<GuiQuad> quads = {box(10, 10, 60, 50, {1, 0, 0, 1}, 0, 0),
                                      box(10, 10, 60, 50, {0, 0, 1, 1}, 0, 4),
                                      box(80, 20, 50, 50, {0, 1, 0, 1}, 6, 0)};
  const std::vector<int32_t> slots(quads.size(), 0);
  draw(quads, slots);
  const std::vector<uint8_t> first = pixels;
  const uint32_t uploaded = pass->uploadedQuads();
  const uint32_t calls = pass->lastDrawCalls();
  std::vector<uint8_t> atlas(static_cast<std::size_t>(glyphAtlasSize) * glyphAtlasSize, 0);
  for (int frame = 0; frame < 5; ++frame) {
    SCOPED_TRACE(frame);
    const uint64_t atlasUploads = pass->atlasUploads();
    pass->upload(quads, frame == 2 ? atlas.data() : nullptr, true);
    EXPECT_EQ(pass->atlasUploads(), atlasUploads + (frame == 2 ? 1 : 0));
    target->begin({0.0f, 0.0f, 0.0f});
    uniforms->updateScreen({{static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 0}});
    pass->draw(slots, *images);
    readFrame();
    EXPECT_EQ(pixels, first);
    EXPECT_EQ(pass->uploadedQuads(), uploaded);
    EXPECT_EQ(pass->lastDrawCalls(), calls);
  }
  EXPECT_EQ(pass->quadUploads(), 1u);

  // Any other list goes up.
  draw({quads[2]}, {0});
  EXPECT_EQ(pass->quadUploads(), 2u);
  EXPECT_EQ(at(30, 30), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(at(105, 45), (std::array<int, 3>{0, 255, 0}));
}

}  // namespace
}  // namespace vorn::render
