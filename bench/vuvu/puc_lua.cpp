// Plain Lua on PUC Lua 5.4, through its renamed static library (symbols prefixed puc_).
#define lua_newstate puc_lua_newstate
#define luaL_newstate puc_luaL_newstate
#define luaL_openlibs puc_luaL_openlibs
#define luaL_loadbufferx puc_luaL_loadbufferx
// The headers' lua_pcall, lua_pop and lua_tostring are macros over lua_pcallk, lua_settop and
// lua_tolstring, so these underlying names are the ones to rename, and before the headers declare
// them.
#define lua_pcallk puc_lua_pcallk
#define lua_settop puc_lua_settop
#define lua_close puc_lua_close
#define lua_tolstring puc_lua_tolstring
#define lua_rawgeti puc_lua_rawgeti
#define luaL_ref puc_luaL_ref
extern "C" {
#include <lua5.4/lauxlib.h>
#include <lua5.4/lua.h>
#include <lua5.4/lualib.h>
}

#include "vuvu/runners.h"

namespace vorn::vuvu::bench {

namespace {

class PucRunner : public Runner {
 public:
  explicit PucRunner(const std::string& lua) : L(luaL_newstate()) {
    luaL_openlibs(L);
    // The load leaves the chunk on the stack for lua_pcall to run, and the chunk's one result, the
    // function to time, stays there for luaL_ref. On either failure ref stays 0, so call() returns
    // false and error keeps this message.
    if (luaL_loadbufferx(L, lua.data(), lua.size(), "=bench", nullptr) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      error = lua_tostring(L, -1);
      return;
    }
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~PucRunner() override { lua_close(L); }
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

}  // namespace

std::unique_ptr<Runner> makePucRunner(const std::string& lua) { return std::make_unique<PucRunner>(lua); }

}  // namespace vorn::vuvu::bench
