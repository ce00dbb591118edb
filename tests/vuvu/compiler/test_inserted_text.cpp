// Text the compiler inserts never changes what the statement after it means: each program has
// a statement that starts with '(' right after an insertion, run on raw LuaJIT.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lua_runner.h"
#include "vuvu/compiler/emitter.h"

namespace vorn::vuvu::testing {
namespace {

std::string bare(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// A function of line 2 that reads 59 upvalues (58 locals and g), too many to reach the runtime's helpers one by
// one: it reads them from their table into locals first.
std::string atTheUpvalueLimit(const std::string& rest) {
  std::string names, values, sum;
  for (int i = 1; i <= 58; ++i) {
    const std::string n = "u" + std::to_string(i);
    names += (i > 1 ? ", " : "") + n;
    values += i > 1 ? ", 1" : "1";
    sum += (i > 1 ? " + " : "") + n;
  }
  return "local " + names + " = " + values + "\nlocal function g(x) return x end local function f(t) (print)(" + sum +
         ") " + rest + " end\nprint(f({}))";
}

TEST(InsertedText, AStatementStartingWithAParenthesisMeansWhatItSays) {
  const struct {
    const char* name;
    std::string src;
    const char* out;
    std::string_view before;  // the inserted text the '(' must follow, where it lies right before it
  } cases[] = {
      {"chunk start", "(print)('first')", "first\n", "function(...)"},
      {"chunk start, imported", "print('first')", "first\n", "function(...)"},
      {"entry test", "local function f(x) (print)('f', x) end f(1)", "f\t1\n", kCallCheck},
      // f returns a call of h, which returns a call: f's entry keeps the copy of a tail call.
      {"entry test of a tail call",
       "local function k(x) return x * 2 end local function h(x) return k(x) end\n"
       "local function f(x) (print)('f ran', x) return h(x) end print(f(3))",
       "f ran\t3\n6\n", kTailCallCheck},
      {"entry test of a tail call, imported",
       "local function k(x) return x * 2 end local function h(x) return k(x) end\n"
       "local function f(x) print('f ran', x) return h(x) end print(f(3))",
       "f ran\t3\n6\n", kTailCallCheck},
      {"entry test of a recursion", "local function f(n) (print)(n) if n > 0 then f(n - 1) end end f(1)", "1\n0\n",
       kRecursionCheck},
      {"entry test of a self loop", "local function f(n) (print)(n) if n == 0 then return 0 end return f(n - 1) end f(1)",
       "1\n0\n", kSelfLoopCheck},
      {"test in a branch", "local function f(n) if n > 0 then (print)('pos', n) end end f(1)", "pos\t1\n", kCallCheck},
      {"test in a branch of a self loop",
       "local function f(n) if n > 0 then (print)(n) return f(n - 1) end return 0 end f(2)", "2\n1\n", kSelfLoopCheck},
      {"test past a branch",
       "local function g() end local function f(n) if n > 0 then g() return end (print)('past') end f(0)", "past\n",
       kCallCheck},
      // A function that returns a call declares its locals after its entry test.
      {"loop test's locals",
       "local function g(t) return #t end\n"
       "local function f(t) (print)('f') for i = 1, 2 do t[i] = i end return g(t) end print(f({}))",
       "f\n2\n", kLoopLocals},
      {"method finder's local",
       "local function g(o) return o end\n"
       "local function f(o) (print)('f') for i = 1, 2 do o:m() end return g(o) end\n"
       "local o = {m = function() end} print(f(o) == o)",
       "f\ntrue\n", kFinderLocal},
      {"length helper's local",
       "local function g(t) return t end\n"
       "local function f(t) (print)(#t) for i = 1, #t do end return g(t) end print(#f({1}))",
       "1\n1\n", kLengthLocal},
      {"helpers' locals", atTheUpvalueLimit("for i = 1, 2 do end return g(u1 + u58)"), "58\n2\n", {}},
      {"loop's end", "local x = 0 for i = 1, 2 do x = i end (print)(x)", "2\n", {}},
      {"loop's end in a function",
       "local function f() local x = 0 while x < 2 do x += 1 end (print)(x) end f()", "2\n", {}},
      {"body of locals", "for i = 1, 2 do local y = i * 2 (print)(y) end", "2\n4\n", {}},
      {"continue", "for i = 1, 3 do if i == 2 then continue end (print)(i) end", "1\n3\n", {}},
      {"continue in a repeat",
       "local i = 0 repeat i += 1 if i == 1 then continue end local y = i * 2 (print)(y) until i >= 2", "4\n", {}},
      {"iteration alias", "for k, v in {5} do (print)(k, v) end (print)('after')", "1\t5\nafter\n", {}},
      {"compound of a local", "local x = 1 x += 1 (print)(x) x ..= 'a' (print)(x) x = 7 x //= 2 (print)(x)",
       "2\n2a\n3\n", {}},
      {"compound of a field", "local t = {x = 1} t.x += 1 (print)(t.x) t[1] = 'a' t[1] ..= 'b' (print)(t[1])",
       "2\nab\n", {}},
      {"compound of a parenthesized object", "local t = {x = 1}\n(t).x += 1 (print)(t.x)", "2\n", {}},
      {"local of an if-expression", "local c = true local x = if c then 1 else 2 (print)(x)", "1\n", {}},
      {"assignment of an if-expression", "local x x = if false then 1 else 2 (print)(x)", "2\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_vuvu(c.src);
    EXPECT_TRUE(r.ran) << r.error << "\n--- emitted ---\n" << r.lua;
    EXPECT_EQ(r.output, c.out) << r.lua;
    if (!c.before.empty()) {
      EXPECT_NE(bare(r.lua).find(bare(c.before) + "("), std::string::npos) << r.lua;
    }
  }
}

}  // namespace
}  // namespace vorn::vuvu::testing
