// Each language extension, translated and run on raw LuaJIT.
#include <gtest/gtest.h>

#include "lua_runner.h"

namespace vorn::vuvu::testing {
namespace {

// Runs small programs that use the language extensions and compares what they print with the
// expected text. gtest hands each row of kCases to the one parameterized test, which passes it on
// to expectPrints; the fixture itself holds no state. Since only output is compared, a program has
// to make its behavior visible by printing: counters show how often something was evaluated, and a
// function that raises an error shows that a branch was left alone. Sources that must be rejected
// belong in the table of test_errors.cpp, because a row here has no place for an expected compile
// error.
class ExtensionRun : public ::testing::TestWithParam<RunCase> {};

// Expected text is written just as Lua's print produces it, with a tab between arguments and a
// newline after each call, so print(i, j) with 1 and 3 gives "1\t3\n". An empty value still leaves
// its separators: in IfExpressionLiteralBranches the second result is '', which is why two spaces
// follow the 0. The order of pairs over string keys is not defined, so rows that walk more than
// one such key add the values up or print a fixed word and break. Keep to that in new rows, or the
// result may change from run to run.
TEST_P(ExtensionRun, PrintsExpectedOutput) { expectPrints(GetParam()); }

// Some results need tracing. CompoundEvaluatesTargetOnce: get() adds 1 to n and key() adds 10, so
// 11 means one call each; a second call would give 12 or 21.
// ContinueRepeatConditionReadsEarlierLocal is allowed because done is declared before the
// continue; declared after it, the same condition is a compile error. FloorDivision rounds down,
// so -7 // 2 is -4, and 2 + 9 // 2 * 3 is 2 + 4 * 3 = 14. An if expression yields one value, so
// two() gives just 1. UnicodeEscapes counts UTF-8 bytes: 1 + 2 + 3 + 4 = 10.
const RunCase kCases[] = {
    // continue
    {"ContinueFor", "for i = 1, 5 do if i % 2 == 0 then continue end print(i) end", "1\n3\n5\n"},
    {"ContinueWhileAfterLocal",
     "local i = 0\nwhile i < 4 do\n  i += 1\n  local sq = i * i\n  if sq == 4 then continue end\n  local msg = 'v' .. sq\n  print(msg)\nend",
     "v1\nv9\nv16\n"},
    {"ContinueGenericFor", "for _, v in {1, 2, 3} do if v == 2 then continue end print(v) end", "1\n3\n"},
    {"ContinueNested",
     "for i = 1, 2 do\n  for j = 1, 3 do\n    if j == 2 then continue end\n    print(i, j)\n  end\n  if i == 1 then continue end\n  print('end', i)\nend",
     "1\t1\n1\t3\n2\t1\n2\t3\nend\t2\n"},
    {"ContinueRepeatBodyLocalsAfter",
     "local i = 0\nrepeat\n  i += 1\n  if i == 2 then continue end\n  local y = i * 10\n  print(y)\nuntil i >= 3",
     "10\n30\n"},
    {"ContinueRepeatConditionReadsEarlierLocal",
     "local i = 0\nrepeat\n  i += 1\n  local done = i >= 3\n  if i == 1 then continue end\n  local shown = i\n  print(shown)\nuntil done",
     "2\n3\n"},
    {"ContinueThenReturnLast",
     "local function f()\n  for i = 1, 3 do\n    if i == 1 then continue end\n    return i\n  end\nend\nprint(f())",
     "2\n"},
    {"ContinueThenBreakLast", "for i = 1, 9 do if i < 3 then continue end print(i) break end", "3\n"},
    {"ContinueAsIdentifier", "local continue = 1\ncontinue += 1\nprint(continue)\nlocal t = {continue = 5}\nprint(t.continue)",
     "2\n5\n"},
    // compound assignment
    {"CompoundAllOperators",
     "local x = 10\nx += 5 print(x)\nx -= 3 print(x)\nx *= 2 print(x)\nx /= 8 print(x)\nx = 7\nx //= 2 print(x)\n"
     "x %= 2 print(x)\nx = 2\nx ^= 10 print(x)\nlocal s = 'a'\ns ..= 'b' .. 'c'\nprint(s)\ns ..= 1\nprint(s)",
     "15\n12\n24\n3\n3\n1\n1024\nabc\nabc1\n"},
    {"CompoundRhsPrecedence", "local x = 2\nx *= 1 + 2\nprint(x)\nx -= 1 - 1\nprint(x)", "6\n6\n"},
    {"CompoundEvaluatesTargetOnce",
     "local n = 0\nlocal t = {a = {v = 1}, 5, 6}\nlocal function get() n += 1 return t.a end\n"
     "local function key() n += 10 return 2 end\nget().v += 1\nt[key()] *= 3\nprint(t.a.v, t[2], n)",
     "2\t18\t11\n"},
    {"CompoundOnGlobalAndUpvalue",
     "g = 1\nlocal u = 1\nlocal function f() g += 1 u += 2 end\nf() f()\nprint(g, u)", "3\t5\n"},
    // floor division
    {"FloorDivision", "print(7 // 2, -7 // 2, 7 // -2, 7.5 // 2, 2 + 9 // 2 * 3)", "3\t-4\t-4\t3\t14\n"},
    // if-then-else expressions
    {"IfExpressionFalsyBranches",
     "local a = if true then false else true\nlocal b = if false then 1 else nil\nlocal c = if nil then 1 elseif 0 then 'zero' else 3\nprint(a, b, c)",
     "false\tnil\tzero\n"},
    {"IfExpressionEvaluatesChosenBranchOnly",
     "local function boom() error('evaluated') end\nlocal x = if 1 > 2 then boom() else 'ok'\nprint(x)\n"
     "print(if true then 'first' elseif boom() then 2 else boom())",
     "ok\nfirst\n"},
    {"IfExpressionSingleValueAndVararg",
     "local function two() return 1, 2 end\nlocal function f(...) return if select('#', ...) > 0 then ... else 'none' end\n"
     "print(if true then two() else 0)\nprint(f(7, 8), f())",
     "1\n7\tnone\n"},
    {"IfExpressionAsStatementValue",
     "local x = 1\ndo local x = if x > 0 then x + 1 else 0 print(x) end\nlocal y = if x > 5 then 'big' elseif x > 0 then 'small' else nil\n"
     "print(y)\ny = if y then false else true\nprint(y)\nlocal function two() return 1, 2 end\n"
     "local function r(c) return if c then two() else two() end\nprint(r(true))\n"
     "local f = if x then function() return f end else nil\nprint(f() == nil)",
     "2\nsmall\nfalse\n1\ntrue\n"},
    {"IfExpressionInsideExpressions", "local n = 5\nprint(1 + (if n > 3 then 10 else 20) * 2, 'x' .. if n == 5 then 'y' else 'z')",
     "21\txy\n"},
    // Values that are never false or nil ahead of the last one: each branch's value as before,
    // the last one whatever it is.
    {"IfExpressionLiteralBranches",
     "local function boom() error('evaluated') end\n"
     "local function pick(n) return (if n == 1 then 0 elseif n == 2 then '' elseif n == 3 then `{n}` "
     "elseif n == 4 then {4} elseif n == 5 then true elseif n == 6 then function() return 6 end "
     "elseif n == 7 then false else nil) end\n"
     "local out = {}\n"
     "for n = 1, 8 do local v = pick(n) out[n] = type(v) == 'table' and v[1] or type(v) == 'function' and v() or tostring(v) end\n"
     "print(table.concat(out, ' '))\nprint(1 + (if true then 1 elseif boom() then 2 else boom()))",
     "0  3 4 true 6 false nil\n2\n"},
    // string interpolation
    {"InterpolationBasics",
     "local name, n = 'vorn', 3\nprint(`hi {name}, {n + 1} items`)\nprint(`{n}`)\nprint(`plain`)\nprint(``)",
     "hi vorn, 4 items\n3\nplain\n\n"},
    {"InterpolationEscapesAndBraces",
     "local t = {k = 'v'}\nprint(`\\`q\\` \\{x\\} {t.k} {({1, 2})[2]} \"dq\" 'sq' \\n`)",
     "`q` {x} v 2 \"dq\" 'sq' \n\n"},
    {"InterpolationNestedAndTostring",
     "local obj = setmetatable({}, {__tostring = function() return 'OBJ' end})\nprint(`a{`b{obj}c`}d`, `{nil} {true}`)",
     "abOBJcd\tnil true\n"},
    {"InterpolationMethodCall", "local s = 'abc'\nprint(`{s:upper()}:{#s}`)", "ABC:3\n"},
    // generalized iteration
    {"GeneralizedIteration",
     "local t = {10, 20, 30}\nlocal sum = 0\nfor i, v in t do sum += i * v end\nprint(sum)\n"
     "local n = 0\nfor k, v in pairs({a = 1, b = 2}) do n += v end\nprint(n)\nfor i, v in ipairs({'x'}) do print(i, v) end\n"
     "for k, v in next, {5} do print(k, v) end",
     "140\n3\n1\tx\n1\t5\n"},
    // A loop's iterator goes through a local named next only where nothing in it reads that name.
    {"IterationBesideNext",
     "local t = {a = 1}\nfor k, v in pairs(t) do print(k, v, next({})) end\n"
     "for k, v in pairs(t) do local next = 'mine' print(next) end\n"
     "for k in pairs(t) do local next = 'unread' end\n"
     "local fs = {}\nfor i, v in ipairs({4, 5}) do fs[#fs + 1] = function() return i * v end end\nprint(fs[1](), fs[2]())\n"
     "for k in pairs({x = 1, y = 2}) do print('first') break end\n"
     "for _, v in {1, 2} do for _, w in {3} do if v == 1 then continue end print(v, w) end end\n"
     "print(type(next))",
     "a\t1\tnil\nmine\n4\t10\nfirst\n2\t3\nfunction\n"},
    // type annotations
    {"TypeAnnotationsErased",
     "type Point = {x: number, y: number}\nexport type Maybe<T> = T? | nil\n"
     "type Fn = (number, ...string) -> (boolean, string)\ntype Tbl = {[string]: number, read name: string, f: <T>(T) -> T}\n"
     "local function add<T>(a: number, b: number?, ...: number): number\n  return a + (b or 0)\nend\n"
     "local p: Point = {x = 1, y = 2}\nlocal q: {number} | typeof(p) & {z: 'lit'} = p :: any\n"
     "local f = function<U>(u: U): (U, number) return u, 1 end\n"
     "for i: number = 1, 1 do print(add(i, p.x :: number), (q :: Point).y, f('w')) end\n"
     "for k: string, v: number in {a = 1} do print(k, v) end\n"
     "local type = 'not a keyword'\nprint(type)\nlocal export = 1\nprint(export)",
     "2\t2\tw\t1\na\t1\nnot a keyword\n1\n"},
    {"TypeCastBindsTighterThanOperators", "local x = 1\nprint(x :: number + 1, -x :: number)", "2\t-1\n"},
    // numbers and escapes
    {"NumericLiterals", "print(0b1010, 0B1_1, 1_000_000, 0xFF_FF, 1_0.5, 1e1_0 == 1e10, 0b0)",
     "10\t3\t1000000\t65535\t10.5\ttrue\t0\n"},
    {"UnicodeEscapes", "print(#'\\u{48}\\u{E9}\\u{20AC}\\u{1F600}', '\\u{48}i', '\\x41\\65\\z\n   B')", "10\tHi\tAAB\n"},
    // attributes and method calls
    {"AttributesIgnored", "@native\nfunction f() return 1 end\n@checked local function g() return 2 end\nprint(f(), g())",
     "1\t2\n"},
    {"MethodCallsAllArgumentForms",
     "local o = {v = 'o'}\nfunction o:get(a, b) if type(a) == 'table' then a = a[1] end return self.v .. (a or '') .. (b or '') end\n"
     "print(o:get(), o:get('1', '2'), o:get'x', o:get{'t'}, ('str'):rep(2))\nlocal c = {o = o}\nprint(c.o:get(c.o:get()))",
     "o\to12\tox\tot\tstrstr\noo\n"},
    {"ReservedHelperNamesAreUserNames",
     "local __vuvu_nc = 'mine'\nlocal function __vuvu_len() return 'mine too' end\nlocal t = {1, 2}\nprint(__vuvu_nc, __vuvu_len(), #t)",
     "mine\tmine too\t2\n"},
};

// ValuesIn covers the whole array, so a new row becomes a test without any other change.
// runCaseName supplies the last part of each test's name; gtest needs these to be unique within
// the suite and made of letters, digits and underscores. The prefix Translator is used for
// CompileError in test_errors.cpp too, but the fixture's name follows it, so the full names
// differ. Both files also define a kCases, each in an unnamed namespace, which lets them be linked
// into one test program; keep new tables and helpers inside it as well.
INSTANTIATE_TEST_SUITE_P(Translator, ExtensionRun, ::testing::ValuesIn(kCases),
                         runCaseName);

}  // namespace
}  // namespace vorn::vuvu::testing
