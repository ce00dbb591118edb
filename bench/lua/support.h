// What the script benchmarks share: loading Vuvu source, timing script loops of opsPerRun
// operations, and reporting the time per operation.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/instance.h"

namespace vorn::bench {

/// Operations per script loop; counters divide by it.
inline constexpr int opsPerRun = 1000;

/// Compiles `source` into a function on L; aborts when it does not load, since the bench is wrong.
inline void load(lua_State* L, const std::string& source) {
  vuvu_CompileOptions options;
  size_t size = 0;
  char* blob = vuvu_compile(source.data(), source.size(), &options, &size);
  if (!blob || vuvu_load(L, "=bench", blob, size, 0) != 0) {
    std::fprintf(stderr, "bench script does not load: %s\n", lua_tostring(L, -1));
    std::abort();
  }
  std::free(blob);
}

/// A chunk compiled once on L and kept by reference, called as often as a bench needs;
/// a failing call aborts, since the bench is wrong.
class ScriptChunk {
 public:
  ScriptChunk(lua_State* L, const std::string& source) : L_(L) {
    load(L, source);
    ref_ = lua_ref(L, -1);
    lua_pop(L, 1);
  }
  ~ScriptChunk() { lua_unref(L_, ref_); }
  ScriptChunk(const ScriptChunk&) = delete;
  ScriptChunk& operator=(const ScriptChunk&) = delete;

  /// Pushes the chunk on L.
  void push() const { lua_getref(L_, ref_); }
  /// Calls the chunk with no arguments and drops its results.
  void call() const {
    push();
    if (lua_pcall(L_, 0, 0, 0) != 0) {
      std::fprintf(stderr, "bench chunk failed: %s\n", lua_tostring(L_, -1));
      std::abort();
    }
  }

 private:
  lua_State* L_;
  int ref_;
};

/// Reports under `name` the time of one of the opsPerRun operations of each iteration.
inline void reportPerOp(benchmark::State& state, const char* name = "per_op") {
  state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * opsPerRun,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// Runs `body` opsPerRun times per iteration in a function of the main state whose one
/// argument, `arg`, is the local `param`; `setup` runs once per iteration before the loop
/// (locals the body reads).
inline void measureLoop(benchmark::State& state, lua::Runtime& runtime, const std::string& param,
                        const std::string& setup, const std::string& body, Instance* arg) {
  lua_State* L = runtime.mainState;
  load(L, "local " + param + " = ...\n" + setup + "\nfor i = 1, " + std::to_string(opsPerRun) +
              " do\n" + body + "\nend");
  const int fn = lua_ref(L, -1);
  lua_pop(L, 1);
  for (auto _ : state) {
    lua_getref(L, fn);
    lua::pushInstance(L, arg);
    if (lua_pcall(L, 1, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
  }
  lua_unref(L, fn);
  reportPerOp(state);
}

/// measureLoop without a setup.
inline void measureLoop(benchmark::State& state, lua::Runtime& runtime, const std::string& param,
                        const std::string& body, Instance* arg) {
  measureLoop(state, runtime, param, "", body, arg);
}

}  // namespace vorn::bench
