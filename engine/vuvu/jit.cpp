// The JIT's options, and starting it afresh: once when a state's set-up ends, so that
// set-up code leaves no traces, penalties or spent hot counters to the scripts; and for a
// resume that runs long (the watchdog asks), whose code is then recorded anew from where it
// is. Only LuaJIT's public interface is used. Which traces a program settles into is left to
// LuaJIT: it differs from process to process (hot counters shared through a hash of code
// addresses, random waits after failed recordings), as it does for raw LuaJIT.
#include "vuvu/internal.h"

extern "C" {
#include <luajit.h>
}

#include <algorithm>

namespace vorn::vuvu {

void setJitOptions(lua_State* L, const char* const* options) {
  // Through the loaded library: the sandbox hides the global `jit` from scripts.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "jit");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "opt");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "start");
      if (lua_isfunction(L, -1)) {
        int n = 0;
        for (; options[n]; ++n) lua_pushstring(L, options[n]);
        lua_call(L, n, 0);
      } else {
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
}

namespace {

// Setting the hot loop count refills every hot counter (LuaJIT's default count, kept).
void refillHotCounters(lua_State* L) {
  static constexpr const char* kHotLoop[] = {"hotloop=56", nullptr};
  setJitOptions(L, kHotLoop);
}

}  // namespace

void startJitAfresh(lua_State* L) {
  // Drops every trace, the penalties of starts that failed and the machine code area.
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_FLUSH);
  refillHotCounters(L);
}

void restartJit(lua_State* L) {
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_FLUSH);
  // A function recursing thousands deep is one function: each is re-enabled once.
  constexpr int kMostFunctions = 64;
  const void* seen[kMostFunctions];
  int count = 0;
  lua_Debug ar;
  auto enable = [&] {
    (lua_getinfo)(L, "f", &ar);
    const void* fn = lua_topointer(L, -1);
    if (!lua_iscfunction(L, -1) && std::find(seen, seen + count, fn) == seen + count) {
      if (count < kMostFunctions) seen[count++] = fn;
      luaJIT_setmode(L, -1, LUAJIT_MODE_ALLFUNC | LUAJIT_MODE_ON);
    }
    lua_pop(L, 1);
  };
  // Only the nearest frames are asked, and the bottom one, whose function holds those of its
  // chunk nested in it.
  int level = 0;
  for (; level < kFramesAsked && lua_getstack(L, level, &ar); ++level) enable();
  if (level == kFramesAsked && lua_getstack(L, level, &ar)) {
    int found = level, past = level * 2;  // a frame at `found`, none at `past`
    while (lua_getstack(L, past, &ar)) found = past, past *= 2;
    while (past - found > 1) {
      const int mid = found + (past - found) / 2;
      (lua_getstack(L, mid, &ar) ? found : past) = mid;
    }
    lua_getstack(L, found, &ar);
    enable();
  }
  refillHotCounters(L);
}

}  // namespace vorn::vuvu
