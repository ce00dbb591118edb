// Namecall dispatch, argument errors, error positions, references, text of values.
#include <cmath>
#include <cstring>

#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

constexpr int kVec = 5;

struct Vec {
  double x, y, z;
};

Vec* checkVec(lua_State* L, int idx) {
  auto* v = static_cast<Vec*>(lua_touserdatatagged(L, idx, kVec));
  if (!v) luaL_typeerrorL(L, idx, "Vector3");
  return v;
}

int pushVec(lua_State* L, Vec v) {
  *static_cast<Vec*>(lua_newuserdatatagged(L, sizeof(Vec), kVec)) = v;
  return 1;
}

int vecNew(lua_State* L) {
  return pushVec(L, {luaL_optnumber(L, 1, 0), luaL_optnumber(L, 2, 0), luaL_optnumber(L, 3, 0)});
}

int vecDot(lua_State* L) {
  Vec* a = checkVec(L, 1);
  Vec* b = checkVec(L, 2);
  lua_pushnumber(L, a->x * b->x + a->y * b->y + a->z * b->z);
  return 1;
}

int vecIndex(lua_State* L) {
  Vec* v = checkVec(L, 1);
  const char* key = luaL_checkstring(L, 2);
  if (!std::strcmp(key, "X")) {
    lua_pushnumber(L, v->x);
    return 1;
  }
  if (!std::strcmp(key, "Magnitude")) {
    lua_pushnumber(L, std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z));
    return 1;
  }
  if (!std::strcmp(key, "Dot")) {
    lua_pushcfunction(L, vecDot, "Dot");
    return 1;
  }
  luaL_errorL(L, "%s is not a valid member of %s", key, "Vector3");
}

int vecNamecall(lua_State* L) {
  const char* name = lua_namecallatom(L, nullptr);
  if (name && !std::strcmp(name, "Dot")) return vecDot(L);
  if (name && !std::strcmp(name, "Wait")) return lua_yield(L, 0);
  if (name && !std::strcmp(name, "Nested")) {
    // A namecall inside a namecall: the atom is the inner name, then the outer again.
    lua_getglobal(L, "inner");
    lua_call(L, 0, 1);
    lua_pushstring(L, lua_namecallatom(L, nullptr));
    lua_concat(L, 2);
    return 1;
  }
  luaL_errorL(L, "%s is not a valid member of %s", name ? name : "?", "Vector3");
}

class Errors : public VuvuTest {
 protected:
  void SetUp() override {
    VuvuTest::SetUp();
    lua_createtable(L, 0, 4);
    lua_pushstring(L, "Vector3");
    lua_setfield(L, -2, "__type");
    lua_pushcfunction(L, vecIndex, "__index");
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, vecNamecall, "__namecall");
    lua_setfield(L, -2, "__namecall");
    lua_pushstring(L, "The metatable is locked");
    lua_setfield(L, -2, "__metatable");
    lua_setuserdatametatable(L, kVec);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, vecNew, "new");
    lua_setfield(L, -2, "new");
    lua_setglobal(L, "Vector3");
    sandbox();
  }
};

TEST_F(Errors, NamecallDispatchAndMemberErrors) {
  struct Case {
    const char* code;
    const char* expect;  // result text, or the error text when it starts with "Script"
  };
  const Case cases[] = {
      {"return tostring(__vuvu_nc(Vector3.new(1, 2, 3), 'Dot', Vector3.new(1, 1, 1)))", "6"},
      {"return tostring(Vector3.new(3, 4, 0).Magnitude)", "5"},
      {"local f = Vector3.new(1, 0, 0).Dot\nreturn tostring(f(Vector3.new(2, 0, 0), Vector3.new(3, 0, 0)))", "6"},
      {"local v = Vector3.new()\nlocal r = __vuvu_nc(v, 'Magnitude')\nreturn r",
       "Script:2: Magnitude is not a valid member of Vector3"},
      {"local v = Vector3.new()\nlocal r = __vuvu_nc(v, 'Dot', 5)\nreturn r",
       "Script:2: invalid argument #2 to 'Dot' (Vector3 expected, got number)"},
      {"local v = Vector3.new()\nlocal r = __vuvu_nc(v, 'Dot')\nreturn r",
       "Script:2: missing argument #2 to 'Dot' (Vector3 expected)"},
      {"local r = Vector3.new('x')\nreturn r", "Script:1: invalid argument #1 to 'new' (number expected, got string)"},
      {"local f = Vector3.new().Dot\nlocal r = f(Vector3.new(), {})\nreturn r",
       "Script:2: invalid argument #2 to 'Dot' (Vector3 expected, got table)"},
      {"local r = __vuvu_nc({}, 'Foo')\nreturn r", "Script:1: attempt to call missing method 'Foo' of table"},
      {"local r = __vuvu_nc(nil, 'Foo')\nreturn r", "Script:1: attempt to index nil with 'Foo'"},
      {"local r = __vuvu_nc({Foo = 1}, 'Foo')\nreturn r", "Script:1: attempt to call a number value (method 'Foo')"},
      {"local s = __vuvu_nc('abc', 'upper')\nreturn s", "ABC"},
      // Library functions: Vuvu's wording, the script's line and the method's name.
      {"local s = __vuvu_nc('x', 'rep', {})\nreturn s", "Script:1: invalid argument #2 to 'rep' (number expected, got table)"},
      {"local s = string.rep()\nreturn s", "Script:1: missing argument #1 to 'rep' (string expected)"},
      {"local ok, e = pcall(function()\n  local s = __vuvu_nc('x', 'rep', {})\nend)\nerror(e, 0)",
       "Script:2: invalid argument #2 to 'rep' (number expected, got table)"},
      {"local o = {n = 2}\nfunction o.get(self, k) return self.n * k end\nreturn tostring(__vuvu_nc(o, 'get', 5))",
       "10"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.code);
    if (std::strncmp(c.expect, "Script", 6) == 0) {
      EXPECT_EQ(r.error, c.expect) << c.code;
    } else {
      ASSERT_EQ(r.status, 0) << c.code << "\n" << r.error;
      EXPECT_STREQ(lua_tostring(last, -1), c.expect) << c.code;
    }
  }
}

// Method calls take a helper by their number of arguments: each form finds the method on
// tables, strings and engine objects alike and words its failures the same way.
TEST_F(Errors, MethodCallsOfEveryArgumentCount) {
  const struct {
    const char* source;
    const char* expect;  // result, or the error when it starts with "Script"
  } cases[] = {
      {"local o = {}\nfunction o:n(...) return select('#', ...) .. table.concat({...}, ',') end\n"
       "local function two() return 3, 4 end\n"
       "return o:n() .. ' ' .. o:n(1) .. ' ' .. o:n(1, 2) .. ' ' .. o:n(1, 2, 3) .. ' ' .. o:n(1, 2, 3, 4) .. ' ' .. "
       "o:n(1, two())",
       "0 11 21,2 31,2,3 41,2,3,4 31,3,4"},
      {"local o = {}\nfunction o:n(...) return select('#', ...) end\nreturn tostring(o:n(nil)) .. o:n(nil, nil, nil)",
       "13"},
      {"local v = Vector3.new(1, 2, 3)\nreturn tostring(v:Dot(Vector3.new(1, 1, 1)))", "6"},
      {"return ('ab'):rep(3)", "ababab"},
      {"local o = {m = setmetatable({}, {__call = function(_, self, a, b) return a .. b end})}\nreturn o:m('p', 'q')",
       "pq"},
      {"local o = {}\nlocal r = o:missing(1, 2)", "Script:2: attempt to call missing method 'missing' of table"},
      {"local o = nil\nlocal r = o:go(1)", "Script:2: attempt to index nil with 'go'"},
      {"local o = {go = 5}\nlocal r = o:go(1, 2, 3)", "Script:2: attempt to call a number value (method 'go')"},
      {"local v = Vector3.new()\nlocal r = v:Dot()", "Script:2: missing argument #2 to 'Dot' (Vector3 expected)"},
      {"local v = Vector3.new()\nlocal r = v:Nope(1, 2)", "Script:2: Nope is not a valid member of Vector3"},
      {"local s = 'x'\nlocal r = s:rep({})", "Script:2: invalid argument #2 to 'rep' (number expected, got table)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Outcome r = runSource(c.source);
    if (std::strncmp(c.expect, "Script", 6) == 0) {
      EXPECT_EQ(r.error, c.expect);
    } else {
      ASSERT_EQ(r.status, 0) << r.error;
      EXPECT_STREQ(lua_tostring(last, -1), c.expect);
    }
  }
}

// A method call on an object in a local finds the method first and calls it from the
// script's frame: its failures read as the namecall helper's, and library functions and
// traceback lines are named after the method.
TEST_F(Errors, DirectMethodCallFailures) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"local s = 'x'\nlocal r = s:nope()", "Script:2: attempt to call missing method 'nope' of string"},
      {"local v = Vector3.new()\nlocal o = {m = v}\nlocal r = o:m()", "Script:3: attempt to call a Vector3 value (method 'm')"},
      {"local o = {m = {}}\nlocal r = o:m()", "Script:2: attempt to call a table value (method 'm')"},
      {"local a, b = {m = function() return 1 end}, {}\nlocal r = a:m() + b:m()",
       "Script:2: attempt to call missing method 'm' of table"},
      {"local n = nil\nlocal r = n:m()", "Script:2: attempt to index nil with 'm'"},
      {"local s = 'x'\nlocal r = s:rep()", "Script:2: missing argument #2 to 'rep' (number expected)"},
      {"local t = {rep = string.rep}\nlocal r = t:rep(2)", "Script:2: invalid argument #1 to 'rep' (string expected, got table)"},
      // A function with loops reads the method finder from a local of its own.
      {"local function f(s)\n  for i = 1, 2 do\n    local r = s:rep()\n  end\nend\nf('x')",
       "Script:3: missing argument #2 to 'rep' (number expected)"},
      {"local function f(t, n)\n  while n > 0 do\n    n = n - 1\n    local r = t:rep(n)\n  end\nend\nf({rep = string.rep}, 3)",
       "Script:4: invalid argument #1 to 'rep' (string expected, got table)"},
      {"local ok, e = pcall(function()\n  local s = 'x'\n  return s:rep({})\nend)\nerror(e, 0)",
       "Script:3: invalid argument #2 to 'rep' (number expected, got table)"},
      {"local ok, e = xpcall(function()\n  local o = {}\n  return o:gone()\nend, function(m) return m end)\nerror(e, 0)",
       "Script:3: attempt to call missing method 'gone' of table"},
      {"local v = Vector3.new()\nlocal r = v:Nope(1, 2)", "Script:2: Nope is not a valid member of Vector3"},
      {"local v = Vector3.new()\nlocal r = v:Dot({})", "Script:2: invalid argument #2 to 'Dot' (Vector3 expected, got table)"},
      {"local o = {f = setmetatable({}, {__call = 5})}\nlocal f = o.f\nf:x()", "Script:3: attempt to call missing method 'x' of table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(runSource(c.source).error, c.error);
  }

  lua_State* T = scriptThread();
  load(T,
       "local o = {}\nfunction o.explode(self)\n  error('boom')\nend\nlocal function run()\n  __vuvu_mf(o, 'explode')(o)\nend\n"
       "run()",
       "=Workspace.Script");
  ASSERT_EQ(lua_resume(T, nullptr, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(T, -1), "Workspace.Script:3: boom");
  EXPECT_EQ(std::string(lua_debugtrace(T)),
            "[C] function error\nWorkspace.Script:3 function explode\nWorkspace.Script:6 function run\nWorkspace.Script:8\n");
  lua_State* U = scriptThread();
  load(U, "local v = Vector3.new()\nlocal d = __vuvu_mf(v, 'Dot')(v, 1)\nreturn d", "=Workspace.Other");
  ASSERT_EQ(lua_resume(U, nullptr, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(U, -1), "Workspace.Other:2: invalid argument #2 to 'Dot' (Vector3 expected, got number)");
  EXPECT_EQ(std::string(lua_debugtrace(U)), "[C] function Dot\nWorkspace.Other:2\n");

  // Two methods on the caller's line: the one its object gives; a deep recursion names every frame.
  Outcome r = runSource("local a, b = {}, {}\nfunction a:f() error('a') end\nfunction b:g() return 1 end\nlocal x = b:g() + a:f()");
  EXPECT_EQ(r.error, "Script:2: a");
  EXPECT_EQ(std::string(lua_debugtrace(last)), "[C] function error\nScript:2 function f\nScript:4\n");
  r = runSource("local o = {}\nfunction o:down(n)\n  if n == 0 then error('x') end\n  return (self:down(n - 1))\nend\no:down(50)");
  EXPECT_EQ(r.error, "Script:3: x");
  const std::string trace = lua_debugtrace(last);
  size_t named = 0;
  for (size_t at = 0; (at = trace.find(" function down\n", at)) != std::string::npos; ++at) ++named;
  EXPECT_EQ(named, 51u) << trace;
}

TEST_F(Errors, NamecallYieldsAndNests) {
  lua_State* T = scriptThread();
  load(T, "local v = Vector3.new()\nlocal r = __vuvu_nc(v, 'Wait')\nreturn r");
  ASSERT_EQ(lua_resume(T, nullptr, 0), LUA_YIELD);
  lua_pushstring(T, "resumed");
  ASSERT_EQ(lua_resume(T, nullptr, 1), 0) << lua_tostring(T, -1);
  EXPECT_STREQ(lua_tostring(T, -1), "resumed");

  EXPECT_EQ(eval("function inner() return __vuvu_nc(Vector3.new(1, 0, 0), 'Dot', Vector3.new(7, 0, 0)) end\n"
                 "local r = __vuvu_nc(Vector3.new(), 'Nested')\nreturn r"),
            "7Nested");
  EXPECT_EQ(lua_namecallatom(L, nullptr), nullptr);  // nothing left behind
}

TEST_F(Errors, PositionsUseTheFullChunkName) {
  std::string name = "=Workspace.AVeryLongModelNameThatGoesOnAndOn.AnotherLongFolderName.TheScriptItself";
  Outcome r = run("local a = 1\nlocal r = Vector3.new({})\nreturn r", name.c_str());
  EXPECT_EQ(r.error, name.substr(1) + ":2: invalid argument #1 to 'new' (number expected, got table)");
  r = run("local a = 1\n\nerror('plain')", name.c_str());
  EXPECT_EQ(r.error, name.substr(1) + ":3: plain");
  r = run("local a = nil\nlocal b = a.x", name.c_str());  // raised by the VM itself
  EXPECT_EQ(r.error, name.substr(1) + ":2: attempt to index nil with 'x'");
  // Caught by pcall or xpcall: the full name too.
  r = run("local ok, e = pcall(function() local a = nil; return a.x + 1 end)\nerror(e, 0)", name.c_str());
  EXPECT_EQ(r.error, name.substr(1) + ":1: attempt to index nil with 'x'");
  r = run("local ok, e = xpcall(function() local a = nil; return a.x + 1 end, function(m) return 'h:' .. m end)\n"
          "error(e, 0)",
          name.c_str());
  EXPECT_EQ(r.error, "h:" + name.substr(1) + ":1: attempt to index nil with 'x'");
  EXPECT_EQ(eval("local ok, a, b = pcall(function(x, y) return y, x end, 1, 2)\nreturn tostring(ok) .. a .. b"),
            "true21");
  r = run("error('level zero', 0)");
  EXPECT_EQ(r.error, "level zero");
  r = run("error({})");
  EXPECT_EQ(r.error, "<non-string error>");
}

TEST_F(Errors, TracebackLinesHideHelpers) {
  lua_State* T = scriptThread();
  load(T,
       "local o = {}\n"
       "function o.explode(self)\n"
       "  error('boom')\n"
       "end\n"
       "local function run()\n"
       "  __vuvu_nc(o, 'explode')\n"
       "end\n"
       "run()",
       "=Workspace.Script");
  ASSERT_EQ(lua_resume(T, nullptr, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(T, -1), "Workspace.Script:3: boom");
  EXPECT_EQ(std::string(lua_debugtrace(T)),
            "[C] function error\n"
            "Workspace.Script:3 function explode\n"
            "Workspace.Script:6 function run\n"
            "Workspace.Script:8\n");

  // Engine methods reached by namecall are named after the method; the layer's own frames never show.
  lua_State* U = scriptThread();
  load(U, "local v = Vector3.new()\nlocal d = __vuvu_nc(v, 'Dot', 1)\nreturn d", "=Workspace.Other");
  ASSERT_EQ(lua_resume(U, nullptr, 0), LUA_ERRRUN);
  EXPECT_EQ(std::string(lua_debugtrace(U)), "[C] function Dot\nWorkspace.Other:2\n");
  lua_State* W = scriptThread();
  load(W, "local r = __vuvu_nc({}, 'Missing')\nreturn r", "=Workspace.Third");
  ASSERT_EQ(lua_resume(W, nullptr, 0), LUA_ERRRUN);
  EXPECT_EQ(std::string(lua_debugtrace(W)), "Workspace.Third:1\n");
}

// Errors the VM raises itself name the key, the operator and the operand types.
TEST_F(Errors, VmErrorsInTheLanguagesWords) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"local t = {}\nlocal v = t.a.b", "Script:2: attempt to index nil with 'b'"},
      {"local t = {}\nt.a.b = 1", "Script:2: attempt to index nil with 'b'"},
      {"local k = 'key'\nlocal n = nil\nlocal v = n[k]", "Script:3: attempt to index nil with 'key'"},
      {"local n = nil\nlocal v = n[1]", "Script:2: attempt to index nil with number"},
      {"local s = 5\nlocal v = s.x", "Script:2: attempt to index number with 'x'"},
      {"local t = {}\nlocal v = t.a.b + t.c.d", "Script:2: attempt to index nil with 'b'"},
      {"local a = nil\nlocal v = a + 1", "Script:2: attempt to perform arithmetic (add) on nil and number"},
      {"local a = {}\nlocal v = 2 * a", "Script:2: attempt to perform arithmetic (mul) on number and table"},
      {"local a, b = nil, nil\nlocal v = a - b", "Script:2: attempt to perform arithmetic (sub) on nil"},
      {"local a = nil\nlocal v = -a", "Script:2: attempt to perform arithmetic (unm) on nil"},
      {"local t = {}\nlocal v = t.x * 2 + 1", "Script:2: attempt to perform arithmetic (mul) on nil and number"},
      {"local t = {}\nlocal v = 'a' .. t", "Script:2: attempt to concatenate string with table"},
      {"local t = {}\nlocal v = t .. 'a' .. 'b'", "Script:2: attempt to concatenate table with string"},
      {"local a = 1\nif a < nil then end", "Script:2: attempt to compare number < nil"},
      {"local a = {}\nif a <= {} then end", "Script:2: attempt to compare table <= table"},
      {"local a = 1\nif a > 'x' then end", "Script:2: attempt to compare string < number"},
      {"undefinedFunction()", "Script:1: attempt to call a nil value (global 'undefinedFunction')"},
      {"local t = {}\nt.go()", "Script:2: attempt to call a nil value (field 'go')"},
      {"local p = nil\np:Move()", "Script:2: attempt to index nil with 'Move'"},
      {"local ok, e = pcall(function() local t = {} return t.a.b end)\nerror(e, 0)",
       "Script:1: attempt to index nil with 'b'"},
      // Compiled code leaves its trace for the interpreter, which raises the error.
      {"local t = {}\nfor i = 1, 300 do t[i] = {x = i} end\nt[250] = nil\nlocal s = 0\n"
       "for i = 1, 300 do s += t[i].x end",
       "Script:5: attempt to index nil with 'x'"},
      // An error in a while loop's condition names the loop's line, one in the body the body's.
      {"local function f(t)\n  local i = 1\n  while t[i].ok do\n    i = i + 1\n  end\nend\n"
       "f({{ok = true}, {ok = true}, {ok = true}})",
       "Script:3: attempt to index nil with 'ok'"},
      {"local function f(t)\n  local i = 1\n  while t[i].ok do\n    i = i + 1\n  end\nend\n"
       "f({{ok = true}, {ok = true}})",
       "Script:3: attempt to index nil with 'ok'"},
      {"local function f(t)\n  local i, s = 1, 0\n  while i < 9 do\n    s = s + t[i]\n    i = i + 1\n  end\nend\n"
       "f({1, 2, 3, 4, 5, 6, 7, {}})",
       "Script:4: attempt to perform arithmetic (add) on number and table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Outcome r = runSource(c.source);
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, c.error);
  }
}

// VM errors whose failing instruction is not a plain one of the script's own line: upvalues,
// loop set-up, the layer's helpers, coroutines, library functions of the VM and compiled
// code. Each comes out in the language's words, never the VM's.
TEST_F(Errors, VmErrorsOffThePlainPath) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      // Upvalues are named by the VM but read through an instruction of their own.
      {"local up = nil\nlocal function f() return up.x end\nf()", "Script:2: attempt to index nil with 'x'"},
      {"local up = nil\nlocal function f() return up + 1 end\nf()",
       "Script:2: attempt to perform arithmetic (add) on nil and number"},
      {"local up = {}\nlocal function f() return up.a.b end\nf()", "Script:2: attempt to index nil with 'b'"},
      // The slot of the upvalue takes the nil that up[2] gave; the VM names neither.
      {"local up = {}\nlocal function f() local v = up[2].x end\nf()", "Script:2: attempt to index nil with 'x'"},
      {"local up = {}\nlocal function f() return up[1 + 1].x() end\nf()",
       "Script:2: attempt to index nil with 'x'"},
      {"local up = {}\nlocal function f() local v = up[2][3] end\nf()",
       "Script:2: attempt to index nil with number"},
      {"local function f() local v = nope[1].x end\nf()", "Script:1: attempt to index nil with number"},
      // Numeric loops check their three values before the first pass.
      {"local t = {}\nfor i = t.a, 2 do end", "Script:2: invalid 'for' initial value (number expected, got nil)"},
      {"for i = 1, 'x' do end", "Script:1: invalid 'for' limit (number expected, got string)"},
      {"local s = {}\nfor i = 1, 2, s do end", "Script:2: invalid 'for' step (number expected, got table)"},
      {"local t = {}\nfor i = 1, 2 do for j = 1, t.x do end end",
       "Script:2: invalid 'for' limit (number expected, got nil)"},
      // Metamethods the layer's helpers call: their locals are not the script's.
      {"local t = setmetatable({}, {__iter = 5})\nfor k in t do end", "Script:2: attempt to call a number value"},
      {"local t = setmetatable({}, {__len = 5})\nlocal n = #t", "Script:2: attempt to call a number value"},
      {"local t = setmetatable({}, {__idiv = 5})\nlocal n = t // 2", "Script:2: attempt to call a number value"},
      {"local o = {f = setmetatable({}, {__call = 5})}\no:f()", "Script:2: attempt to call a table value"},
      // Errors of a coroutine reach its resumer worded.
      {"local co = coroutine.wrap(function() local a = nil; return a.x end)\nco()",
       "Script:1: attempt to index nil with 'x'"},
      {"local co = coroutine.create(function()\n  local a = nil\n  return a + 1\nend)\n"
       "local ok, e = coroutine.resume(co)\nerror(e, 0)",
       "Script:3: attempt to perform arithmetic (add) on nil and number"},
      // Comparisons inside the VM's sort carry no position.
      {"local t = {1, {}, 3}\ntable.sort(t)", "attempt to compare table < number"},
      {"local t = {{}, {}}\ntable.sort(t)", "attempt to compare table < table"},
      // Functions a library function called are unwound before the error is worded: the
      // key is read from the code, and where the line leaves it open only the type is given.
      {"local t = {1, 2, 3}\ntable.sort(t, function(a, b) return a.x < b end)",
       "Script:2: attempt to index number with 'x'"},
      {"local s = string.gsub('a', 'a', function(c)\n  return c.x.y\nend)", "Script:2: attempt to index nil with 'y'"},
      {"local t = {1, 2, 3}\ntable.sort(t, function(a, b)\n  return -a.k < b\nend)",
       "Script:3: attempt to index number with 'k'"},
      {"local t = {1, 2, 3}\ntable.sort(t, function(a, b) return a.x < b.y end)", "Script:2: attempt to index number"},
      // Metatable chains that lead back to themselves.
      {"local t = {}\nsetmetatable(t, {__index = t})\nlocal v = t.x", "Script:3: '__index' chain too long; possible loop"},
      {"local t = {}\nsetmetatable(t, {__newindex = t})\nt.x = 1",
       "Script:3: '__newindex' chain too long; possible loop"},
      // A line of several operations: the one that failed, not one loading a constant.
      {"local a = {}\nfor i = 1, 300 do local v = i; if i == 250 then v = {} end; a[i] = v + 1 end",
       "Script:2: attempt to perform arithmetic (add) on table and number"},
      {"local a = {}\nlocal v = 2 ^ a", "Script:2: attempt to perform arithmetic (pow) on number and table"},
      // Operations of one kind on one value in branches of a line: the branch that ran.
      {"local a = nil\nlocal b = a and a.x or a.y", "Script:2: attempt to index nil with 'y'"},
      {"local a = nil\nlocal f = false\nlocal b = if f then a.x else a.y", "Script:3: attempt to index nil with 'y'"},
      {"local a, b = 1, nil\nlocal v = (b and a + b) or b - a",
       "Script:2: attempt to perform arithmetic (sub) on nil and number"},
      {"local ok, e = pcall(function()\n  local a = nil\n  return a and a.x or a.y\nend)\nerror(e, 0)",
       "Script:3: attempt to index nil with 'y'"},
      {"local a = {}\nlocal v = a ^ 2", "Script:2: attempt to perform arithmetic (pow) on table and number"},
      // Compiled loops leave their trace for the interpreter, which raises the error.
      {"local t = {}\nfor i = 1, 300 do t[i] = i end\nt[250] = 'x'\nlocal s = 0\nfor i = 1, 300 do s += t[i] * 2 end",
       "Script:5: attempt to perform arithmetic (mul) on string and number"},
      {"local t = {}\nfor i = 1, 300 do t[i] = i end\nt[250] = {}\nlocal s = 0\n"
       "for i = 1, 300 do if t[i] < 500 then s += 1 end end",
       "Script:5: attempt to compare table < number"},
      {"local t = {}\nfor i = 1, 300 do t[i] = 'a' end\nt[250] = {}\nlocal s = ''\nfor i = 1, 300 do s = s .. t[i] end",
       "Script:5: attempt to concatenate string with table"},
      {"local t = {}\nfor i = 1, 300 do t[i] = {x = {}} end\nt[250] = {}\nfor i = 1, 300 do t[i].x.y = 1 end",
       "Script:4: attempt to index nil with 'y'"},
      {"local up = nil\nlocal function f(i) if i == 250 then return up.x end return i end\n"
       "for i = 1, 300 do f(i) end",
       "Script:2: attempt to index nil with 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Outcome r = runSource(c.source);
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, c.error);
  }
}

// A write a table refuses names the script's line whatever the table: a plain one, the script's
// own globals (whose writes pass a metamethod of the layer's), a read-only one, or rawset.
TEST_F(Errors, RefusedWritesNameTheScriptsLine) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"local t = {}\nt[nil] = 1", "Script:2: table index is nil"},
      {"local t = {}\nt[0/0] = 1", "Script:2: table index is NaN"},
      {"local x = 1\ngetfenv()[nil] = 1", "Script:2: table index is nil"},
      {"local k\ngetfenv(0)[k] = 1", "Script:2: table index is nil"},
      {"local x = 1\ngetfenv()[0/0] = 1", "Script:2: table index is NaN"},
      {"local t = setmetatable({}, {__newindex = getfenv()})\nt[nil] = 1", "Script:2: table index is nil"},
      {"local ok, e = pcall(function()\n  getfenv()[nil] = 1\nend)\nerror(e, 0)", "Script:2: table index is nil"},
      {"local co = coroutine.create(function()\n  getfenv(0)[0/0] = 1\nend)\nlocal ok, e = coroutine.resume(co)\n"
       "error(e, 0)",
       "Script:2: table index is NaN"},
      // compiled: the loop's trace leaves for the interpreter at the bad key
      {"local k = 'a'\nfor i = 1, 300 do\n  if i == 250 then k = nil end\n  getfenv()[k] = i\nend",
       "Script:4: table index is nil"},
      {"local x = 1\nrawset({}, nil, 1)", "Script:2: table index is nil"},
      {"local x = 1\nrawset(getfenv(), 0/0, 1)", "Script:2: table index is NaN"},
      {"local t = setmetatable({}, {__newindex = function(t, k, v)\n  rawset(t, k, v)\nend})\nt[nil] = 1",
       "Script:2: table index is nil"},
      {"local x = 1\nmath[nil] = 1", "Script:2: attempt to modify a readonly table"},
      {"local x = 1\nrawset(math, nil, 1)", "Script:2: attempt to modify a readonly table"},
      {"local t = table.freeze({})\nt[0/0] = 1", "Script:2: attempt to modify a readonly table"},
      {"local t = table.freeze({})\nrawset(t, 'x', 1)", "Script:2: attempt to modify a readonly table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Outcome r = runSource(c.source);
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, c.error);
  }
}

// `return f(x)` of a script function is a tail call: the returning function leaves the
// traceback, as in the VM. A native function is called from the returning frame, so its
// errors keep the line of the call. Every result still comes back.
TEST_F(Errors, ReturnedCallsOfScriptFunctionsAreTailCalls) {
  const struct {
    const char* name;
    const char* source;
    const char* trace;
  } cases[] = {
      {"function", "local function inner() error('x') end\nlocal function outer()\n  return inner()\nend\nouter()",
       "[C] function error\nScript:1 function outer\nScript:5\n"},
      {"method", "local o = {}\nfunction o:inner() error('x') end\nfunction o:outer()\n  return self:inner()\nend\n"
                 "o:outer()",
       "[C] function error\nScript:2 function outer\nScript:6\n"},
      {"engine method", "local v = Vector3.new()\nlocal function f()\n  return v:Dot(1)\nend\nf()",
       "[C] function Dot\nScript:3 function f\nScript:5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runSource(c.source);
    ASSERT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(std::string(lua_debugtrace(last)), c.trace);
  }
  EXPECT_EQ(evalSource("local function none() end\nlocal function two() return 1, nil end\n"
                       "local function f(g) return g() end\n"
                       "return select('#', f(none)) .. select('#', f(two)) .. select('#', (f(two)))"),
            "021");
}

// Operations the compiler lowers into calls of the layer's helpers (`#`, `//`) are no tail
// calls either when returned: their errors and tracebacks name the returning line, not the caller's.
TEST_F(Errors, ReturnedHelperOperationsKeepTheirLine) {
  const std::string prelude =
      "local up, n = nil, 7\n"
      "local obj = setmetatable({}, {__len = function() error('len failed') end,\n"
      "  __idiv = function() error('idiv failed') end})\n"
      "local function f()\n";
  const std::string call = "\nend\nlocal function g() local r = f() return r end\ng()";
  const struct {
    const char* returned;  // on line 5, inside f, called from g on line 7
    const char* error;
    const char* top;  // traceback above f's frame
  } cases[] = {
      {"#up", "Script:5: attempt to get length of a nil value", ""},
      {"#{} + #up", "Script:5: attempt to get length of a nil value", ""},
      {"up // 2", "Script:5: attempt to perform arithmetic (idiv) on nil and number", ""},
      {"n // up // 2", "Script:5: attempt to perform arithmetic (idiv) on number and nil", ""},
      {"n // (n // {})", "Script:5: attempt to perform arithmetic (idiv) on number and table", ""},
      {"#obj", "Script:2: len failed", "[C] function error\nScript:2\n"},
      {"obj // 2", "Script:3: idiv failed", "[C] function error\nScript:3\n"},
      {"if n > 1 then #up else 0", "Script:5: attempt to get length of a nil value", ""},
      {"up:missing()", "Script:5: attempt to index nil with 'missing'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.returned);
    const std::string body = std::string("  return ") + c.returned;
    Outcome r = runSource(prelude + body + call);
    ASSERT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(std::string(lua_debugtrace(last)),
              std::string(c.top) + "Script:5 function f\nScript:7 function g\nScript:8\n");
    // The script's own traceback, taken where the error is handled, has the same frames.
    Outcome handled = runSource(prelude + body + call.substr(0, call.rfind('\n')) +
                                "\nlocal ok, trace = xpcall(g, debug.traceback)\nreturn trace");
    ASSERT_EQ(handled.status, 0) << handled.error;
    const std::string trace = lua_tostring(last, -1);
    EXPECT_NE(trace.find("\nScript:5 function f\nScript:7"), std::string::npos) << trace;
  }
  // A chunk's own `return #x` is on its line too.
  EXPECT_EQ(runSource("local up = nil\nreturn #up").error, "Script:2: attempt to get length of a nil value");
  // The parentheses keep the values: one result each.
  EXPECT_EQ(evalSource("local function f(t) return #t end\nlocal function g(a) return a // 2 end\n"
                       "return select('#', f({1, 2})) .. f({1, 2}) .. select('#', g(7)) .. g(7)"),
            "1213");
}

// What require does to find its calling script: level 1 is the script, never a layer frame.
int callerInfo(lua_State* L) {
  lua_Debug ar;
  if (!lua_getinfo(L, 1, "sfl", &ar)) return 0;
  lua_getfenv(L, -1);
  lua_getfield(L, -1, "tag");
  lua_pushfstring(L, "%s:%d:%s", ar.what, ar.currentline, lua_tostring(L, -1));
  return 1;
}

TEST_F(Errors, GetinfoSkipsLayerFrames) {
  lua_State* T = scriptThread();
  lua_pushcfunction(T, callerInfo, "callerInfo");
  lua_setglobal(T, "callerInfo");
  lua_pushstring(T, "mine");
  lua_setglobal(T, "tag");
  load(T,
       "local direct = callerInfo()\n"
       "local o = {info = callerInfo}\n"
       "local viaMethod = __vuvu_nc(o, 'info')\n"
       "return direct .. ' ' .. viaMethod");
  ASSERT_EQ(lua_resume(T, nullptr, 0), 0) << lua_tostring(T, -1);
  EXPECT_STREQ(lua_tostring(T, -1), "Lua:1:mine Lua:3:mine");
  lua_Debug ar;
  EXPECT_EQ(lua_getinfo(T, 5, "s", &ar), 0);
}

TEST_F(Errors, ReferencesKeepValuesAndNilIsZero) {
  lua_pushnil(L);
  EXPECT_EQ(lua_ref(L, -1), 0);
  lua_pop(L, 1);
  lua_newtable(L);
  int ref = lua_ref(L, -1);
  EXPECT_GT(ref, 0);
  EXPECT_EQ(lua_gettop(L), 1);  // the value stays
  lua_getref(L, ref);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
  lua_getref(L, 0);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_rawgeti(L, LUA_REGISTRYINDEX, 0);  // never the free list
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 0);
  lua_unref(L, ref);
  lua_unref(L, 0);
  lua_getref(L, ref);
  EXPECT_FALSE(lua_istable(L, -1));
}

TEST_F(Errors, TolstringForms) {
  lua_State* T = scriptThread();
  load(T,
       "local t = setmetatable({}, {__tostring = function() return 'custom' end})\n"
       "local bad = setmetatable({}, {__tostring = function() return {} end})\n"
       "local number = setmetatable({}, {__tostring = function() return 5 end})\n"
       "return nil, true, 1/3, 'text', t, {}, Vector3.new(), bad, number");
  ASSERT_EQ(lua_resume(T, nullptr, 0), 0) << lua_tostring(T, -1);
  const char* expect[] = {"nil", "true", "0.3333333333333333", "text", "custom"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(luaL_tolstring(T, i + 1, nullptr), expect[i]);
    lua_pop(T, 1);
  }
  std::string table = luaL_tolstring(T, 6, nullptr);
  EXPECT_EQ(table.size(), std::strlen("table: 0x") + 16) << table;
  EXPECT_EQ(table.rfind("table: 0x", 0), 0u);
  // A userdata without __tostring is named by its "__type", as typeof names it.
  std::string ud = luaL_tolstring(T, 7, nullptr);
  EXPECT_EQ(ud.rfind("Vector3: 0x", 0), 0u) << ud;
  EXPECT_EQ(ud.size(), std::strlen("Vector3: 0x") + 16) << ud;
  // A table or a number from __tostring raises; a number is not converted to text.
  for (int bad = 8; bad <= 9; ++bad) {
    lua_settop(T, 9);
    lua_pushcfunction(T, [](lua_State* L) -> int {
      luaL_tolstring(L, 1, nullptr);
      return 1;
    }, "show");
    lua_pushvalue(T, bad);
    EXPECT_NE(lua_pcall(T, 1, 1, 0), 0) << bad;
    EXPECT_STREQ(lua_tostring(T, -1), "'__tostring' must return a string");
  }
  lua_settop(T, 0);
  size_t len;
  EXPECT_STREQ(luaL_tolstring(T, 1, &len), "no value: 0x0000000000000000");
}

TEST_F(Errors, PushfstringHasTheFullFormat) {
  lua_pushfstringL(L, "Time:%g DelayTime:%g RepeatCount:%d Reverses:%s", 1.0, 0.25, -3, "False");
  EXPECT_STREQ(lua_tostring(L, -1), "Time:1 DelayTime:0.25 RepeatCount:-3 Reverses:False");
  std::string longText(1000, 'x');
  lua_pushfstring(L, "%s|%5.1f|%%", longText.c_str(), 2.25);
  EXPECT_EQ(std::string(lua_tostring(L, -1)), longText + "|  2.2|%");
}

TEST_F(Errors, IntegerChecksTruncateAndClamp) {
  struct Case {
    double in;
    int out;
  };
  const Case cases[] = {{2.9, 2}, {-2.9, -2}, {1e20, 2147483647}, {-1e20, -2147483647 - 1}, {NAN, 0}};
  for (Case c : cases) {
    lua_pushnumber(L, c.in);
    EXPECT_EQ(lua_tointeger(L, -1), c.out) << c.in;
    lua_pop(L, 1);
  }
}

}  // namespace
}  // namespace vorn::vuvu::test
