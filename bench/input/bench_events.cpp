// Input event costs: a key through the action bindings to the one that sinks it, and key
// and pointer events reaching one script listener; heap allocations per event.
#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "support/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "enums/enum_registry.h"
#include "input/window_events.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace {

using vorn::lua::Runtime;

// Runs `source` once on the runtime's main state; aborts when it fails (the bench is wrong).
void script(Runtime& runtime, const std::string& source) {
  lua_State* L = runtime.mainState;
  vuvu_CompileOptions options;
  size_t size = 0;
  char* blob = vuvu_compile(source.data(), source.size(), &options, &size);
  lua_State* thread = lua_newthread(L);
  if (!blob || vuvu_load(thread, "=bench", blob, size, 0) != 0 ||
      runtime.resume(thread, 0) != 0) {
    std::fprintf(stderr, "bench script failed: %s\n", lua_tostring(thread, -1));
    std::abort();
  }
  std::free(blob);
  lua_pop(L, 1);
}

void reportPerEvent(benchmark::State& state, std::size_t allocations, int eventsPerIteration) {
  const double events = static_cast<double>(state.iterations()) * eventsPerIteration;
  state.counters["allocs_per_event"] = static_cast<double>(allocations) / events;
  state.counters["per_event"] =
      benchmark::Counter(events, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One key down and up per iteration; the runtime drains what the events queued.
void pressAndRelease(benchmark::State& state, Runtime& runtime) {
  const vorn::EnumItemDesc* e = vorn::enumItem("KeyCode", "E");
  vorn::input::onKey(e, true);  // makes the key's InputObject outside the timing
  vorn::input::onKey(e, false);
  runtime.drainDeferred();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    vorn::input::onKey(e, true);
    vorn::input::onKey(e, false);
    runtime.drainDeferred();
  }
  reportPerEvent(state, vorn::bench::allocations.load() - before, 2);
}

// 50 bindings: 49 on other keys and one on E that sinks it.
void BM_KeyThroughFiftyBindings(benchmark::State& state) {
  Runtime runtime;
  script(runtime, R"(
    local cas = game:GetService("ContextActionService")
    local keys = {"A","B","C","D","F","G","H","I","J","K","L","M","N","O","P","Q","R","S","T","U","V","W","X","Y","Z"}
    for i = 1, 49 do
      cas:BindAction("other" .. i, function() return Enum.ContextActionResult.Pass end, false,
                     Enum.KeyCode[keys[(i - 1) % #keys + 1]])
    end
    cas:BindAction("sink", function() return Enum.ContextActionResult.Sink end, false, Enum.KeyCode.E)
  )");
  pressAndRelease(state, runtime);
}
BENCHMARK(BM_KeyThroughFiftyBindings);

// 50 bindings all on E: 49 pass at higher priority before the one that sinks.
void BM_KeyThroughFiftyPassingBindings(benchmark::State& state) {
  Runtime runtime;
  script(runtime, R"(
    local cas = game:GetService("ContextActionService")
    cas:BindActionAtPriority("sink", function() return Enum.ContextActionResult.Sink end, false, 1, Enum.KeyCode.E)
    for i = 1, 49 do
      cas:BindActionAtPriority("pass" .. i, function() return Enum.ContextActionResult.Pass end, false, 2, Enum.KeyCode.E)
    end
  )");
  pressAndRelease(state, runtime);
}
BENCHMARK(BM_KeyThroughFiftyPassingBindings);

// The script work alone: one action function called from a script loop, for subtraction.
void BM_ScriptCallOfAnActionFunction(benchmark::State& state) {
  Runtime runtime;
  script(runtime, R"(
    _G.f = function() return Enum.ContextActionResult.Sink end
  )");
  lua_State* L = runtime.mainState;
  for (auto _ : state) {
    lua_State* thread = lua_newthread(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "_G");
    lua_getfield(L, -1, "f");
    lua_xmove(L, thread, 1);
    lua_pop(L, 1);
    lua_pushstring(thread, "sink");
    lua_pushnil(thread);
    lua_pushnil(thread);
    runtime.resume(thread, 3);
    lua_pop(L, 1);
  }
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptCallOfAnActionFunction);

// A key down and up with one script listener on InputBegan and none bound.
void BM_KeyToOneListener(benchmark::State& state) {
  Runtime runtime;
  script(runtime, R"(
    local n = 0
    game:GetService("UserInputService").InputBegan:Connect(function() n += 1 end)
  )");
  pressAndRelease(state, runtime);
}
BENCHMARK(BM_KeyToOneListener);

// A 500-object GUI: 25 frames of 19 buttons each, the pointer moving over them; with
// `listen`, one script listener on UserInputService.InputChanged.
void buildGui(Runtime& runtime, bool listen = true) {
  vorn::Instance& players = *vorn::getService(*runtime.game, "Players");
  std::shared_ptr<vorn::Instance> player = vorn::findClass("Player")->factory();
  player->setParent(&players);
  // Read-only to scripts: stored as the game client stores it.
  players.storeValue(players.classDescriptor()->findProperty("LocalPlayer"), vorn::Value(player));
  std::shared_ptr<vorn::Instance> playerGui = vorn::findClass("PlayerGui")->factory();
  playerGui->setParent(player.get());
  script(runtime, R"(
    local playerGui = game:GetService("Players").LocalPlayer.PlayerGui
    local screen = Instance.new("ScreenGui")
    for i = 0, 24 do
      local frame = Instance.new("Frame")
      frame.Position = UDim2.fromOffset((i % 5) * 250, math.floor(i / 5) * 130)
      frame.Size = UDim2.fromOffset(240, 120)
      frame.Parent = screen
      for j = 0, 18 do
        local button = Instance.new("TextButton")
        button.Position = UDim2.fromOffset((j % 5) * 48, math.floor(j / 5) * 30)
        button.Size = UDim2.fromOffset(46, 28)
        button.Active = j % 2 == 0
        button.Parent = frame
      end
    end
    screen.Parent = playerGui
  )");
  if (listen) {
    script(runtime, R"(
      local n = 0
      game:GetService("UserInputService").InputChanged:Connect(function() n += 1 end)
    )");
  }
}

// One pointer motion: hover, hit list, InputObject writes, the event to one listener
// (argument 1) or to nobody (argument 0: the dispatch alone).
void BM_MotionOverFiveHundredObjects(benchmark::State& state) {
  Runtime runtime;
  buildGui(runtime, state.range(0) != 0);
  float x = 0;
  vorn::input::onMouseMotion({1, 60}, {1, 0});
  runtime.drainDeferred();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    x = x >= 1200 ? 0 : x + 7;
    vorn::input::onMouseMotion({x, 60 + x / 2}, {7, 3.5f});
    runtime.drainDeferred();
  }
  reportPerEvent(state, vorn::bench::allocations.load() - before, 1);
}
BENCHMARK(BM_MotionOverFiveHundredObjects)->Arg(0)->Arg(1);

// 100 motion events in one frame's event pump, then the frame's drain.
void BM_HundredMotionsInOneFrame(benchmark::State& state) {
  Runtime runtime;
  buildGui(runtime);
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      const float x = static_cast<float>(i * 12);
      vorn::input::onMouseMotion({x, 60 + x / 2}, {12, 6});
    }
    runtime.drainDeferred();
  }
  reportPerEvent(state, vorn::bench::allocations.load() - before, 100);
}
BENCHMARK(BM_HundredMotionsInOneFrame);

// A left click (press and release) on a button of that GUI, nobody listening: the hit test
// and the press record of each event.
void BM_ClickOverFiveHundredObjects(benchmark::State& state) {
  Runtime runtime;
  buildGui(runtime, false);
  vorn::input::onMouseMotion({30, 70}, {0, 0});
  vorn::input::onMouseButton(1, true);
  vorn::input::onMouseButton(1, false);
  runtime.drainDeferred();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    vorn::input::onMouseButton(1, true);
    vorn::input::onMouseButton(1, false);
    runtime.drainDeferred();
  }
  reportPerEvent(state, vorn::bench::allocations.load() - before, 2);
}
BENCHMARK(BM_ClickOverFiveHundredObjects);

}  // namespace

BENCHMARK_MAIN();
