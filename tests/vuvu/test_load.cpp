// vuvu_load: the blob contract, chunk names, environments, refusal of anything but text.
#include <cstdlib>
#include <cstring>

#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

class Load : public VuvuTest {
 protected:
  int loadBytes(const std::string& bytes, const char* chunk = "=Script", int env = 0) {
    return vuvu_load(L, chunk, bytes.data(), bytes.size(), env);
  }
};

TEST_F(Load, FailuresLeaveTheirTextAndReturnOne) {
  struct Case {
    std::string bytes;
    const char* chunk;
    const char* message;
  };
  const std::string longName(80, 'N');
  const std::string longChunk = "=" + longName;
  const Case cases[] = {
      {std::string("\x01:3: unexpected symbol near 'x'"), "=Workspace.Script", "Workspace.Script:3: unexpected symbol near 'x'"},
      {std::string("\x01:1: oops"), "@file.vuvu", "file.vuvu:1: oops"},
      {std::string("\x01:1: oops"), "Plain", "Plain:1: oops"},
      {std::string(), "=S", "S: bytecode is not from the Vuvu compiler"},
      {std::string("\x1bLJ\x02"), "=S", "S: bytecode is not from the Vuvu compiler"},
      {std::string("\0\x1bLJ\x02\x0a", 6), "=S", "S: bytecode is not from the Vuvu compiler"},
      {blob("local x = = 1"), "=S", "S:1: unexpected symbol near '='"},
      {blob("local x = 1\nlocal y = = 2"), longChunk.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    int top = lua_gettop(L);
    EXPECT_EQ(loadBytes(c.bytes, c.chunk), 1) << c.chunk;
    ASSERT_EQ(lua_gettop(L), top + 1);
    std::string got = lua_tostring(L, -1);
    if (c.message) {
      EXPECT_EQ(got, c.message);
    } else {
      EXPECT_EQ(got, longName + ":2: unexpected symbol near '='");  // never cut to 59 characters
    }
    lua_settop(L, top);
  }
}

TEST_F(Load, SuccessLeavesTheScriptFunctionWithItsEnvironment) {
  lua_newtable(L);
  lua_pushstring(L, "from env");
  lua_setfield(L, -2, "value");
  int env = lua_gettop(L);
  std::string b = blob("return value, ...");
  ASSERT_EQ(loadBytes(b, "=S", env), 0);
  ASSERT_TRUE(lua_isfunction(L, -1));
  lua_pushnumber(L, 7);
  ASSERT_EQ(lua_pcall(L, 1, 2, 0), 0) << lua_tostring(L, -1);
  EXPECT_STREQ(lua_tostring(L, -2), "from env");
  EXPECT_EQ(lua_tonumber(L, -1), 7);
  lua_settop(L, 0);
  // Without env the function reads the loading thread's globals.
  lua_pushstring(L, "global");
  lua_setglobal(L, "value");
  ASSERT_EQ(loadBytes(blob("return value"), "=S", 0), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "global");
}

TEST_F(Load, LinesAreTheSourceLines) {
  Outcome r = run("local a = 1\n\n\nlocal b = nil + a", "=Workspace.Thing");
  EXPECT_EQ(r.error, "Workspace.Thing:4: attempt to perform arithmetic (add) on nil and number");
  EXPECT_EQ(std::string(lua_debugtrace(last)), "Workspace.Thing:4\n");
}

// The helper __vuvu_sel (select) passes a returned call's results on from a frame
// that stays while the call runs.
TEST_F(Load, PassHelperKeepsTheFrame) {
  lua_State* T = scriptThread();
  std::string b = std::string(1, '\0') +
                  "local __vuvu_nc, __vuvu_idiv, __vuvu_iter, __vuvu_len, __vuvu_cs, __vuvu_ts, __vuvu_ret, __vuvu_nc0, "
                  "__vuvu_nc1, __vuvu_nc2, __vuvu_nc3, __vuvu_sf, __vuvu_sd, __vuvu_st, __vuvu_f, __vuvu_mf, __vuvu_sel = ...; "
                  "return function(...) local function f(x)\n"
                  "  return __vuvu_sel(1, error('deep'))\n"
                  "end\n"
                  "local a, b = __vuvu_sel(1, 1, 2)\n"
                  "f(a + b)\nend";
  ASSERT_EQ(vuvu_load(T, "=S", b.data(), b.size(), 0), 0) << lua_tostring(T, -1);
  ASSERT_EQ(lua_resume(T, nullptr, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(T, -1), "S:2: deep");
  EXPECT_EQ(std::string(lua_debugtrace(T)), "[C] function error\nS:2 function f\nS:5\n");
}

TEST_F(Load, CompilerBlobsLoadAndRun) {
  struct Case {
    const char* source;
    const char* error;  // null: must run cleanly
  };
  const Case cases[] = {
      {"local x = 1\nerror('e' .. x)", "Script:2: e1"},
      {"local t = {}\nlocal y = t.a.b", nullptr},
      {"local x = (", nullptr},
  };
  for (const Case& c : cases) {
    Outcome r = runSource(c.source);
    ASSERT_NE(r.status, 0) << c.source;
    const std::string& message = r.error;
    if (c.error) {
      EXPECT_EQ(message, c.error);
    }
    // Whatever failed, the message starts with the chunk name and a source line.
    EXPECT_EQ(message.rfind("Script:", 0), 0u) << message;
    lua_pop(L, 1);
  }
}

// A function may use as many locals of enclosing functions as LuaJIT lets a function have
// upvalues, 60, less one where the runtime's helpers or time budget tests need any (it then
// reaches them all through one): from 56 to 59 every shape loads and gives its value, nested
// functions passing the upvalues through included; past that the error names the count.
TEST_F(Load, FunctionsUpToTheUpvalueLimitLoadAndRun) {
  struct Shape {
    const char* name;
    const char* source;  // withUpvalues' rest; the chunk returns a string
    std::string (*expect)(int n);  // of the locals a1 ... a(n-1), whose sum is SUM
    int line;  // of the function that cannot have 60; 0 where it can
  };
  using std::to_string;
  const Shape shapes[] = {
      {"a loop",
       "local function f()\n  local s = o.base\n  for i = 1, 2 do s += SUM end\n  return s\nend\nreturn tostring(f())",
       [](int n) { return to_string(n * (n - 1)); }, 4},
      {"a concatenation", "local function f()\n  return o.base .. '/' .. SUM\nend\nreturn f()",
       [](int n) { return "0/" + to_string(n * (n - 1) / 2); }, 4},
      {"a method call", "local function f()\n  local r = o:plus(SUM)\n  return r\nend\nreturn tostring(f())",
       [](int n) { return to_string(n * (n - 1) / 2); }, 4},
      // Named in the traceback as from any function (a function at the limit finds it otherwise).
      {"a method call that fails",
       "local function f()\n  local r = o:plus(SUM > 0 and {} or 0)\n  return r\nend\n"
       "return select(2, xpcall(f, debug.traceback))",
       [](int) {
         return std::string("Script:2: attempt to perform arithmetic (add) on number and table\n"
                            "[C] function traceback\nScript:2 function plus\nScript:5\nScript:8\n");
       },
       4},
      {"a returned method call", "local function f()\n  return o:plus(SUM)\nend\nreturn tostring(f())",
       [](int n) { return to_string(n * (n - 1) / 2); }, 4},
      {"a call", "local function f()\n  local r = math.max(o.base, SUM)\n  return r\nend\nreturn tostring(f())",
       [](int n) { return to_string(n * (n - 1) / 2); }, 4},
      {"closures three deep",
       "local function f()\n  local function g()\n    local function h()\n      local s = o.base\n"
       "      for i = 1, 2 do s += SUM end\n      return 'r' .. s\n    end\n    return h()\n  end\n  return g()\nend\n"
       "return f()",
       [](int n) { return "r" + to_string(n * (n - 1)); }, 6},
      // The helpers' names in the script are its own, compiled code's are out of its reach.
      {"the helpers' names",
       "local function f()\n  return o.base .. '/' .. SUM .. tostring(__vuvu_h) .. tostring(__vuvu_cs)\nend\n"
       "return f()",
       [](int n) { return "0/" + to_string(n * (n - 1) / 2) + "nilnil"; }, 4},
      {"values moved only", "local function f()\n  return {o, LIST}\nend\nreturn tostring(#f())",
       [](int n) { return to_string(n); }, 0},
  };
  const std::string wider = " in a function that calls, loops or operates on values";
  for (int n = 56; n <= 61; ++n) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(shape.name + (" with " + to_string(n)));
      Outcome r = runSource(withUpvalues(n, shape.source));
      if (n <= 59 || (n == 60 && shape.line == 0)) {
        ASSERT_EQ(r.status, 0) << r.error;
        EXPECT_EQ(lua_tostring(last, -1), shape.expect(n));
      } else if (n == 60) {
        const std::string at = to_string(shape.line);
        EXPECT_EQ(r.error, "Script:" + at + ": function at line " + at + " uses 60 upvalues; at most 59 are allowed" +
                               wider + " (the runtime needs one)");
      } else {
        // at the line of the 61st, which the outermost function meets first
        EXPECT_EQ(r.error.substr(0, 7), "Script:") << r.error;
        EXPECT_TRUE(r.error.ends_with(": function at line 4 uses more than 60 upvalues; at most 60 are allowed (59" +
                                      wider + ")"))
            << r.error;
      }
    }
  }
}

}  // namespace
}  // namespace vorn::vuvu::test
