// The script global environment: the data model, Instance.new, output, waiting and the task
// library. Enum, require, the clocks and the fixed answers are still to be added.
#include "lua/globals.h"

#include <cmath>
#include <cstring>
#include <string>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "lua/signals.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::lua {

namespace {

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

[[noreturn]] void yieldError(lua_State* L) {
  luaL_error(L, "attempt to yield across metamethod/C-call boundary");
}

int waitWith(lua_State* L, double seconds) {
  if (!lua_isyieldable(L)) yieldError(L);
  runtime(L).wait(L, seconds);
  return lua_yield(L, 0);
}

int wait(lua_State* L) { return waitWith(L, std::fmax(luaL_optnumber(L, 1, 0), minimumWait)); }
int taskWait(lua_State* L) { return waitWith(L, luaL_optnumber(L, 1, 0)); }

int time(lua_State* L) {
  lua_pushnumber(L, runtime(L).time);
  return 1;
}

// The thread to run from argument `index` and the count of arguments copied onto it; the
// thread is left on top of the caller's stack.
lua_State* prepareThread(lua_State* L, int index, int& count) {
  const int top = lua_gettop(L);
  lua_State* thread = nullptr;
  if (lua_type(L, index) == LUA_TFUNCTION) {
    thread = lua_newthread(L);
    lua_pushvalue(L, index);
    lua_xmove(L, thread, 1);
  } else if (lua_type(L, index) == LUA_TTHREAD) {
    thread = lua_tothread(L, index);
    lua_pushvalue(L, index);
  } else {
    luaL_typeerror(L, index, "function or thread");
  }
  count = top > index ? top - index : 0;
  if (!lua_checkstack(thread, count + 20)) luaL_error(L, "stack overflow (too many arguments)");
  for (int i = index + 1; i <= top; ++i) lua_pushvalue(L, i);
  lua_xmove(L, thread, count);
  return thread;
}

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

int taskSpawn(lua_State* L) {
  int count = 0;
  lua_State* thread = prepareThread(L, 1, count);
  const int top = lua_gettop(L);
  runtime(L).startThread(thread, L, count);
  // Spawning the running thread itself fails on this very stack: drop what the failed
  // resume left so that the thread is what is returned.
  if (thread == L) lua_settop(L, top - count);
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
  if (parent) made->setParent(parent);
  pushInstance(L, made.get());
  return 1;
}

void setFunction(lua_State* L, const char* name, lua_CFunction fn) {
  lua_pushcfunction(L, fn, name);
  lua_setfield(L, -2, name);
}

}  // namespace

void installGlobals(lua_State* L, Runtime& runtime) {
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  pushInstance(L, runtime.game.get());
  lua_setfield(L, -2, "game");
  pushInstance(L, runtime.game.get());
  lua_setfield(L, -2, "Game");
  pushInstance(L, workspace(*runtime.game));
  lua_setfield(L, -2, "workspace");
  pushInstance(L, workspace(*runtime.game));
  lua_setfield(L, -2, "Workspace");
  setFunction(L, "print", guard<print>);
  setFunction(L, "warn", guard<warn>);
  setFunction(L, "wait", guard<wait>);
  setFunction(L, "spawn", guard<spawn>);
  setFunction(L, "delay", guard<delay>);
  setFunction(L, "time", guard<time>);

  lua_createtable(L, 0, 1);
  setFunction(L, "new", guard<instanceNew>);
  lua_setfield(L, -2, "Instance");

  lua_createtable(L, 0, 5);
  setFunction(L, "spawn", guard<taskSpawn>);
  setFunction(L, "defer", guard<taskDefer>);
  setFunction(L, "delay", guard<taskDelay>);
  setFunction(L, "wait", guard<taskWait>);
  setFunction(L, "cancel", guard<taskCancel>);
  lua_setfield(L, -2, "task");
  lua_pop(L, 1);
}

}  // namespace vorn::lua
