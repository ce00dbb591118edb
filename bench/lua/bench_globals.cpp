// Script-side costs of the globals: an Enum item read, task.spawn of an empty function and a
// task.wait() round trip, each from a sandboxed script thread as games run them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "lua/runtime.h"
#include "support.h"

namespace {

using vorn::bench::load;
using vorn::bench::opsPerRun;
using vorn::lua::Runtime;

// Runs `body` opsPerRun times per iteration in a sandboxed thread; reports the time per op.
void measureLoop(benchmark::State& state, const std::string& setup, const std::string& body) {
  Runtime runtime;
  lua_State* main = runtime.mainState;
  lua_State* thread = lua_newthread(main);
  luaL_sandboxthread(thread);
  load(thread, setup + "\nreturn function()\nfor i = 1, " + std::to_string(opsPerRun) +
                   " do\n" + body + "\nend\nend");
  if (lua_pcall(thread, 0, 1, 0) != 0) {
    state.SkipWithError(lua_tostring(thread, -1));
    return;
  }
  const int fn = lua_ref(thread, -1);
  lua_pop(thread, 1);
  for (auto _ : state) {
    lua_getref(thread, fn);
    if (lua_pcall(thread, 0, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(thread, -1));
      break;
    }
    runtime.drainDeferred();
  }
  lua_unref(thread, fn);
  lua_pop(main, 1);
  vorn::bench::reportPerOp(state);
}

void BM_ScriptLoopBaseline(benchmark::State& state) { measureLoop(state, "", "local _ = i"); }
BENCHMARK(BM_ScriptLoopBaseline);

void BM_EnumKeyCodeW(benchmark::State& state) {
  measureLoop(state, "", "local _ = Enum.KeyCode.W");
}
BENCHMARK(BM_EnumKeyCodeW);

void BM_EnumKeyCode(benchmark::State& state) { measureLoop(state, "", "local _ = Enum.KeyCode"); }
BENCHMARK(BM_EnumKeyCode);

void BM_EnumItemFromHeldType(benchmark::State& state) {
  measureLoop(state, "local k = Enum.KeyCode", "local _ = k.W");
}
BENCHMARK(BM_EnumItemFromHeldType);

void BM_EnumItemName(benchmark::State& state) {
  measureLoop(state, "local w = Enum.KeyCode.W", "local _ = w.Name");
}
BENCHMARK(BM_EnumItemName);

// An item late in a long enum: the name lookup must not scan.
void BM_EnumKeyCodeLastItem(benchmark::State& state) {
  measureLoop(state, "", "local _ = Enum.KeyCode.Thumbstick2");
}
BENCHMARK(BM_EnumKeyCodeLastItem);

void BM_TaskSpawnEmpty(benchmark::State& state) {
  measureLoop(state, "local f = function() end", "task.spawn(f)");
}
BENCHMARK(BM_TaskSpawnEmpty);

// One task.wait() round trip: the thread waits again at once, so each timer phase resumes it
// once.
void BM_TaskWaitRoundTrip(benchmark::State& state) {
  Runtime runtime;
  lua_State* main = runtime.mainState;
  lua_State* thread = lua_newthread(main);
  luaL_sandboxthread(thread);
  load(thread, "while true do task.wait() end");
  runtime.resume(thread, 0);
  for (auto _ : state) runtime.runDueTimers();
  lua_pop(main, 1);
}
BENCHMARK(BM_TaskWaitRoundTrip);

}  // namespace
BENCHMARK_MAIN();
