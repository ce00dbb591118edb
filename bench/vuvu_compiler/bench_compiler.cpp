// Where the compile time of a 1 MB script goes: the translator, and LuaJIT loading its output.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "vuvu/compiler/compile.h"
#include "vuvu/runners.h"

namespace {

const std::string& largeScript() {
  static const std::string text = vorn::vuvu::bench::makeLargeScript(1 << 20);
  return text;
}

const std::string& emitted() {
  static const std::string text = vorn::vuvu::translate(largeScript()).lua;
  return text;
}

void BM_Translate1MB(benchmark::State& state) {
  const std::string& src = largeScript();
  vuvu_CompileOptions options;
  for (auto _ : state) {
    size_t size = 0;
    char* blob = vuvu_compile(src.data(), src.size(), &options, &size);
    benchmark::DoNotOptimize(blob);
    std::free(blob);
  }
  state.counters["out_bytes"] = double(emitted().size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void load(benchmark::State& state, const std::string& text) {
  lua_State* L = luaL_newstate();
  for (auto _ : state) {
    if (luaL_loadbuffer(L, text.data(), text.size(), "=big") != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_settop(L, 0);
  }
  lua_close(L);
}

void BM_LoadEmitted1MB(benchmark::State& state) { load(state, emitted()); }
void BM_LoadPlain1MB(benchmark::State& state) { load(state, largeScript()); }

}  // namespace

BENCHMARK(BM_Translate1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEmitted1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlain1MB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
