// End-to-end runs of the built vorn-player against the test game server on 127.0.0.1, on
// the private X server that the test runs on: start-up failures, the time limit and its
// screenshot, and the ways a game ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "content/support/test_server.h"
#include "render/frame_values.h"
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
                                     "--max-seconds", "120"};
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

// A local script that spins for ever (inside pcall) is stopped after its time budget with
// its error on standard error; the frames go on and the run ends at its time limit. What it
// printed is in the output file while the player still runs.
TEST_F(Play, ARunawayScriptIsStoppedAndTheGamePlaysOn) {
  if (!haveDisplay()) GTEST_SKIP() << "no X server";
  auto player = startPlayer({serve("runaway"), "--max-seconds", "2"});
  player->waitForOutput([](const std::string& out) { return out.find("spinning\n") != std::string::npos; });
  const auto seen = Clock::now();
  // Ten seconds of processor time under the sanitizers on a busy machine take a while.
  const int code = player->wait(std::chrono::seconds(400));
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
    const Result r = play({serve("assets"), "--content", content.string(), "--max-seconds", "1"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("asset table: ", 0), 0u) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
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

}  // namespace
}  // namespace vorn
