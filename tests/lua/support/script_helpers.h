// Script helpers shared by the fixtures that host a runtime: a `record` global that logs
// lines, instance globals, and running Vuvu source in a sandboxed thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/instance.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

/// Lua source defining `err(f, ...)`: the error text of calling f without its "chunk:line: "
/// position, or "no error".
inline constexpr const char* errHelper = R"(
  local function err(f, ...)
    local ok, e = pcall(f, ...)
    if ok then return "no error" end
    return (tostring(e):gsub("^[^:]*:%d+: ", ""))
  end
)";

namespace detail {

inline int record(lua_State* L) {
  auto* lines = static_cast<std::vector<std::string>*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string text;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
    size_t length = 0;
    const char* s = luaL_tolstring(L, i, &length);
    if (i > 1) text += ' ';
    text.append(s, length);
    lua_pop(L, 1);
  }
  lines->push_back(std::move(text));
  return 0;
}

}  // namespace detail

/// Makes `record(...)` a global of L that appends its arguments, joined by spaces, to `lines`.
inline void installRecord(lua_State* L, std::vector<std::string>& lines) {
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setreadonly(L, -1, 0);
  lua_pushlightuserdata(L, &lines);
  lua_pushcclosure(L, detail::record, "record", 1);
  lua_setfield(L, -2, "record");
  lua_setreadonly(L, -1, 1);
  lua_pop(L, 1);
}

/// Sets a global of L to `instance` (the globals table is read-only to scripts).
inline void setScriptGlobal(lua_State* L, const char* name, Instance* instance) {
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setreadonly(L, -1, 0);
  pushInstance(L, instance);
  lua_setfield(L, -2, name);
  lua_setreadonly(L, -1, 1);
  lua_pop(L, 1);
}

/// Compiles `source` into a function on L; false with the message on L otherwise.
inline bool compileChunk(lua_State* L, const std::string& source, const std::string& chunk) {
  vuvu_CompileOptions options;
  size_t size = 0;
  char* blob = vuvu_compile(source.data(), source.size(), &options, &size);
  if (!blob) {
    lua_pushstring(L, "out of memory");
    return false;
  }
  const int r = vuvu_load(L, chunk.c_str(), blob, size, 0);
  std::free(blob);
  return r == 0;
}

/// Compiles `source` and starts it in a new sandboxed thread of the main state; the status of
/// its first resume, or -1 (and a test failure) when it does not compile.
inline int runInThread(Runtime& runtime, const std::string& source, const std::string& chunk = "=test") {
  lua_State* main = runtime.mainState;
  const int top = lua_gettop(main);
  lua_State* thread = lua_newthread(main);
  luaL_sandboxthread(thread);
  if (!compileChunk(thread, source, chunk)) {
    ADD_FAILURE() << "does not compile: " << lua_tostring(thread, -1);
    lua_settop(main, top);
    return -1;
  }
  const int status = runtime.resume(thread, 0);
  lua_settop(main, top);
  return status;
}

/// Joins lines with '|', for compact expectations.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '|';
    text += line;
  }
  return text;
}

}  // namespace vorn::lua::test
