// Firings built by the engine from script calls and each frame: a BindableEvent's Fire and
// RunService's frame events, and a BindableFunction's Invoke; heap allocations per call.
#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "support/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lua/runtime.h"
#include "support.h"

namespace {

using vorn::bench::load;
using vorn::bench::ScriptChunk;
using vorn::lua::Runtime;

// Runs `source` once on the main state; aborts when it fails (the bench is wrong).
void run(Runtime& runtime, const std::string& source) {
  lua_State* L = runtime.mainState;
  load(L, source);
  if (lua_pcall(L, 0, 0, 0) != 0) {
    std::fprintf(stderr, "bench script failed: %s\n", lua_tostring(L, -1));
    std::abort();
  }
}

void reportPer(benchmark::State& state, std::size_t allocations, double perIteration,
               const char* allocsName, const char* timeName) {
  const double count = static_cast<double>(state.iterations()) * perIteration;
  state.counters[allocsName] = static_cast<double>(allocations) / count;
  state.counters[timeName] =
      benchmark::Counter(count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Firings per drain: below what the argument pool keeps for firings in flight.
constexpr int firesPerRun = 100;

// firesPerRun Fire calls with two arguments from a script loop, then the drain; with
// argument 1 one script listener takes each firing, with 0 nobody listens.
void BM_BindableFire(benchmark::State& state) {
  Runtime runtime;
  run(runtime, R"(
    local be = Instance.new("BindableEvent")
    _G.be = be
  )");
  if (state.range(0) != 0) {
    run(runtime, "local n = 0 _G.be.Event:Connect(function(a, b) n += a end)");
  }
  const ScriptChunk fires(runtime.mainState, "local be = _G.be for i = 1, " +
                                                std::to_string(firesPerRun) + " do be:Fire(1, 'x') end");
  const auto once = [&] {
    fires.call();
    runtime.drainDeferred();
  };
  once();  // warms the pools outside the count
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) once();
  reportPer(state, vorn::bench::allocations.load() - before, firesPerRun, "allocs_per_fire",
            "per_fire");
}
BENCHMARK(BM_BindableFire)->Arg(0)->Arg(1);

// firesPerRun Invoke calls with two arguments of a BindableFunction whose callback answers at
// once, from a script thread (Invoke waits, so only a thread that may yield can call it).
void BM_BindableInvoke(benchmark::State& state) {
  Runtime runtime;
  run(runtime, R"(
    local bf = Instance.new("BindableFunction")
    bf.OnInvoke = function(a, b) return a end
    _G.bf = bf
  )");
  lua_State* L = runtime.mainState;
  const ScriptChunk invokes(L, "local bf = _G.bf local s = 0 for i = 1, " + std::to_string(firesPerRun) +
                                  " do s += bf:Invoke(1, 'x') end");
  const auto once = [&] {
    lua_State* thread = lua_newthread(L);
    invokes.push();
    lua_xmove(L, thread, 1);
    if (runtime.resume(thread, 0) != 0) std::abort();  // the error is reported
    lua_pop(L, 1);
  };
  once();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) once();
  reportPer(state, vorn::bench::allocations.load() - before, firesPerRun, "allocs_per_invoke",
            "per_invoke");
}
BENCHMARK(BM_BindableInvoke);

// One frame with one script listener on each of RunService's Stepped and Heartbeat.
void BM_StepWithRunServiceListeners(benchmark::State& state) {
  Runtime runtime;
  run(runtime, R"(
    local rs = game:GetService("RunService")
    local n = 0
    rs.Stepped:Connect(function(t, dt) n += dt end)
    rs.Heartbeat:Connect(function(dt) n += dt end)
  )");
  runtime.step(1.0 / 60.0);
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) runtime.step(1.0 / 60.0);
  reportPer(state, vorn::bench::allocations.load() - before, 1, "allocs_per_step", "per_step");
}
BENCHMARK(BM_StepWithRunServiceListeners);

}  // namespace

BENCHMARK_MAIN();
