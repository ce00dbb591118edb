// Script start and require costs: require of a loaded module (by object and by path), starting
// 1,000 LocalScripts that enter the data model in one frame, and Instance.new("Folder").
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "lua/script_classes.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "support.h"

namespace {

using vorn::bench::opsPerRun;
using vorn::lua::Runtime;

// A runtime with helpers to run script loops and make modules.
struct Host {
  Host() : runtime(std::make_unique<Runtime>()) {}

  vorn::Instance& service(const char* name) { return *vorn::findService(*runtime->game, name); }

  // Runs `body` opsPerRun times per iteration from a script function given `arg`.
  void measure(benchmark::State& state, const std::string& body, vorn::Instance* arg) {
    vorn::bench::measureLoop(state, *runtime, "arg", body, arg);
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
  vorn::bench::reportPerOp(state, "per_script");
}
BENCHMARK(BM_Start1000LocalScriptsInOneFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
