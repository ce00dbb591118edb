// The physics world's step, build and queries at the sizes games reach.
#include <benchmark/benchmark.h>

#include <LinearMath/btAlignedAllocator.h>

#include <memory>
#include <vector>

#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "support/alloc_counter.h"

#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "physics/physics_world.h"
#include "world/base_part.h"

namespace vorn::physics {
namespace {

// Bullet allocates through its own hooks; routed through operator new they are counted.
void* countedAlloc(size_t size) { return ::operator new(size); }
void countedFree(void* p) { ::operator delete(p); }
const bool routed = [] {
  btAlignedAllocSetCustom(countedAlloc, countedFree);
  return true;
}();

struct Scene {
  Scene() {
    runtime = std::make_unique<lua::Runtime>();
    ws = workspace(*runtime->game);
  }
  ~Scene() {
    world.reset();
    parts.clear();
    runtime.reset();
  }
  BasePart& add(Vector3 at, Vector3 size, bool anchored, Instance* parent = nullptr) {
    auto p = std::static_pointer_cast<BasePart>(findClass("Part")->factory());
    p->cframe = CFrame::fromPosition(at);
    p->size = size;
    p->anchored = anchored;
    p->setParent(parent ? parent : ws);
    parts.push_back(p);
    return *p;
  }
  Instance& character() {
    Instance* players = getService(*runtime->game, "Players");
    auto player = findClass("Player")->factory();
    player->setParent(players);
    model = findClass("Model")->factory();
    model->setParent(ws);
    const auto set = [](Instance& i, const char* name, const Value& v) {
      i.classDescriptor()->findProperty(name)->setter(i, v);
    };
    set(*player, "Character", Value(model));
    set(*players, "LocalPlayer", Value(player));
    keep = player;
    return *model;
  }
  BulletWorld& build() {
    world = std::make_unique<BulletWorld>(ws);
    world->queueWorkspace();
    world->sync();
    return *world;
  }
  // 10,000 anchored 2x2x2 parts on a 100 x 100 grid.
  void anchoredGrid() {
    for (int i = 0; i < 100; ++i) {
      for (int j = 0; j < 100; ++j) add({i * 3.0f, 0, j * 3.0f}, {2, 2, 2}, true);
    }
  }

  std::unique_ptr<lua::Runtime> runtime;
  Instance* ws = nullptr;
  std::shared_ptr<Instance> model, keep;
  std::vector<std::shared_ptr<BasePart>> parts;
  std::unique_ptr<BulletWorld> world;
};

void BM_PileStep(benchmark::State& state) {
  Scene scene;
  scene.add({0, -1, 0}, {200, 2, 200}, true);
  Instance& character = scene.character();
  for (int layer = 0, n = 0; n < 2000; ++layer) {
    for (int i = 0; i < 10 && n < 2000; ++i) {
      for (int j = 0; j < 10 && n < 2000; ++j, ++n) {
        scene.add({i * 2.2f, 1.5f + layer * 2.2f, j * 2.2f}, {2, 2, 2}, false, &character);
      }
    }
  }
  BulletWorld& world = scene.build();
  for (int i = 0; i < 30; ++i) world.step(1.0 / 60);  // falling into a pile
  for (auto _ : state) world.step(1.0 / 60);
  state.counters["touching"] = static_cast<double>(world.touchingPairs());
}
BENCHMARK(BM_PileStep)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_SettledStep(benchmark::State& state) {
  Scene scene;
  scene.anchoredGrid();
  Instance& character = scene.character();
  for (int i = 0; i < 100; ++i) scene.add({(i % 10) * 3.0f, 2.05f, (i / 10) * 3.0f}, {2, 2, 2}, false, &character);
  BulletWorld& world = scene.build();
  for (int i = 0; i < 300; ++i) world.step(1.0 / 60);
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) world.step(1.0 / 60);
  state.counters["allocs/step"] =
      static_cast<double>(bench::allocations.load() - before) / static_cast<double>(state.iterations());
  int awake = 0;
  for (std::size_t i = 10000; i < scene.parts.size(); ++i) awake += world.isAwake(*scene.parts[i]);
  state.counters["awake"] = awake;
}
BENCHMARK(BM_SettledStep)->Unit(benchmark::kMicrosecond);

void BM_BuildWorld(benchmark::State& state) {
  Scene scene;
  scene.anchoredGrid();
  for (auto _ : state) {
    scene.build();
    state.PauseTiming();
    scene.world.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildWorld)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CastRay(benchmark::State& state) {
  Scene scene;
  scene.anchoredGrid();
  BulletWorld& world = scene.build();
  const QueryFilter filter;
  int i = 0, hits = 0;
  for (auto _ : state) {
    // Down through the grid, half the rays between parts onto nothing.
    const float x = static_cast<float>(i % 150) * 2.0f, z = static_cast<float>((i * 7) % 150) * 2.0f;
    hits += world.castRay({x, 20, z}, {0, -40, 0}, filter).hit;
    ++i;
  }
  state.counters["hit%"] = 100.0 * hits / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CastRay)->Unit(benchmark::kMicrosecond);

void BM_CastRayAcross(benchmark::State& state) {
  Scene scene;
  scene.anchoredGrid();
  BulletWorld& world = scene.build();
  const QueryFilter filter;
  for (auto _ : state) {
    // Along a whole row: 100 parts on the way, the first one answers.
    benchmark::DoNotOptimize(world.castRay({-10, 0, 30}, {400, 0, 0}, filter));
  }
}
BENCHMARK(BM_CastRayAcross)->Unit(benchmark::kMicrosecond);

void BM_PartBoundsInBox(benchmark::State& state) {
  Scene scene;
  scene.anchoredGrid();
  BulletWorld& world = scene.build();
  const QueryFilter filter;
  std::size_t found = 0;
  for (auto _ : state) {
    // A 2 x 5 patch of the grid.
    found = world.partBoundsInBox(CFrame::fromPosition({1.5f, 0, 6}), {5, 2, 14}, filter).size();
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_PartBoundsInBox)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorn::physics

BENCHMARK_MAIN();
