// A Vuvu state with the standard libraries, the value types and a small Enum global,
// sandboxed as the runtime does, and helpers that run Vuvu source in a script thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "datatypes/bind/data_types_lua.h"
#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "vuvu/vuvu.h"

namespace vorn::datatypes::test {

/// Result of one script run: status, error text, and each result through tostring.
struct Outcome {
  bool ok = false;
  std::string error;
  std::vector<std::string> results;
};

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    lua::markStateOpen(L);
    luaL_openlibs(L);
    const int top = lua_gettop(L);
    lua::registerDataTypes(L);
    EXPECT_EQ(lua_gettop(L), top) << "registration leaves the stack as it found it";
    installEnum();
    luaL_sandbox(L);
    lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
    lua_newtable(L);
    lua_setglobal(L, "_G");
    lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
  }
  void TearDown() override { lua::closeState(L); }

  /// Compiles and runs `source` in a new script thread.
  Outcome run(const std::string& source) {
    Outcome r;
    lua_State* T = lua_newthread(L);
    luaL_sandboxthread(T);
    vuvu_CompileOptions options;
    size_t size = 0;
    char* blob = vuvu_compile(source.data(), source.size(), &options, &size);
    const int loaded = vuvu_load(T, "=Script", blob, size, 0);
    std::free(blob);
    if (loaded != 0) {
      r.error = lua_tostring(T, -1);
      lua_pop(L, 1);
      return r;
    }
    const int status = lua_resume(T, nullptr, 0);
    if (status != 0) {
      const char* e = lua_tostring(T, -1);
      r.error = e ? e : "<non-string error>";
    } else {
      r.ok = true;
      const int n = lua_gettop(T);
      for (int i = 1; i <= n; ++i) {
        size_t len = 0;
        const char* s = luaL_tolstring(T, i, &len);
        r.results.emplace_back(s, len);
        lua_pop(T, 1);
      }
    }
    lua_pop(L, 1);
    return r;
  }

  /// The results of a run that must succeed, joined by " | ".
  std::string eval(const std::string& source) {
    Outcome r = run(source);
    EXPECT_TRUE(r.ok) << r.error << "\nin: " << source;
    std::string joined;
    for (std::size_t i = 0; i < r.results.size(); ++i) {
      if (i) joined += " | ";
      joined += r.results[i];
    }
    return r.ok ? joined : "<error: " + r.error + ">";
  }

  /// The error text of a run that must fail, without the "Script:N: " position (which the
  /// script layer adds or leaves out depending on how the call was reached).
  std::string fail(const std::string& source) {
    Outcome r = run(source);
    EXPECT_FALSE(r.ok) << "expected an error from: " << source;
    std::string e = r.error;
    if (e.rfind("Script:", 0) == 0) {
      std::size_t i = 7;
      while (i < e.size() && e[i] >= '0' && e[i] <= '9') ++i;
      if (e.compare(i, 2, ": ") == 0) e.erase(0, i + 2);
    }
    return e;
  }

  lua_State* L = nullptr;

 private:
  // Enum.<Type>.<Item> through the bridge's one object per item.
  static int enumItemIndex(lua_State* S) {
    const EnumDesc* e = findEnum(lua_tostring(S, lua_upvalueindex(1)));
    const EnumItemDesc* item = e ? e->itemByName(luaL_checkstring(S, 2)) : nullptr;
    lua::pushEnumItem(S, item);
    return 1;
  }
  static int enumTypeIndex(lua_State* S) {
    lua_newtable(S);
    lua_newtable(S);
    lua_pushvalue(S, 2);
    lua_pushcclosurek(S, enumItemIndex, "__index", 1, nullptr);
    lua_setfield(S, -2, "__index");
    lua_setmetatable(S, -2);
    return 1;
  }
  void installEnum() {
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcclosurek(L, enumTypeIndex, "__index", 0, nullptr);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "Enum");
  }
};

}  // namespace vorn::datatypes::test

namespace vorn::datatypes::test {

/// A snippet and the text it must give (results joined by " | ") or the error it must raise.
struct Case {
  const char* source;
  const char* expected;
};

/// Runs each case as a successful script and compares its results.
#define EXPECT_RESULTS(cases)                                              \
  for (const Case& c : cases) EXPECT_EQ(eval(c.source), c.expected) << c.source

/// Runs each case as a failing script and compares its error text.
#define EXPECT_ERRORS(cases)                                               \
  for (const Case& c : cases) EXPECT_EQ(fail(c.source), c.expected) << c.source

}  // namespace vorn::datatypes::test
