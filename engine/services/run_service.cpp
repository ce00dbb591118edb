/*
 * Checks the arguments of script calls and hands most of the work to the one current lua::Runtime:
 * its server flag, its render-step bindings and its scheduled callbacks. Those calls raise a
 * script error when no runtime is current. The others answer without it.
 */
#include "services/run_service.h"

#include <cstring>
#include <memory>
#include <string>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/instance.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

lua::Runtime& runtimeOf(lua_State* L) {
  // luaL_error does not return, so the dereference below is reached only with a runtime present.
  if (!lua::Runtime::current) luaL_error(L, "the script runtime is not running");
  return *lua::Runtime::current;
}

// A string argument cut at its first zero byte.
std::string checkBindingName(lua_State* L, int index) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, index, &len);
  // Binding and unbinding both cut names here, so "cam\0x" and "cam" mean the same binding.
  return std::string(s, ::strnlen(s, len));
}

}  // namespace

int runServiceIsServer(lua_State* L) {
  lua_pushboolean(L, runtimeOf(L).isServer);
  return 1;
}

int runServiceIsClient(lua_State* L) {
  lua_pushboolean(L, !runtimeOf(L).isServer);
  return 1;
}

// RunService:BindToRenderStep(name, priority, function)
int runServiceBindToRenderStep(lua_State* L) {
  lua::checkInstance(L, 1);
  std::string name = checkBindingName(L, 2);
  const double priority = luaL_checknumber(L, 3);
  luaL_checktype(L, 4, LUA_TFUNCTION);
  runtimeOf(L).bindToRenderStep(name, priority, std::make_shared<lua::ScriptRef>(L, 4));
  return 0;
}

// RunService:UnbindFromRenderStep(name)
int runServiceUnbindFromRenderStep(lua_State* L) {
  lua::checkInstance(L, 1);
  runtimeOf(L).unbindFromRenderStep(checkBindingName(L, 2));
  return 0;
}

int debrisAddItem(lua_State* L) {
  lua::checkInstance(L, 1);
  Instance* item = lua::checkInstance(L, 2);
  // A missing or nil lifetime gives 10 seconds; another non-number raises an error.
  const double lifetime = luaL_optnumber(L, 3, 10.0);
  std::weak_ptr<Instance> weak = item->weak_from_this();
  runtimeOf(L).schedule(lifetime, [weak] {
    // The item may have been freed or destroyed before the timer runs; either case is skipped.
    if (std::shared_ptr<Instance> alive = weak.lock(); alive && !alive->destroyed()) {
      alive->destroy();
    }
  });
  return 0;
}

// ContentProvider:PreloadAsync(contentIdList, callback): accepted and answered at once.
int contentProviderPreloadAsync(lua_State* L) {
  lua::checkInstance(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  // The callback may be left out or nil. When given it must be a function, but it is not called.
  if (!lua_isnoneornil(L, 3)) luaL_checktype(L, 3, LUA_TFUNCTION);
  return 0;
}

int replicatedFirstIsFinishedReplicating(lua_State* L) {
  luaL_error(L, "The current thread cannot call 'IsFinishedReplicating'");
}

}  // namespace vorn
