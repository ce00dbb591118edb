// The GUI pass: quads uploaded and drawn in order, one draw per run of one image slot,
// unknown slots drawn with the white texture, and the atlas uploaded only when asked.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/frame_target.h"
#include "render/gl_context.h"
#include "render/gui_pass.h"
#include "render/image_cache.h"
#include "support/gl_leak_quirks.h"
#include "support/gl_window.h"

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

class GuiPassTest : public test::GlWindowTest {
 protected:
  void SetUp() override {
    GlWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(configureContext(error)) << error;
    pass = std::make_unique<GuiPass>();
    ASSERT_TRUE(pass->create(error)) << error;
    images = std::make_unique<ImageCache>();
    ASSERT_TRUE(images->valid());
    images->uploadPending();
    uniforms = std::make_unique<UniformBuffers>();
    uniforms->create();
    target = std::make_unique<FrameTarget>();
    ASSERT_TRUE(target->resize({kWidth, kHeight}, error)) << error;
  }

  void releaseGl() override {
    target.reset();
    uniforms.reset();
    images.reset();
    pass.reset();
  }

  void draw(const std::vector<GuiQuad>& quads, const std::vector<int32_t>& slots,
            const uint8_t* atlas = nullptr) {
    pass->upload(quads, atlas);
    target->begin({0.0f, 0.0f, 0.0f});
    uniforms->updateScreen({{static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 0}});
    pass->draw(slots, *images);
    target->readPixels(pixels);
    std::string error;
    EXPECT_FALSE(takeGlError("drawing the GUI", error)) << error;
  }

  std::array<int, 3> at(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
    return {p[0], p[1], p[2]};
  }

  std::unique_ptr<GuiPass> pass;
  std::unique_ptr<ImageCache> images;
  std::unique_ptr<UniformBuffers> uniforms;
  std::unique_ptr<FrameTarget> target;
  std::vector<uint8_t> pixels;
};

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

}  // namespace
}  // namespace vorn::render
