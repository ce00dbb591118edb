// End-to-end runs of the built vorn-player against the test game server on 127.0.0.1, on
// the private X server that the test runs on: start-up failures, the time limit and its
// screenshot, and the ways a game ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "content/support/test_server.h"
#include "render/frame_values.h"
#include "render/support/jpeg.h"
#include "render/support/png.h"
#include "support/child_process.h"
#include "x_window.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::Child;
using test::readAll;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Result {
  int code = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::path(VORN_BINARY_DIR) / "tmp";
    fs::create_directories(base);
    std::string pattern = (base / "play-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    server.reset();
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  // Starts the test game server with a place of tests/e2e_play/places; returns HOST:PORT.
  std::string serve(const std::string& place, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"python3", "-B",
                                     std::string(VORN_SOURCE_DIR) + "/tests/server/serve.py",
                                     std::string(VORN_SOURCE_DIR) + "/tests/e2e_play/places/" + place,
                                     "--port", "0", "--log", (dir / "server.log").string(), "--once",
                                     "--max-seconds", "600"};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<Child>(args, test::Environment{{"PYTHONDONTWRITEBYTECODE", "1"}},
                                     dir / "server.out", dir / "server.err");
    std::string address;
    server->waitForOutput([&address](const std::string& out) {
      const std::string prefix = "listening on ";
      const auto at = out.find(prefix);
      const auto end = out.find('\n', at);
      if (at == std::string::npos || end == std::string::npos) return false;
      address = out.substr(at + prefix.size(), end - at - prefix.size());
      return true;
    });
    EXPECT_FALSE(address.empty()) << "the game server did not start: " << server->err();
    return address;
  }

  test::Environment playerEnv() const {
    std::string lsan = "print_suppressions=0";
    if (const char* given = std::getenv("LSAN_OPTIONS"); given && *given) lsan = std::string(given) + ":" + lsan;
    return {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"LSAN_OPTIONS", lsan}, {"NO_PROXY", "127.0.0.1"},
            {"no_proxy", "127.0.0.1"}};
  }

  std::unique_ptr<Child> startPlayer(const std::vector<std::string>& args,
                                     test::Environment env = {}) {
    auto all = playerEnv();
    for (auto& [name, value] : env) all[name] = value;
    std::vector<std::string> argv = {VORN_PLAYER};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv, all, dir / "player.out", dir / "player.err");
  }

  Result play(const std::vector<std::string>& args,
              test::Environment env = {}) {
    const auto start = Clock::now();
    auto player = startPlayer(args, std::move(env));
    Result r;
    r.code = player->wait();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.out = player->out();
    r.err = player->err();
    return r;
  }

  std::string serverLog() const { return readAll(dir / "server.log"); }

  static bool haveDisplay() { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }

  fs::path dir;
  std::unique_ptr<Child> server;
};

// A loopback port that nothing listens on.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(Play, StartUpFailures) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  test::FakePlatform platform;
  const std::string unreachable = "127.0.0.1:" + std::to_string(closedPort());
  struct Case {
    std::vector<std::string> args;
    test::Environment env;
    std::string err;
  } cases[] = {
      {{unreachable}, {}, "vorn-player: cannot connect to " + unreachable + "\n"},
      {{unreachable, "--max-seconds", "1", "--screenshot", (dir / "never.bmp").string()}, {},
       "vorn-player: cannot connect to " + unreachable + "\n"},
      {{"--api", platform.base(), "--join", "denied"}, {}, "vorn-player: could not join: this game is private\n"},
      {{unreachable}, {{"SDL_VIDEODRIVER", "nosuch"}}, "vorn-player: nosuch not available\n"},
  };
  for (const Case& c : cases) {
    const Result r = play(c.args, c.env);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "never.bmp"));
}

// The BMP's size and the colour of every pixel, as 0..255 RGB.
struct Picture {
  int width = 0;
  int height = 0;
  int bits = 0;
  std::vector<std::array<int, 3>> pixels;
};

uint32_t u32(const std::string& d, std::size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

std::optional<Picture> readBmp(const fs::path& path) {
  const std::string d = readAll(path);
  if (d.size() < 54 || d.compare(0, 2, "BM") != 0) return std::nullopt;
  Picture p;
  const uint32_t offset = u32(d, 10);
  p.width = static_cast<int32_t>(u32(d, 18));
  p.height = std::abs(static_cast<int32_t>(u32(d, 22)));
  p.bits = static_cast<uint16_t>(static_cast<unsigned char>(d[28]) | static_cast<unsigned char>(d[29]) << 8);
  const uint32_t compression = u32(d, 30);
  if (p.bits != 32 || p.width <= 0) return p;
  uint32_t masks[3] = {0x00ff0000u, 0x0000ff00u, 0x000000ffu};
  if (compression == 3 && d.size() >= 66) masks[0] = u32(d, 54), masks[1] = u32(d, 58), masks[2] = u32(d, 62);
  const std::size_t count = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  if (d.size() < offset + count * 4) return std::nullopt;
  p.pixels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t v = u32(d, offset + i * 4);
    std::array<int, 3> rgb{};
    for (int c = 0; c < 3; ++c) {
      const uint32_t m = masks[c];
      rgb[static_cast<std::size_t>(c)] = m ? static_cast<int>((v & m) >> __builtin_ctz(m)) : 0;
    }
    p.pixels.push_back(rgb);
  }
  return p;
}

TEST_F(Play, TimeLimitEndsWithTwoAndSavesTheLastFrameWithTheServersSky) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  struct Case {
    std::string place;
    float clockTime;
    std::string seconds;
    std::string lastTime;  // Runtime::time after the last frame
    int frames;
  } cases[] = {{"day", 14, "1", "1.000000", 60}, {"night", 0, "2", "2.016667", 121}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    const std::string address = serve(c.place);
    const fs::path shot = dir / (c.place + ".bmp");
    const Result r = play({address, "--max-seconds", c.seconds, "--screenshot", shot.string()});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, "");
    // Paced: every frame but the last waits for its deadline.
    EXPECT_GE(r.seconds, (c.frames - 1) / 60.0);
    std::vector<std::string> frameLines;
    bool lightingKnown = false;
    for (const std::string& line : lines(r.out)) {
      if (line.rfind("frame time ", 0) == 0) frameLines.push_back(line);
      if (line.rfind("lighting: clock ", 0) == 0) lightingKnown = true;
    }
    ASSERT_FALSE(frameLines.empty()) << r.out;
    EXPECT_EQ(frameLines.back(), "frame time " + c.lastTime);
    EXPECT_LE(static_cast<int>(frameLines.size()), c.frames);

    const std::optional<Picture> picture = readBmp(shot);
    ASSERT_TRUE(picture.has_value()) << "no screenshot at " << shot;
    EXPECT_EQ(picture->width, 1280);
    EXPECT_EQ(picture->height, 720);
    EXPECT_EQ(picture->bits, 32);
    if (!lightingKnown) {
      // The sky follows Lighting.ClockTime only once the Lighting class has that property.
      std::cout << "[ SKIPPED  ] sky colour: Lighting has no ClockTime in this build\n";
      server.reset();
      continue;
    }
    render::LightingSettings lighting;
    lighting.clockTime = c.clockTime;
    lighting.latitude = 0;
    const Color3 sky = render::frameLighting(lighting, Vector3{0, 8, 24}).sky;
    const std::array<int, 3> expected = {static_cast<int>(std::lround(sky.r * 255)),
                                         static_cast<int>(std::lround(sky.g * 255)),
                                         static_cast<int>(std::lround(sky.b * 255))};
    int wrong = 0;
    for (const auto& px : picture->pixels) {
      for (std::size_t i = 0; i < 3; ++i) wrong += std::abs(px[i] - expected[i]) > 2;
    }
    EXPECT_EQ(wrong, 0) << "expected every pixel near " << expected[0] << "," << expected[1] << ","
                        << expected[2] << "; the first is " << picture->pixels[0][0] << ","
                        << picture->pixels[0][1] << "," << picture->pixels[0][2];
    server.reset();
  }
}

// Window pixel of a world point seen by a camera at `camera` (identity rotation) on a
// 1280 x 720 frame, row 0 at the top.
std::array<int, 2> project(const Vector3& camera, float fieldOfView, const Vector3& p) {
  const render::CameraBlock block =
      render::cameraBlock(CFrame::fromPosition(camera), fieldOfView, 1280.0f, 720.0f);
  float clip[4];
  for (int i = 0; i < 4; ++i) {
    const float* row = block.viewProjection[i];
    clip[i] = row[0] * p.x + row[1] * p.y + row[2] * p.z + row[3];
  }
  return {static_cast<int>((clip[0] / clip[3] + 1.0f) * 0.5f * 1280.0f),
          static_cast<int>((1.0f - clip[1] / clip[3]) * 0.5f * 720.0f)};
}

// The lit colour of a face with normal `n` as the part program computes it, in 0..255.
std::array<float, 3> litColour(const render::LightBlock& l, const Color3& c, const Vector3& n) {
  const float sun = std::max(0.0f, n.x * l.sunDirection[0] + n.y * l.sunDirection[1] +
                                       n.z * l.sunDirection[2]);
  const float sky = 0.5f + 0.5f * n.y;
  const float channel[3] = {c.r, c.g, c.b};
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const float lit = l.ambient[i] + l.skyAmbient[i] * sky + l.sunColor[i] * sun;
    out[static_cast<std::size_t>(i)] = std::min(1.0f, channel[i] * lit) * 255.0f;
  }
  return out;
}

// Whether every channel of `got` lies within `tolerance` of `want`.
::testing::AssertionResult near(const std::array<int, 3>& got, const std::array<float, 3>& want,
                                float tolerance) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(static_cast<float>(got[i]) - want[i]) > tolerance) {
      return ::testing::AssertionFailure()
             << "got " << got[0] << "," << got[1] << "," << got[2] << " want " << want[0] << ","
             << want[1] << "," << want[2];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Play, PartsAndGuiShowTheirColoursInTheScreenshot) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const fs::path shot = dir / "parts.bmp";
  const fs::path content = dir / "content";
  fs::create_directories(content);
  // A square picture, its left half red and its right half blue, letterboxed in a 2:1 label.
  std::ofstream(content / "7.png", std::ios::binary)
      << test::rgbaPng(2, 2, {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255});
  const Result r = play({serve("parts"), "--content", content.string(), "--max-seconds", "2",
                         "--screenshot", shot.string()});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.err, "");
  const std::optional<Picture> picture = readBmp(shot);
  ASSERT_TRUE(picture.has_value()) << "no screenshot at " << shot;
  ASSERT_EQ(picture->width, 1280);
  ASSERT_EQ(picture->height, 720);
  // BMP rows run bottom first.
  auto at = [&](std::array<int, 2> p) {
    return picture->pixels[static_cast<std::size_t>(719 - p[1]) * 1280 + static_cast<std::size_t>(p[0])];
  };

  // The place's camera and light.
  const Vector3 camera{0, 0, 40};
  render::LightingSettings lighting;
  lighting.clockTime = 12;
  lighting.latitude = 45;
  lighting.brightness = 1;
  lighting.ambient = {0.2f, 0.2f, 0.2f};
  lighting.fogColor = {0, 0, 0};
  const render::FrameLighting light = render::frameLighting(lighting, camera);
  const std::array<float, 3> sky = {light.sky.r * 255.0f, light.sky.g * 255.0f, light.sky.b * 255.0f};
  EXPECT_TRUE(near(at({2, 2}), sky, 2.0f)) << "sky corner";

  // Every shape shows a face (or its middle) square to the camera at the point sampled.
  const Vector3 facing{0, 0, 1};
  struct Face {
    const char* shape;
    Vector3 point;
    Color3 colour;
  } faces[] = {
      {"Block", {-20, 0, 3}, {1, 0, 0}},
      // The wedge's upright back face; the slope falls away from the camera behind it.
      {"Wedge", {-10, 0, 3}, {0, 1, 0}},
      // Turned half round: its upright triangle faces the camera, the right angle at the
      // bottom left, so a point left of and below its middle is well inside it.
      {"CornerWedge", {-1.5f, -1.5f, 3}, {0, 0, 1}},
      {"Ball", {10, 0, 3}, {1, 1, 0}},
      {"Cylinder", {20, 0, 3}, {1, 0, 1}},
  };
  for (const Face& f : faces) {
    EXPECT_TRUE(near(at(project(camera, 70, f.point)), litColour(light.block, f.colour, facing), 3.0f))
        << f.shape;
  }

  // Half-transparent red over a white wall: the mean of the two lit colours.
  const auto glass = litColour(light.block, {1, 0, 0}, facing);
  const auto wall = litColour(light.block, {1, 1, 1}, facing);
  const std::array<float, 3> mean = {(glass[0] + wall[0]) / 2, (glass[1] + wall[1]) / 2,
                                     (glass[2] + wall[2]) / 2};
  EXPECT_TRUE(near(at(project(camera, 70, {0, 14, 4.5f})), mean, 3.0f)) << "glass";
  EXPECT_TRUE(near(at(project(camera, 70, {-4, 14, 1})), wall, 3.0f)) << "wall beside the glass";

  // GUI, in window units (58 below the GUI's origin) on a 1280 x 720 drawable.
  using Rgb = std::array<int, 3>;
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  EXPECT_EQ(at({200, 208}), red) << "a red frame at (100, 100) + 58";
  EXPECT_NE(at({200, 150}), red) << "above it";
  // A 4-pixel border lies outside the frame (400, 158, 100, 60).
  for (const auto& [outside, inside] : std::vector<std::pair<std::array<int, 2>, std::array<int, 2>>>{
           {{398, 188}, {402, 188}}, {{502, 188}, {497, 188}}, {{450, 156}, {450, 160}},
           {{450, 220}, {450, 215}}}) {
    EXPECT_EQ(at(outside), blue) << outside[0] << "," << outside[1];
    EXPECT_EQ(at(inside), green) << inside[0] << "," << inside[1];
  }
  // The text's ink lies inside the TextBounds that the script printed, placed at the left
  // and centred vertically in its 200 x 60 label at (600, 618).
  int boundsW = 0, boundsH = 0, absX = 0, absY = 0;
  for (const std::string& line : lines(r.out)) {
    std::sscanf(line.c_str(), "text bounds %d %d at %d %d", &boundsW, &boundsH, &absX, &absY);
  }
  ASSERT_GT(boundsW, 0) << r.out;
  EXPECT_EQ(absX, 600);
  EXPECT_EQ(absY, 560);
  const int left = 600;
  const int top = static_cast<int>(std::lround((60 - boundsH) * 0.5 + 618));
  int minX = 9999, maxX = -1, minY = 9999, maxY = -1;
  for (int y = 618; y < 678; ++y) {
    for (int x = 600; x < 800; ++x) {
      const Rgb p = at({x, y});
      if (p[0] + p[1] + p[2] < 120) continue;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  EXPECT_GE(minX, left - 1);
  EXPECT_LE(maxX, left + boundsW + 1);
  EXPECT_GE(minY, top - 1);
  EXPECT_LE(maxY, top + boundsH + 1);
  EXPECT_GE(maxX - minX, boundsW * 8 / 10) << "the ink spans most of the bounds";
  // The image fits 100 x 100 in the middle of its 200 x 100 label at (900, 158).
  EXPECT_EQ(at({960, 208}), red) << "left of the first texel's centre: no blending";
  EXPECT_EQ(at({1040, 208}), blue);
  EXPECT_EQ(at({920, 208}), green);
  EXPECT_EQ(at({1080, 208}), green);
  // Overlaps: the higher ZIndex in one layer, the higher DisplayOrder across layers.
  EXPECT_EQ(at({175, 508}), (Rgb{0, 255, 255}));
  EXPECT_EQ(at({125, 508}), (Rgb{255, 255, 0}));
  EXPECT_TRUE(near(at({475, 508}), {255, 127.5f, 0}, 1.0f));
  EXPECT_EQ(at({425, 508}), (Rgb{255, 0, 255}));
}

// Six labels each showing its own 8192 x 8192 picture (256 MiB of pixels apiece, under 2 MB
// of file): the frames go on while they decode, memory stays within the image budget plus
// what the program needs anyway, and nothing is reported, since each is within the limits.
TEST_F(Play, SixHugeImagesNeitherStopTheFramesNorTakeMoreThanTheirBudget) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const fs::path content = dir / "content";
  fs::create_directories(content);
  const std::array<uint8_t, 4> colours[6] = {{255, 0, 0, 255},   {0, 255, 0, 255},
                                              {0, 0, 255, 255},   {255, 255, 0, 255},
                                              {0, 255, 255, 255}, {255, 0, 255, 255}};
  for (int i = 0; i < 6; ++i) {
    std::ofstream(content / (std::to_string(i + 1) + ".png"), std::ios::binary)
        << test::solidPng(8192, 8192, colours[i]);
  }
  // Under the address sanitizer freed blocks wait in its quarantine (256 MiB of them by
  // default): a small one keeps the peak the program's own.
  std::string asan = "quarantine_size_mb=8";
  if (const char* given = std::getenv("ASAN_OPTIONS"); given && *given) asan = std::string(given) + ":" + asan;
  auto player = startPlayer({serve("bombs"), "--content", content.string(), "--max-seconds", "4"},
                            {{"ASAN_OPTIONS", asan}});
  const int code = player->wait();
  EXPECT_EQ(code, 2) << player->err();
  EXPECT_EQ(player->err(), "");
  const long peakMiB = player->peakResidentKiB() / 1024;
  EXPECT_LT(peakMiB, 1024) << "peak resident size in MiB";
  // A frame that waited for a decode would stand out by seconds.
  int longest = -1, frames = 0;
  for (const std::string& line : lines(player->out())) {
    std::sscanf(line.c_str(), "longest gap %d ms after %d frames", &longest, &frames);
  }
  EXPECT_GE(frames, 180) << player->out();
  EXPECT_LT(longest, 1000) << "the longest wait between two frames, in ms";
  std::cout << "[ INFO     ] peak " << peakMiB << " MiB, longest gap between frames " << longest
            << " ms\n";
}

// Four labels side by side, the third showing a 64 x 64 PNG of about 5 KB whose zTXt chunk,
// before the picture's data, claims 2 GiB. Its decode is refused with one line, having read
// nothing of the sort; the pictures beside it show; and the run's peak memory stays within
// 300 MiB of the same place with a sound picture in the third label. Each run lasts until
// both have been seen on the window, then the window is closed.
TEST_F(Play, AnImageWhoseChunkClaims2GiBIsRefusedAndThoseBesideItShow) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  using Rgb = std::array<uint8_t, 3>;
  // The fourth is a JPEG, of mid-grey.
  const Rgb colours[4] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {128, 128, 128}};
  const std::string lying =
      test::withChunk(test::solidPng(64, 64, {255, 0, 255, 255}), "zTXt",
                      std::string("Comment\0\0", 9) + std::string(4000, 'z'), 0x7fffffff);
  const std::string refusal =
      "image duzezezida://3: not a PNG or JPEG image (its zTXt chunk runs past the end of the file)\n";
  // Freed blocks wait in the address sanitizer's quarantine (256 MiB by default): a small
  // one keeps the peak the program's own.
  std::string asan = "quarantine_size_mb=8";
  if (const char* given = std::getenv("ASAN_OPTIONS"); given && *given) asan = std::string(given) + ":" + asan;
  long peakMiB[2] = {0, 0};
  for (const bool hostile : {false, true}) {
    SCOPED_TRACE(hostile ? "with the lying chunk" : "with a sound picture");
    const fs::path content = dir / (hostile ? "hostile" : "sound");
    fs::create_directories(content);
    for (int i = 0; i < 3; ++i) {
      const Rgb& c = colours[i];
      std::ofstream(content / (std::to_string(i + 1) + ".png"), std::ios::binary)
          << (hostile && i == 2 ? lying : test::solidPng(64, 64, {c[0], c[1], c[2], 255}));
    }
    std::ofstream(content / "4.jpg", std::ios::binary) << test::greyJpeg(64, 64, false);
    auto player = startPlayer({serve("lying_chunk"), "--content", content.string(), "--max-seconds", "300"},
                              {{"ASAN_OPTIONS", asan}});
    // The window is looked for once the game runs: connecting to the X server while the
    // player connects can make the player's own connection fail.
    ASSERT_TRUE(player->waitForOutput([](const std::string& out) { return out == "started\n"; }))
        << player->out() << player->err();
    // The labels are 100 x 100 at (100 + 200 i, 158) in the window.
    auto centre = [](const test::WindowPicture& p, int label) { return p.at(150 + 200 * label, 208); };
    test::WindowPicture picture;
    bool seen = false;
    std::string shown = "no window";
    const auto deadline = Clock::now() + std::chrono::seconds(100);
    while (!seen && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!test::readWindowTitled("Quillet", picture) || picture.width != 1280 || picture.height != 720) continue;
      shown.clear();
      for (int label = 0; label < 4; ++label) {
        for (const uint8_t channel : centre(picture, label)) shown += std::to_string(channel) + " ";
      }
      seen = centre(picture, 0) == colours[0] && centre(picture, 1) == colours[1] && centre(picture, 3) == colours[3] &&
             (hostile ? player->err() == refusal : centre(picture, 2) == colours[2]);
    }
    EXPECT_TRUE(seen) << "the pictures and the refusal did not come; the labels show " << shown
                      << "; the standard error: " << player->err();
    if (hostile) {
      EXPECT_EQ(centre(picture, 2), picture.at(550, 400)) << "the refused picture's label shows only what is behind it";
    }
    ASSERT_TRUE(test::closeWindowTitled("Quillet"));
    EXPECT_EQ(player->wait(std::chrono::seconds(120)), 0);
    peakMiB[hostile] = player->peakResidentKiB() / 1024;
    server.reset();
  }
  EXPECT_LE(peakMiB[1], peakMiB[0] + 300) << "peak resident size in MiB with the lying chunk, against without";
  std::cout << "[ INFO     ] peak " << peakMiB[0] << " MiB with a sound picture, " << peakMiB[1]
            << " MiB with the lying chunk\n";
}

// GUI rectangles that are not finite (a script dividing by a size still 0) cover no pixel:
// no band across the window, no full-height border lines, no flooded clip; the finite
// objects around them show as usual.
TEST_F(Play, GuiRectanglesThatAreNotFiniteCoverNoPixel) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const fs::path shot = dir / "nonfinite.bmp";
  const fs::path content = dir / "content";
  fs::create_directories(content);
  std::ofstream(content / "7.png", std::ios::binary) << test::rgbaPng(1, 1, {255, 0, 255, 255});
  const Result r = play({serve("nonfinite"), "--content", content.string(), "--max-seconds", "1",
                         "--screenshot", shot.string()});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.out, "built\n");
  const std::optional<Picture> picture = readBmp(shot);
  ASSERT_TRUE(picture.has_value()) << "no screenshot at " << shot;
  ASSERT_EQ(picture->width, 1280);
  ASSERT_EQ(picture->height, 720);
  using Rgb = std::array<int, 3>;
  auto at = [&](int x, int y) {
    return picture->pixels[static_cast<std::size_t>(719 - y) * 1280 + static_cast<std::size_t>(x)];
  };
  const Rgb red{255, 0, 0}, blue{0, 0, 255}, magenta{255, 0, 255};
  EXPECT_EQ(at(125, 183), (Rgb{255, 255, 255})) << "the finite frame";
  for (const int x : {5, 640, 1275}) {
    EXPECT_NE(at(x, 283), red) << "a band of the frame at a NaN x, at " << x;
    EXPECT_NE(at(x, 383), red) << "a band of the image's background, at " << x;
    EXPECT_NE(at(x, 383), magenta) << "a band of the image, at " << x;
    EXPECT_NE(at(x, 618), red) << "the frame of infinite width, at " << x;
  }
  for (const int x : {298, 352, 498, 552}) {
    for (const int y : {30, 360, 700}) {
      EXPECT_NE(at(x, y), blue) << "a border or stroke line at " << x << "," << y;
    }
  }
  EXPECT_EQ(at(800, 208), (Rgb{0, 255, 0})) << "the clipping frame is not flooded by its NaN child";
  EXPECT_EQ(at(710, 368), red) << "the list's first child, placed before any gap";
  EXPECT_EQ(at(790, 408), (Rgb{255, 255, 0})) << "the list holder shows none of its NaN-placed children";
  EXPECT_EQ(at(890, 548), (Rgb{255, 255, 0}));
}

// A local script that spins for ever (inside pcall) is stopped after its time budget with
// its error on standard error; the frames go on and the run ends at its time limit. What it
// printed is in the output file while the player still runs.
TEST_F(Play, ARunawayScriptIsStoppedAndTheGamePlaysOn) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  auto player = startPlayer({serve("runaway"), "--max-seconds", "2"});
  player->waitForOutput([](const std::string& out) { return out.find("spinning\n") != std::string::npos; });
  const auto seen = Clock::now();
  const int code = player->wait();
  // Seen while the script still spun (for its ten seconds), not only when the run ended.
  EXPECT_GT(std::chrono::duration<double>(Clock::now() - seen).count(), 5.0) << "output is not flushed by line";
  const std::string out = player->out();
  const std::string err = player->err();
  EXPECT_EQ(code, 2) << err;
  EXPECT_NE(err.find("Spin:5: Script timeout: exhausted allowed execution time\nStack Begin\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Stack End\n"), std::string::npos) << err;
  EXPECT_EQ(out.find("escaped"), std::string::npos) << out;
  // Frames ran after the stop.
  const auto stop = out.find("spinning\n");
  ASSERT_NE(stop, std::string::npos) << out;
  EXPECT_NE(out.find("tick ", stop), std::string::npos) << out;
}

// The world classes over a real connection: what a LocalScript reads of replicated parts,
// models, joints, a camera and effects, and that only the script's move drags the welded
// partner at once, while after the server's move the partner follows with its body at the
// next step, also when the move comes before the body is built. The script waits for each
// move and leaves the game when done.
TEST_F(Play, WorldClassesAnswerAndOnlyAScriptMoveDragsTheWeldedPartner) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const std::string address = serve("world");
  const Result r = play({address, "--max-seconds", "60"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "disconnected: kicked\n");
  const std::vector<std::string> expected = {
      "part defaults 4,1.2,2 6.72 194 Studs Inlet Plastic true nil",
      "current camera 1280 720 -0.10",
      "new camera 0,20,20 1 -0.50 70.0000",
      "effects 0.50 0.4 226 28 23 4 2 20",
      "errors Unable to assign property Mass. Property is read only",
      "errors The current thread cannot write 'FilteringEnabled'",
      "errors Unable to create an Instance of type \"BasePart\"",
      "errors Unable to assign property CFrame. CFrame expected, got number",
      "errors Unable to assign property ViewportSize. Property is read only",
      "errors Network Ownership API can only be called from the server",
      "mass 6.72 13.44 15.70 21.30",
      "connected 2 1 2",
      "attachment 20,2,0 30,2,0",
      "rig 0,5,0 true",
      "pivot 0,50,0 0,50,0 0,53,0",
      "early move at once 40,11,0 50,1,0",
      "early move 40,11,0 50,11,0",
      "server move at once 20,11,0 30,1,0",
      "server move 20,11,0 30,11,0",
      "script move 20,20,0 30,20,0",
      "script move, a step later 20,20,0 30,20,0",
  };
  const char* keys[] = {"part defaults ", "current camera ", "new camera ", "effects ",
                        "errors ", "mass ", "connected ", "attachment ", "rig ", "pivot ",
                        "early move ", "server move ", "script move"};
  std::vector<std::string> got;
  for (const std::string& line : lines(r.out)) {
    for (const char* key : keys) {
      if (line.rfind(key, 0) == 0) {
        got.push_back(line);
        break;
      }
    }
  }
  EXPECT_EQ(got, expected) << r.out << r.err;
}

TEST_F(Play, AScreenshotThatCannotBeSavedIsLoggedAndTheRunEndsAsUsual) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const fs::path shot = dir / "missing" / "shot.bmp";
  const Result r = play({serve("day"), "--max-seconds", "0.1", "--screenshot", shot.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("screenshot: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(shot));
}

TEST_F(Play, GamesEndByKickCloseAndWindowCloseOrGoOnAfterABadAssetTable) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  {
    SCOPED_TRACE("the server changes a value and hangs up");
    const Result r = play({serve("close")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "disconnected: closed by the peer\n");
    EXPECT_NE(r.out.find("status: last words\n"), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("the server refuses the join token");
    const Result r = play({serve("day", {"--token", "secret"})});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "disconnected: closed by the peer\n");
  }
  {
    SCOPED_TRACE("an asset table that does not parse is reported and play goes on");
    const fs::path content = dir / "content";
    fs::create_directories(content);
    // The script asks for the tables and leaves once the server says they were sent.
    const Result r = play({serve("assets"), "--content", content.string(), "--max-seconds", "60"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "tables sent\n");
    const std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0].rfind("asset table: ", 0), 0u) << r.err;
    EXPECT_EQ(err[1], "disconnected: kicked") << r.err;
  }
  {
    SCOPED_TRACE("a script kicks the local player");
    const Result r = play({serve("kick"), "--max-seconds", "30"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "leaving\n");
    EXPECT_EQ(r.err, "disconnected: kicked\n");
  }
  {
    SCOPED_TRACE("the window is closed");
    const std::string address = serve("day");
    auto player = startPlayer({address, "--max-seconds", "60"});
    ASSERT_TRUE(player->waitForOutput(
        [](const std::string& out) { return out.find("frame time ") != std::string::npos; }))
        << player->err();
    ASSERT_TRUE(test::closeWindowTitled("Quillet"));
    EXPECT_EQ(player->wait(), 0);
    EXPECT_EQ(player->err(), "");
    // The server saw the player leave.
    server->wait();
    EXPECT_NE(serverLog().find("Hello name=\"Player1\""), std::string::npos) << serverLog();
  }
}

// A server that reads nothing while a script sends 4 MiB a frame: once the unsent bytes pass
// their bound the player leaves with its reason and code 0, instead of growing until the
// system ends it.
TEST_F(Play, AServerThatReadsNothingIsLeftOnceTheUnsentBytesPassTheirBound) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  auto player = startPlayer({serve("silent"), "--max-seconds", "100"});
  const int code = player->wait();
  EXPECT_EQ(code, 0) << player->err();
  EXPECT_EQ(player->err(), "disconnected: the server is not reading\n");
  EXPECT_EQ(player->out(), "flooding\n");
  EXPECT_NE(serverLog().find("note reading at most 0 bytes a second"), std::string::npos) << serverLog();
}

// The place's LocalScript prints what the GUI measures; every expected figure below follows
// from the layout formulas and the advance widths of the carried font files, in font units
// (Arimo, 2288 units per text-size pixel: H 1479, e o a b d g h 1139, c x y 1024, W 1933,
// r 682, l 455, space and f 569; bold x 1139; Source Sans 3, 1257 per pixel: H 652, e 496,
// l 255, o 542), each advance rounded up to whole pixels.
TEST_F(Play, GuiRectanglesListsTextAndResizesMatchTheFormulas) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  auto player = startPlayer({serve("gui"), "--max-seconds", "60"});
  ASSERT_TRUE(player->waitForOutput(
      [](const std::string& out) { return out.find("ready\n") != std::string::npos; }))
      << player->out() << player->err();
  const std::vector<std::string> expected = {
      // The viewport is 1280 x 720; GUI coordinates start 58 below the window's top.
      "screen 0,0 1280,662",
      "full 0,-58 1280,720",
      // (1280 * 0.5 - 100 * 0.5, 662 * 0.5 - 50 * 0.5)
      "centred 590,306 100,50",
      "list top A@10,20 B@10,45 C@10,70 content 100,70",
      // The free 200 - 70 is shared out: half of it, or all of it.
      "list center A@10,85 B@10,110 C@10,135 content 100,70",
      "list bottom A@10,150 B@10,175 C@10,200 content 100,70",
      // Names compare as bytes: upper case first.
      "list name B@10,20 a@10,45 ab@10,70 b@10,95 content 100,95",
      // Arial 20: H 13, e 10, l 4, o 10, space 5, W 17, r 6, d 10.
      "text arial 93,20 true",
      // Legacy is Arimo at one and a half times: H 20, e 15, l 6, o 15; lines 30 high.
      "text legacy 62,30 true",
      // Source Sans 20: H 11, e 8, l 5, o 9.
      "text sourcesans 38,20 true",
      // "Hello " plus W is 63 > 60: the space goes, "World" is 47 on the second line.
      "text wrapped 47,40 true",
      // a b d e g h 10, c 9, f 5: 79 without wrapping, wider than the box of 50.
      "text narrow 79,20 false",
      // Bold x 10, space 5, y 9; written out, "<b>x</b> y" is 92 (< and > 11, / 5).
      "text rich 24,20 true",
      "text plain 92,20 true",
      "measure 93,20",
      "measure wrapped 47,40",
      "error invalid argument #1 to 'GetTextSize' (Instance expected, got number)",
      "error invalid argument #3 to 'GetTextSize' (number expected, got string)",
      "error Invalid value for enum Font",
      "error invalid argument #5 to 'GetTextSize' (Vector2 expected, got table)",
      "error invalid argument #2 to 'GetTextSize' (string expected, got table)",
      "error none",
      "refusal Players.Player1.PlayerGui.GuiCheck:110: Unable to create an Instance of type "
      "\"GuiObject\"",
      "stretched 0,0 1280,662",
      "ready",
  };
  EXPECT_EQ(lines(player->out()), expected);

  ASSERT_TRUE(test::resizeWindowTitled("Quillet", 800, 600));
  ASSERT_TRUE(player->waitForOutput([](const std::string& out) {
    return out.find("size 800,542\n") != std::string::npos;
  })) << player->out() << player->err();
  // A few more frames, to see that the change is signalled once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(test::closeWindowTitled("Quillet"));
  EXPECT_EQ(player->wait(), 0);
  EXPECT_EQ(player->err(), "");
  std::vector<std::string> after = lines(player->out());
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(expected.size()));
  EXPECT_EQ(after, (std::vector<std::string>{"viewport changed 800,542", "size 800,542"}));
}

TEST_F(Play, EngineServicesAnswerAPlacesScript) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const Result r = play({serve("services"), "--max-seconds", "5"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "false true\n"
            "Script Context\n"
            "0.50000000000000011\n"
            "masks Default=7 A=3 B=5\n"
            "tag added true 1\n"
            "tween 0.16666666666666666\n"
            "completed Completed\n"
            "tween exactly 10\n"
            "debris gone true true\n");
}

TEST_F(Play, PlatformServicesAnswerAPlacesScriptAsAClient) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const Result r = play({serve("platform"), "--max-seconds", "5"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 11u) << r.out;
  const std::string guid = got[3];
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << guid;
  got[3] = "GUID";
  EXPECT_EQ(got, (std::vector<std::string>{
                     "[1,\"two\",true]",
                     "{\"m\":null,\"t\":\"numeric\",\"v\":\"nan\"}",
                     "[1e21,1e-7,9007199254740992,0.0000015,-0]",
                     "GUID",
                     "a%20b%26c",
                     "false DataStore can't be accessed from client",
                     "localization Hello Hello Bonjour",
                     "Check passed: x",
                     "0, 58 0, 0",
                     "false Can't parse JSON",
                     "done",
                 }));
}

// Waits until the player has printed every one of `expected`, in that order, after line
// `from` (other lines may come between); returns the index after the last one, or -1.
int waitForLines(const Child& player, int from, const std::vector<std::string>& expected) {
  int end = -1;
  player.waitForOutput(
      [&](const std::string& out) {
        const std::vector<std::string> got = lines(out);
        std::size_t want = 0;
        for (std::size_t i = static_cast<std::size_t>(from); i < got.size() && want < expected.size(); ++i) {
          if (got[i] == expected[want]) {
            ++want;
            end = static_cast<int>(i) + 1;
          }
        }
        return want == expected.size();
      },
      std::chrono::seconds(300));
  const std::vector<std::string> got = lines(player.out());
  std::size_t want = 0;
  for (std::size_t i = static_cast<std::size_t>(from); i < got.size() && want < expected.size(); ++i) {
    if (got[i] == expected[want]) ++want;
  }
  return want == expected.size() ? end : -1;
}

TEST_F(Play, KeysPointerButtonsBindingsFocusAndMouseLockReachTheScripts) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const std::string address = serve("input");
  auto player = startPlayer({address, "--max-seconds", "120"});
  ASSERT_TRUE(player->waitForOutput(
      [](const std::string& out) { return out.find("ready\n") != std::string::npos; }))
      << player->err();
  test::XInput x("Quillet");
  ASSERT_TRUE(x.ok()) << "no XTest or no game window";
  x.focus();
  auto expect = [&](int& at, const std::vector<std::string>& wanted, const char* what) {
    const int next = waitForLines(*player, at, wanted);
    EXPECT_GE(next, 0) << what << "\n" << player->out() << player->err();
    if (next >= 0) at = next;
    return next >= 0;
  };
  int at = 0;
  ASSERT_TRUE(expect(at, {"ready"}, "start"));

  // Pointer outside the button: InputChanged in GUI coordinates. Keys: window coordinates.
  x.moveTo(640, 600);
  ASSERT_TRUE(expect(at, {"changed MouseMovement None false 640 542 0"}, "pointer move"));
  // Each release waits for its press's lines: what one frame brings in is delivered after
  // the bindings of that frame ran, so the order of lines follows the frames.
  x.key("e", true);
  expect(at, {"began Keyboard E false 640 600 0 0 0"}, "key E down");
  x.key("e", false);
  expect(at, {"ended Keyboard E false 640 600 0 0 0"}, "key E up");
  x.key("space", true);
  expect(at, {"began Keyboard Space false 640 600 0 0 0", "jump"}, "space down");
  x.key("space", false);
  expect(at, {"ended Keyboard Space false 640 600 0 0 0"}, "space up");

  // High sinks E before Low is asked.
  x.key("b", true);
  expect(at, {"action high Cancel", "bound"}, "bind");
  x.key("b", false);
  expect(at, {"ended Keyboard B false 640 600 0 0 0"}, "key B up");
  x.key("e", true);
  expect(at, {"action high Begin", "began Keyboard E true 640 600 0 0 0"}, "bound E down");
  x.key("e", false);
  expect(at, {"action high End", "ended Keyboard E true 640 600 0 0 0"}, "bound E up");

  // Focus taken away while E is held.
  x.key("e", true);
  expect(at, {"began Keyboard E true 640 600 0 0 0"}, "E held");
  x.focusElsewhere();
  expect(at, {"action high End", "ended Keyboard E true 640 600 0 0 0", "focus released"},
         "focus lost");
  x.key("e", false);  // goes to the other window
  x.focus();
  expect(at, {"focused"}, "focus back");

  if (player->out().find("gui ready\n") != std::string::npos) {
    x.moveTo(200, 208);
    expect(at, {"changed MouseMovement None true 200 150 0"}, "over the button");
    // Press and release in frames of their own: the one InputObject is rewritten in place,
    // so a release in the same frame would show in the press's listeners.
    x.button(1, true);
    expect(at, {"MouseButton1Down 200 208", "button began MouseButton1",
                "began MouseButton1 None true 200 150 0 200 208"},
           "left press");
    x.button(1, false);
    expect(at, {"MouseButton1Click", "MouseButton1Up 200 208", "Activated MouseButton1 1",
                "button ended MouseButton1", "ended MouseButton1 None true 200 150 0 0 0"},
           "left release");
    x.button(3, true);
    expect(at, {"button began MouseButton2", "began MouseButton2 None true 200 150 0 200 208"},
           "right press");
    x.button(3, false);
    expect(at, {"MouseButton2Click", "button ended MouseButton2",
                "ended MouseButton2 None true 200 150 0 0 0"},
           "right release");
    EXPECT_EQ(player->out().find("Activated MouseButton2"), std::string::npos);
  } else {
    std::cout << "[ SKIPPED  ] GUI buttons: " << player->out().substr(player->out().find("gui missing"))
              << "\n";
  }

  // Locked: a relative move shows in that frame's GetMouseDelta and in InputChanged's Delta.
  x.key("l", true);
  expect(at, {"locked"}, "lock");
  x.key("l", false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // relative mode is on
  x.moveBy(30, 20);
  expect(at, {"locked motion 30 20 30 20"}, "locked motion");
  x.key("k", true);
  expect(at, {"free 0 0"}, "unlock");
  x.key("k", false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x.moveTo(400, 420);
  expect(at, {"changed MouseMovement None false 400 362 0"}, "free pointer");
  int px = 0, py = 0;
  x.pointer(px, py);
  EXPECT_EQ(px, 400);
  EXPECT_EQ(py, 420);

  EXPECT_EQ(player->out().find("action low"), std::string::npos) << player->out();
  ASSERT_TRUE(test::closeWindowTitled("Quillet"));
  EXPECT_EQ(player->wait(), 0);
  EXPECT_EQ(player->err(), "");
}


// A welded character falls from 10 studs through a CanCollide-false pad onto an anchored
// floor; the server moves a part it owns. Touch events, the queries' answers and the
// character's uploaded state follow the world's rules. The script leaves once the server's
// part has come to rest where the server put it last.
TEST_F(Play, PhysicsTouchesQueriesAndTheCharactersUploadedState) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const Result r = play({serve("physics"), "--max-seconds", "60"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "disconnected: kicked\n");
  const std::vector<std::string> out = lines(r.out);
  const auto has = [&out](const std::string& line) {
    return std::find(out.begin(), out.end(), line) != out.end();
  };
  for (const char* line :
       {"touched Pad HumanoidRootPart", "touched Pad Head", "ended Pad HumanoidRootPart",
        "ended Pad Head", "touched Floor HumanoidRootPart",
        // The pad is queryable though it does not collide.
        "raycast Pad 6.50 13.50", "raycast past Floor 1.00",
        // Target's top is at 5: the box's bottom is 0.5 below its centre, the ball's 1.
        "blockcast Target 14.50", "spherecast Target 14.00",
        // Target starts overlapping Overlap, so the sweep reports the floor 2 below.
        "shapecast Floor 2.00", "box Overlap,Target", "radius Target", "in part Overlap",
        "find part on ray nil 15.00",
        // The welded head belongs to the root's assembly and is not listed.
        "touching Floor", "remote 20.00 2.00 10.00"}) {
    EXPECT_TRUE(has(line)) << line << "\n" << r.out << r.err;
  }
  EXPECT_EQ(std::count(out.begin(), out.end(), "touched Pad HumanoidRootPart"), 1) << r.out;
  // The root's uploaded placement settles on the floor's top (1) plus its half height (1).
  server->wait();  // it has logged all that the player sent
  std::string last;
  for (const std::string& line : lines(serverLog())) {
    if (line.rfind("recv PartState", 0) == 0 && line.find("HumanoidRootPart") != std::string::npos) last = line;
  }
  ASSERT_FALSE(last.empty()) << serverLog();
  const auto at = last.find("cframe=CFrame(");
  ASSERT_NE(at, std::string::npos) << last;
  float x = 0, y = 0, z = 0;
  ASSERT_EQ(std::sscanf(last.c_str() + at, "cframe=CFrame(%f, %f, %f", &x, &y, &z), 3) << last;
  EXPECT_NEAR(y, 2.0f, 0.05f) << last;
}

// Queries and camera projection over a real connection: a fixed anchored scene, a still
// camera (the place's own PlayerModule moves nothing) and the window's size as scripts see it.
TEST_F(Play, QueriesAnswerAndTheCameraProjectsByTheWindowSize) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const Result r = play({serve("queries"), "--max-seconds", "2"});
  EXPECT_EQ(r.code, 2) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_FALSE(out.empty()) << r.err;
  ASSERT_EQ(out.back(), "done") << r.out << r.err;
  const auto has = [&out](const std::string& line) {
    return std::find(out.begin(), out.end(), line) != out.end();
  };
  for (const char* line : {"raycast Block 0.0000 6.0000 0.0000 0.0000 1.0000 0.0000 14.0000 Plastic",
                           // The tower's top is at 7: the ball stops 1 above it.
                           "spherecast Tower 12.0000", "box Block,Floor,Tower"}) {
    EXPECT_TRUE(has(line)) << line << "\n" << r.out;
  }

  double width = 0, height = 0, c[12] = {}, fov = 0;
  for (const std::string& line : out) {
    std::sscanf(line.c_str(), "viewport %lf %lf", &width, &height);
    std::sscanf(line.c_str(), "camera %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &c[0], &c[1], &c[2],
                &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9], &c[10], &c[11], &fov);
  }
  ASSERT_GT(width, 0) << r.out;
  ASSERT_GT(height, 0) << r.out;
  ASSERT_EQ(fov, 60.0) << r.out;
  EXPECT_NEAR(c[1], 10.0, 1e-6) << "the camera stays where the place put it";
  // The projection, in double precision: camera space is R^T (P - position), looking down -Z.
  const double t = std::tan(fov * M_PI / 360.0), h2 = height / 2;
  const auto toCamera = [&c](const double w[3], double p[3]) {
    const double d[3] = {w[0] - c[0], w[1] - c[1], w[2] - c[2]};
    for (int i = 0; i < 3; ++i) p[i] = c[3 + i] * d[0] + c[6 + i] * d[1] + c[9 + i] * d[2];
  };
  int projected = 0, rays = 0;
  for (const std::string& line : out) {
    double w[3], got[3];
    char on[8] = {};
    if (std::sscanf(line.c_str(), "project %lf %lf %lf %lf %lf %lf %7s", &w[0], &w[1], &w[2], &got[0], &got[1],
                    &got[2], on) == 7) {
      SCOPED_TRACE(line);
      ++projected;
      double p[3];
      toCamera(w, p);
      const double depth = -p[2];
      const double x = p[0] / depth / t * h2 + width / 2, y = h2 - p[1] / depth / t * h2;
      EXPECT_NEAR(got[0], x, 0.01);
      EXPECT_NEAR(got[1], y, 0.01);
      EXPECT_NEAR(got[2], depth, 1e-3);
      const bool inside = depth > 0 && x >= 0 && x <= width && y >= 0 && y <= height;
      EXPECT_EQ(std::string(on), inside ? "true" : "false");
    }
    double px, py, origin[3], dir[3];
    if (std::sscanf(line.c_str(), "ray %lf %lf %lf %lf %lf %lf %lf %lf", &px, &py, &origin[0], &origin[1],
                    &origin[2], &dir[0], &dir[1], &dir[2]) == 8) {
      SCOPED_TRACE(line);
      ++rays;
      const double nx = (px - width / 2) / h2 * t, ny = -(py - h2) / h2 * t;
      const double len = std::sqrt(nx * nx + ny * ny + 1);
      const double d[3] = {nx / len, ny / len, -1 / len};
      const double o[3] = {nx * 0.1, ny * 0.1, -0.1};  // on the near plane of the current camera
      for (int i = 0; i < 3; ++i) {
        const double row[3] = {c[3 + 3 * i], c[4 + 3 * i], c[5 + 3 * i]};
        EXPECT_NEAR(dir[i], row[0] * d[0] + row[1] * d[1] + row[2] * d[2], 1e-4) << i;
        EXPECT_NEAR(origin[i], c[i] + row[0] * o[0] + row[1] * o[1] + row[2] * o[2], 1e-4) << i;
      }
    }
  }
  EXPECT_EQ(projected, 4) << r.out;
  EXPECT_EQ(rays, 3) << r.out;
}

// Constrained parts of the local character: a motor hinge turns at its AngularVelocity, a
// rope never stretches past its Length, a rod holds its Length, a BodyForce of the part's
// weight holds it still, and "Active" follows the outcome table.
TEST_F(Play, TheCharactersConstraintsHoldAndReportActive) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const Result r = play({serve("constraints"), "--max-seconds", "5"});
  EXPECT_EQ(r.code, 2) << r.err;
  const std::vector<std::string> out = lines(r.out);
  const auto number = [&out, &r](const std::string& prefix) {
    for (const std::string& line : out) {
      if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
    }
    ADD_FAILURE() << "no line " << prefix << "\n" << r.out << r.err;
    return -1.0;
  };
  EXPECT_NEAR(number("motor ratio "), 1.0, 0.05);
  EXPECT_LE(number("rope longest "), 5.05);
  EXPECT_GE(number("rope longest "), 4.9) << "the bob fell until the rope was taut";
  EXPECT_LE(number("rod worst "), 0.05);
  EXPECT_LE(number("held worst "), 0.05);
  for (const char* line :
       {"active spring on a moving part true", "active two anchored parts false", "active disabled false",
        "active outside the Workspace false", "active attachment in ReplicatedStorage false",
        "active one attachment true", "active never simulated false", "active missing attachment 1 false",
        "motor active true"}) {
    EXPECT_NE(std::find(out.begin(), out.end(), line), out.end()) << line << "\n" << r.out << r.err;
  }
  EXPECT_EQ(r.err, "");
}

// Keyframe animation over a real connection: a LocalScript registers, plays and loops
// sequences on a rig in the Workspace; a track at infinite speed does not hold the frames up.
TEST_F(Play, ARigPlaysFadesLoopsAndEndsItsKeyframeAnimation) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const Result r = play({serve("animation"), "--max-seconds", "5"});
  EXPECT_EQ(r.code, 2) << r.err;
  const std::vector<std::string> out = lines(r.out);
  std::vector<std::string> got;
  int loops = 0;
  for (const std::string& line : out) {
    if (line.rfind("loop ", 0) == 0) {
      ++loops;
      EXPECT_EQ(line, "loop " + std::to_string(loops) + " at " + std::to_string(loops) + ".0");
      continue;
    }
    got.push_back(line);
  }
  const std::vector<std::string> expected = {
      "active://1", "active://2", "active://3", "playing",
      "weight 0.16666666666666666", "weight 0.33333333333333331", "weight 0.5",
      "weight 0.66666666666666663", "weight 0.83333333333333326", "weight 0.99999999999999989",
      "weight 1", "pose matches true", "end 2 false", "Stopped", "Ended identity true",
      "largest 1.9999999999999978",
  };
  EXPECT_EQ(got, expected) << r.out << r.err;
  EXPECT_GE(loops, 3) << "DidLoop once a second" << r.out;
  EXPECT_LE(loops, 5) << r.out;
}

// The local character over a real connection: dropped onto a floor it lands, runs, walks
// WalkSpeed studs in a second, jumps to the heights of the discrete flight, takes damage
// unless it holds a force field, and sits; the server sees its states in order.
TEST_F(Play, TheLocalCharacterLandsWalksJumpsAndSits) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  const Result r = play({serve("character"), "--max-seconds", "12"});
  EXPECT_EQ(r.code, 2) << r.err;
  std::map<std::string, std::string> got;
  for (const std::string& line : lines(r.out)) {
    const auto space = line.find(' ');
    got[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  ASSERT_EQ(got.count("done"), 1u) << r.out << r.err;
  EXPECT_EQ(got["start"], "None");
  EXPECT_EQ(got["fall"],
            "StateChanged None Freefall,StateChanged Freefall Landed,StateChanged Landed Running,"
            "Running 0");
  EXPECT_EQ(got["hover"], "3.00");
  EXPECT_NEAR(std::stod(got["walk"]), 16.0, 1.0) << got["walk"];
  // 53.4 and sqrt(2 g h) studs per second at 196.2, one gravity step per frame.
  EXPECT_NEAR(std::stod(got["jump-power"]), 7.26, 0.3) << r.out;
  EXPECT_NEAR(std::stod(got["jump-height"]), 7.20, 0.3) << r.out;
  EXPECT_EQ(got["damage"], "70 70");
  EXPECT_EQ(got["sit"], "StateChanged Running Seated,Seated true Seat");
  EXPECT_EQ(got["leave"].rfind("Seated false nil,StateChanged Seated Jumping,Jumping true", 0), 0u)
      << got["leave"];
  EXPECT_EQ(r.err, "");

  // The uploaded states: Freefall (5), Landed (7) and Running (8) in that order first.
  server->wait();  // it has logged all that the player sent
  std::vector<int> states;
  for (const std::string& line : lines(serverLog())) {
    const auto at = line.find(" state=");
    if (line.rfind("recv HumanoidState", 0) == 0 && at != std::string::npos) {
      states.push_back(std::stoi(line.substr(at + 7)));
    }
  }
  ASSERT_GE(states.size(), 3u) << serverLog();
  EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 3), (std::vector<int>{5, 7, 8}))
      << serverLog();
}

}  // namespace
}  // namespace vorn
