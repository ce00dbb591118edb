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
#include "render/pipelines.h"
#include "render/renderer.h"
#include "render/window.h"
#include "support/gl_leak_quirks.h"
#include "support/scene_classes.h"

namespace vorn::render {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t u32(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The byte a channel value lands on in an 8-bit target.
uint8_t unorm8(float v) { return static_cast<uint8_t>(v * 255.0f + 0.5f); }

// A screenshot parsed into its header fields and pixels (file order: bottom row first).
struct Bmp {
  std::vector<uint8_t> bytes;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t offset = 0;

  // Channels B, G, R, A of the pixel at (x, row), row 0 being the top of the picture.
  const uint8_t* pixel(int x, int row) const {
    const int fileRow = height - 1 - row;
    return &bytes[offset + (static_cast<std::size_t>(fileRow) * width + x) * 4];
  }
};

// Checks every header field of a 32-bit BMP with alpha and returns it parsed.
Bmp readBmp(const std::string& path, int width, int height) {
  Bmp bmp;
  bmp.bytes = readFile(path);
  const auto& b = bmp.bytes;
  EXPECT_GE(b.size(), 122u) << path;
  if (b.size() < 122) return bmp;
  const uint32_t imageBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u;
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(u32(b, 2), 122u + imageBytes) << "file size";
  EXPECT_EQ(u32(b, 10), 122u) << "pixel data offset";
  EXPECT_EQ(u32(b, 14), 108u) << "version 4 info header";
  EXPECT_EQ(static_cast<int32_t>(u32(b, 18)), width);
  EXPECT_EQ(static_cast<int32_t>(u32(b, 22)), height) << "positive: bottom row first";
  EXPECT_EQ(u16(b, 26), 1u) << "planes";
  EXPECT_EQ(u16(b, 28), 32u) << "bits per pixel";
  EXPECT_EQ(u32(b, 30), 3u) << "bit fields";
  EXPECT_EQ(u32(b, 34), imageBytes);
  EXPECT_EQ(u32(b, 54), 0x00FF0000u) << "red mask";
  EXPECT_EQ(u32(b, 58), 0x0000FF00u) << "green mask";
  EXPECT_EQ(u32(b, 62), 0x000000FFu) << "blue mask";
  EXPECT_EQ(u32(b, 66), 0xFF000000u) << "alpha mask";
  EXPECT_EQ(b.size(), 122u + imageBytes);
  bmp.width = width;
  bmp.height = height;
  bmp.offset = u32(b, 10);
  return bmp;
}

std::vector<std::string> sdlLog;

// SDL keeps process-wide helpers (D-Bus among them) until SDL_Quit.
class SdlEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { SDL_Quit(); }
};
const auto* const sdlEnvironment = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

void captureLog(void*, int, SDL_LogPriority, const char* message) { sdlLog.emplace_back(message); }

class GlRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Inhibiting the screensaver opens a D-Bus connection that libdbus never frees.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      GTEST_SKIP() << "no display can be opened: " << SDL_GetError();
    }
    videoStarted_ = true;
    std::string error;
    window = Window::create({}, error);
    ASSERT_NE(window, nullptr) << error;
    game = test::makeGame();
    dir = ::testing::TempDir() + "render_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
    sdlLog.clear();
    SDL_LogSetOutputFunction(captureLog, nullptr);
  }

  void TearDown() override {
    renderer.reset();
    window.reset();
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void createRenderer() {
    std::string error;
    renderer = createGpuRenderer(*window, error);
    ASSERT_NE(renderer, nullptr) << error;
    EXPECT_EQ(error, "");
  }

  // Renders one frame saving a screenshot to a fresh path, which it returns.
  std::string frameWithScreenshot(const std::string& name) {
    const std::string path = dir + name + ".bmp";
    std::remove(path.c_str());
    renderer->requestScreenshot(path);
    renderer->render(*game);
    window->present();
    return path;
  }

  Instance& lighting() { return *getService(*game, "Lighting"); }

  std::unique_ptr<Window> window;
  std::unique_ptr<Renderer> renderer;
  std::shared_ptr<DataModel> game;
  std::string dir;

 private:
  bool videoStarted_ = false;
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
  const Case cases[] = {
      {{brokenStage, part.fragment}, "part vertex shader: "},
      {{part.vertex, brokenStage}, "part fragment shader: "},
      {{part.vertex, unmatched}, "part program: "},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(buildProgram("part", c.source, error), 0u) << c.prefix;
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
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
    const uint8_t want[4] = {unorm8(c.sky.b), unorm8(c.sky.g), unorm8(c.sky.r), 255};
    int wrong = 0;
    for (int row = 0; row < bmp.height; ++row) {
      for (int x = 0; x < bmp.width; ++x) {
        const uint8_t* p = bmp.pixel(x, row);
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
  std::remove(first.c_str());
  renderer->render(*game);
  EXPECT_TRUE(readFile(first).empty()) << "a later frame saves nothing";
  const std::string second = frameWithScreenshot("second");
  EXPECT_FALSE(readFile(second).empty()) << "a new request saves again";
}

TEST_F(GlRenderer, UnwritableScreenshotIsLoggedAndDropped) {
  createRenderer();
  renderer->requestScreenshot(dir + "missing-folder/shot.bmp");
  renderer->render(*game);
  ASSERT_EQ(sdlLog.size(), 1u);
  EXPECT_EQ(sdlLog[0].rfind("screenshot: ", 0), 0u) << sdlLog[0];
  renderer->render(*game);
  EXPECT_EQ(sdlLog.size(), 1u) << "the request was emptied";
  const std::string path = frameWithScreenshot("after");
  readBmp(path, window->pixelSize().width, window->pixelSize().height);
}

TEST_F(GlRenderer, ResizedWindowGetsTargetsOfItsNewPixelSize) {
  createRenderer();
  readBmp(frameWithScreenshot("before"), 1280, 720);
  SDL_SetWindowSize(window->sdlWindow(), 640, 360);
  for (int i = 0; i < 50 && window->pixelSize() != Extent{640, 360}; ++i) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  ASSERT_EQ(window->pixelSize(), (Extent{640, 360}));
  readBmp(frameWithScreenshot("smaller"), 640, 360);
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
  EXPECT_TRUE(sdlLog.empty());
}

}  // namespace
}  // namespace vorn::render
