// A test fixture over the program's window: a configured context, the frame's uniform
// buffers and an offscreen target, with the pixels last read from it; and the GUI program
// drawing a list of quads in one instanced draw, as the reference for what the GUI pass
// draws.
#pragma once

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
#include "gl_window.h"

namespace vorn::test {

class GlTargetTest : public GlWindowTest {
 protected:
  explicit GlTargetTest(render::Extent size) : size_(size) {}

  void SetUp() override {
    GlWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(render::configureContext(error)) << error;
    uniforms = std::make_unique<render::UniformBuffers>();
    uniforms->create();
    target = std::make_unique<render::FrameTarget>();
    ASSERT_TRUE(target->resize(size_, error)) << error;
  }

  /// Drops the test's own GL objects, before the target and the uniforms go.
  virtual void releaseObjects() {}

  /// Reads the target into `pixels`; a GL error on the way fails the test.
  void readFrame() {
    target->readPixels(pixels);
    std::string error;
    EXPECT_FALSE(render::takeGlError("drawing", error)) << error;
  }

  /// R, G, B of the pixel at (x, row) of the last read, row 0 at the top.
  std::array<int, 3> rgbAt(int x, int row) const {
    const uint8_t* p = &pixels[(static_cast<std::size_t>(row) * size_.width + x) * 4];
    return {p[0], p[1], p[2]};
  }

  std::unique_ptr<render::UniformBuffers> uniforms;
  std::unique_ptr<render::FrameTarget> target;
  std::vector<uint8_t> pixels;

 private:
  void releaseGl() final {
    releaseObjects();
    target.reset();
    uniforms.reset();
  }

  render::Extent size_;
};

/// The GUI program fed straight from a list: no batching, merging or splitting.
class PlainGuiProgram {
 public:
  PlainGuiProgram() = default;
  ~PlainGuiProgram() {
    if (quadTexture_) glDeleteTextures(1, &quadTexture_);
    if (quads_) glDeleteBuffers(1, &quads_);
    if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
    if (program_) glDeleteProgram(program_);
  }
  PlainGuiProgram(const PlainGuiProgram&) = delete;
  PlainGuiProgram& operator=(const PlainGuiProgram&) = delete;

  bool create(std::string& error) {
    program_ = render::buildProgram("ui", render::guiProgramSource(), error);
    if (!program_) return false;
    vertexArray_ = render::createGuiVertexArray();
    glGenBuffers(1, &quads_);
    glGenTextures(1, &quadTexture_);
    return true;
  }

  /// Inside a begun target with the Screen block written; `texture` on unit 0.
  void draw(const std::vector<render::GuiQuad>& list, uint32_t texture = 0) {
    render::bindPipeline(render::guiPipeline(program_, vertexArray_));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindBuffer(GL_ARRAY_BUFFER, quads_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.size() * sizeof(render::GuiQuad)),
                 list.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    render::bindGuiQuads(quadTexture_, quads_);
    render::drawGuiQuads(0, static_cast<uint32_t>(list.size()));
    glBindTexture(GL_TEXTURE_2D, 0);
  }

 private:
  uint32_t program_ = 0;
  uint32_t vertexArray_ = 0;
  GLuint quads_ = 0;
  GLuint quadTexture_ = 0;
};

}  // namespace vorn::test
