// The fixed-step frame loop: 60 frames a second on an absolute schedule of the monotonic
// clock, ended by a lost connection, the time limit or a quit event.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorn::app {

/// The game time of one frame, in seconds.
inline constexpr double kFrameStep = 0.016666666666666666;

/// Exit code when a time limit was reached.
inline constexpr int kExitTimeLimit = 2;

/// The monotonic clock in nanoseconds.
std::int64_t monotonicNanoseconds() noexcept;

/// Whole milliseconds to sleep for `remaining` nanoseconds: rounded up, at most a day,
/// 0 when nothing remains.
std::uint32_t sleepMillisecondsFor(double remaining) noexcept;

/// Whether the frame that starts at game time `time` is the last one of `limit` seconds;
/// never with a limit of 0 or below.
bool isLastFrame(double time, double limit) noexcept;

/// Where the pacing reads the time and how it sleeps; the real clock by default.
struct FrameClock {
  std::function<std::int64_t()> now = monotonicNanoseconds;  ///< nanoseconds
  std::function<void(std::uint32_t milliseconds)> sleep;     ///< empty: the thread sleeps
};

/// Paces frame n to end no earlier than start + n / 60 s. Late frames are not skipped.
class FramePacer {
 public:
  /// Starts the schedule now.
  explicit FramePacer(FrameClock clock = {});
  /// Sleeps, in whole milliseconds rounded up, until frame n's deadline has passed.
  void waitForFrame(std::uint64_t n);
  /// The schedule's start in nanoseconds.
  std::int64_t start() const noexcept { return start_; }

 private:
  FrameClock clock_;
  std::int64_t start_;
};

/// What the loop drives in each frame.
class FrameDriver {
 public:
  virtual ~FrameDriver() = default;
  /// The game time before the next step.
  virtual double gameTime() const = 0;
  /// The frame about to run is the last: save its picture.
  virtual void requestScreenshot() = 0;
  /// One step of dt seconds: events, scripts, drawing, network.
  virtual void step(double dt) = 0;
  /// Why the connection ended, or null while it lasts.
  virtual const std::string* disconnectReason() const = 0;
  /// False once a quit event arrived in this frame.
  virtual bool running() const = 0;
};

/// Runs frames until the game ends and returns the exit code: 0 after a lost connection (its
/// "disconnected: " line goes to standard error) or a quit event, kExitTimeLimit after the
/// last frame of `maxSeconds` (when above 0). With `screenshot`, the last frame is saved.
int runFrameLoop(FrameDriver& driver, FramePacer& pacer, double maxSeconds, bool screenshot);

}  // namespace vorn::app
