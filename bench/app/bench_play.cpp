// The play path's frame: one step with the frame hooks installed (events, viewport, scripts,
// physics, the render hook's drawing) up to the driver's end of it, and the loop's pacing
// over 600 frames. The swap is left out, but each timed frame waits for the driver to finish
// it (glFinish): a software rasteriser draws on threads of its own, and work left queued
// would slow the next frame instead of counting in this one. The CPU column is the main
// thread's, the Time column the frame's wall time. Run under a display, e.g.
//   LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=2 xvfb-run -a -s "-screen 0 1280x720x24 -noreset" build/bench/app_bench_play
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/frame_hooks.h"
#include "app/frame_loop.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "render/renderer.h"
#include "render/window.h"
#include "support/alloc_counter.h"
#include "world/base_part.h"

namespace {

using namespace vorn;

// The program's window, renderer and runtime with its frame hooks, without a server.
struct Session {
  std::unique_ptr<render::Window> window;
  std::unique_ptr<render::Renderer> renderer;
  std::unique_ptr<lua::Runtime> runtime;
  app::FrameContext frame;

  bool open(benchmark::State& state, bool present) {
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    std::string error;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) error = SDL_GetError();
    if (error.empty()) window = render::Window::create({}, error);
    if (window) renderer = render::createGpuRenderer(*window, error);
    if (!renderer) {
      state.SkipWithError(("no window or renderer: " + error).c_str());
      return false;
    }
    runtime = std::make_unique<lua::Runtime>(lua::RuntimeOptions{false});
    frame.window = window.get();
    frame.renderer = renderer.get();
    frame.present = present;
    app::installFrameHooks(*runtime, frame);
    return true;
  }
  ~Session() {
    if (runtime) app::clearFrameHooks(*runtime);
    renderer.reset();
    window.reset();
    SDL_Quit();
    runtime.reset();
  }
};

// Times whole frames after 30 that get the first frame's set-up out of the way, each
// finished by the driver, and counts the allocations per frame.
void measureDrawnFrames(benchmark::State& state, lua::Runtime& runtime) {
  for (int i = 0; i < 30; ++i) runtime.step(app::kFrameStep);
  glFinish();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    runtime.step(app::kFrameStep);
    glFinish();
  }
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_EmptyWorldFrame(benchmark::State& state) {
  Session session;
  if (!session.open(state, false)) return;
  measureDrawnFrames(state, *session.runtime);
}
BENCHMARK(BM_EmptyWorldFrame)->Unit(benchmark::kMicrosecond);

// The same frame with the local character standing on a floor: one dynamic body, the
// humanoid controller with its ground probe, and the two parts drawn. Argument 1 draws both,
// 0 neither (full transparency: the simulation alone), 2 only the root: with a software
// rasteriser the floor filling the screen, not the number of parts, is what drawing costs.
void BM_StandingCharacterFrame(benchmark::State& state) {
  const bool drawn = state.range(0) != 0;
  Session session;
  if (!session.open(state, false)) return;
  lua::Runtime& runtime = *session.runtime;
  Instance& game = *runtime.game;
  auto make = [](const char* cls, const char* name, Instance* parent) {
    std::shared_ptr<Instance> made = findClass(cls)->factory();
    made->setName(name);
    made->setParent(parent);
    return made;
  };
  auto set = [](Instance& instance, const char* name, const Value& value) {
    instance.classDescriptor()->findProperty(name)->setter(instance, value);
  };
  Instance* ws = workspace(game);
  auto floor = make("Part", "Floor", ws);
  set(*floor, "Size", Value(Vector3{200, 1, 200}));
  set(*floor, "CFrame", Value(CFrame::fromPosition(0, -0.5f, 0)));
  set(*floor, "Anchored", Value(true));
  Instance* players = getService(game, "Players");
  auto player = make("Player", "Player1", players);
  auto character = make("Model", "Player1", ws);
  auto root = make("Part", "HumanoidRootPart", character.get());
  set(*root, "Size", Value(Vector3{2, 2, 1}));
  set(*root, "CFrame", Value(CFrame::fromPosition(0, 3, 0)));
  make("Humanoid", "Humanoid", character.get());
  if (!drawn || state.range(0) == 2) set(*floor, "Transparency", Value(1.0));
  if (!drawn) set(*root, "Transparency", Value(1.0));
  set(*player, "Character", Value(character));
  players->storeValue(players->classDescriptor()->findProperty("LocalPlayer"), Value(player));
  for (int i = 0; i < 30; ++i) runtime.step(app::kFrameStep);
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) runtime.step(app::kFrameStep);
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StandingCharacterFrame)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// Whole frames (events, scripts, drawing, physics; finished, the swap left out) of anchored 2 x 2 x 2
// parts on a grid 100 wide, 3 studs apart. Arguments: the number of parts, and where the
// camera looks: 0 up, away from all of them; 1 down from 85 studs onto about 5 % of the
// 50,000 grid; 2 at the middle of the grid from 60 up and 120 back; 3 along the grid from its
// near edge, with all of a 10,000 grid in view.
void BM_AnchoredPartsFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Session session;
  if (!session.open(state, false)) return;
  lua::Runtime& runtime = *session.runtime;
  Instance& ws = *workspace(*runtime.game);
  ClassDescriptor& partClass = *findClass("Part");
  ClassDescriptor& modelClass = *findClass("Model");
  std::shared_ptr<Instance> model;
  for (int i = 0; i < count; ++i) {
    if (i % 500 == 0) {
      model = modelClass.factory();
      model->setParent(&ws);
    }
    auto part = partClass.factory();
    auto& p = static_cast<BasePart&>(*part);
    p.size = {2, 2, 2};
    p.anchored = true;
    p.cframe = CFrame::fromPosition(static_cast<float>(i % 100) * 3 - 150, 1,
                                    -static_cast<float>(i / 100) * 3);
    p.color = {static_cast<float>(i % 7) / 7, 0.5f, 0.5f};
    part->setParent(model.get());
  }
  constexpr float kQuarter = 1.5707964f;
  const float middle = -1.5f * static_cast<float>(count / 100);
  CFrame view;
  switch (state.range(1)) {
    case 0: view = CFrame::fromPosition(0, 40, 160) * CFrame::fromEulerAnglesXYZ(kQuarter, 0, 0); break;
    case 1: view = CFrame::fromPosition(0, 85, -750) * CFrame::fromEulerAnglesXYZ(-kQuarter, 0, 0); break;
    case 2: view = CFrame::lookAt({0, 60, middle + 120}, {0, 0, middle}, {0, 1, 0}); break;
    default: view = CFrame::fromPosition(0, 40, 160); break;
  }
  auto camera = findClass("Camera")->factory();
  camera->setParent(&ws);
  camera->classDescriptor()->findProperty("CFrame")->setter(*camera, Value(view));
  ws.classDescriptor()->findProperty("CurrentCamera")->setter(ws, Value(camera));
  measureDrawnFrames(state, runtime);
}
BENCHMARK(BM_AnchoredPartsFrame)
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Args({10000, 3})
    ->Args({1000, 2})
    ->Args({10000, 2})
    ->Args({50000, 2})
    ->Unit(benchmark::kMicrosecond);

// The real loop, clock and sleep over a 10 s limit: 600 frames of the empty world, shown.
class PacedGame final : public app::FrameDriver {
 public:
  explicit PacedGame(lua::Runtime& runtime) : runtime_(runtime) {}
  double gameTime() const override { return runtime_.time; }
  void requestScreenshot() override {}
  void step(double dt) override {
    starts.push_back(app::monotonicNanoseconds());
    runtime_.step(dt);
  }
  const std::string* disconnectReason() const override { return nullptr; }
  bool running() const override { return true; }

  std::vector<std::int64_t> starts;

 private:
  lua::Runtime& runtime_;
};

void BM_PacedTenSeconds(benchmark::State& state) {
  Session session;
  if (!session.open(state, true)) return;
  for (auto _ : state) {
    session.runtime->time = 0;
    PacedGame game(*session.runtime);
    game.starts.reserve(700);
    app::FramePacer pacer;
    const int code = app::runFrameLoop(game, pacer, 10.0, false);
    const std::int64_t end = app::monotonicNanoseconds();
    if (code != app::kExitTimeLimit) state.SkipWithError("the loop did not end by its time limit");
    // Frame n is due at (n - 1) / 60 s. The first frame (first present, first programs)
    // is slow, and the frames behind it catch up back to back: count lateness after that.
    std::int64_t worstLate = 0;
    int lateFrames = 0;
    bool caughtUp = false;
    for (std::size_t i = 1; i < game.starts.size(); ++i) {
      const auto due = pacer.start() + static_cast<std::int64_t>(static_cast<double>(i) * app::kFrameStep * 1e9);
      const std::int64_t late = game.starts[i] - due;
      if (!caughtUp && late < 2'000'000) caughtUp = true;
      if (!caughtUp) continue;
      worstLate = std::max(worstLate, late);
      if (late > 5'000'000) ++lateFrames;
    }
    const double wall = static_cast<double>(end - pacer.start()) / 1e9;
    state.counters["frames"] = static_cast<double>(game.starts.size());
    state.counters["wall_s"] = wall;
    state.counters["error_%"] = (wall - 10.0) / 10.0 * 100.0;
    state.counters["worst_late_ms"] = static_cast<double>(worstLate) / 1e6;
    state.counters["late_frames"] = lateFrames;
  }
}
BENCHMARK(BM_PacedTenSeconds)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
