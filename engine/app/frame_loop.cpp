/*
 * Steps a game at a fixed rate and holds it to real time. The loop reads the driver's game time to
 * decide whether this frame is the last, steps the driver, then waits in the pacer until the
 * frame's slot is over. Deadlines count from the pacer's construction, so build it just before the
 * loop starts.
 */
#include "app/frame_loop.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "lua/runtime.h"

namespace vorn::app {

namespace {

constexpr double kNanosecondsPerMillisecond = 1e6;
constexpr double kOneDay = 8.64e13;  // nanoseconds
constexpr std::uint32_t kOneDayMilliseconds = 86'400'000;

}  // namespace

std::int64_t monotonicNanoseconds() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint32_t sleepMillisecondsFor(double remaining) noexcept {
  // Negated so that NaN also gives 0.
  if (!(remaining > 0)) return 0;
  // Tested before the cast, which is undefined for a double too large for 32 bits.
  if (remaining > kOneDay) return kOneDayMilliseconds;
  return static_cast<std::uint32_t>(std::ceil(remaining / kNanosecondsPerMillisecond));
}

bool isLastFrame(double time, double limit) noexcept {
  // With a limit of 0.04 the third frame is last: 0.0333 + 0.0167 reaches it.
  return limit > 0 && time + kFrameStep >= limit;
}

FramePacer::FramePacer(FrameClock clock) : clock_(std::move(clock)), start_(clock_.now()) {
  if (!clock_.sleep) {
    clock_.sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
}

void FramePacer::waitForFrame(std::uint64_t n) {
  // Absolute deadlines: an early or late wake-up does not shift the frames after it.
  const double deadline = static_cast<double>(n) * kFrameStep * 1e9 + static_cast<double>(start_);
  for (;;) {
    const double now = static_cast<double>(clock_.now());
    if (now >= deadline) return;
    // A sleep may return early, so the clock is read again.
    clock_.sleep(sleepMillisecondsFor(deadline - now));
  }
}

int runFrameLoop(FrameDriver& driver, FramePacer& pacer, double maxSeconds, bool screenshot) {
  for (std::uint64_t n = 1;; ++n) {
    const bool last = isLastFrame(driver.gameTime(), maxSeconds);
    // Asked for before the step, because the step does the drawing.
    if (last && screenshot) driver.requestScreenshot();
    driver.step(kFrameStep);
    // A lost connection wins over the time limit and a quit in the same frame.
    if (const std::string* reason = driver.disconnectReason()) {
      lua::Runtime::output("disconnected: " + *reason, true);
      return 0;
    }
    if (last) return kExitTimeLimit;
    pacer.waitForFrame(n);
    if (!driver.running()) return 0;
  }
}

}  // namespace vorn::app
