// The GUI program on a target with twice as many pixels as window units: quads given in
// window units cover the matching pixels from the top-left, boxes are filled or stroked
// outside their edge, and clip rectangles cut them.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "render/gpu_records.h"
#include "support/gl_leak_quirks.h"
#include "support/gl_target.h"

namespace vorn::render {
namespace {

constexpr float kUnitsWide = 160.0f;
constexpr float kUnitsHigh = 120.0f;
constexpr int kScale = 2;  // pixels per window unit, as on a high-density display
constexpr int kWidth = 160 * kScale;
constexpr int kHeight = 120 * kScale;

GuiQuad box(float x, float y, float w, float h, float stroke = 0.0f,
            std::array<float, 4> clip = {0.0f, 0.0f, kUnitsWide, kUnitsHigh}) {
  return {{x, y, w, h}, {1.0f, 0.0f, 0.0f, 1.0f}, {0, 0, 0, 0}, {0.0f, stroke, 0.0f, 0.0f},
          {clip[0], clip[1], clip[2], clip[3]}};
}

class GuiProgramTest : public test::GlTargetTest {
 protected:
  GuiProgramTest() : GlTargetTest({kWidth, kHeight}) {}

  void SetUp() override {
    GlTargetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    program = std::make_unique<test::PlainGuiProgram>();
    ASSERT_TRUE(program->create(error)) << error;
  }

  void releaseObjects() override { program.reset(); }

  void draw(const std::vector<GuiQuad>& list) {
    target->begin({0.0f, 0.0f, 1.0f});
    uniforms->updateScreen({{kUnitsWide, kUnitsHigh, 0.0f, 0.0f}});
    program->draw(list);
    readFrame();
  }

  // Red channel at a point given in window units (sampled at the pixel centre).
  int red(float x, float y) const {
    return rgbAt(static_cast<int>(x * kScale), static_cast<int>(y * kScale))[0];
  }

  std::unique_ptr<test::PlainGuiProgram> program;
};

TEST_F(GuiProgramTest, FilledBoxCoversItsRectangleInWindowUnitsFromTheTopLeft) {
  draw({box(10.0f, 10.0f, 20.0f, 20.0f)});
  EXPECT_EQ(red(11.0f, 11.0f), 255) << "inside, near the top-left corner";
  EXPECT_EQ(red(29.0f, 29.0f), 255) << "inside, near the bottom-right corner";
  EXPECT_EQ(red(8.0f, 20.0f), 0) << "left of it";
  EXPECT_EQ(red(20.0f, 32.0f), 0) << "below it";
  EXPECT_EQ(red(20.0f, kUnitsHigh - 20.0f), 0) << "mirror position: rows are not flipped";
}

TEST_F(GuiProgramTest, StrokedBoxIsOnlyARingOutsideItsEdge) {
  draw({box(100.0f, 60.0f, 20.0f, 20.0f, 2.0f)});
  EXPECT_EQ(red(110.0f, 70.0f), 0) << "the inside stays uncovered";
  EXPECT_EQ(red(101.0f, 70.0f), 0) << "just inside the edge";
  EXPECT_EQ(red(99.0f, 70.0f), 255) << "one unit outside the edge";
  EXPECT_EQ(red(110.0f, 58.5f), 255) << "above the top edge";
  EXPECT_EQ(red(96.0f, 70.0f), 0) << "beyond the stroke and its soft edge";
}

TEST_F(GuiProgramTest, ClipRectangleCutsTheQuad) {
  draw({box(10.0f, 80.0f, 40.0f, 20.0f, 0.0f, {0.0f, 0.0f, 30.0f, kUnitsHigh})});
  EXPECT_EQ(red(20.0f, 90.0f), 255);
  EXPECT_EQ(red(40.0f, 90.0f), 0);
}

}  // namespace
}  // namespace vorn::render
