// Engine services on their hot paths: the collision-group filter, easing, playing tweens,
// tag queries and signals, render-step bindings and a tween's Completed firing.
#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "support/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lua/runtime.h"
#include "lua/support.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "services/collision_groups.h"
#include "services/easing.h"
#include "services/tween.h"

namespace vorn::bench {

namespace {

// One runtime serves every benchmark here. Instances, globals and bindings outlive the function
// that made them, which is why the benchmarks clean up at their end.
lua::Runtime& runtime() {
  static lua::Runtime rt(lua::RuntimeOptions{});
  return rt;
}

// Runs set-up and clean-up scripts, discarding any results. A script error ends the process,
// because the timings after it would be of a world that was never built.
void runScript(const std::string& source) {
  lua_State* L = runtime().mainState;
  load(L, source);
  if (lua_pcall(L, 0, 0, 0) != 0) {
    std::fprintf(stderr, "bench script failed: %s\n", lua_tostring(L, -1));
    std::abort();
  }
}

// The library may call a benchmark function several times while it settles on an iteration count,
// so set-up scripts can run again in the same runtime. Destroying the service first keeps groups
// registered earlier out of the next run. With no service there is nothing to do.
void removePhysicsService() {
  if (Instance* ps = findService(*runtime().game, "PhysicsService")) ps->destroy();
}

// Call it straight after the loop: allocations made by a clean-up script before this point would
// be charged to the iterations.
void reportAllocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs_per_iter"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) /
                         static_cast<double>(state.iterations()));
}

}  // namespace

void BM_Services_GroupsCollide_NoService(benchmark::State& state) {
  removePhysicsService();
  for (auto _ : state) benchmark::DoNotOptimize(collisionGroupsCollide("A", "Default"));
}
BENCHMARK(BM_Services_GroupsCollide_NoService);

void BM_Services_GroupsCollide_EmptySet(benchmark::State& state) {
  removePhysicsService();
  // Registers a group but switches no pair off, so the query runs with a service present and no
  // exceptions set by this script.
  runScript("game:GetService('PhysicsService'):RegisterCollisionGroup('A')");
  for (auto _ : state) benchmark::DoNotOptimize(collisionGroupsCollide("A", "Default"));
  removePhysicsService();
}
BENCHMARK(BM_Services_GroupsCollide_EmptySet);

void BM_Services_GroupsCollide_ByName(benchmark::State& state) {
  removePhysicsService();
  runScript(R"(
    local ps = game:GetService('PhysicsService')
    for _, g in ipairs({'Walls', 'Players', 'Ghosts', 'Debris'}) do ps:RegisterCollisionGroup(g) end
    ps:CollisionGroupSetCollidable('Ghosts', 'Walls', false)
  )");
  // The names are built before the count starts, so making the strings is neither timed nor
  // counted. They are the one pair the script set as not collidable.
  const std::string a = "Ghosts";
  const std::string b = "Walls";
  const std::size_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(collisionGroupsCollide(a, b));
  reportAllocations(state, before);
  removePhysicsService();
}
BENCHMARK(BM_Services_GroupsCollide_ByName);

// What the physics step does per pair: ids cached per body, checked against the generation.
void BM_Services_GroupsCollide_ById(benchmark::State& state) {
  removePhysicsService();
  runScript(R"(
    local ps = game:GetService('PhysicsService')
    for _, g in ipairs({'Walls', 'Players', 'Ghosts', 'Debris'}) do ps:RegisterCollisionGroup(g) end
    ps:CollisionGroupSetCollidable('Ghosts', 'Walls', false)
  )");
  // The ids are looked up after all groups are registered, and the generation is read with them.
  // Nothing in the loop changes the groups, so the comparison below holds each time; it is there
  // for its cost and does not guard the second call.
  const int a = collisionGroupId("Ghosts");
  const int b = collisionGroupId("Walls");
  const uint64_t generation = collisionGroupsGeneration();
  for (auto _ : state) {
    benchmark::DoNotOptimize(collisionGroupsGeneration() == generation);
    benchmark::DoNotOptimize(collisionGroupIdsCollide(a, b));
  }
  removePhysicsService();
}
BENCHMARK(BM_Services_GroupsCollide_ById);

void BM_Services_Ease(benchmark::State& state) {
  const char* styles[] = {"Linear", "Sine", "Back", "Quad", "Bounce", "Elastic", "Exponential"};
  const char* dirs[] = {"In", "Out", "InOut"};
  const std::size_t before = allocations.load();
  double a = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    // 7 and 3 share no factor, so 21 iterations meet every style with every direction: iteration 0
    // is Linear In, 7 is Linear Out, 14 is Linear InOut, and 21 starts over.
    benchmark::DoNotOptimize(ease(a, styles[i % 7], dirs[i % 3]));
    a += 0.001;
    // Checked before the next use, so the value passed to ease stays within 0 to 1.
    if (a > 1) a = 0;
    ++i;
  }
  reportAllocations(state, before);
}
BENCHMARK(BM_Services_Ease);

void BM_Services_ThousandTweensStep(benchmark::State& state) {
  // A duration of 1e9 seconds is about 6e10 steps of 1/60 second, so no tween finishes while the
  // loop runs and each step has all 1000 to advance. The global table keeps them reachable for the
  // cancelling below.
  runScript(R"(
    local ts = game:GetService('TweenService')
    local folder = Instance.new('Folder', workspace)
    folder.Name = 'TweenTargets'
    local info = TweenInfo.new(1e9, Enum.EasingStyle.Quad, Enum.EasingDirection.InOut)
    _G.tweens = {}
    for i = 1, 1000 do
      local v = Instance.new('Vector3Value', folder)
      local t = ts:Create(v, info, {Value = Vector3.new(i, 2 * i, 3 * i)})
      t:Play()
      table.insert(_G.tweens, t)
    end
  )");
  lua::Runtime& rt = runtime();
  rt.step(1.0 / 60);  // first writes store the values
  const std::size_t before = allocations.load();
  for (auto _ : state) rt.step(1.0 / 60);
  reportAllocations(state, before);
  state.SetLabel("1000 tweens, one Vector3 goal each");
  // Tweens left playing would be stepped along with those of a later run in the shared runtime, so
  // they are cancelled before their targets are destroyed.
  runScript("for _, t in ipairs(_G.tweens) do t:Cancel() end _G.tweens = nil workspace.TweenTargets:Destroy()");
  rt.step(1.0 / 60);
}
BENCHMARK(BM_Services_ThousandTweensStep)->Unit(benchmark::kMicrosecond);

// Play then Cancel of one tween, 100 times a script loop (below what the argument pool keeps
// for firings in flight), a script listening to Completed: the Completed firing of each
// cancel with its delivery.
void BM_Services_TweenCancel(benchmark::State& state) {
  constexpr int cancels = 100;
  runScript(R"(
    local ts = game:GetService('TweenService')
    local v = Instance.new('NumberValue', workspace)
    v.Name = 'CancelTarget'
    local t = ts:Create(v, TweenInfo.new(1e9), {Value = 1})
    local n = 0
    t.Completed:Connect(function() n += 1 end)
    _G.cancelTween = t
  )");
  lua::Runtime& rt = runtime();
  // Compiled once here, so the loop times running the script and not compiling it. The count is
  // written into the source from the same constant that divides the totals below.
  const ScriptChunk loop(rt.mainState, "local t = _G.cancelTween for i = 1, " + std::to_string(cancels) +
                                           " do t:Play() t:Cancel() end");
  // The drain delivers what the script loop deferred, so the handlers are part of the measured
  // cost and firings do not pile up from one iteration to the next.
  const auto once = [&] {
    loop.call();
    rt.drainDeferred();
  };
  once();  // the tween's frame step is scheduled once, here
  const std::size_t before = allocations.load();
  for (auto _ : state) once();
  // Each iteration holds 100 cancels: 200 allocations over 50 iterations would be 200 / 5,000 =
  // 0.04 per cancel.
  state.counters["allocs_per_cancel"] =
      static_cast<double>(allocations.load() - before) /
      (static_cast<double>(state.iterations()) * cancels);
  state.counters["per_cancel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * cancels,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  runScript("_G.cancelTween = nil workspace.CancelTarget:Destroy()");
  rt.step(1.0 / 60);
}
BENCHMARK(BM_Services_TweenCancel);

// AddTag then RemoveTag of one instance in the data model, 100 times a script loop, a script
// listening to the tag's added and removed signals: two tag firings with their deliveries.
void BM_Services_TagSignals(benchmark::State& state) {
  constexpr int rounds = 100;
  runScript(R"(
    local cs = game:GetService('CollectionService')
    local target = Instance.new('Folder', workspace)
    target.Name = 'TagTarget'
    local n = 0
    cs:GetInstanceAddedSignal('Hot'):Connect(function() n += 1 end)
    cs:GetInstanceRemovedSignal('Hot'):Connect(function() n += 1 end)
    _G.tagTarget = target
  )");
  lua::Runtime& rt = runtime();
  const ScriptChunk loop(rt.mainState,
                        "local cs = game:GetService('CollectionService') local t = _G.tagTarget for i = 1, " +
                            std::to_string(rounds) + " do cs:AddTag(t, 'Hot') cs:RemoveTag(t, 'Hot') end");
  const auto once = [&] {
    loop.call();
    rt.drainDeferred();
  };
  // An untimed first pass, so allocations made only once are not in the count.
  once();
  const std::size_t before = allocations.load();
  for (auto _ : state) once();
  // Each round fires twice, once for the added tag and once for the removed one, so 10 iterations
  // make 10 * 100 * 2 = 2,000 firings.
  const double firings = static_cast<double>(state.iterations()) * rounds * 2;
  state.counters["allocs_per_firing"] = static_cast<double>(allocations.load() - before) / firings;
  state.counters["per_firing"] =
      benchmark::Counter(firings, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  runScript("_G.tagTarget = nil workspace.TagTarget:Destroy()");
  rt.step(1.0 / 60);
}
BENCHMARK(BM_Services_TagSignals);

void BM_Services_GetTagged10k(benchmark::State& state) {
  // The tree has 1 + 100 + 100 * 99 = 10,001 folders. Only j = 10, 20 ... 90 are tagged, nine in
  // each group, so the query should find 900. The root is parented last, so the tree enters the
  // data model in one move.
  runScript(R"(
    local root = Instance.new('Folder')
    for i = 1, 100 do
      local f = Instance.new('Folder', root)
      for j = 1, 99 do
        local c = Instance.new('Folder', f)
        if j % 10 == 0 then c:AddTag('Hit') end
      end
    end
    root.Name = 'TagRoot'
    root.Parent = workspace
    _G.cs = game:GetService('CollectionService')
  )");
  lua_State* L = runtime().mainState;
  load(L, "return _G.cs:GetTagged('Hit')");
  // lua_ref leaves the function on the stack, hence the pop. The reference keeps it alive, so each
  // iteration only pushes and calls it.
  const int fn = lua_ref(L, -1);
  lua_pop(L, 1);
  for (auto _ : state) {
    lua_getref(L, fn);
    if (lua_pcall(L, 0, 1, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      // Leaving the loop this way still reaches the lines that release the reference and destroy
      // the tree.
      break;
    }
    lua_pop(L, 1);
  }
  lua_unref(L, fn);
  runScript("workspace.TagRoot:Destroy()");
}
BENCHMARK(BM_Services_GetTagged10k)->Unit(benchmark::kMicrosecond);

void BM_Services_TwentyRenderSteps(benchmark::State& state) {
  lua::Runtime& rt = runtime();
  // The hook draws nothing and is set for this benchmark alone; it is cleared at the end so that
  // later steps of the shared runtime run without it.
  rt.renderHook = [](double) {};
  runScript(R"(
    local run = game:GetService('RunService')
    local n = 0
    for i = 1, 20 do run:BindToRenderStep('b' .. i, i, function(dt) n = n + dt end) end
  )");
  // Times the whole engine step, not the twenty callbacks alone.
  for (auto _ : state) rt.step(1.0 / 60);
  // Unbinds by the same names, b1 to b20, that the set-up used. The two loops must stay in
  // agreement, or callbacks would remain bound in the shared runtime.
  runScript(R"(for i = 1, 20 do game:GetService('RunService'):UnbindFromRenderStep('b' .. i) end)");
  rt.renderHook = nullptr;
}
BENCHMARK(BM_Services_TwentyRenderSteps)->Unit(benchmark::kMicrosecond);

}  // namespace vorn::bench

BENCHMARK_MAIN();
