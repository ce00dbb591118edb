// A test fixture with the program's window and its GL context, skipped only when no
// display of any kind can be opened.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/window.h"

namespace vorn::test {

class GlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Inhibiting the screensaver would open a D-Bus connection that is never closed.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      GTEST_SKIP() << "no display can be opened: " << SDL_GetError();
    }
    videoStarted_ = true;
    std::string error;
    window = render::Window::create({}, error);
    ASSERT_NE(window, nullptr) << error;
  }

  void TearDown() override {
    releaseGl();
    window.reset();
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  /// Drops whatever GL objects the test holds while the context still exists.
  virtual void releaseGl() {}

  std::unique_ptr<render::Window> window;

 private:
  bool videoStarted_ = false;
};

// SDL keeps process-wide helpers until SDL_Quit.
class SdlEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { SDL_Quit(); }
};

inline const auto* const sdlEnvironment =
    ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

}  // namespace vorn::test
