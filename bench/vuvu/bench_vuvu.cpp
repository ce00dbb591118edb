// The programs as Vuvu through this layer, as plain Lua on raw LuaJIT and on PUC Lua 5.4,
// plus the compile cost of a 1 MB script and the costs of the layer's C interface.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vuvu/runners.h"
#include "vuvu/vuvu.h"

namespace vorn::vuvu::bench {

#ifndef VORN_HAVE_PUC_LUA
std::unique_ptr<Runner> makePucRunner(const std::string&) { return nullptr; }
#endif

namespace {

constexpr int kVecTag = 5;

struct Vec {
  double x, y, z;
};

int vecNew(lua_State* L) {
  auto* v = static_cast<Vec*>(lua_newuserdatatagged(L, sizeof(Vec), kVecTag));
  *v = {luaL_optnumber(L, 1, 0), luaL_optnumber(L, 2, 0), luaL_optnumber(L, 3, 0)};
  return 1;
}

Vec* checkVec(lua_State* L, int idx) {
  auto* v = static_cast<Vec*>(lua_touserdatatagged(L, idx, kVecTag));
  if (!v) luaL_typeerrorL(L, idx, "Vector3");
  return v;
}

int vecNamecall(lua_State* L) {
  const char* name = lua_namecallatom(L, nullptr);
  if (name && std::strcmp(name, "Dot") == 0) {
    Vec* a = checkVec(L, 1);
    Vec* b = checkVec(L, 2);
    lua_pushnumber(L, a->x * b->x + a->y * b->y + a->z * b->z);
    return 1;
  }
  luaL_errorL(L, "%s is not a valid member of Vector3", name ? name : "?");
}

int destroyed = 0;
void vecDtor(lua_State*, void*) { ++destroyed; }

int cAdd(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
  return 1;
}

// A sandboxed state as the runtime makes it, with a Vector3 type and a C function.
class LayerRunner : public Runner {
 public:
  explicit LayerRunner(const std::string& vuvu) : L(luaL_newstate()) {
    luaL_openlibs(L);
    lua_createtable(L, 0, 3);
    lua_pushstring(L, "Vector3");
    lua_setfield(L, -2, "__type");
    lua_pushcfunction(L, vecNamecall, "__namecall");
    lua_setfield(L, -2, "__namecall");
    lua_pushstring(L, "The metatable is locked");
    lua_setfield(L, -2, "__metatable");
    lua_setuserdatametatable(L, kVecTag);
    lua_setuserdatadtor(L, kVecTag, vecDtor);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, vecNew, "new");
    lua_setfield(L, -2, "new");
    lua_setglobal(L, "Vector3");
    lua_pushcfunction(L, cAdd, "cadd");
    lua_setglobal(L, "cadd");
    luaL_sandbox(L);
    T = lua_newthread(L);
    luaL_sandboxthread(T);
    vuvu_CompileOptions options;
    size_t size = 0;
    char* blob = vuvu_compile(vuvu.data(), vuvu.size(), &options, &size);
    int status = vuvu_load(T, "=bench", blob, size, 0);
    std::free(blob);
    if (status != 0 || lua_pcall(T, 0, 1, 0) != 0) {
      error = lua_tostring(T, -1);
      return;
    }
    ref = lua_ref(T, -1);
    lua_pop(T, 1);
  }
  ~LayerRunner() override { lua_close(L); }
  bool call() override {
    if (!ref) return false;
    lua_getref(T, ref);
    if (lua_pcall(T, 0, 1, 0) != 0) {
      error = lua_tostring(T, -1);
      lua_pop(T, 1);
      return false;
    }
    lua_pop(T, 1);
    return true;
  }

 private:
  lua_State* L;
  lua_State* T = nullptr;
  int ref = 0;
};

void runProgram(benchmark::State& state, std::unique_ptr<Runner> runner) {
  if (!runner) {
    state.SkipWithError("engine not built in");
    return;
  }
  if (!runner->error.empty()) {
    state.SkipWithError(runner->error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!runner->call()) {
      state.SkipWithError(runner->error.c_str());
      return;
    }
  }
}

void BM_Vuvu(benchmark::State& state, const std::string& source) {
  runProgram(state, std::make_unique<LayerRunner>(source));
}
// LuaJIT alone, given the compiler options and collector step the layer gives it.
void BM_RawLuaJIT(benchmark::State& state, const std::string& source) {
  runProgram(state, makeRawRunner(source, vuvu_jitoptions, vuvu_gcstepmul));
}
// The same with coroutine.resume a bare C function: what any resume of the layer's costs.
void BM_RawLuaJITCResume(benchmark::State& state, const std::string& source) {
  runProgram(state, makeRawRunner(source, vuvu_jitoptions, vuvu_gcstepmul, true));
}
void BM_PucLua54(benchmark::State& state, const char* source) { runProgram(state, makePucRunner(source)); }

const std::string& largeScript() {
  static const std::string text = makeLargeScript(1 << 20);
  return text;
}

// Translate + load of a 1 MB script through the layer.
void BM_CompileLoad1MB_Vuvu(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::string& src = largeScript();
  for (auto _ : state) {
    vuvu_CompileOptions options;
    size_t size = 0;
    char* blob = vuvu_compile(src.data(), src.size(), &options, &size);
    int status = vuvu_load(L, "=big", blob, size, 0);
    std::free(blob);
    if (status != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_settop(L, 0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
  lua_close(L);
}

// LuaJIT loading the same text as plain Lua.
void BM_CompileLoad1MB_RawLuaJIT(benchmark::State& state) {
  const std::string& src = largeScript();
  for (auto _ : state) {
    if (!rawLoad(src)) {
      state.SkipWithError("syntax error");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

// 100000 calls of a C function from a script.
const char kCFunctionCalls[] = R"LUA(
return function()
  local s = 0
  for i = 1, 100000 do s = cadd(s, i) end
  return s
end
)LUA";

// 100000 method calls dispatched by __namecall on tagged userdata.
const char kNamecalls[] = R"LUA(
return function()
  local v = Vector3.new(1, 2, 3)
  local w = Vector3.new(4, 5, 6)
  local s = 0
  for i = 1, 100000 do s = s + v:Dot(w) end
  return s
end
)LUA";

// 100000 tagged userdata made from a script; every one is collected with its destructor.
const char kUserdata[] = R"LUA(
return function()
  local last
  for i = 1, 100000 do last = Vector3.new(i, 0, 0) end
  return last
end
)LUA";

void BM_Layer(benchmark::State& state, const char* source) {
  destroyed = 0;
  runProgram(state, std::make_unique<LayerRunner>(source));
  state.counters["destructors"] = benchmark::Counter(destroyed);
}

// One resume and yield of a coroutine whose yield is `depth` calls deep: the yield asks the
// frames below it whether they run a metamethod.
void BM_YieldAtDepth(benchmark::State& state) {
  const std::string source = "local function dive(n)\n"
                             "  if n == 0 then while true do coroutine.yield() end end\n"
                             "  dive(n - 1)\n"
                             "  return n\n"
                             "end\n"
                             "local co = coroutine.create(function() dive(" +
                             std::to_string(state.range(0)) +
                             ") end)\n"
                             "return function() coroutine.resume(co) return 0 end\n";
  runProgram(state, std::make_unique<LayerRunner>(source));
}

// lua_newuserdatatagged + destructor per call, from C.
void BM_NewUserdataTaggedWithDtor(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  lua_newtable(L);
  lua_setuserdatametatable(L, kVecTag);
  lua_setuserdatadtor(L, kVecTag, vecDtor);
  for (auto _ : state) {
    *static_cast<Vec*>(lua_newuserdatatagged(L, sizeof(Vec), kVecTag)) = {1, 2, 3};
    lua_pop(L, 1);
  }
  lua_close(L);  // the last ones are destroyed here, inside the count
}

void registerAll() {
  // Each program in each shape, "fib" for its plain shape and "fib@3locals" for another; one run
  // times both engines, so ratio_table.py can pair them.
  for (size_t i = 0; i < kProgramCount; ++i) {
    const Program& p = kPrograms[i];
    for (size_t k = 0; k < kShapeCount; ++k) {
      const Shape& shape = kShapes[k];
      const std::string name = k == 0 ? p.name : std::string(p.name) + "@" + shape.name;
      const std::string text = shaped(p, shape);
      benchmark::RegisterBenchmark(("Vuvu/" + name).c_str(), BM_Vuvu, text)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("RawLuaJIT/" + name).c_str(), BM_RawLuaJIT, text)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((std::string("PucLua54/") + p.name).c_str(), BM_PucLua54, p.source)
        ->Unit(benchmark::kMillisecond);
    if (std::string_view(p.name) == "coroutine_ring")
      benchmark::RegisterBenchmark("RawLuaJITCResume/coroutine_ring", BM_RawLuaJITCResume, std::string(p.source))
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("CompileLoad1MB/Vuvu", BM_CompileLoad1MB_Vuvu)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CompileLoad1MB/RawLuaJIT", BM_CompileLoad1MB_RawLuaJIT)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Layer/CFunctionCall_x100000", BM_Layer, kCFunctionCalls)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Layer/NamecallTaggedUserdata_x100000", BM_Layer, kNamecalls)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Layer/NewUserdataFromScript_x100000", BM_Layer, kUserdata)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Layer/NewUserdataTaggedWithDtor", BM_NewUserdataTaggedWithDtor);
  benchmark::RegisterBenchmark("Layer/YieldAtDepth", BM_YieldAtDepth)
      ->Arg(100)
      ->Arg(1000)
      ->Arg(9000)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace
}  // namespace vorn::vuvu::bench

int main(int argc, char** argv) {
  vorn::vuvu::bench::registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
