// Plain Lua on LuaJIT itself, for comparison with the layer.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "vuvu/runners.h"

namespace vorn::vuvu::bench {

namespace {

class RawRunner : public Runner {
 public:
  RawRunner(const std::string& lua, const char* const* jitOptions) : L(luaL_newstate()) {
    luaL_openlibs(L);
    if (jitOptions && jitOptions[0]) {
      lua_getglobal(L, "jit");
      lua_getfield(L, -1, "opt");
      lua_getfield(L, -1, "start");
      int n = 0;
      for (; jitOptions[n]; ++n) lua_pushstring(L, jitOptions[n]);
      lua_call(L, n, 0);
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

lua_State* loaderState() {
  static lua_State* L = luaL_newstate();
  return L;
}

}  // namespace

std::unique_ptr<Runner> makeRawRunner(const std::string& lua, const char* const* jitOptions) {
  return std::make_unique<RawRunner>(lua, jitOptions);
}

bool rawLoad(const std::string& lua) {
  lua_State* L = loaderState();
  bool ok = luaL_loadbuffer(L, lua.data(), lua.size(), "=big") == 0;
  lua_settop(L, 0);
  return ok;
}

}  // namespace vorn::vuvu::bench
