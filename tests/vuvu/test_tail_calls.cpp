// `return f(x)` is a tail call: recursion through it runs in constant stack, and an error
// raised under tail calls still names the line that raised it.
#include <string>

#include "vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

class TailCalls : public VuvuTest {
 protected:
  void SetUp() override {
    VuvuTest::SetUp();
    sandbox();
  }
};

TEST_F(TailCalls, DeepRecursionThroughReturnedCallsCompletes) {
  const struct {
    const char* name;
    const char* source;
    const char* result;
  } cases[] = {
      {"self, 1,000,000 deep",
       "local function count(n) if n == 0 then return 'done' end return count(n - 1) end\nreturn count(1000000)",
       "done"},
      {"mutual even/odd, 1,000,000 deep",
       "local isEven, isOdd\n"
       "function isEven(n) if n == 0 then return true end return isOdd(n - 1) end\n"
       "function isOdd(n) if n == 0 then return false end return isEven(n - 1) end\n"
       "return tostring(isEven(1000000)) .. tostring(isOdd(1000001))",
       "truetrue"},
      {"Ackermann (3, 10)",
       "local function ack(m, n)\n"
       "  if m == 0 then return n + 1 end\n"
       "  if n == 0 then return ack(m - 1, 1) end\n"
       "  return ack(m - 1, ack(m, n - 1))\n"
       "end\nreturn tostring(ack(3, 10))",
       "8189"},
      {"method on a local object",
       "local o = {}\nfunction o:count(n) if n == 0 then return 'done' end return self:count(n - 1) end\n"
       "return o:count(1000000)",
       "done"},
      {"method on a field",
       "local o = {}\no.me = o\nfunction o:count(n) if n == 0 then return 'done' end return self.me:count(n - 1) end\n"
       "return o:count(1000000)",
       "done"},
      // A machine whose steps return calls of the next one, read from a table or a call.
      {"callee by a computed key, 1,000,000 deep",
       "local ops, code = {}, {1, 2}\n"
       "ops[1] = function(n) if n == 0 then return 'done' end return ops[code[n % 2 + 1]](n - 1) end\n"
       "ops[2] = ops[1]\nreturn ops[1](1000000)",
       "done"},
      {"callee a call returns",
       "local step\nlocal function pick() return step end\n"
       "step = function(n) if n == 0 then return 'done' end return pick()(n - 1) end\nreturn step(1000000)",
       "done"},
      {"method of a call's result",
       "local o = {}\nlocal function me() return o end\n"
       "function o:count(n) if n == 0 then return 'done' end return me():count(n - 1) end\nreturn o:count(1000000)",
       "done"},
      {"varargs passed on",
       "local function f(n, ...) if n == 0 then return select('#', ...) end return f(n - 1, ...) end\n"
       "return tostring(f(1000000, 1, nil, 3))",
       "3"},
      // A local function calling itself jumps back to its top with the arguments in its parameters.
      {"missing arguments are nil",
       "local function f(n, acc) if n == 0 then return tostring(acc) end return f(n - 1) end\nreturn f(3, 'x')", "nil"},
      {"extra arguments are still evaluated",
       "local calls = 0\nlocal function bump() calls += 1 return 1 end\n"
       "local function f(n) if n == 0 then return tostring(calls) end return f(n - 1, bump()) end\nreturn f(5)",
       "5"},
      {"the last argument gives every result",
       "local function two(n) return n - 1, n end\n"
       "local function f(n, m) if n == 0 then return tostring(m) end return f(two(n)) end\nreturn f(5)",
       "1"},
      {"arguments read the parameters before any is set",
       "local function f(n, a, b) if n == 0 then return a .. b end return f(n - 1, b, a) end\nreturn f(3, 'x', 'y')",
       "yx"},
      {"closures keep each call's parameter",
       "local function f(n, acc) if n == 0 then return acc end acc[#acc + 1] = function() return n end "
       "return f(n - 1, acc) end\nlocal fs = f(3, {})\nreturn fs[1]() .. fs[2]() .. fs[3]()",
       "321"},
      {"closures of its body's locals keep each pass's values",
       "local function f(n, acc)\n  local x = n\n  acc[#acc + 1] = function() return x end\n"
       "  if n == 0 then return acc end\n"
       "  do local y = n * 10 acc[#acc + 1] = function() return y end if n > 0 then return f(n - 1, acc) end end\n"
       "end\nlocal fs, s = f(2, {}), ''\nfor i = 1, #fs do s ..= fs[i]() end\nreturn s",
       "2201100"},
      {"a local hiding a parameter",
       "local function f(n) if n == 0 then return 'done' end local n = n - 1 return f(n) end\nreturn f(1000000)",
       "done"},
      {"inside a loop of its body",
       "local function f(n) for i = 1, 3 do if i == 2 and n > 0 then return f(n - 1) end end return 'done' end\n"
       "return f(1000000)",
       "done"},
      {"a returned call of a local function returning several results",
       "local function two(n) return n - 1, n end\nlocal function f(n) local m = n return two(m) end\n"
       "return tostring(select(2, f(5)))",
       "5"},
      // Once the local holds another function, its returned calls reach that one.
      {"reassigned later to a native",
       "local function f(n) if n == 0 then return 'x' end return f(n - 1) end\nlocal g = f\nf = string.upper\n"
       "return g(2)",
       "1"},
      {"reassigned while it runs",
       "local function f(n) if n == 0 then return 'x' end if n == 2 then f = function() return 'swapped' end end "
       "return f(n - 1) end\nreturn f(3)",
       "swapped"},
      {"reassigned by a function statement",
       "local function f(n) if n == 0 then return 'x' end return f(n - 1) end\nlocal g = f\n"
       "function f() return 'replaced' end\nreturn g(2)",
       "replaced"},
      {"reassigned in a multiple assignment",
       "local h = function() return 'x' end\nlocal function f() return h() end\nlocal a\n"
       "a, h = 1, function() return 'y' end\nreturn f()",
       "y"},
      // Compared with the layer's own first: a script function of that name is still tail-called.
      {"a global named setmetatable holding a script function",
       "setmetatable = function(n) if n == 0 then return 'done' end return setmetatable(n - 1) end\n"
       "return setmetatable(1000000)",
       "done"},
      {"every result comes back",
       "local function none() end\nlocal function two() return 1, nil end\n"
       "local function f(g) return g() end\n"
       "return select('#', f(none)) .. select('#', f(two)) .. select('#', (f(two)))",
       "021"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evalSource(c.source), c.result);
  }
}

// A returned call asks whether its callee is native before calling it: the callee, and the
// object of a method, are still read once, as __index metamethods with effects see.
TEST_F(TailCalls, ReturnedCallsReadTheirCalleeOnce) {
  const std::string proxy =
      "local reads = {}\n"
      "local function counted(name) return setmetatable({}, {__index = function(_, k)\n"
      "  reads[#reads + 1] = name .. '.' .. k\n"
      "  return k == 'me' and counted(name .. '.me') or function(...) return k end\n"
      "end}) end\n"
      "local o = counted('o')\n"
      "P = counted('P')\n"
      "local function id(x) return x end\n";
  const struct {
    const char* name;
    const char* call;  // the returned call of f
    const char* result;
  } cases[] = {
      {"field", "o.g()", "g o.g"},
      {"field by a string key", "o['g']()", "g o.g"},
      {"field of a field", "o.me.g()", "g o.me o.me.g"},
      {"method of a local", "o:m()", "m o.m"},
      {"method of a field", "o.me:m()", "m o.me o.me.m"},
      {"method of a global", "P:m()", "m P.m"},
      {"field of a global", "P.g()", "g P.g"},
      {"field by a computed key", "o['g' .. '']()", "g o.g"},
      {"callee a call returns", "id(o.g)()", "g o.g"},
      {"method of a call's result", "id(o.me):m()", "m o.me o.me.m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evalSource(proxy + "local function f() return " + c.call + " end\n"
                         "return f() .. ' ' .. table.concat(reads, ' ')"),
              c.result);
  }
}

// The hidden local that holds such a callee never shows: messages and tracebacks name the
// field or the method as for any other call.
TEST_F(TailCalls, ReturnedCallsNameTheirFieldOrMethod) {
  const struct {
    const char* name;
    const char* call;  // returned from f, on line 2
    const char* error;
  } cases[] = {
      {"nil field", "o.g()", "Script:2: attempt to call a nil value (field 'g')"},
      {"number field", "o.n(1)", "Script:2: attempt to call a number value (field 'n')"},
      {"nil field by a string key", "o['g']()", "Script:2: attempt to call a nil value (field 'g')"},
      {"nil field by a number", "o[1]()", "Script:2: attempt to call a nil value"},
      {"nil by a computed key", "o[1 + 1]()", "Script:2: attempt to call a nil value"},
      {"nil from an expression", "(o.h or o.g)()", "Script:2: attempt to call a nil value"},
      {"method of nil a call returned", "tostring(nil):x()", "Script:2: attempt to call missing method 'x' of string"},
      {"native field", "string.rep()", "Script:2: missing argument #1 to 'rep' (string expected)"},
      {"native method", "s:rep()", "Script:2: missing argument #2 to 'rep' (number expected)"},
      {"the layer's own function", "math.floor({})",
       "Script:2: invalid argument #1 to 'floor' (number expected, got table)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runSource(std::string("local o, s = {n = 5}, 'a'\nlocal function f() return ") + c.call +
                          " end\nf()");
    ASSERT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, c.error);
  }
  Outcome r = runSource("local function f() return string.rep() end\nf()");
  ASSERT_EQ(r.status, LUA_ERRRUN);
  const std::string trace = lua_debugtrace(last);
  EXPECT_EQ(trace.find("__vuvu"), std::string::npos) << trace;
  EXPECT_NE(trace.find("function rep"), std::string::npos) << trace;
}

// The function that raised keeps its line in the message and in the traceback; the frames
// it replaced are gone, as in the VM, and the traceback ends at the first call.
TEST_F(TailCalls, ErrorUnderTailCallsNamesItsOwnLine) {
  const struct {
    const char* name;
    const char* raise;  // the body of c, from line 2
    const char* error;
    const char* where;  // the raising frame in the traceback
    const char* first;  // the first call, at the traceback's end
  } cases[] = {
      {"error()", "error('deep')", "Script:2: deep", "Script:2 ", "Script:7\n"},
      {"a VM error", "local t = nil\n  local x = t.field", "Script:3: attempt to index nil with 'field'", "Script:3 ",
       "Script:8\n"},
      {"a native function", "local s = string.rep()", "Script:2: missing argument #1 to 'rep' (string expected)",
       "Script:2 ", "Script:7\n"},
      // A returned call of a native function, or of the layer's own, keeps the returning frame.
      {"a returned native function", "return string.rep()", "Script:2: missing argument #1 to 'rep' (string expected)",
       "Script:2 ", "Script:7\n"},
      {"a returned library function", "return setmetatable({}, 5)",
       "Script:2: invalid argument #2 to 'setmetatable' (nil or table expected, got number)", "Script:2 ",
       "Script:7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = std::string("local function c()\n  ") + c.raise +
                               "\nend\n"
                               "local function b() return c() end\n"
                               "local function a() return b() end\n"
                               "local function top() return a() end\n"
                               "top()";
    Outcome r = runSource(source);
    ASSERT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, c.error);
    const std::string trace = lua_debugtrace(last);
    const std::string where = c.where, first = c.first;
    EXPECT_EQ(trace.compare(trace.find("Script:"), where.size(), where), 0) << trace;  // the first Lua frame
    EXPECT_EQ(trace.compare(trace.size() - first.size(), first.size(), first), 0) << trace;
  }
}

// A local function that calls itself in its returned calls runs them as a loop: an error in
// it names its own line, and the frames are those of the first call, as with tail calls. A
// local that comes to hold a native function keeps the calling frame and line for its errors.
TEST_F(TailCalls, ErrorsInLocalFunctionsNameTheirLines) {
  const struct {
    const char* name;
    const char* source;
    const char* error;
    const char* trace;
  } cases[] = {
      {"raised after jumps back",
       "local function count(n, s)\n  if n == 0 then error('deep ' .. s) end\n  return count(n - 1, s .. n)\nend\n"
       "local function top() return count(3, '') end\ntop()",
       "Script:2: deep 321", "[C] function error\nScript:2 function top\nScript:6\n"},
      {"in an argument of a jump",
       "local function count(n)\n  if n == 0 then return 0 end\n  return count(n - 1 + (n == 1 and {} or 0))\nend\n"
       "count(3)",
       "Script:3: attempt to perform arithmetic (add) on number and table", "Script:3 function count\nScript:5\n"},
      {"a local reassigned to a native",
       "local function f(n)\n  if n == 0 then return 0 end\n  return f(n - 1)\nend\nlocal g = f\nf = string.rep\n"
       "g(1)",
       "Script:3: missing argument #2 to 'f' (number expected)", "[C] function rep\nScript:3 function g\nScript:7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runSource(c.source);
    ASSERT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(lua_debugtrace(last), std::string(c.trace));
  }
}

// Endless tail recursion runs in constant stack, so the time budget ends it, at its line.
TEST_F(TailCalls, EndlessTailRecursionMeetsTheTimeBudget) {
  vuvu_settimelimit(L, 0.3);
  const struct {
    const char* name;
    const char* source;
  } cases[] = {
      {"self", "local function f(n)\n  return f(n + 1)\nend\nf(0)"},
      {"mutual", "local g\nlocal function f(n)\n  return g(n + 1)\nend\nfunction g(n) return f(n) end\nf(0)"},
      {"self, two parameters swapped", "local function f(a, b)\n  return f(b, a)\nend\nf(1, 2)"},
      {"self without parameters", "local function f()\n  return f()\nend\nf()"},
      {"self from a loop of its body",
       "local function f(n)\n  for i = 1, 2 do if i == 2 then return f(n + 1) end end\nend\nf(0)"},
      {"self, then reassigned (to itself)", "local function f(n)\n  return f(n + 1)\nend\nlocal g = f\nf = g\nf(0)"},
      {"a ring of local functions", "local function f(n)\n  local function h(m) return f(m + 1) end\n  return h(n)\nend\nf(0)"},
      {"through a global function", "local function f(n)\n  return g(n + 1)\nend\nfunction g(n) return f(n) end\nf(0)"},
      {"through a method", "local o = {}\nfunction o:m(n) return self:m(n + 1) end\no:m(0)"},
      {"through local functions to one reassigned",
       "local g\nlocal function h(n)\n  return g(n + 1)\nend\nlocal function f(n) return h(n) end\ng = f\nf(0)"},
      // Its other calls recurse with the stack bounded and the time not: the entry test ends it.
      {"self and a plain call, exponentially",
       "local function f(n)\n  if n == 0 then return 0 end\n  f(n - 1)\n  return f(n - 1)\nend\nf(80)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runSource(c.source);
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_NE(r.error.find("Script timeout: exhausted allowed execution time"), std::string::npos) << r.error;
  }
}

}  // namespace
}  // namespace vorn::vuvu::test
