// The frame loop on a fake clock: frame counts of time limits, the order of its endings, and
// the absolute schedule that neither drifts nor skips late frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/frame_loop.h"

namespace vorn::app {
namespace {

TEST(FrameLoop, SleepIsWholeMillisecondsRoundedUpAndAtMostADay) {
  const struct {
    double remaining;
    std::uint32_t ms;
  } cases[] = {
      {0, 0},
      {-5, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1, 1},
      {1e6, 1},
      {1e6 + 1, 2},
      {16'666'667, 17},
      {8.64e13, 86'400'000},
      {8.64e13 + 1, 86'400'000},
      {1e300, 86'400'000},
      {std::numeric_limits<double>::infinity(), 86'400'000},
  };
  for (const auto& c : cases) EXPECT_EQ(sleepMillisecondsFor(c.remaining), c.ms) << c.remaining;
}

// A game whose steps take `stepCost` nanoseconds of a fake clock, summing time as the
// runtime does.
struct FakeGame : FrameDriver {
  std::int64_t clock = 1'000'000'000;  // the schedule starts away from zero
  int slowFrame = 0;            // the frame whose step takes slowCost nanoseconds
  std::int64_t slowCost = 0;
  std::vector<std::int64_t> stepStarts;
  std::vector<std::uint32_t> sleeps;
  double time = 0;
  int screenshots = 0;
  int screenshotFrame = 0;
  int disconnectAt = 0;  // frame that loses the connection; 0: never
  int quitAt = 0;        // frame whose events hold a quit; 0: never
  std::string reason = "closed by the peer";

  FrameClock fakeClock() {
    return {[this] { return clock; }, [this](std::uint32_t ms) {
              sleeps.push_back(ms);
              clock += static_cast<std::int64_t>(ms) * 1'000'000;
            }};
  }
  int frames() const { return static_cast<int>(stepStarts.size()); }

  double gameTime() const override { return time; }
  void requestScreenshot() override {
    ++screenshots;
    screenshotFrame = frames() + 1;
  }
  void step(double dt) override {
    time += dt;
    stepStarts.push_back(clock);
    if (frames() == slowFrame) clock += slowCost;
  }
  const std::string* disconnectReason() const override {
    return disconnectAt != 0 && frames() >= disconnectAt ? &reason : nullptr;
  }
  bool running() const override { return quitAt == 0 || frames() < quitAt; }
};

int run(FakeGame& game, double maxSeconds, bool screenshot) {
  FramePacer pacer(game.fakeClock());
  return runFrameLoop(game, pacer, maxSeconds, screenshot);
}

TEST(FrameLoop, TimeLimitsCountFramesByTheSummedGameTime) {
  const struct {
    double limit;
    int frames;
  } cases[] = {{1, 60}, {2, 121}, {0.5, 31}, {10, 600}, {0.01, 1}, {kFrameStep, 1}};
  for (const auto& c : cases) {
    FakeGame game;
    EXPECT_EQ(run(game, c.limit, true), kExitTimeLimit) << c.limit;
    EXPECT_EQ(game.frames(), c.frames) << c.limit;
    EXPECT_EQ(game.screenshots, 1) << c.limit;
    EXPECT_EQ(game.screenshotFrame, c.frames) << "the last frame is the one saved";
    // The last frame ends the program at once, without waiting for its deadline.
    EXPECT_LT(static_cast<double>(game.clock),
              c.frames * kFrameStep * 1e9 + static_cast<double>(game.stepStarts.front()));
  }
}

TEST(FrameLoop, EndingsAndTheirOrderWithinAFrame) {
  testing::internal::CaptureStderr();
  {
    FakeGame game;  // no limit, no screenshot: only a quit ends it
    game.quitAt = 5;
    EXPECT_EQ(run(game, 0, true), 0);
    EXPECT_EQ(game.frames(), 5);
    EXPECT_EQ(game.screenshots, 0) << "no screenshot without a time limit";
    // The quitting frame still sleeps: its deadline has passed when the program ends.
    EXPECT_GE(game.clock, game.stepStarts.front() + 5 * 16'666'666);
  }
  {
    FakeGame game;  // a lost connection and a quit in the same frame
    game.quitAt = 3;
    game.disconnectAt = 3;
    EXPECT_EQ(run(game, 0, false), 0);
    EXPECT_EQ(game.frames(), 3);
  }
  {
    FakeGame game;  // the connection is lost in the last frame of the limit
    game.disconnectAt = 60;
    game.reason = "kicked";
    EXPECT_EQ(run(game, 1, false), 0);
    EXPECT_EQ(game.frames(), 60);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "disconnected: closed by the peer\ndisconnected: kicked\n");
}

TEST(FrameLoop, AbsoluteScheduleNeitherDriftsNorSkipsLateFrames) {
  FakeGame game;
  const std::int64_t start = game.clock;
  game.quitAt = 600;
  EXPECT_EQ(run(game, 0, false), 0);
  ASSERT_EQ(game.frames(), 600);
  for (int n = 1; n < 600; ++n) {
    // Frame n + 1 starts at the first whole millisecond step past n / 60 s, never later.
    const double deadline = n * kFrameStep * 1e9 + static_cast<double>(start);
    const auto begin = static_cast<double>(game.stepStarts[static_cast<std::size_t>(n)]);
    EXPECT_GE(begin, deadline) << n;
    EXPECT_LT(begin, deadline + 1e6) << n;
  }

  // A frame that takes 100 ms: the next frames run back to back until the schedule is met.
  FakeGame late;
  late.quitAt = 20;
  late.slowFrame = 1;
  late.slowCost = 100'000'000;
  const std::int64_t lateStart = late.clock;
  EXPECT_EQ(run(late, 0, false), 0);
  ASSERT_EQ(late.frames(), 20);
  // Frames 2 to 7 were due by 100 ms and run at once; frame 8 waits for its deadline.
  for (std::size_t i = 1; i <= 6; ++i) EXPECT_EQ(late.stepStarts[i], lateStart + 100'000'000) << i;
  EXPECT_GE(static_cast<double>(late.stepStarts[7]), 7 * kFrameStep * 1e9 + lateStart);
  EXPECT_GE(static_cast<double>(late.clock), 20 * kFrameStep * 1e9 + lateStart);
}

}  // namespace
}  // namespace vorn::app
