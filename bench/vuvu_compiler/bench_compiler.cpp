// Where the compile time of a 1 MB script goes: the translator, and LuaJIT loading its output.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "vuvu/runners.h"
#include "vuvu/vuvu.h"

namespace {

const std::string& largeScript() {
  static const std::string text = vorn::vuvu::bench::makeLargeScript(1 << 20);
  return text;
}

// Translated on first use and kept. The benchmarks here fetch it outside their timed loops, so the
// translation does not count towards a load.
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
    // The caller owns the blob; freeing it inside the loop keeps memory flat, and the free is part
    // of the measured time.
    std::free(blob);
  }
  state.counters["out_bytes"] = double(emitted().size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void load(benchmark::State& state, const std::string& text) {
  lua_State* L = luaL_newstate();
  for (auto _ : state) {
    if (luaL_loadbuffer(L, text.data(), text.size(), "=big") != 0) {
      // The message belongs to L, so it is handed over before lua_close; break, not return, lets
      // that close run.
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_settop(L, 0);
  }
  lua_close(L);
}

void BM_LoadEmitted1MB(benchmark::State& state) { load(state, emitted()); }

// The same text through vuvu_load on a state with the libraries, as scripts are loaded.
void BM_VuvuLoadEmitted1MB(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // A zero first byte followed by Lua text is the form vuvu_compile gives on success. The count
  // constructor keeps that byte, where a C string literal would end at it.
  std::string blob(1, '\0');
  blob += emitted();
  for (auto _ : state) {
    if (vuvu_load(L, "=big", blob.data(), blob.size(), 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_settop(L, 0);
  }
  lua_close(L);
}
// The script is also plain Lua, so this is the baseline for what translation adds to LuaJIT's
// load.
void BM_LoadPlain1MB(benchmark::State& state) { load(state, largeScript()); }

}  // namespace

BENCHMARK(BM_Translate1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEmitted1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VuvuLoadEmitted1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlain1MB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
