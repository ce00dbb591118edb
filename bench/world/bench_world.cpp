// World class costs from scripts: part property reads and writes, assembly walks, model
// pivots and part creation. Heap allocations per operation are counted.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "lua/support.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "physics/bullet_world.h"
#include "datatypes/bind/data_types_lua.h"
#include "support/alloc_counter.h"
#include "world/base_part.h"
#include "world/characters.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace {

using vorn::Instance;
using vorn::lua::Runtime;

// A runtime whose Workspace holds `subject`.
struct World {
  World() : runtime(std::make_unique<Runtime>()) {
    workspace = vorn::workspace(*runtime->game);
  }

  std::shared_ptr<Instance> make(const char* cls, Instance* parent) {
    std::shared_ptr<Instance> made = vorn::findClass(cls)->factory();
    made->setParent(parent);
    return made;
  }

  // Runs `setup` once and `body` opsPerRun times per iteration, with `arg` as `subject`;
  // reports the time and the heap allocations of one operation.
  void measure(benchmark::State& state, const std::string& setup, const std::string& body,
               Instance* arg) {
    lua_State* L = runtime->mainState;
    vorn::bench::load(L, "local subject = ...\n" + setup + "\nreturn function()\nfor i = 1, " +
                             std::to_string(vorn::bench::opsPerRun) + " do\n" + body +
                             "\nend\nend");
    vorn::lua::pushInstance(L, arg);
    if (lua_pcall(L, 1, 1, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      return;
    }
    const int fn = lua_ref(L, -1);
    lua_pop(L, 1);
    const std::size_t before = vorn::bench::allocations.load();
    for (auto _ : state) {
      lua_getref(L, fn);
      if (lua_pcall(L, 0, 0, 0) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        break;
      }
    }
    const double ops = static_cast<double>(state.iterations()) * vorn::bench::opsPerRun;
    state.counters["allocs_per_op"] =
        static_cast<double>(vorn::bench::allocations.load() - before) / (ops > 0 ? ops : 1);
    lua_unref(L, fn);
    vorn::bench::reportPerOp(state);
  }

  std::unique_ptr<Runtime> runtime;
  Instance* workspace = nullptr;
};

void BM_ReadPosition(benchmark::State& state) {
  World world;
  auto part = world.make("Part", world.workspace);
  world.measure(state, "", "local _ = subject.Position", part.get());
}
BENCHMARK(BM_ReadPosition);

void BM_ReadBrickColor(benchmark::State& state) {
  World world;
  auto part = world.make("Part", world.workspace);
  world.measure(state, "subject.Color = Color3.new(0.3, 0.6, 0.9)", "local _ = subject.BrickColor",
                part.get());
}
BENCHMARK(BM_ReadBrickColor);

// Alternates two frames so that every write is a change.
void BM_WriteCFrame(benchmark::State& state) {
  World world;
  auto part = world.make("Part", world.workspace);
  world.measure(state, "local frames = {CFrame.new(1, 2, 3), CFrame.new(4, 5, 6)}",
                "subject.CFrame = frames[i % 2 + 1]", part.get());
}
BENCHMARK(BM_WriteCFrame);

// The same write to an unanchored part that the physics world holds a body for: the world
// hears of every write.
void BM_WriteCFrameSimulated(benchmark::State& state) {
  World world;
  auto part = world.make("Part", world.workspace);
  vorn::physics::worldHolder() = vorn::physics::BulletWorld::make(*world.workspace);
  world.measure(state, "local frames = {CFrame.new(1, 2, 3), CFrame.new(4, 5, 6)}",
                "subject.CFrame = frames[i % 2 + 1]", part.get());
  vorn::physics::worldHolder().reset();
}
BENCHMARK(BM_WriteCFrameSimulated);

// 50 parts welded in a chain; every read walks the assembly.
void BM_AssemblyMass50(benchmark::State& state) {
  World world;
  std::vector<std::shared_ptr<Instance>> parts;
  for (int i = 0; i < 50; ++i) {
    parts.push_back(world.make("Part", world.workspace));
    if (i == 0) continue;
    auto weld = vorn::findClass("WeldConstraint")->factory();
    auto* cls = weld->classDescriptor();
    cls->findProperty("Part0")->setter(*weld, vorn::Value(parts[i - 1]));
    cls->findProperty("Part1")->setter(*weld, vorn::Value(parts[i]));
    weld->setParent(parts[i].get());
  }
  world.measure(state, "", "local _ = subject.AssemblyMass", parts[0].get());
}
BENCHMARK(BM_AssemblyMass50);

// A weld of `kind` from `a` to `b`; a Weld holds b a stud above a, so posing moves parts.
std::shared_ptr<Instance> weldOf(const char* kind, const std::shared_ptr<Instance>& a,
                                 const std::shared_ptr<Instance>& b) {
  auto weld = vorn::findClass(kind)->factory();
  const vorn::ClassDescriptor* cls = weld->classDescriptor();
  cls->findProperty("Part0")->setter(*weld, vorn::Value(a));
  cls->findProperty("Part1")->setter(*weld, vorn::Value(b));
  if (const vorn::PropertyDescriptor* c0 = cls->findProperty("C0")) {
    c0->setter(*weld, vorn::Value(vorn::CFrame::fromPosition(0, 1, 0)));
  }
  return weld;
}

const char* weldKind(const benchmark::State& state) {
  return state.range(1) ? "Weld" : "WeldConstraint";
}

// A model of range(0) parts welded in a chain enters the Workspace at once; then one read of
// the last part's CFrame, which must see the chain posed.
void BM_WeldedChainEntersWorkspace(benchmark::State& state) {
  World world;
  const int count = static_cast<int>(state.range(0));
  const char* kind = weldKind(state);
  for (auto _ : state) {
    state.PauseTiming();
    auto model = world.make("Model", nullptr);
    std::vector<std::shared_ptr<Instance>> parts;
    for (int i = 0; i < count; ++i) {
      parts.push_back(world.make("Part", model.get()));
      if (i > 0) weldOf(kind, parts[i - 1], parts[i])->setParent(parts[i].get());
    }
    Instance& last = *parts.back();
    const vorn::PropertyDescriptor* cframe = last.classDescriptor()->findProperty("CFrame");
    state.ResumeTiming();
    model->setParent(world.workspace);
    benchmark::DoNotOptimize(cframe->getter(last));
    state.PauseTiming();
    model->destroy();
    parts.clear();
    model.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WeldedChainEntersWorkspace)
    ->ArgNames({"parts", "weld"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

// range(0) parts in the Workspace, then a chain of welds made one by one, each set up and
// parented to the Workspace; then one read of the last part's CFrame.
void BM_WeldsMadeOneByOne(benchmark::State& state) {
  World world;
  const int count = static_cast<int>(state.range(0));
  const char* kind = weldKind(state);
  for (auto _ : state) {
    state.PauseTiming();
    auto model = world.make("Model", world.workspace);
    auto welds = world.make("Folder", world.workspace);
    std::vector<std::shared_ptr<Instance>> parts;
    for (int i = 0; i < count; ++i) parts.push_back(world.make("Part", model.get()));
    Instance& last = *parts.back();
    const vorn::PropertyDescriptor* cframe = last.classDescriptor()->findProperty("CFrame");
    state.ResumeTiming();
    for (int i = 1; i < count; ++i) weldOf(kind, parts[i - 1], parts[i])->setParent(welds.get());
    benchmark::DoNotOptimize(cframe->getter(last));
    state.PauseTiming();
    welds->destroy();
    model->destroy();
    parts.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WeldsMadeOneByOne)
    ->ArgNames({"parts", "weld"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ModelPivotTo100(benchmark::State& state) {
  World world;
  auto model = world.make("Model", world.workspace);
  std::vector<std::shared_ptr<Instance>> parts;
  for (int i = 0; i < 100; ++i) parts.push_back(world.make("Part", model.get()));
  world.measure(state, "local frames = {CFrame.new(1, 2, 3), CFrame.new(4, 5, 6)}",
                "subject:PivotTo(frames[i % 2 + 1])", model.get());
}
BENCHMARK(BM_ModelPivotTo100);

void BM_NewPartAndDestroy(benchmark::State& state) {
  World world;
  world.measure(state, "", "Instance.new(\"Part\", workspace):Destroy()", world.workspace);
}
BENCHMARK(BM_NewPartAndDestroy);

// The direction stays the same, so each call compares and stores nothing.
void BM_HumanoidMoveUnchanged(benchmark::State& state) {
  World world;
  auto humanoid = world.make("Humanoid", world.workspace);
  world.measure(state, "local v = Vector3.new(0.6, 0, 0.8)", "subject:Move(v)", humanoid.get());
}
BENCHMARK(BM_HumanoidMoveUnchanged);

// The same through the current camera's rotation.
void BM_HumanoidMoveRelativeToCamera(benchmark::State& state) {
  World world;
  auto humanoid = world.make("Humanoid", world.workspace);
  world.measure(state,
                "local camera = Instance.new('Camera', workspace)\n"
                "camera.CFrame = CFrame.Angles(0, 0.5, 0)\n"
                "workspace.CurrentCamera = camera\n"
                "local v = Vector3.new(0, 0, -1)",
                "subject:Move(v, true)", humanoid.get());
}
BENCHMARK(BM_HumanoidMoveRelativeToCamera);

// A world point projected through the current camera: the view read from the camera and
// the window, the projection, a new Vector3 and a Boolean.
void BM_CameraWorldToViewportPoint(benchmark::State& state) {
  World world;
  auto camera = world.make("Camera", world.workspace);
  camera->classDescriptor()->findProperty("CFrame")->setter(
      *camera, vorn::Value(vorn::CFrame::fromPosition(0, 10, 30) * vorn::CFrame::fromEulerAnglesYXZ(-0.2f, 0.1f, 0)));
  world.workspace->classDescriptor()->findProperty("CurrentCamera")->setter(*world.workspace, vorn::Value(camera));
  lua_State* L = world.runtime->mainState;
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setreadonly(L, -1, 0);
  vorn::lua::pushVector3(L, vorn::Vector3{3, 4, 5});
  lua_setfield(L, -2, "point");
  lua_setreadonly(L, -1, 1);
  lua_pop(L, 1);
  const std::size_t before = vorn::bench::allocations.load();
  vorn::bench::measureLoop(state, *world.runtime, "camera", "local v, on = camera:WorldToViewportPoint(point)",
                           camera.get());
  const double ops = static_cast<double>(state.iterations()) * vorn::bench::opsPerRun;
  state.counters["allocs_per_op"] =
      static_cast<double>(vorn::bench::allocations.load() - before) / (ops > 0 ? ops : 1);
}
BENCHMARK(BM_CameraWorldToViewportPoint);

// One controller step of 20 local humanoids walking on a floor: probes, states, the drive.
// Bullet's own update is left out (the world is stepped only to settle them first).
void BM_ControllerStep20(benchmark::State& state) {
  World world;
  vorn::physics::setWorldFactory(&vorn::physics::BulletWorld::make);
  auto set = [](Instance& instance, const char* name, const vorn::Value& value) {
    instance.classDescriptor()->findProperty(name)->setter(instance, value);
  };
  auto floor = world.make("Part", world.workspace);
  auto* floorPart = static_cast<vorn::BasePart*>(floor.get());
  floorPart->size = vorn::Vector3{400, 1, 400};
  set(*floor, "Anchored", vorn::Value(true));
  set(*floor, "CFrame", vorn::Value(vorn::CFrame::fromPosition(0, -0.5f, 0)));
  Instance* players = vorn::getService(*world.runtime->game, "Players");
  auto player = world.make("Player", players);
  auto character = world.make("Model", world.workspace);
  set(*player, "Character", vorn::Value(character));
  players->storeValue(players->classDescriptor()->findProperty("LocalPlayer"), vorn::Value(player));
  std::vector<std::shared_ptr<Instance>> humanoids;
  for (int i = 0; i < 20; ++i) {
    auto model = world.make("Model", character.get());
    auto root = world.make("Part", nullptr);
    root->setName("HumanoidRootPart");
    static_cast<vorn::BasePart*>(root.get())->size = vorn::Vector3{2, 2, 1};
    set(*root, "CFrame", vorn::Value(vorn::CFrame::fromPosition(static_cast<float>(i) * 6.0f, 3, 0)));
    root->setParent(model.get());
    humanoids.push_back(world.make("Humanoid", model.get()));
  }
  for (int i = 0; i < 30; ++i) vorn::physics::stepWorld(1.0 / 60.0);
  for (const auto& h : humanoids) {
    vorn::characters::move(static_cast<vorn::Humanoid&>(*h), vorn::Vector3{0, 0, -1}, false);
  }
  vorn::characters::stepHumanoids(1.0 / 60.0);
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) vorn::characters::stepHumanoids(1.0 / 60.0);
  state.counters["allocs_per_step"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before), benchmark::Counter::kAvgIterations);
  humanoids.clear();
  vorn::physics::setWorldFactory(nullptr);
  vorn::physics::worldHolder().reset();
}
BENCHMARK(BM_ControllerStep20)->Unit(benchmark::kMicrosecond);

// One frame of a server placing the anchored half of range(0) welded pairs, as the client
// applies a message batch, then the world's step; with range(1) the unanchored halves also
// change size in that frame, so each body is built again and its partner first catches up.
void BM_ServerPlacesWeldedPairs(benchmark::State& state) {
  World world;
  vorn::physics::setWorldFactory(&vorn::physics::BulletWorld::make);
  const int count = static_cast<int>(state.range(0));
  const bool rebuilt = state.range(1) != 0;
  auto set = [](Instance& instance, const char* name, const vorn::Value& value) {
    instance.classDescriptor()->findProperty(name)->setter(instance, value);
  };
  std::vector<std::shared_ptr<Instance>> anchored, loose;
  for (int i = 0; i < count; ++i) {
    auto a = world.make("Part", world.workspace);
    auto b = world.make("Part", world.workspace);
    set(*a, "Anchored", vorn::Value(true));
    set(*a, "CFrame", vorn::Value(vorn::CFrame::fromPosition(static_cast<float>(i) * 10.0f, 1, 0)));
    set(*b, "CFrame", vorn::Value(vorn::CFrame::fromPosition(static_cast<float>(i) * 10.0f + 5.0f, 1, 0)));
    weldOf("WeldConstraint", a, b)->setParent(world.workspace);
    anchored.push_back(a);
    loose.push_back(b);
  }
  vorn::physics::stepWorld(1.0 / 60.0);
  const vorn::Vector3 sizes[2] = {{4, 1.2f, 2}, {4, 1.4f, 2}};
  int frame = 0;
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    ++frame;
    {
      vorn::physics::DirectMoveScope message;
      for (int i = 0; i < count; ++i) {
        set(*anchored[static_cast<std::size_t>(i)], "CFrame",
            vorn::Value(vorn::CFrame::fromPosition(static_cast<float>(i) * 10.0f, 1.0f + static_cast<float>(frame % 2), 0)));
        if (rebuilt) set(*loose[static_cast<std::size_t>(i)], "Size", vorn::Value(sizes[frame % 2]));
      }
    }
    vorn::physics::stepWorld(1.0 / 60.0);
  }
  state.counters["allocs_per_frame"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before), benchmark::Counter::kAvgIterations);
  anchored.clear();
  loose.clear();
  vorn::physics::setWorldFactory(nullptr);
  vorn::physics::worldHolder().reset();
}
BENCHMARK(BM_ServerPlacesWeldedPairs)
    ->ArgNames({"pairs", "rebuilt"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
