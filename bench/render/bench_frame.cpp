// CPU time of one frame of an empty world on the program's 1280 x 720 window: the render
// call with its scene reads, clear, uniform updates and blit; the swap is left out.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "object/data_model.h"
#include "object/instance.h"
#include "render/renderer.h"
#include "render/window.h"
#include "support/alloc_counter.h"

namespace {

using namespace vorn;

// Services a frame reads, with the properties it reads, as the runtime would register them.
std::shared_ptr<DataModel> makeEmptyWorld() {
  defineClass("Instance", "");
  define::cls<DataModel>("DataModel", "Instance", false);
  ClassDescriptor& ws = define::cls<Instance>("Workspace", "Instance", true);
  ws.isService = true;
  define::storedObject(ws, "CurrentCamera", "Camera");
  ClassDescriptor& camera = define::cls<Instance>("Camera", "Instance", true);
  define::stored(camera, "CFrame", PropKind::CFrame, Value(CFrame::fromPosition(0, 10, 30)));
  define::stored(camera, "FieldOfView", PropKind::Number, Value(70.0));
  ClassDescriptor& lighting = define::cls<Instance>("Lighting", "Instance", true);
  lighting.isService = true;
  for (const char* name : {"GeographicLatitude", "Brightness", "EnvironmentDiffuseScale",
                           "FogStart", "FogEnd", "ClockTime"}) {
    define::stored(lighting, name, PropKind::Number, Value(1.0));
  }
  for (const char* name : {"OutdoorAmbient", "Ambient", "FogColor"}) {
    define::stored(lighting, name, PropKind::Color3, Value(Color3{0.5f, 0.5f, 0.5f}));
  }
  finalizeClasses();

  auto game = std::make_shared<DataModel>(*findClass("DataModel"));
  Instance* workspace = vorn::workspace(*game);
  getService(*game, "Lighting");
  auto cam = findClass("Camera")->factory();
  cam->setParent(workspace);
  workspace->classDescriptor()->findProperty("CurrentCamera")->setter(*workspace, Value(cam));
  return game;
}

void BM_EmptyWorldFrame(benchmark::State& state) {
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  std::string error;
  auto window = render::Window::create({}, error);
  if (!window) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto renderer = render::createGpuRenderer(*window, error);
  if (!renderer) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto game = makeEmptyWorld();
  renderer->render(*game);  // first frame: lazily made driver state
  window->present();

  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    renderer->render(*game);
    state.PauseTiming();
    window->present();
    state.ResumeTiming();
  }
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before) / static_cast<double>(state.iterations()));
  renderer.reset();
  window.reset();
  SDL_Quit();
}
BENCHMARK(BM_EmptyWorldFrame)->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace

BENCHMARK_MAIN();
