// Plain Lua on LuaJIT itself, for comparison with the layer.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "vuvu/runners.h"

namespace vorn::vuvu::bench {

namespace {

// coroutine.resume as the least a C function can do: the floor of any resume that is not
// LuaJIT's own (the layer's must be C, to word errors and bound nesting).
int bareResume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  if (!co) return luaL_typerror(L, 1, "thread");
  // Everything above the coroutine is an argument: resume(co, a, b) has a top of 3, so nargs is 2
  // and both values move to co's stack, where lua_resume takes them.
  const int nargs = lua_gettop(L) - 1;
  lua_xmove(L, co, nargs);
  const int status = lua_resume(co, nargs);
  // After a return or a yield, co's stack holds the values to hand back; after an error only the
  // message on top is taken. A yield of two values thus returns 3: true and the pair.
  const int results = status <= LUA_YIELD ? lua_gettop(co) : 1;
  lua_pushboolean(L, status <= LUA_YIELD);
  lua_xmove(co, L, results);
  return results + 1;
}

class RawRunner : public Runner {
 public:
  RawRunner(const std::string& lua, const char* const* jitOptions, int gcStepMul, bool cResume)
      : L(luaL_newstate()) {
    luaL_openlibs(L);
    if (gcStepMul > 0) lua_gc(L, LUA_GCSETSTEPMUL, gcStepMul);
    // Replaced before the chunk runs, so a program that keeps coroutine.resume in a local gets
    // this one too.
    if (cResume) {
      lua_getglobal(L, "coroutine");
      lua_pushcfunction(L, bareResume);
      lua_setfield(L, -2, "resume");
      lua_pop(L, 1);
    }
    if (jitOptions && jitOptions[0]) {
      lua_getglobal(L, "jit");
      lua_getfield(L, -1, "opt");
      lua_getfield(L, -1, "start");
      int n = 0;
      for (; jitOptions[n]; ++n) lua_pushstring(L, jitOptions[n]);
      lua_call(L, n, 0);
      // lua_call took start and its strings; jit and opt remain.
      lua_pop(L, 2);
    }
    if (luaL_loadbuffer(L, lua.data(), lua.size(), "=bench") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      error = lua_tostring(L, -1);
      return;
    }
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~RawRunner() override { lua_close(L); }
  bool call() override {
    if (!ref) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (lua_pcall(L, 0, 1, 0) != 0) {
      error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return false;
    }
    lua_pop(L, 1);
    return true;
  }

 private:
  lua_State* L;
  int ref = 0;
};

// One state serves each rawLoad, so its creation is paid once; it needs no libraries because the
// chunks are compiled but not run.
lua_State* loaderState() {
  static lua_State* L = luaL_newstate();
  return L;
}

}  // namespace

std::unique_ptr<Runner> makeRawRunner(const std::string& lua, const char* const* jitOptions, int gcStepMul,
                                      bool cResume) {
  return std::make_unique<RawRunner>(lua, jitOptions, gcStepMul, cResume);
}

bool rawLoad(const std::string& lua) {
  lua_State* L = loaderState();
  bool ok = luaL_loadbuffer(L, lua.data(), lua.size(), "=big") == 0;
  // Drops the function or the error message, so repeated loads do not grow the shared stack.
  lua_settop(L, 0);
  return ok;
}

}  // namespace vorn::vuvu::bench
