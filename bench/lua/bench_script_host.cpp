// Script host costs per operation, measured from scripts: property read and write, a namecall
// method, an event delivered to a script listener, a task.wait resume, and frame steps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lua/bridge.h"
#include "lua/registration.h"
#include "lua/runtime.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "support.h"

namespace {

using vorn::bench::load;
using vorn::lua::Runtime;

// A class with one stored Number property, registered once after the engine classes.
vorn::ClassDescriptor& benchClass() {
  static vorn::ClassDescriptor& cls = []() -> vorn::ClassDescriptor& {
    vorn::registerAllClasses();
    vorn::ClassDescriptor& c = vorn::defineClass("BenchThing", "Instance");
    vorn::define::stored(c, "Value", vorn::PropKind::Number, vorn::Value(0.0));
    vorn::finalizeClasses();
    return c;
  }();
  return cls;
}

// A runtime with `inst` (a BenchThing named "Thing" with a child "x") in the Workspace and
// a script function taking the instance, kept in the registry.
struct Host {
  Host() {
    benchClass();
    runtime = std::make_unique<Runtime>();
    thing = vorn::makeInstance(benchClass());
    thing->setName("Thing");
    thing->setParent(vorn::workspace(*runtime->game));
    auto child = vorn::makeInstance(benchClass());
    child->setName("x");
    child->setParent(thing.get());
  }

  // Runs `body` (with the instance as `inst`) opsPerRun times per benchmark iteration.
  void measure(benchmark::State& state, const std::string& body) {
    vorn::bench::measureLoop(state, *runtime, "inst", body, thing.get());
  }

  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<vorn::Instance> thing;
};

void BM_ScriptLoopBaseline(benchmark::State& state) {
  Host host;
  host.measure(state, "local _ = i");
}
BENCHMARK(BM_ScriptLoopBaseline);

void BM_ReadName(benchmark::State& state) {
  Host host;
  host.measure(state, "local _ = inst.Name");
}
BENCHMARK(BM_ReadName);

void BM_WriteStoredNumber(benchmark::State& state) {
  Host host;
  host.measure(state, "inst.Value = i");
}
BENCHMARK(BM_WriteStoredNumber);

void BM_NamecallFindFirstChild(benchmark::State& state) {
  Host host;
  host.measure(state, "local _ = inst:FindFirstChild(\"x\")");
}
BENCHMARK(BM_NamecallFindFirstChild);

// One firing with one script listener: the queued delivery, its coroutine and the drain.
// BM_RawLuaJITCoroutineStart (bench_raw_coroutine.cpp) is the same coroutine on LuaJIT alone.
void BM_EventToScriptListener(benchmark::State& state) {
  Host host;
  lua_State* L = host.runtime->mainState;
  load(L, "local inst = ...\ninst.Changed:Connect(function(name) end)");
  vorn::lua::pushInstance(L, host.thing.get());
  lua_call(L, 1, 0);
  // Kept across firings, as the engine's own callers keep theirs: firing leaves its storage.
  std::vector<vorn::Value> args;
  for (auto _ : state) {
    args.emplace_back("Value");
    host.thing->fire("Changed", std::move(args));
    host.runtime->drainDeferred();
  }
}
BENCHMARK(BM_EventToScriptListener);

// One task.wait() resume: the thread waits again at once, so each timer phase resumes it once.
void BM_TaskWaitResume(benchmark::State& state) {
  Host host;
  Runtime& rt = *host.runtime;
  lua_State* L = rt.mainState;
  lua_State* thread = lua_newthread(L);
  load(thread, "while true do task.wait() end");
  rt.resume(thread, 0);
  for (auto _ : state) rt.runDueTimers();
  lua_pop(L, 1);
}
BENCHMARK(BM_TaskWaitResume);

void BM_EmptyStep(benchmark::State& state) {
  Runtime runtime;
  for (auto _ : state) runtime.step(1.0 / 60.0);
}
BENCHMARK(BM_EmptyStep);

void BM_StepWith1000HeartbeatListeners(benchmark::State& state) {
  Host host;
  lua_State* L = host.runtime->mainState;
  load(L, R"(
    local hb = game:GetService("RunService").Heartbeat
    for i = 1, 1000 do hb:Connect(function(dt) end) end
  )");
  lua_call(L, 0, 0);
  for (auto _ : state) host.runtime->step(1.0 / 60.0);
}
BENCHMARK(BM_StepWith1000HeartbeatListeners);

}  // namespace

BENCHMARK_MAIN();
