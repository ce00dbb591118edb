// A Vuvu state with the standard libraries, sandboxed as the runtime does, and
// helpers that run hand-written compiled chunks (tag byte 0 + Lua text) in a script thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "vuvu/vuvu.h"

namespace vorn::vuvu::test {

inline const std::string kPrologue =
    "local __vuvu_nc, __vuvu_idiv, __vuvu_iter, __vuvu_len, __vuvu_cs, __vuvu_ts, __vuvu_ret, __vuvu_nc0, "
    "__vuvu_nc1, __vuvu_nc2, __vuvu_nc3, __vuvu_sf, __vuvu_sd, __vuvu_st, __vuvu_f, __vuvu_mf = ...; "
    "return function(...) ";

/// A compiled blob around Lua text written as the compiler would write it.
inline std::string blob(const std::string& lua) { return std::string(1, '\0') + kPrologue + lua + "\nend"; }

/// Vuvu source compiled as the runtime compiles it.
inline std::string compiledSource(const std::string& source) {
  size_t n = 0;
  char* b = vuvu_compile(source.data(), source.size(), nullptr, &n);
  std::string text(b, n);
  std::free(b);
  return text;
}

/// Vuvu source whose lines 1 to 3 declare n locals for a function to use as upvalues: `o`, a table
/// whose method plus(x) gives o.base + x (o.base is 0), then a1 ... a(n-1) holding 1 ... n-1.
/// `rest` follows from line 4; in it SUM stands for a1 + ... + a(n-1), LIST for a1, ..., a(n-1).
inline std::string withUpvalues(int n, const std::string& rest) {
  std::string list, values, sum;
  for (int i = 1; i < n; ++i) {
    const std::string a = "a" + std::to_string(i);
    list += (i > 1 ? ", " : "") + a;
    values += (i > 1 ? ", " : "") + std::to_string(i);
    sum += (i > 1 ? " + " : "") + a;
  }
  std::string text = "local o = {base = 0}\nfunction o:plus(x) return self.base + x end\nlocal " + list + " = " +
                     values + "\n" + rest;
  for (auto [mark, by] : {std::pair{std::string("SUM"), sum}, std::pair{std::string("LIST"), list}})
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
  return text;
}

/// Outcome of running a script.
struct Outcome {
  int status = 0;
  std::string error;  ///< error text when status is neither 0 nor LUA_YIELD
};

class VuvuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
  }
  void TearDown() override {
    if (L) lua_close(L);
  }

  /// Sandboxes the globals as the runtime does (fresh _G and shared).
  void sandbox() {
    luaL_sandbox(L);
    lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
    lua_newtable(L);
    lua_setglobal(L, "_G");
    lua_newtable(L);
    lua_setglobal(L, "shared");
    lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
  }

  /// A new script thread with its own globals, left on the main stack (anchored).
  lua_State* scriptThread() {
    lua_State* T = lua_newthread(L);
    luaL_sandboxthread(T);
    return T;
  }

  /// Loads Lua text as a script of `chunk` into T; asserts success.
  void load(lua_State* T, const std::string& lua, const char* chunk = "=Script") {
    std::string b = blob(lua);
    ASSERT_EQ(vuvu_load(T, chunk, b.data(), b.size(), 0), 0) << lua_tostring(T, -1);
  }

  /// Runs Lua text in a fresh script thread; the thread stays on the main stack.
  Outcome run(const std::string& lua, const char* chunk = "=Script") { return runBlob(blob(lua), chunk); }

  /// Compiles Vuvu source and loads it as a script of `chunk` into T; asserts success.
  void loadSource(lua_State* T, const std::string& source, const char* chunk = "=Script") {
    const std::string b = compiledSource(source);
    ASSERT_EQ(vuvu_load(T, chunk, b.data(), b.size(), 0), 0) << lua_tostring(T, -1);
  }

  /// Compiles Vuvu source and runs it in a fresh script thread, as the runtime does.
  Outcome runSource(const std::string& source, const char* chunk = "=Script") {
    return runBlob(compiledSource(source), chunk);
  }

  /// Runs Lua text that must succeed and return one string; gives that string.
  std::string eval(const std::string& lua) { return resultOf(run(lua), lua); }

  /// Runs Vuvu source that must succeed and return one string; gives that string.
  std::string evalSource(const std::string& source) { return resultOf(runSource(source), source); }

  lua_State* L = nullptr;
  lua_State* last = nullptr;

 private:
  Outcome runBlob(const std::string& compiled, const char* chunk) {
    lua_State* T = scriptThread();
    last = T;
    Outcome r;
    if (vuvu_load(T, chunk, compiled.data(), compiled.size(), 0) != 0) {
      r.status = -1;
      r.error = lua_tostring(T, -1);
      return r;
    }
    r.status = lua_resume(T, nullptr, 0);
    if (r.status != 0 && r.status != LUA_YIELD) {
      const char* s = lua_tostring(T, -1);
      r.error = s ? s : "<non-string error>";
    }
    return r;
  }

  std::string resultOf(const Outcome& r, const std::string& text) {
    EXPECT_EQ(r.status, 0) << r.error << "\nin: " << text;
    if (r.status != 0) return "<error: " + r.error + ">";
    const char* s = lua_tostring(last, -1);
    return s ? s : "<not a string>";
  }
};

}  // namespace vorn::vuvu::test
