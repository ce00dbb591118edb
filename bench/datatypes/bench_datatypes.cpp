// Value types from scripts: one benchmark iteration runs a compiled Vuvu loop of kInner
// operations; "ns_per_op" is the time of one operation, loop overhead included (compare
// with Baseline/number_add). GcStopped variants run the same loop with the collector off
// (collected between batches, outside the timing), so their difference to the plain run is
// the collection share; AllocOnly is the bare cost of making one Vector3 userdata from C.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "datatypes/bind/data_types_lua.h"
#include "lua/bridge.h"
#include "vuvu/vuvu.h"

namespace {

constexpr int kInner = 1000;

const char* const kPrelude =
    "local v = Vector3.new(1, 2, 3) local w = Vector3.new(4, 5, 6)\n"
    "local cf = CFrame.new(1, 2, 3) * CFrame.Angles(0.1, 0.2, 0.3)\n"
    "local cf2 = CFrame.new(4, 5, 6) * CFrame.Angles(0.3, 0.2, 0.1)\n"
    "local rng = Random.new(1)\n"
    "local a, b = 1.5, 2.5\n"
    "local n = ...\n";

struct ScriptLoop {
  lua_State* L = nullptr;
  lua_State* T = nullptr;
  int ref = 0;

  explicit ScriptLoop(const std::string& body) {
    L = luaL_newstate();
    vorn::lua::markStateOpen(L);
    luaL_openlibs(L);
    vorn::lua::registerDataTypes(L);
    luaL_sandbox(L);
    T = lua_newthread(L);
    lua_ref(L, -1);
    luaL_sandboxthread(T);
    const std::string source = std::string(kPrelude) + "return function(n) local r\n for i = 1, n do " +
                               body + " end return r end";
    vuvu_CompileOptions options;
    size_t size = 0;
    char* blob = vuvu_compile(source.data(), source.size(), &options, &size);
    const int status = vuvu_load(T, "=bench", blob, size, 0);
    std::free(blob);
    if (status != 0) throw std::runtime_error(lua_tostring(T, -1));
    if (lua_pcall(T, 0, 1, 0) != 0) throw std::runtime_error(lua_tostring(T, -1));
    ref = lua_ref(T, -1);
    lua_pop(T, 1);
  }
  ~ScriptLoop() { vorn::lua::closeState(L); }

  void run(int n) {
    lua_getref(T, ref);
    lua_pushnumber(T, n);
    if (lua_pcall(T, 1, 0, 0) != 0) throw std::runtime_error(lua_tostring(T, -1));
  }
};

void runLoop(benchmark::State& state, const char* body, bool gcStopped) {
  ScriptLoop loop(body);
  loop.run(kInner);  // warm the trace
  if (gcStopped) lua_gc(loop.L, LUA_GCSTOP, 0);
  for (auto _ : state) {
    loop.run(kInner);
    if (gcStopped) {
      state.PauseTiming();
      lua_gc(loop.L, LUA_GCCOLLECT, 0);
      lua_gc(loop.L, LUA_GCSTOP, 0);
      state.ResumeTiming();
    }
  }
  state.counters["ns_per_op"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kInner,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Script(benchmark::State& state, const char* body) { runLoop(state, body, false); }
void BM_ScriptGcStopped(benchmark::State& state, const char* body) { runLoop(state, body, true); }

BENCHMARK_CAPTURE(BM_Script, Baseline_number_add, "r = a + b");
BENCHMARK_CAPTURE(BM_Script, Vector3_add, "r = v + w");
BENCHMARK_CAPTURE(BM_ScriptGcStopped, Vector3_add, "r = v + w");
BENCHMARK_CAPTURE(BM_Script, Vector3_Dot, "r = v:Dot(w)");
BENCHMARK_CAPTURE(BM_Script, Vector3_Magnitude, "r = v.Magnitude");
BENCHMARK_CAPTURE(BM_Script, Vector3_new, "r = Vector3.new(a, b, a)");
BENCHMARK_CAPTURE(BM_Script, CFrame_mul, "r = cf * cf2");
BENCHMARK_CAPTURE(BM_ScriptGcStopped, CFrame_mul, "r = cf * cf2");
BENCHMARK_CAPTURE(BM_Script, CFrame_PointToWorldSpace, "r = cf:PointToWorldSpace(v)");
BENCHMARK_CAPTURE(BM_Script, CFrame_Lerp, "r = cf:Lerp(cf2, 0.5)");
BENCHMARK_CAPTURE(BM_Script, Color3_fromRGB, "r = Color3.fromRGB(10, 20, 30)");
BENCHMARK_CAPTURE(BM_Script, Random_NextNumber, "r = rng:NextNumber()");

// Making and dropping one Vector3 userdata from C, collection included.
void BM_AllocOnly_Vector3(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  vorn::lua::markStateOpen(L);
  luaL_openlibs(L);
  vorn::lua::registerDataTypes(L);
  for (auto _ : state) {
    for (int i = 0; i < kInner; ++i) {
      vorn::lua::pushVector3(L, {1, 2, 3});
      lua_pop(L, 1);
    }
  }
  state.counters["ns_per_op"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kInner,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  vorn::lua::closeState(L);
}
BENCHMARK(BM_AllocOnly_Vector3);

}  // namespace

BENCHMARK_MAIN();
