// The GUI program on a target with twice as many pixels as window units: quads given in
// window units cover the matching pixels from the top-left, boxes are filled or stroked
// outside their edge, and clip rectangles cut them.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/frame_target.h"
#include "render/gl_context.h"
#include "render/gpu_records.h"
#include "render/pipelines.h"
#include "support/gl_leak_quirks.h"
#include "support/gl_window.h"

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

class GuiProgramTest : public test::GlWindowTest {
 protected:
  void SetUp() override {
    GlWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(configureContext(error)) << error;
    program = buildProgram("ui", guiProgramSource(), error);
    ASSERT_NE(program, 0u) << error;
    vertexArray = createGuiVertexArray();
    glGenBuffers(1, &quads);
    uniforms = std::make_unique<UniformBuffers>();
    uniforms->create();
    target = std::make_unique<FrameTarget>();
    ASSERT_TRUE(target->resize({kWidth, kHeight}, error)) << error;
  }

  void releaseGl() override {
    target.reset();
    uniforms.reset();
    if (quads) glDeleteBuffers(1, &quads);
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    if (program) glDeleteProgram(program);
  }

  void draw(const std::vector<GuiQuad>& list) {
    target->begin({0.0f, 0.0f, 1.0f});
    uniforms->updateScreen({{kUnitsWide, kUnitsHigh, 0.0f, 0.0f}});
    bindPipeline(guiPipeline(program, vertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, quads);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.size() * sizeof(GuiQuad)),
                 list.data(), GL_STREAM_DRAW);
    pointGuiQuads(quads, 0);
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(list.size()));
    target->readPixels(pixels);
    std::string error;
    EXPECT_FALSE(takeGlError("drawing quads", error)) << error;
  }

  // Red channel at a point given in window units (sampled at the pixel centre).
  int red(float x, float y) const {
    const int px = static_cast<int>(x * kScale);
    const int py = static_cast<int>(y * kScale);
    return pixels[(static_cast<std::size_t>(py) * kWidth + px) * 4];
  }

  uint32_t program = 0;
  uint32_t vertexArray = 0;
  GLuint quads = 0;
  std::unique_ptr<UniformBuffers> uniforms;
  std::unique_ptr<FrameTarget> target;
  std::vector<uint8_t> pixels;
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
