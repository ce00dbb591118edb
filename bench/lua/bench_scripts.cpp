// Script start and require costs: require of a loaded module (by object and by path), starting
// 1,000 LocalScripts that enter the data model in one frame, and Instance.new("Folder").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "lua/script_classes.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace {

using vorn::lua::Runtime;

constexpr int opsPerRun = 1000;

void load(lua_State* L, const std::string& source) {
  vuvu_CompileOptions options;
  size_t size = 0;
  char* blob = vuvu_compile(source.data(), source.size(), &options, &size);
  if (!blob || vuvu_load(L, "=bench", blob, size, 0) != 0) {
    std::fprintf(stderr, "bench script does not load: %s\n", lua_tostring(L, -1));
    std::abort();
  }
  std::free(blob);
}

// A runtime with helpers to run script loops and make modules.
struct Host {
  Host() : runtime(std::make_unique<Runtime>()) {}

  vorn::Instance& service(const char* name) { return *vorn::findService(*runtime->game, name); }

  // Runs `body` opsPerRun times per iteration from a script function given `arg`.
  void measure(benchmark::State& state, const std::string& body, vorn::Instance* arg) {
    lua_State* L = runtime->mainState;
    load(L, "local arg = ...\nfor i = 1, " + std::to_string(opsPerRun) + " do\n" + body + "\nend");
    const int fn = lua_ref(L, -1);
    lua_pop(L, 1);
    for (auto _ : state) {
      lua_getref(L, fn);
      vorn::lua::pushInstance(L, arg);
      if (lua_pcall(L, 1, 0, 0) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        break;
      }
    }
    lua_unref(L, fn);
    state.counters["per_op"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * opsPerRun,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }

  std::shared_ptr<vorn::ModuleScript> module(const char* name, const char* source) {
    auto made = std::static_pointer_cast<vorn::ModuleScript>(
        vorn::findClass("ModuleScript")->factory());
    made->source = source;
    made->setName(name);
    made->setParent(&service("ReplicatedStorage"));
    return made;
  }

  std::unique_ptr<Runtime> runtime;
};

void BM_ScriptLoopBaseline(benchmark::State& state) {
  Host host;
  host.measure(state, "local _ = i", nullptr);
}
BENCHMARK(BM_ScriptLoopBaseline);

void BM_RequireLoadedModule(benchmark::State& state) {
  Host host;
  auto lib = host.module("Lib", "return {}");
  host.measure(state, "local _ = require(arg)", lib.get());
}
BENCHMARK(BM_RequireLoadedModule);

void BM_RequireLoadedModuleByPath(benchmark::State& state) {
  Host host;
  auto lib = host.module("Lib", "return {}");
  host.measure(state, "local _ = require('@game/ReplicatedStorage/Lib')", nullptr);
}
BENCHMARK(BM_RequireLoadedModuleByPath);

void BM_InstanceNewFolder(benchmark::State& state) {
  Host host;
  host.measure(state, "local _ = Instance.new('Folder')", nullptr);
}
BENCHMARK(BM_InstanceNewFolder);

// 1,000 LocalScripts in one folder enter ReplicatedFirst; the timed part is the move and the
// frame whose timer phase checks, compiles and runs all of them.
void BM_Start1000LocalScriptsInOneFrame(benchmark::State& state) {
  Host host;
  vorn::ClassDescriptor* folderClass = vorn::findClass("Folder");
  vorn::ClassDescriptor* scriptClass = vorn::findClass("LocalScript");
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<vorn::Instance> folder = folderClass->factory();
    for (int i = 0; i < opsPerRun; ++i) {
      auto script = std::static_pointer_cast<vorn::BaseScript>(scriptClass->factory());
      script->source = "local n = 1\nn += script.Name == \"x\" and 1 or 2";
      script->setParent(folder.get());
    }
    state.ResumeTiming();
    folder->setParent(&host.service("ReplicatedFirst"));
    host.runtime->step(1.0 / 60.0);
    state.PauseTiming();
    for (const auto& child : folder->children()) {
      if (!static_cast<vorn::BaseScript&>(*child).started) state.SkipWithError("not started");
    }
    folder->destroy();
    lua_gc(host.runtime->mainState, LUA_GCCOLLECT, 0);
    state.ResumeTiming();
  }
  state.counters["per_script"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * opsPerRun,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Start1000LocalScriptsInOneFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
