// The script global environment: Enum, Instance.new, the data model, output, waiting and
// scheduling, clocks, fixed answers and the task library. Every wait counts in game time.
#include "lua/globals.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "lua/bridge.h"
#include "lua/enum_objects.h"
#include "lua/runtime.h"
#include "lua/scripts.h"
#include "lua/signals.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::lua {

namespace {

// The double nearest to 1/30: the shortest wait of wait, spawn and delay.
constexpr double minimumWait = 1.0 / 30.0;

Runtime& runtime(lua_State* L) {
  Runtime* rt = Runtime::current;
  if (!rt) luaL_error(L, "the script runtime is not running");
  return *rt;
}

std::string joinArguments(lua_State* L) {
  std::string text;
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    size_t len = 0;
    const char* s = luaL_tolstring(L, i, &len);
    if (i > 1) text += ' ';
    text.append(s, len);
    lua_pop(L, 1);
  }
  return text;
}

int print(lua_State* L) {
  Runtime::output(joinArguments(L), false);
  return 0;
}

int warn(lua_State* L) {
  Runtime::output(joinArguments(L), true);
  return 0;
}

int waitWith(lua_State* L, double seconds) {
  if (!lua_isyieldable(L)) luaL_error(L, "attempt to yield across metamethod/C-call boundary");
  runtime(L).wait(L, seconds);
  return lua_yield(L, 0);
}

// fmax: NaN and negative values become the minimum too.
int wait(lua_State* L) { return waitWith(L, std::fmax(luaL_optnumber(L, 1, 0), minimumWait)); }
// The scheduler clamps negative and NaN waits to 0 itself.
int taskWait(lua_State* L) { return waitWith(L, luaL_optnumber(L, 1, 0)); }

int spawn(lua_State* L) {
  int count = 0;
  lua_State* thread = prepareThread(L, 1, count);
  runtime(L).delay(minimumWait, thread, count);
  return 0;
}

int delay(lua_State* L) {
  const double seconds = std::fmax(luaL_optnumber(L, 1, 0), minimumWait);
  int count = 0;
  lua_State* thread = prepareThread(L, 2, count);
  runtime(L).delay(seconds, thread, count);
  return 0;
}

int tick(lua_State* L) {
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;
  const auto ticks =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
  lua_pushnumber(L, static_cast<double>(ticks.count()) / 1e7);
  return 1;
}

int time(lua_State* L) {
  lua_pushnumber(L, runtime(L).time);
  return 1;
}

int elapsedTime(lua_State* L) {
  lua_pushnumber(L, lua_clock());
  return 1;
}

int version(lua_State* L) {
  lua_pushstring(L, versionText);
  return 1;
}

int printIdentity(lua_State* L) {
  std::string text = "Current identity is 2";
  const int type = lua_type(L, 1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    text += ' ';
    text.append(s, len);
  }
  Runtime::output(text, false);
  return 0;
}

int stats(lua_State* L) {
  Runtime& rt = runtime(L);
  pushInstance(L, rt.game ? getService(*rt.game, "Stats") : nullptr);
  return 1;
}

int unavailable(lua_State* L) { luaL_error(L, "this global is not available in vorn"); }

int taskSpawn(lua_State* L) {
  int count = 0;
  lua_State* thread = prepareThread(L, 1, count);
  const int top = lua_gettop(L);
  runtime(L).startThread(thread, L, count);
  // Spawning the running thread itself fails on this very stack: drop what the failed
  // resume left so that the thread is what is returned.
  if (thread == L) lua_settop(L, top);
  return 1;
}

int taskDefer(lua_State* L) {
  int count = 0;
  lua_State* thread = prepareThread(L, 1, count);
  runtime(L).defer(thread, count);
  return 1;
}

int taskDelay(lua_State* L) {
  const double seconds = luaL_optnumber(L, 1, 0);
  int count = 0;
  lua_State* thread = prepareThread(L, 2, count);
  runtime(L).delay(seconds, thread, count);
  return 1;
}

int taskCancel(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTHREAD);
  runtime(L).cancel(lua_tothread(L, 1));
  return 0;
}

int nothing(lua_State*) { return 0; }

int instanceNew(lua_State* L) {
  size_t len = 0;
  const char* text = luaL_checklstring(L, 1, &len);
  const std::string className(text, ::strnlen(text, len));
  const ClassDescriptor* cls = findClass(className);
  if (!cls || !cls->factory || cls->isService) {
    luaL_error(L, "Unable to create an Instance of type \"%s\"", className.c_str());
  }
  Instance* parent = optInstance(L, 2);
  std::shared_ptr<Instance> made = cls->factory();
  if (!made) luaL_error(L, "Unable to create an Instance of type \"%s\"", className.c_str());
  // A refused parent throws; the guard raises its text and the new instance goes.
  if (parent) made->setParent(parent);
  pushInstance(L, made.get());
  return 1;
}

void setFunction(lua_State* L, const char* name, lua_CFunction fn) {
  lua_pushcfunction(L, fn, name);
  lua_setfield(L, -2, name);
}

}  // namespace

lua_State* prepareThread(lua_State* L, int index, int& count) {
  const int top = lua_gettop(L);
  const int given = top > index ? top - index : 0;
  count = 0;
  lua_State* thread = nullptr;
  if (lua_type(L, index) == LUA_TFUNCTION) {
    thread = lua_newthread(L);
    lua_pushvalue(L, index);
    lua_xmove(L, thread, 1);
  } else if (lua_type(L, index) == LUA_TTHREAD) {
    thread = lua_tothread(L, index);
    lua_pushvalue(L, index);
    // Only a suspended thread takes values. On a finished one they would make it look fresh
    // and its first value would be called as its function; on the running thread or one
    // that is resuming another they would land in a live frame. Such a thread gets none,
    // and its resume fails with Vuvu's error.
    if (thread == L || lua_costatus(L, thread) != LUA_COSUS) return thread;
  } else {
    luaL_typeerror(L, index, "function or thread");
  }
  if (!lua_checkstack(thread, given + 20)) luaL_error(L, "stack overflow (too many arguments)");
  // The arguments move rather than copy, so the caller needs no room for a second set: the
  // thread goes below them, they go over, and the thread is left on top.
  lua_insert(L, index + 1);
  lua_xmove(L, thread, given);
  count = given;
  return thread;
}

void installGlobals(lua_State* L, Runtime& runtime) {
  registerEnumMetatables(L);

  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_createtable(L, 0, 1);
  setFunction(L, "new", guard<instanceNew>);
  lua_setfield(L, -2, "Instance");

  pushInstance(L, runtime.game.get());
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "game");
  lua_setfield(L, -2, "Game");
  pushInstance(L, runtime.game ? workspace(*runtime.game) : nullptr);
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "workspace");
  lua_setfield(L, -2, "Workspace");

  setFunction(L, "print", guard<print>);
  setFunction(L, "warn", guard<warn>);
  setFunction(L, "require", requireGlobal);
  setFunction(L, "wait", guard<wait>);
  setFunction(L, "spawn", guard<spawn>);
  // Each alias is a function value of its own with its own debug name.
  setFunction(L, "delay", guard<delay>);
  setFunction(L, "Delay", guard<delay>);
  setFunction(L, "tick", guard<tick>);
  setFunction(L, "time", guard<time>);
  setFunction(L, "elapsedTime", guard<elapsedTime>);
  setFunction(L, "ElapsedTime", guard<elapsedTime>);
  setFunction(L, "version", guard<version>);
  setFunction(L, "printidentity", guard<printIdentity>);
  setFunction(L, "stats", guard<stats>);
  setFunction(L, "settings", guard<unavailable>);
  setFunction(L, "UserSettings", guard<unavailable>);
  lua_getfield(L, -1, "pcall");
  lua_setfield(L, -2, "ypcall");

  lua_createtable(L, 0, 7);
  setFunction(L, "spawn", guard<taskSpawn>);
  setFunction(L, "defer", guard<taskDefer>);
  setFunction(L, "delay", guard<taskDelay>);
  setFunction(L, "wait", guard<taskWait>);
  setFunction(L, "cancel", guard<taskCancel>);
  setFunction(L, "synchronize", nothing);
  setFunction(L, "desynchronize", nothing);
  lua_setfield(L, -2, "task");
  lua_pop(L, 1);
}

}  // namespace vorn::lua
