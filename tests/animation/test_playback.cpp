// Playing tracks frame by frame: time, events and their order, loops, speeds, fades, the
// refusals of the methods, hostile numbers, and when the step stands in the runtime's list.
#include <cmath>
#include <string>

#include "animation/animation_track.h"
#include "animation/rig.h"

namespace vorn::lua::test {

using Playback = AnimationFixture;

namespace {

// The first frame (1-based) after which the sum of `frames` steps of dt * speed reaches t.
int frameReaching(double t, double speed = 1.0) {
  // Adds step by step instead of dividing, because the track's time grows the same way and
  // rounding decides the frame. With a frame of 1/60, 120 additions give 1.9999999999999978, so
  // time 2 is reached only in frame 121.
  double sum = 0;
  for (int n = 1; n < 100000; ++n) {
    sum += frame * speed;
    if (sum >= t) return n;
  }
  // Not reached within the cap, as with speed 0 and a positive t.
  return -1;
}

// Listeners that record each event with the frame it arrived in; `track` is the global.
constexpr const char* recorder = R"(
  local frame = 0
  game:GetService("RunService").PreAnimation:Connect(function() frame += 1 end)
  local function watch(track, label)
    label = label or ""
    track.KeyframeReached:Connect(function(name) record(frame, label .. "k:" .. name) end)
    track:GetMarkerReachedSignal("Hit"):Connect(function(v) record(frame, label .. "m:Hit=" .. v) end)
    track.DidLoop:Connect(function() record(frame, label .. "DidLoop") end)
    track.Stopped:Connect(function() record(frame, label .. "Stopped") end)
    track.Ended:Connect(function() record(frame, label .. "Ended") end)
    track:GetPropertyChangedSignal("IsPlaying"):Connect(function()
      record(frame, label .. "IsPlaying=" .. tostring(track.IsPlaying))
    end)
  end
  local clip = {
    {time = 0, name = "Start"},
    {time = 1, name = "Mid", markers = {{"Hit", "left"}}},
    {time = 2, name = "End"},
  }
)";

}  // namespace

// Follows one track that does not loop from Play to its end. Frame 0 in the log means before the
// first step; "after Play" stands ahead of "0 IsPlaying=true" because the listeners run only after
// the script that called Play.
TEST_F(Playback, ATrackRunsItsLengthFiresEachEventOnceAndEndsInOrder) {
  script(std::string(recorder) + R"(
    local model, animator = rig()
    local track = load(animator, sequence(clip))
    _G.track = track
    watch(track)
    track:Play()
    record("after Play", track.IsPlaying, track.TimePosition)
  )");
  step(1);
  auto* track = dynamic_cast<AnimationTrack*>(sharedInstance("track"));
  ASSERT_NE(track, nullptr);
  // The first step already moves the time by a whole frame, and the event at time 0 fires in that
  // same step.
  EXPECT_EQ(track->timePosition, frame);
  step(119);
  // This is the 120th step. The sum falls just short of the length 2, so the track must still be
  // playing.
  EXPECT_EQ(track->timePosition, 1.9999999999999978);
  EXPECT_TRUE(track->playing);
  step(1);
  // Another full frame would pass the end, so the time is held at the length.
  EXPECT_EQ(track->timePosition, 2);
  EXPECT_FALSE(track->playing);
  const std::string mid = std::to_string(frameReaching(1));
  // At time 1 the marker comes before its keyframe. At the end the last keyframe fires first, then
  // IsPlaying, Stopped and Ended follow in the same frame, since a track that runs out does not
  // wait for a fade.
  EXPECT_EQ(joined(log), "after Play true 0|0 IsPlaying=true|1 k:Start|" + mid + " m:Hit=left|" +
                             mid + " k:Mid|121 k:End|121 IsPlaying=false|121 Stopped|121 Ended");
  log.clear();
  step(5);
  EXPECT_EQ(joined(log), "") << "an ended track is silent";
}

// Uses a looping clip of length 1, first at normal speed, then at speeds that pass the end several
// times in one step, and last at speeds that are infinite, NaN or close to the limit of a double.
TEST_F(Playback, LoopsWrapOncePerPassAndHugeSpeedsStayBounded) {
  script(std::string(recorder) + R"(
    local model, animator = rig()
    local track = load(animator, sequence{loop = true, {time = 0, name = "Start"}, {time = 1}})
    _G.track = track
    watch(track)
    track:Play()
  )");
  auto* track = dynamic_cast<AnimationTrack*>(sharedInstance("track"));
  ASSERT_NE(track, nullptr);
  const int wrap = frameReaching(1);
  // Stops one step short of the end, so that the single step after it contains the wrap and
  // nothing else.
  step(wrap - 1);
  EXPECT_EQ(joined(log), "0 IsPlaying=true|1 k:Start");
  log.clear();
  step(1);
  // DidLoop comes before the events of the new pass, both in the frame of the wrap.
  EXPECT_EQ(joined(log), std::to_string(wrap) + " DidLoop|" + std::to_string(wrap) + " k:Start");
  // The part beyond the end is carried into the next pass and not reset to 0. Here it is just the
  // rounding error of the sum, hence the tiny upper bound.
  EXPECT_GT(track->timePosition, 0);
  EXPECT_LT(track->timePosition, 1e-14);

  // One DidLoop per pass over the end, also several in one step.
  struct Row {
    double speed;
    int steps;
  } rows[] = {{200, 1}, {200, 3}, {120, 4}, {-0.0, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.speed);
    // The fields are set directly, so each row starts at 0 with its own speed while the same track
    // goes on playing.
    track->timePosition = 0;
    track->speed = row.speed;
    log.clear();
    double t = 0;
    int wraps = 0;
    // Works out the expected result with the same additions and one subtraction per pass. At speed
    // 200 a step covers 3.33 lengths: three wraps, and the time ends near 0.33. The final time is
    // compared exactly, so the track's arithmetic has to round the same way.
    for (int i = 0; i < row.steps; ++i) {
      t += frame * row.speed;
      while (t >= 1) {
        t -= 1;
        ++wraps;
      }
    }
    step(row.steps);
    int loops = 0;
    // The k:Start lines of each pass are in the log too, so only lines with DidLoop are counted.
    for (const std::string& line : log) loops += line.find("DidLoop") != std::string::npos;
    EXPECT_EQ(loops, wraps);
    EXPECT_EQ(track->timePosition, t);
  }

  // Infinite speed holds the time; a huge finite one reports a bounded number of wraps.
  struct Huge {
    const char* call;
    // The limit for one step; two steps run per row, so twice this many is allowed.
    int maxLoops;
    bool timeHeld;
  } huge[] = {
      {"_G.track:AdjustSpeed(math.huge)", 0, true},
      {"_G.track:AdjustSpeed(-math.huge)", 0, true},
      {"_G.track:AdjustSpeed(0 / 0)", 0, true},
      {"_G.track:Play(0.1, 1, math.huge)", 0, true},
      {"_G.track:AdjustSpeed(1e300)", maxLoopsPerStep, false},
      {"_G.track:AdjustSpeed(1.7e308)", maxLoopsPerStep, false},
  };
  for (const Huge& row : huge) {
    SCOPED_TRACE(row.call);
    // A start away from 0 makes a held time visible: 0.25 must come back unchanged, where a reset
    // would show 0. The Play row keeps it too, because the track is already playing.
    track->timePosition = 0.25;
    script(row.call);
    log.clear();
    step(2);
    int loops = 0;
    for (const std::string& line : log) loops += line.find("DidLoop") != std::string::npos;
    EXPECT_LE(loops, 2 * row.maxLoops);
    EXPECT_TRUE(track->playing);
    if (row.timeHeld) {
      EXPECT_EQ(track->timePosition, 0.25);
    }
    // A NaN fails both comparisons, so this also shows that the time is still a number. 1.7e308
    // times a frame is still finite and has to land inside the clip.
    EXPECT_TRUE(track->timePosition >= 0 && track->timePosition < 1) << track->timePosition;
  }
}

// Track a runs forwards, backwards, held and restarted; b plays backwards from the start; n has an
// animation id that no sequence was registered for. The steps add up to 75 frames before the
// restart, which is where the frame numbers in the last expectation come from.
TEST_F(Playback, SpeedsPositionsAndRestartsMoveTheTimeAsScriptsAsk) {
  script(std::string(recorder) + R"(
    local model, animator = rig()
    _G.a = load(animator, sequence(clip), "a")
    _G.b = load(animator, sequence{{time = 0, name = "Start"}, {time = 1}}, "b")
    _G.u = load(animator, sequence{}, "u")
    watch(_G.a, "a:")
    watch(_G.b, "b:")
    local unknown = Instance.new("Animation")
    unknown.AnimationId = "duzezezida://1"
    _G.n = animator:LoadAnimation(unknown)
    watch(_G.n, "n:")
    _G.a:Play()
    _G.b:Play(0.1, 1, -1)
    _G.n:Play()
  )");
  auto* a = dynamic_cast<AnimationTrack*>(sharedInstance("a"));
  auto* b = dynamic_cast<AnimationTrack*>(sharedInstance("b"));
  ASSERT_TRUE(a && b);
  step(1);
  // Speed -1 fires the events at 0 once; an unregistered clip ends at its first step.
  EXPECT_EQ(joined(log),
            "0 a:IsPlaying=true|0 b:IsPlaying=true|0 n:IsPlaying=true|1 a:k:Start|1 b:k:Start"
            "|1 n:IsPlaying=false|1 n:Stopped|1 n:Ended");
  log.clear();
  // Brings a to about 0.52, short of Mid at time 1, while b remains at 0. Reaching 0 backwards
  // does not end a track.
  step(30);
  EXPECT_EQ(b->timePosition, 0);
  EXPECT_TRUE(b->playing);
  // Backwards to 0 and resting there, silently.
  script("_G.a:AdjustSpeed(-1)");
  // The way back takes about 31 steps; the others show that a rests at 0 and keeps playing.
  step(40);
  EXPECT_EQ(a->timePosition, 0);
  EXPECT_TRUE(a->playing);
  script("_G.a:AdjustSpeed(0)");
  script("_G.a.TimePosition = 1");  // exactly on Mid: already passed
  step(3);
  EXPECT_EQ(a->timePosition, 1);
  script("_G.a:Play(0.1, 1, 1)");  // playing: the time is kept, no change event
  step(1);
  // The step starts exactly on Mid, whose event counts as passed, so the time moves on without
  // firing it.
  EXPECT_EQ(a->timePosition, 1 + frame);
  EXPECT_EQ(joined(log), "") << "no event on the way down, at a held time or on a skipped one";
  // Stopped, then Play: from 0 again.
  script("_G.a:Stop(0) _G.a.TimePosition = 1.5 _G.a:Play()");
  // The position 1.5 was set between Stop and Play, and Play on a stopped track discards it. One
  // step later the time is a single frame.
  step(1);
  EXPECT_EQ(a->timePosition, frame);
  // Both IsPlaying listeners run after the script and read the new state.
  EXPECT_EQ(joined(log), "75 a:IsPlaying=true|75 a:Stopped|75 a:IsPlaying=true|76 a:k:Start")
      << "Ended of the earlier stop is not owed once the track plays again";
}

TEST_F(Playback, WeightsFadeInAndOutAtTheirRates) {
  script(std::string(recorder) + R"(
    local model, animator = rig()
    _G.track = load(animator, sequence(clip))
    watch(_G.track)
    _G.track:Play()
  )");
  auto* track = dynamic_cast<AnimationTrack*>(sharedInstance("track"));
  ASSERT_NE(track, nullptr);
  // Play without arguments fades over 0.1 seconds, so a frame of 1/60 adds one sixth. Six
  // additions round to 0.9999999999999999, and it takes a seventh step to reach 1 exactly.
  const double fadeIn[] = {0.16666666666666666, 0.3333333333333333, 0.5, 0.6666666666666666,
                           0.8333333333333333, 0.9999999999999999, 1};
  EXPECT_EQ(track->weightCurrent, 0);
  for (double expected : fadeIn) {
    step(1);
    EXPECT_EQ(track->weightCurrent, expected);
  }
  log.clear();
  // Stop only sets the target to 0 here. The weight still reads 1 until the next step, and Ended
  // is held back until the fade is over.
  script("_G.track:Stop() record('stopped', _G.track.WeightCurrent, _G.track.WeightTarget)");
  EXPECT_EQ(joined(log), "stopped 1 0|7 IsPlaying=false|7 Stopped") << "Stopped comes at the call";
  log.clear();
  for (int i = 1; i <= 6; ++i) {
    step(1);
    // Repeated subtraction leaves small rounding errors, so the values are compared with a
    // tolerance.
    EXPECT_NEAR(track->weightCurrent, 1 - i / 6.0, 1e-15);
  }
  EXPECT_GT(track->weightCurrent, 0) << "a rounding crumb is left";
  EXPECT_EQ(joined(log), "");
  // The seventh step clears the remainder and with it completes the fade: seven frames in and
  // seven out make frame 14.
  step(1);
  EXPECT_EQ(track->weightCurrent, 0);
  EXPECT_EQ(joined(log), "14 Ended");

  // Fade times of 0 and NaN apply the weight within the call, so the values are read without a
  // step between. A NaN weight counts as 0.
  struct Row {
    const char* call;
    double current;
    double target;
  } rows[] = {
      {"_G.track:Play(0)", 1, 1},
      {"_G.track:AdjustWeight(0.5, 0)", 0.5, 0.5},
      {"_G.track:AdjustWeight(0 / 0, 0)", 0, 0},
      {"_G.track:Play(0, 0 / 0)", 0, 0},
      {"_G.track:Play(0 / 0, 0.25)", 0.25, 0.25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    // Stop(0) comes first so that no row depends on the weight left by the one before. The
    // AdjustWeight rows therefore run on a stopped track.
    script(std::string("_G.track:Stop(0) ") + row.call);
    EXPECT_EQ(track->weightCurrent, row.current);
    EXPECT_EQ(track->weightTarget, row.target);
  }
}

// Each record logs the error text together with the state after the call, so a call that changed
// something before it failed would show. Argument numbers count the track itself as #1, which
// makes the weight of Play #3.
TEST_F(Playback, BadArgumentsChangeNothing) {
  script(R"(
    local model, animator = rig()
    local track = load(animator, sequence{{time = 0}, {time = 1}})
    record(err(track.Stop, track, "x"), track.IsPlaying)
    record(err(track.Play, track, 0.1, "x"), track.IsPlaying, track.WeightTarget)
    record(err(track.Play, track, {}), track.IsPlaying)
    track:Play(0, 0.5, 2)
    record(err(track.Play, track, 0, 1, "fast"), track.Speed, track.WeightTarget)
    record(err(track.AdjustWeight, track, 1, {}), track.WeightTarget)
    record(err(track.AdjustSpeed, track, {}), track.Speed)
    record(err(track.Stop, track, {}), track.IsPlaying)
    record(err(track.Play, track, "0", "1", "3"), track.Speed, track.WeightCurrent)
  )");
  // Fatal, because the lines below index into the log.
  ASSERT_EQ(log.size(), 8u) << joined(log);
  // Stop on a track that is not playing does not look at its argument; the same kind of mistake is
  // an error further down, when the track plays.
  EXPECT_EQ(log[0], "no error false");
  EXPECT_EQ(log[1], "invalid argument #3 to 'Play' (number expected, got string) false 0");
  EXPECT_EQ(log[2], "invalid argument #2 to 'Play' (number expected, got table) false");
  // The fade time and weight were valid, yet speed 2 and weight 0.5 remain: Play checks all its
  // arguments before it applies the first.
  EXPECT_EQ(log[3], "invalid argument #4 to 'Play' (number expected, got string) 2 0.5");
  EXPECT_EQ(log[4], "invalid argument #3 to 'AdjustWeight' (number expected, got table) 0.5");
  EXPECT_EQ(log[5], "invalid argument #2 to 'AdjustSpeed' (number expected, got table) 2");
  EXPECT_EQ(log[6], "invalid argument #2 to 'Stop' (number expected, got table) true");
  // Strings that read as numbers are converted, so "3" becomes speed 3.
  EXPECT_EQ(log[7], "no error 3 1");
}

// Watches the size of the runtime's list: the animation step enters with the first Play and leaves
// by itself once nothing is left to animate.
TEST_F(Playback, TheStepStandsInTheListOnlyWhileSomethingAnimates) {
  auto steps = [this] { return runtime->preAnimationSteps.size(); };
  script(R"(
    local model, animator = rig()
    _G.track = load(animator, sequence{{time = 0}, {time = 0.05}})
    _G.second = load(animator, sequence{{time = 0}, {time = 1}})
    _G.second.Ended:Connect(function() record("second ended") end)
  )");
  step(2);
  EXPECT_EQ(steps(), 0u) << "loaded tracks cost nothing";
  // Two Play calls in a row must not register the step twice, or tracks would advance twice per
  // frame.
  script("_G.track:Play(0) _G.track:Play(0)");
  EXPECT_EQ(steps(), 1u);
  step(3);
  EXPECT_EQ(steps(), 1u) << "the track ended this step; its Animator is still remembered";
  step(1);
  EXPECT_EQ(steps(), 0u);
  EXPECT_FALSE(animationStepScheduled);
  script("_G.track:AdjustWeight(1)");
  EXPECT_EQ(steps(), 0u) << "AdjustWeight registers only for a playing track";
  // Play from an Ended listener: the new track steps in the same frame.
  script(R"(
    _G.track.Ended:Connect(function() _G.second:Play(0) end)
    _G.track:Play(0)
  )");
  auto* second = dynamic_cast<AnimationTrack*>(sharedInstance("second"));
  ASSERT_NE(second, nullptr);
  // Four frames are enough for the short track to end and its listener to start the second one.
  step(4);
  EXPECT_EQ(steps(), 1u);
  EXPECT_TRUE(second->playing);
  EXPECT_EQ(second->timePosition, frame) << "its first step ran in the frame of the Ended";
  script("_G.second:Stop(0)");
  // Stop(0) has no fade to wait for, but Ended is still delivered by a later step, after which the
  // list empties.
  step(2);
  EXPECT_EQ(joined(log), "second ended");
  EXPECT_EQ(steps(), 0u);
}

}  // namespace vorn::lua::test
