// The floor under BM_EventToScriptListener: one coroutine made and resumed with one string
// argument on LuaJIT itself, from C, as the runtime does for every listener it runs.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <benchmark/benchmark.h>

namespace {

void BM_RawLuaJITCoroutineStart(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, "return function(name) end") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    state.SkipWithError("listener does not load");
    lua_close(L);
    return;
  }
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_State* co = lua_newthread(L);
    lua_rawgeti(co, LUA_REGISTRYINDEX, fn);
    lua_pushlstring(co, "Value", 5);
    if (lua_resume(co, 1) != 0) {
      state.SkipWithError("listener failed");
      break;
    }
    lua_pop(L, 1);
  }
  lua_close(L);
}
BENCHMARK(BM_RawLuaJITCoroutineStart);

}  // namespace
