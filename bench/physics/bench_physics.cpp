// The physics world's step, build and queries at the sizes games reach.
#include <benchmark/benchmark.h>

#include <LinearMath/btAlignedAllocator.h>

#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "support/alloc_counter.h"
#include "physics/counted_bullet.h"

#include "lua/runtime.h"
#include "lua/support.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "physics/bullet_world.h"
#include "world/base_part.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::physics {
namespace {


struct Scene {
  Scene() {
    runtime = std::make_unique<lua::Runtime>();
    ws = workspace(*runtime->game);
  }
  ~Scene() {
    worldHolder().reset();
    world = nullptr;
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
    // Read-only to scripts: stored the way the network client stores it.
    players->storeValue(players->classDescriptor()->findProperty("LocalPlayer"), Value(player));
    keep = player;
    return *model;
  }
  // The world, held where the program holds it, so part changes reach it through the hooks.
  BulletWorld& build() {
    worldHolder() = BulletWorld::make(*ws);
    world = static_cast<BulletWorld*>(worldHolder().get());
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
  BulletWorld* world = nullptr;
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

// The same pile on a bare Bullet world with the library's own defaults: what the library
// costs for this scene on its own, the floor under any figure of ours above.
void BM_PileStepBulletAlone(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity({0, -196.2f, 0});
  btBoxShape floorShape({100, 1, 100});
  btRigidBody floor(0, nullptr, &floorShape);
  btTransform at = btTransform::getIdentity();
  at.setOrigin({0, -1, 0});
  floor.setWorldTransform(at);
  world.addRigidBody(&floor);
  btBoxShape box({1, 1, 1});
  btVector3 inertia;
  const btScalar mass = 8 * 0.7f;
  box.calculateLocalInertia(mass, inertia);
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  for (int layer = 0, n = 0; n < 2000; ++layer) {
    for (int i = 0; i < 10 && n < 2000; ++i) {
      for (int j = 0; j < 10 && n < 2000; ++j, ++n) {
        at.setOrigin({i * 2.2f, 1.5f + layer * 2.2f, j * 2.2f});
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &box, inertia);
        info.m_startWorldTransform = at;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        world.addRigidBody(bodies.back().get());
      }
    }
  }
  for (int i = 0; i < 30; ++i) world.stepSimulation(1.0f / 60, 1, 1.0f / 60);
  for (auto _ : state) world.stepSimulation(1.0f / 60, 1, 1.0f / 60);
  state.counters["manifolds"] = dispatcher.getNumManifolds();
  for (auto& body : bodies) world.removeRigidBody(body.get());
  world.removeRigidBody(&floor);
}
BENCHMARK(BM_PileStepBulletAlone)->Unit(benchmark::kMillisecond)->Iterations(60);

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

// A settled place of 100,000 anchored parts (a 316 x 316 grid) and nothing moving: the step
// should cost next to nothing, whatever the number of anchored parts.
void BM_SettledAnchoredStep(benchmark::State& state) {
  Scene scene;
  for (int i = 0; i < 316; ++i) {
    for (int j = 0; j < 317; ++j) scene.add({i * 3.0f, 0, j * 3.0f}, {2, 2, 2}, true);
  }
  BulletWorld& world = scene.build();
  for (int i = 0; i < 10; ++i) world.step(1.0 / 60);
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) world.step(1.0 / 60);
  state.counters["allocs/step"] =
      static_cast<double>(bench::allocations.load() - before) / static_cast<double>(state.iterations());
  state.counters["parts"] = static_cast<double>(scene.parts.size());
}
BENCHMARK(BM_SettledAnchoredStep)->Unit(benchmark::kMicrosecond);

// A place of anchored parts as it loads and in the seconds after: the build, then two
// seconds of steps (worst and mean). Argument 1 also moves one anchored part once a second,
// as a door or a script would: one change must not cost the steps after it more than itself.
void BM_AnchoredPlaceAfterLoad(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const bool moving = state.range(1) != 0;
  for (auto _ : state) {
    Scene scene;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
      scene.add({static_cast<float>(i % 100) * 3, 0, static_cast<float>(i / 100) * 3}, {2, 2, 2}, true);
    }
    const auto start = Clock::now();
    BulletWorld& world = scene.build();
    world.step(1.0 / 60);
    const auto built = Clock::now();
    double worst = 0, total = 0;
    for (int frame = 1; frame <= 120; ++frame) {
      if (moving && frame % 60 == 30) {
        BasePart& door = *scene.parts[static_cast<std::size_t>(frame) % scene.parts.size()];
        door.classDescriptor()->findProperty("CFrame")->setter(door, Value(door.cframe * CFrame::fromPosition(0, 0.5f, 0)));
      }
      const auto before = Clock::now();
      world.step(1.0 / 60);
      const double took = ms(Clock::now() - before);
      worst = std::max(worst, took);
      total += took;
    }
    state.counters["build_ms"] = ms(built - start);
    state.counters["worst_step_ms"] = worst;
    state.counters["mean_step_ms"] = total / 120;
    scene.parts.clear();
  }
}
BENCHMARK(BM_AnchoredPlaceAfterLoad)->Args({50000, 0})->Args({50000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BuildWorld(benchmark::State& state) {
  Scene scene;
  scene.anchoredGrid();
  for (auto _ : state) {
    scene.build();
    state.PauseTiming();
    worldHolder().reset();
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

// The whole 10,000-part grid asked with every part in an Exclude list, as a script may pass
// it. Argument 1 keeps the list in address order, as the script methods do, so each candidate
// looks up itself and its ancestors; argument 0 walks the list for every candidate.
void BM_PartBoundsInBoxLongFilter(benchmark::State& state) {
  Scene scene;
  scene.anchoredGrid();
  BulletWorld& world = scene.build();
  QueryFilter filter;
  for (const auto& p : scene.parts) filter.instances.push_back(p.get());
  if (state.range(0)) filter.sortInstances();
  std::size_t found = 1;
  for (auto _ : state) found = world.partBoundsInBox(CFrame::fromPosition({150, 0, 150}), {400, 10, 400}, filter).size();
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_PartBoundsInBoxLongFilter)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartBoundsInBoxLongFilter)->Arg(1)->Unit(benchmark::kMillisecond);

// Workspace:Raycast from a script through the 10,000-part grid, the world held where the
// program holds it; per_op is one call with its arguments and result.
void BM_ScriptRaycast(benchmark::State& state) {
  Scene scene;
  scene.anchoredGrid();
  scene.build();
  bench::measureLoop(state, *scene.runtime, "ws",
                     "local r = ws:Raycast(Vector3.new((i % 150) * 2, 20, (i * 7 % 150) * 2), "
                     "Vector3.new(0, -40, 0))",
                     scene.ws);
}
BENCHMARK(BM_ScriptRaycast)->Unit(benchmark::kMillisecond);

// A character rig: a root and 15 parts, each hung from the last by a Motor6D.
struct Rig {
  explicit Rig(Scene& scene) {
    Instance& character = scene.character();
    root = &scene.add({0, 10, 0}, {2, 2, 1}, false, &character);
    BasePart* last = root;
    for (int i = 0; i < 15; ++i) {
      BasePart& limb = scene.add({0, 10 - (i + 1) * 1.1f, 0}, {1, 1, 1}, false, &character);
      auto joint = findClass("Motor6D")->factory();
      set(*joint, "Part0", Value(last->shared_from_this()));
      set(*joint, "Part1", Value(limb.shared_from_this()));
      set(*joint, "C0", Value(CFrame::fromPosition({0, -1.1f, 0})));
      joint->setParent(last);
      joints.push_back(joint);
      last = &limb;
    }
  }
  static void set(Instance& i, const char* name, const Value& v) {
    i.classDescriptor()->findProperty(name)->setter(i, v);
  }
  BasePart* root = nullptr;
  std::vector<std::shared_ptr<Instance>> joints;
};

// An animation frame on the rig: 15 Transform writes, the joints re-posed and the body's
// children moved in place (mass and centre recomputed, velocity kept).
void BM_ReposeRig(benchmark::State& state) {
  Scene scene;
  scene.add({0, -1, 0}, {50, 2, 50}, true);
  Rig rig(scene);
  BulletWorld& world = scene.build();
  const BodyId id = world.bodyRefOf(*rig.root)->id;
  float angle = 0;
  for (auto _ : state) {
    angle += 0.01f;
    const CFrame pose = CFrame::fromPosition({0, 0, 0}) * CFrame(Vector3{}, std::cos(angle), 0,
                                                                  std::sin(angle), 0, 1, 0,
                                                                  -std::sin(angle), 0, std::cos(angle));
    for (const auto& joint : rig.joints) Rig::set(*joint, "Transform", Value(pose));
    stepMotors(1.0 / 60);
    world.sync();
  }
  if (!(world.bodyRefOf(*rig.root)->id == id)) state.SkipWithError("the rig was rebuilt, not re-posed");
}
BENCHMARK(BM_ReposeRig)->Unit(benchmark::kMicrosecond);

// The rig's body built again from scratch (a part of it resized).
void BM_RebuildRigBody(benchmark::State& state) {
  Scene scene;
  scene.add({0, -1, 0}, {50, 2, 50}, true);
  Rig rig(scene);
  BulletWorld& world = scene.build();
  float size = 2;
  for (auto _ : state) {
    size = size == 2 ? 2.01f : 2;
    Rig::set(*rig.root, "Size", Value(Vector3{size, 2, 1}));
    world.sync();
  }
}
BENCHMARK(BM_RebuildRigBody)->Unit(benchmark::kMicrosecond);

// The pair filter alone, as the pile's collision pass calls it for every overlapping pair:
// the share of the pile step it takes is calls/step x this.
void BM_PairFilter(benchmark::State& state) {
  Scene scene;
  Instance& character = scene.character();
  scene.add({0, 0, 0}, {2, 2, 2}, false, &character);
  scene.add({2, 0, 0}, {2, 2, 2}, false, &character);
  BulletWorld& world = scene.build();
  const Leaf& a = world.recordOf(*scene.parts[0])->leaves[0];
  const Leaf& b = world.recordOf(*scene.parts[1])->leaves[0];
  for (auto _ : state) benchmark::DoNotOptimize(world.leavesMayTouch(a, b));
}
BENCHMARK(BM_PairFilter)->Unit(benchmark::kNanosecond);

// 2,000 parts resting side by side on a floor in four collision groups that all collide with
// Default. filter_share is the pair filter's part of the step: the pairs Bullet hands the
// dispatcher (at least one body awake) times the filter's own cost per call, over the step.
void BM_RestingInFourGroups(benchmark::State& state) {
  Scene scene;
  lua_State* L = scene.runtime->mainState;
  bench::load(L, "local ps = game:GetService('PhysicsService')\n"
                 "for i = 1, 4 do ps:RegisterCollisionGroup('G' .. i) end");
  if (lua_pcall(L, 0, 0, 0) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    return;
  }
  scene.add({0, -1, 0}, {300, 2, 300}, true);
  Instance& character = scene.character();
  const char* groups[] = {"G1", "G2", "G3", "G4"};
  for (int n = 0; n < 2000; ++n) {
    BasePart& p = scene.add({(n % 45) * 3.0f - 66, 1.0f, (n / 45) * 3.0f - 66}, {2, 2, 2}, false, &character);
    p.classDescriptor()->findProperty("CollisionGroup")->setter(p, Value(groups[n % 4]));
  }
  BulletWorld& world = scene.build();
  for (int i = 0; i < 10; ++i) world.step(1.0 / 60);  // resting, not yet asleep
  // The filter's cost per call on two of these leaves, in different groups.
  const Leaf& a = world.recordOf(*scene.parts[1])->leaves[0];
  const Leaf& b = world.recordOf(*scene.parts[2])->leaves[0];
  constexpr int calls = 1 << 20;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(world.leavesMayTouch(a, b));
  const double perCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
  btOverlappingPairCache* cache = world.dynamics().getBroadphase()->getOverlappingPairCache();
  double stepSeconds = 0;
  long checked = 0;
  for (auto _ : state) {
    const auto s0 = std::chrono::steady_clock::now();
    world.step(1.0 / 60);
    stepSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
    state.PauseTiming();
    for (int i = 0; i < cache->getNumOverlappingPairs(); ++i) {
      const btBroadphasePair& pair = cache->getOverlappingPairArray()[i];
      const auto* x = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
      const auto* y = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
      checked += x->isActive() || y->isActive();
    }
    state.ResumeTiming();
  }
  const double steps = static_cast<double>(state.iterations());
  const double perStep = stepSeconds / steps;
  state.counters["pairs_checked"] = static_cast<double>(checked) / steps;
  state.counters["awake"] = world.isAwake(*scene.parts[1]);
  state.counters["filter_ns"] = perCall * 1e9;
  state.counters["filter_share"] = perStep > 0 ? (static_cast<double>(checked) / steps) * perCall / perStep : 0;
}
// Short: left alone the pile falls asleep and the filter is no longer asked at all.
BENCHMARK(BM_RestingInFourGroups)->Unit(benchmark::kMicrosecond)->Iterations(60);

}  // namespace
}  // namespace vorn::physics

BENCHMARK_MAIN();
