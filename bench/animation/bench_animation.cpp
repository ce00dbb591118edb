// The animation step on a crowd of rigs, the frame cost of loaded but idle tracks, and
// loading a track from a registered sequence; allocations counted per iteration.
#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "support/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "animation/animation_track.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "lua/support.h"

namespace vorn::bench {
namespace {

constexpr double frame = 1.0 / 60.0;

// Builds `characters` rigs of 15 parts in a chain of 15 Motor6Ds, each with an Animator,
// and a registered looped sequence of `keyframes` keyframes that poses all 15 joints.
// Each rig loads `tracks` tracks of it; `play` starts them with three priorities.
constexpr const char* crowd = R"(
  local characters, tracks, keyframes, play = ...
  local provider = game:GetService("KeyframeSequenceProvider")
  local seq = Instance.new("KeyframeSequence")
  seq.Loop = true
  for k = 0, keyframes - 1 do
    local kf = Instance.new("Keyframe")
    kf.Time = k / 10
    if k % 10 == 0 then kf.Name = "Beat" end
    local parent = Instance.new("Pose")
    parent.Name = "P0"
    parent.Parent = kf
    for j = 1, 15 do
      local pose = Instance.new("Pose")
      pose.Name = "P" .. j
      pose.CFrame = CFrame.new(0, j * 0.1, k * 0.01) * CFrame.Angles(k * 0.05, j * 0.02, 0)
      pose.EasingStyle = (k % 3 == 0) and "Cubic" or "Linear"
      pose.Parent = parent
      parent = pose
    end
    kf.Parent = seq
  end
  local animation = Instance.new("Animation")
  animation.AnimationId = provider:RegisterKeyframeSequence(seq)
  _G.animation = animation
  _G.sequence = seq
  local priorities = {Enum.AnimationPriority.Idle, Enum.AnimationPriority.Movement, Enum.AnimationPriority.Action}
  _G.tracks = {}
  for c = 1, characters do
    local model = Instance.new("Model")
    local parts = {}
    for j = 0, 15 do
      local part = Instance.new("Part")
      part.Name = "P" .. j
      part.Parent = model
      parts[j] = part
    end
    for j = 1, 15 do
      local motor = Instance.new("Motor6D")
      motor.Part0 = parts[j - 1]
      motor.Part1 = parts[j]
      motor.Parent = parts[j - 1]
    end
    local controller = Instance.new("AnimationController")
    controller.Parent = model
    local animator = Instance.new("Animator")
    animator.Parent = controller
    model.Parent = workspace
    _G.animator = animator
    for t = 1, tracks do
      local track = animator:LoadAnimation(animation)
      table.insert(_G.tracks, track)
      if play then
        track.Priority = priorities[t]
        track:Play(0, t == 3 and 0.5 or 1, 0.5 + t * 0.25)
      end
    end
  end
)";

void build(lua::Runtime& runtime, int characters, int tracks, int keyframes, bool play) {
  lua_State* L = runtime.mainState;
  load(L, crowd);
  lua_pushnumber(L, characters);
  lua_pushnumber(L, tracks);
  lua_pushnumber(L, keyframes);
  lua_pushboolean(L, play);
  if (lua_pcall(L, 4, 0, 0) != 0) {
    std::fprintf(stderr, "crowd: %s\n", lua_tostring(L, -1));
    std::abort();
  }
}

// 50 characters, 15 joints each, 3 tracks each blending: the animation step of one frame.
void BM_AnimationStep50Rigs(benchmark::State& state) {
  lua::Runtime runtime;
  build(runtime, 50, 3, 30, true);
  for (int i = 0; i < 10; ++i) runtime.step(frame);  // fades done, caches filled
  const std::size_t before = allocations.load();
  for (auto _ : state) stepAnimationTracks(frame);
  state.counters["allocs_per_step"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AnimationStep50Rigs)->Unit(benchmark::kMicrosecond);

// The same crowd through the whole frame (events, physics hook absent).
void BM_FrameWith50AnimatedRigs(benchmark::State& state) {
  lua::Runtime runtime;
  build(runtime, 50, 3, 30, true);
  for (int i = 0; i < 10; ++i) runtime.step(frame);
  const std::size_t before = allocations.load();
  for (auto _ : state) runtime.step(frame);
  state.counters["allocs_per_step"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameWith50AnimatedRigs)->Unit(benchmark::kMicrosecond);

// Loaded tracks that never play: the frame must cost what an empty one does.
void BM_EmptyStepWithIdleTracks(benchmark::State& state) {
  lua::Runtime runtime;
  build(runtime, 50, 3, 30, false);
  for (auto _ : state) runtime.step(frame);
}
BENCHMARK(BM_EmptyStepWithIdleTracks);

void BM_EmptyStep(benchmark::State& state) {
  lua::Runtime runtime;
  for (auto _ : state) runtime.step(frame);
}
BENCHMARK(BM_EmptyStep);

// Loading one track from a registered 30-keyframe, 15-joint sequence.
void BM_LoadTrack30Keyframes15Joints(benchmark::State& state) {
  lua::Runtime runtime;
  build(runtime, 1, 0, 30, false);
  lua_State* L = runtime.mainState;
  load(L, "local n = 0 for i = 1, 100 do n += _G.animator:LoadAnimation(_G.animation).Length end return n");
  const int fn = lua_ref(L, -1);
  lua_pop(L, 1);
  for (auto _ : state) {
    lua_getref(L, fn);
    if (lua_pcall(L, 0, 1, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_pop(L, 1);
    state.PauseTiming();
    lua_gc(L, LUA_GCCOLLECT, 0);
    liveAnimationTracks().clear();
    state.ResumeTiming();
  }
  lua_unref(L, fn);
  state.counters["per_load"] = benchmark::Counter(static_cast<double>(state.iterations()) * 100,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadTrack30Keyframes15Joints)->Unit(benchmark::kMicrosecond);

// Building the clip of a 30-keyframe, 15-joint sequence: the first load of a registered one.
void BM_BuildClip30Keyframes15Joints(benchmark::State& state) {
  lua::Runtime runtime;
  build(runtime, 1, 0, 30, false);
  lua_State* L = runtime.mainState;
  lua_getfield(L, LUA_GLOBALSINDEX, "_G");
  lua_getfield(L, -1, "sequence");
  Instance* sequence = lua::toInstance(L, -1);
  lua_pop(L, 2);
  const std::size_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(AnimationClip::build(*sequence));
  state.counters["allocs_per_build"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BuildClip30Keyframes15Joints)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorn::bench

BENCHMARK_MAIN();
