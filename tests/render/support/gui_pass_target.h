// A GL target fixture holding the GUI pass, an image cache and the plain GUI program that
// a GUI pixel test compares the pass against.
#pragma once

#include <memory>
#include <string>

#include "render/gui_pass.h"
#include "render/image_cache.h"
#include "gl_target.h"

namespace vorn::test {

class GuiPassTarget : public GlTargetTest {
 protected:
  explicit GuiPassTarget(render::Extent size) : GlTargetTest(size) {}

  void SetUp() override {
    GlTargetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    pass = std::make_unique<render::GuiPass>();
    ASSERT_TRUE(pass->create(error)) << error;
    images = std::make_unique<render::ImageCache>();
    ASSERT_TRUE(images->valid());
    images->uploadPending();
    plain = std::make_unique<PlainGuiProgram>();
    ASSERT_TRUE(plain->create(error)) << error;
  }

  void releaseObjects() override {
    plain.reset();
    images.reset();
    pass.reset();
  }

  std::unique_ptr<render::GuiPass> pass;
  std::unique_ptr<render::ImageCache> images;
  std::unique_ptr<PlainGuiProgram> plain;
};

}  // namespace vorn::test
