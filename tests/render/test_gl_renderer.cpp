// The renderer on a real window and OpenGL context: creation, programs, the sky-coloured
// frame, screenshots and resizing.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "render/frame_values.h"
#include "render/gl_context.h"
#include "render/pipelines.h"
#include "render/renderer.h"
#include "render/window.h"
#include "support/bmp.h"
#include "support/gl_leak_quirks.h"
#include "support/gl_window.h"
#include "support/scene_classes.h"
#include "support/temp_folder.h"

namespace vorn::render {
namespace {

using test::Bmp;
using test::readBmp;
using test::readFile;
using test::unorm8;

// Filled by captureLog and emptied in SetUp, so a test counts only the messages logged after its
// own set-up.
std::vector<std::string> sdlLog;


void captureLog(void*, int, SDL_LogPriority, const char* message) { sdlLog.emplace_back(message); }

// SetUp leaves the renderer null; a test that draws calls createRenderer first, while the window
// test needs only what the base fixture provides.
class GlRenderer : public test::GlWindowTest {
 protected:
  void SetUp() override {
    GlWindowTest::SetUp();
    // A skip or fatal failure in the base set-up only returns from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    game = test::makeGame();
    dir = temp.path().string() + "/";
    sdlLog.clear();
    // Redirected only after the base set-up, so messages from opening the window are not counted.
    SDL_LogSetOutputFunction(captureLog, nullptr);
  }

  // Left to the member's destructor, the renderer would go only after TearDown had run.
  void releaseGl() override { renderer.reset(); }

  void createRenderer() {
    std::string error;
    renderer = createGpuRenderer(*window, error);
    ASSERT_NE(renderer, nullptr) << error;
    EXPECT_EQ(error, "");
  }

  // Renders one frame saving a screenshot to a fresh path, which it returns.
  std::string frameWithScreenshot(const std::string& name) {
    const std::string path = dir + name + ".bmp";
    // With any old file gone, a file found afterwards can only come from this frame.
    std::remove(path.c_str());
    // The request has to come before render, because the next frame rendered is the one that uses
    // it up.
    renderer->requestScreenshot(path);
    renderer->render(*game);
    window->present();
    std::string error;
    EXPECT_FALSE(takeGlError("rendering", error)) << error;
    return path;
  }

  Instance& lighting() { return *getService(*game, "Lighting"); }

  std::unique_ptr<Renderer> renderer;
  std::shared_ptr<DataModel> game;
  test::TempFolder temp{"render_"};
  std::string dir;
};

TEST_F(GlRenderer, WindowIsTheProgramsWindowWithACoreContext) {
  EXPECT_STREQ(SDL_GetWindowTitle(window->sdlWindow()), "Quillet");
  EXPECT_EQ(window->size(), (Extent{1280, 720}));
  const Uint32 flags = SDL_GetWindowFlags(window->sdlWindow());
  EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
  EXPECT_TRUE(flags & SDL_WINDOW_ALLOW_HIGHDPI);
  EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
  int major = 0, minor = 0, profile = 0;
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
  // Joins the version into one number, so 3.3 gives 33 and passes, as does 4.1 with 41, while 3.2
  // gives 32 and fails.
  EXPECT_GE(major * 10 + minor, 33);
  EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);
}

TEST_F(GlRenderer, CreatesItsProgramsAndPipelines) {
  createRenderer();
  std::string error;
  for (const auto* source : {&partProgramSource(), &guiProgramSource()}) {
    const uint32_t program = buildProgram("test", *source, error);
    EXPECT_NE(program, 0u) << error;
  }
}

TEST_F(GlRenderer, BrokenProgramsFailWithTheStageAndTheCompilerLog) {
  const ProgramSource& part = partProgramSource();
  // Assigning to an undeclared name is an error in either stage, so the same text serves as the
  // broken vertex and the broken fragment shader.
  const char* brokenStage = "#version 330 core\nvoid main() { undeclared = 1.0; }\n";
  // Calls a function that is declared but never defined: compiles, fails to link.
  const char* unmatched = R"(#version 330 core
float undefinedHelper();
out vec4 fragColor;
void main() { fragColor = vec4(undefinedHelper()); }
)";
  struct Case {
    ProgramSource source;
    const char* prefix;
  };
  // Each case breaks one thing and keeps the other stage good, so the prefix must name the stage
  // that failed, or the program when only linking fails.
  const Case cases[] = {
      {{brokenStage, part.fragment}, "part vertex shader: "},
      {{part.vertex, brokenStage}, "part fragment shader: "},
      {{part.vertex, unmatched}, "part program: "},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(buildProgram("part", c.source, error), 0u) << c.prefix;
    // Searching backwards from position 0 can match only at the start, so 0 means the error begins
    // with the prefix.
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
    // The prefix alone is not enough: "part program: " has 14 characters, so that error needs at
    // least 23.
    EXPECT_GT(error.size(), std::string(c.prefix).size() + 8) << "carries the log: " << error;
  }
}

struct SkyCase {
  const char* name;
  double clock;
  Color3 sky;
};

TEST_F(GlRenderer, FrameIsClearedToTheSkyOfLightingAndSavedAsBmp) {
  createRenderer();
  // The dusk colour lies a quarter of the way from midnight to afternoon: for red, 0.02 + 0.25 *
  // (0.55 - 0.02) = 0.1525.
  const SkyCase cases[] = {
      {"afternoon", 14.0, {0.55f, 0.72f, 0.92f}},
      {"midnight", 0.0, {0.02f, 0.03f, 0.08f}},
      {"dusk", 18.0, {0.1525f, 0.2025f, 0.29f}},
  };
  for (const SkyCase& c : cases) {
    test::set(lighting(), "ClockTime", c.clock);
    const Extent px = window->pixelSize();
    const Bmp bmp = readBmp(frameWithScreenshot(c.name), px.width, px.height);
    ASSERT_EQ(bmp.width, px.width) << c.name;
    // Pixels are compared in blue, green, red, alpha order, so the afternoon's red of 0.55, about
    // 140 of 255, is expected at index 2.
    const uint8_t want[4] = {unorm8(c.sky.b), unorm8(c.sky.g), unorm8(c.sky.r), 255};
    int wrong = 0;
    for (int row = 0; row < bmp.height; ++row) {
      for (int x = 0; x < bmp.width; ++x) {
        const uint8_t* p = bmp.pixel(x, row);
        // Counts channels rather than pixels and allows one step of rounding either way. Adding up
        // the misses gives one failure message per sky instead of one for each bad channel.
        for (int k = 0; k < 4; ++k) wrong += std::abs(p[k] - want[k]) > 1;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name << ": first pixel BGRA " << int(bmp.pixel(0, 0)[0]) << ","
                        << int(bmp.pixel(0, 0)[1]) << "," << int(bmp.pixel(0, 0)[2]) << ","
                        << int(bmp.pixel(0, 0)[3]);
  }
}

TEST_F(GlRenderer, ScreenshotRequestIsConsumedByOneFrame) {
  createRenderer();
  const std::string first = frameWithScreenshot("first");
  EXPECT_FALSE(readFile(first).empty());
  // Without this the first screenshot would still be there, and the check after the next frame
  // could not tell whether that frame had saved again.
  std::remove(first.c_str());
  renderer->render(*game);
  EXPECT_TRUE(readFile(first).empty()) << "a later frame saves nothing";
  const std::string second = frameWithScreenshot("second");
  EXPECT_FALSE(readFile(second).empty()) << "a new request saves again";
}

TEST_F(GlRenderer, UnwritableScreenshotIsLoggedAndDropped) {
  createRenderer();
  // The folder is never created, so the file cannot be opened for writing.
  renderer->requestScreenshot(dir + "missing-folder/shot.bmp");
  renderer->render(*game);
  // Fatal, because the next line reads the first entry.
  ASSERT_EQ(sdlLog.size(), 1u);
  EXPECT_EQ(sdlLog[0].rfind("screenshot: ", 0), 0u) << sdlLog[0];
  // A request kept after its failure would be tried again here and log a second message.
  renderer->render(*game);
  EXPECT_EQ(sdlLog.size(), 1u) << "the request was emptied";
  // A failed save must not stop a later request from working.
  const std::string path = frameWithScreenshot("after");
  readBmp(path, window->pixelSize().width, window->pixelSize().height);
}

TEST_F(GlRenderer, ResizedWindowGetsTargetsOfItsNewPixelSize) {
  createRenderer();
  readBmp(frameWithScreenshot("before"), 1280, 720);
  SDL_SetWindowSize(window->sdlWindow(), 640, 360);
  // The window system may apply the new size later, so events are pumped until it shows, for at
  // most 50 waits of 10 ms, about half a second.
  for (int i = 0; i < 50 && window->pixelSize() != Extent{640, 360}; ++i) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  ASSERT_EQ(window->pixelSize(), (Extent{640, 360}));
  readBmp(frameWithScreenshot("smaller"), 640, 360);
  // Growing after shrinking covers both directions, and 1000 by 600 differs from both earlier
  // sizes, so targets kept from either would not fit.
  SDL_SetWindowSize(window->sdlWindow(), 1000, 600);
  for (int i = 0; i < 50 && window->pixelSize() != Extent{1000, 600}; ++i) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  readBmp(frameWithScreenshot("larger"), 1000, 600);
}

TEST_F(GlRenderer, LoaderHandOffKeepsNothingElseAlive) {
  createRenderer();
  renderer->setLoader(nullptr);
  renderer->render(*game);
  // The log was emptied in SetUp, so this covers creating the renderer as well as the frame drawn
  // with a null loader.
  EXPECT_TRUE(sdlLog.empty());
}

}  // namespace
}  // namespace vorn::render
