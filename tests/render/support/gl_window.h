// A test fixture with the program's window and its GL context, skipped only when no
// display of any kind can be opened. On the X server that tests/render/with_xvfb.sh started
// for the test (VORN_TEST_DISPLAY), a display that cannot be opened is a failure.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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
      if (const char* own = std::getenv("VORN_TEST_DISPLAY"); own && *own) {
        FAIL() << "cannot open the test's own X server " << own << ": " << SDL_GetError();
      }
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
  // An X connection that the server broke would end the process silently by SIGPIPE on its
  // next write; ignored, the write fails and Xlib reports the broken connection.
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { SDL_Quit(); }
};

inline const auto* const sdlEnvironment =
    ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

}  // namespace vorn::test
