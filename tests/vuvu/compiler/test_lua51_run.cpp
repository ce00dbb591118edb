// Plain Lua 5.1 keeps its meaning through the translation.
#include <gtest/gtest.h>

#include "lua_runner.h"

namespace vorn::vuvu::testing {
namespace {

// Carries no state of its own: each RunCase brings a name, a source and the exact text the source
// must print, so cases don't depend on one another or on their order in the table.
class Lua51Run : public ::testing::TestWithParam<RunCase> {};

// The expected text is print's raw output: a tab between arguments, a newline after each call, and
// nil written out. That makes the number of values visible as well as the values: o:n(nil, nil)
// must print "2\tnil\tnil", and a call that dropped its trailing nils would print a shorter line.
TEST_P(Lua51Run, PrintsExpectedOutput) { expectPrints(GetParam()); }

// Expected outputs follow from the language's rules, so a changed one means changed semantics. In
// ClosuresCapturePerIteration the for loop makes three closures over separate i's (1, 2, 3); the
// repeat body runs with j = 0 and then 1, and its closures keep their own k (0, 1). In
// TableConstructorsAndLength {three(), three()} has length 4, because a call that isn't last gives
// one value and the last gives all three, while parentheses cut the last one to a single value and
// the length to 2. The million calls of loop need real tail calls, or the stack would overflow.
const RunCase kCases[] = {
    {"ClosuresCapturePerIteration",
     "local fs = {}\nfor i = 1, 3 do fs[i] = function() return i end end\nlocal j = 0\n"
     "repeat local k = j fs[#fs + 1] = function() return k end j = j + 1 until j > 1\n"
     "for _, f in ipairs(fs) do print(f()) end",
     "1\n2\n3\n0\n1\n"},
    {"VarargsAndSelect",
     "local function f(...) local a, b = ... return select('#', ...), a, b, ... end\nprint(f(1, nil, 3))\nprint((f(1, 2)))",
     "3\t1\tnil\t1\tnil\t3\n2\n"},
    {"MultipleAssignmentAndSwap", "local a, b, c = 1, 2\na, b = b, a\nprint(a, b, c)\nlocal t = {}\nt.x, t.y = 1\nprint(t.x, t.y)",
     "2\t1\tnil\n1\tnil\n"},
    {"NumericForSteps", "for i = 3, 1, -1 do print(i) end\nfor x = 0, 1, 0.5 do print(x) end\nfor i = 1, 0 do print('never') end",
     "3\n2\n1\n0\n0.5\n1\n"},
    {"RepeatUntilSeesBodyLocals", "local n = 0\nrepeat local done = n >= 2 n = n + 1 until done\nprint(n)", "3\n"},
    {"WhileBreakAndNestedIf",
     "local i = 0\nwhile true do\n  i = i + 1\n  if i > 10 then break elseif i % 5 == 0 then print('five', i) else end\nend\nprint(i)",
     "five\t5\nfive\t10\n11\n"},
    {"ShortCircuitAndComparisons",
     "local function t(v) print('eval', v) return v end\nprint(t(false) and t(1), t(nil) or t(2), not nil, 1 < 2, 'a' < 'b', 1 == 1.0, 2 ~= 2)",
     "eval\tfalse\neval\tnil\neval\t2\nfalse\t2\ttrue\ttrue\ttrue\ttrue\tfalse\n"},
    {"OperatorPrecedence",
     "print(2 + 3 * 4 ^ 2 / 8, -2 ^ 2, not 1 == 2, 1 .. 2 == '12', #'abc' + 1, 2 ^ 3 ^ 2, (2 ^ 3) ^ 2)",
     "8\t-4\tfalse\ttrue\t4\t512\t64\n"},
    {"ConcatWithMetamethodsAndNumbers",
     "local mt = {__concat = function(a, b) return 'C' end}\nlocal v = setmetatable({}, mt)\n"
     "print(v .. 'x', 'x' .. v, 1 .. 2, 'n' .. 1.5 .. 'm', ('a'):rep(2) .. #'xyz')",
     "C\tC\t12\tn1.5m\taa3\n"},
    {"MetatablesIndexCallArith",
     "local V = {}\nV.__index = V\nV.__add = function(a, b) return setmetatable({x = a.x + b.x}, V) end\n"
     "V.__call = function(self, k) return self.x * k end\nfunction V.new(x) return setmetatable({x = x}, V) end\n"
     "function V:double() return V.new(self.x * 2) end\nlocal r = (V.new(1) + V.new(2)):double()\nprint(r.x, r(10))",
     "6\t60\n"},
    // `return f(x)` is a tail call: recursion through it runs in constant stack.
    {"RecursionAndReturnedCalls",
     "local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end\n"
     "local function loop(n) if n == 0 then return 'done' end return loop(n - 1) end\nprint(fact(10), loop(1000000))",
     "3628800\tdone\n"},
    {"StringsAndEscapes",
     "print('a\\tb', \"q\\\"q\", '\\65\\066', [[x\ny]], [==[a]]b]==], #'\\0ab', ('%d-%s'):format(5, 'z'))",
     "a\tb\tq\"q\tAB\tx\ny\ta]]b\t3\t5-z\n"},
    {"TableConstructorsAndLength",
     "local function three() return 1, 2, 3 end\nlocal t = {three(), three()}\nlocal u = {three(), (three())}\n"
     "local w = {[1] = 'a', 'b'; x = 1, ['y z'] = 2,}\nprint(#t, #u, w[1], w.x, w['y z'])",
     "4\t2\tb\t1\t2\n"},
    {"ScopesAndShadowing",
     "local x = 1\ndo local x = 2 print(x) end\nprint(x)\nlocal function f() local x = x + 10 return x end\nprint(f(), x)",
     "2\n1\n11\t1\n"},
    {"PcallAndErrorValues",
     "local ok, e = pcall(error, {code = 7})\nprint(ok, e.code)\nprint(pcall(function() error('msg', 0) end))\n"
     "print(select(2, pcall(function() local t = nil return t.x end)):match('attempt to index') ~= nil)",
     "false\t7\nfalse\tmsg\ntrue\n"},
    {"SemicolonsAndParenStatements",
     "local t = {f = print};\nlocal g = t.f;\n(g)('called');\n(t.f)('again')\ndo (g)('first in block') end\n"
     "local s = `interp {1}`\n(g)(s)\nlocal v = if s then 1 else 2\n(g)(v)",
     "called\nagain\nfirst in block\ninterp 1\n1\n"},
    {"GenericForWithIterators",
     "local function range(n) local i = 0 return function() i = i + 1 if i <= n then return i end end end\n"
     "for i in range(3) do print(i) end\nlocal s = 0 for _, v in ipairs({5, 6}) do s = s + v end print(s)\n"
     "for w in ('a b c'):gmatch('%a') do print(w) end",
     "1\n2\n3\n11\na\nb\nc\n"},
    // Every argument reaches the method, whatever helper the call takes, nils included.
    {"MethodCallsOfEveryArgumentCount",
     "local o = {}\nfunction o:n(...) return select('#', ...), ... end\n"
     "local function two() return 'x', 'y' end\n"
     "print(o:n())\nprint(o:n(1))\nprint(o:n(nil, nil))\nprint(o:n(1, nil, 3))\nprint(o:n(1, 2, 3, 4))\n"
     "print(o:n(1, two()))\nprint(o:n((two())))\nprint(o:n'a')\nprint(o:n{} ~= nil)\n"
     "local function pass(...) return o:n(...) end\nprint(pass(5, nil))\n"
     "print(('ab'):rep(2), o:n(o:n(7)))",
     "0\n1\t1\n2\tnil\tnil\n3\t1\tnil\t3\n4\t1\t2\t3\t4\n3\t1\tx\ty\n1\tx\n1\ta\ntrue\n2\t5\tnil\n"
     "abab\t2\t1\t7\n"},
    {"FunctionsWithoutEntryTestStillWork",
     "local function counter() local n = 0 return function(step) n = n + step return n end end\n"
     "local function pair(a, b) return {a, b}, not a end\n"
     "local c = counter()\nc(2)\nprint(c(3))\nlocal t, na = pair(1, nil)\nprint(t[1], t[2], na)",
     "5\n1\tnil\tfalse\n"},
};

// Test names are built from this prefix, the fixture and the case, as in
// Translator/Lua51Run.PrintsExpectedOutput/NumericForSteps. The prefix may be used with other
// fixtures too, since the fixture's name keeps them apart, but a case name must not occur twice in
// this table.
INSTANTIATE_TEST_SUITE_P(Translator, Lua51Run, ::testing::ValuesIn(kCases),
                         runCaseName);

}  // namespace
}  // namespace vorn::vuvu::testing
