// What a script cannot do to the client: run for ever without yielding, take all memory,
// or make one library call run for minutes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

constexpr const char* kTimeout = "Script timeout: exhausted allowed execution time";

// Processor time of the calling thread, which the time budget counts.
double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// `count` copies of `statement`, one a line.
std::string repeated(const std::string& statement, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += statement + "\n";
  return s;
}

struct NamedSource {
  const char* name;
  std::string source;
};

class Budgets : public VuvuTest {
 protected:
  void SetUp() override {
    VuvuTest::SetUp();
    vuvu_settimelimit(L, 0.3);
    sandbox();
  }

  // Each case, after `setup`, ends with the timeout.
  void expectTimeouts(const std::string& setup, const std::vector<NamedSource>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Outcome r = runSource(setup + c.source);
      EXPECT_EQ(r.status, LUA_ERRRUN);
      EXPECT_NE(r.error.find(kTimeout), std::string::npos) << r.error;
    }
  }
};

// Every way of spinning ends with the timeout at the spinning line, whether the loop
// runs in the interpreter or as compiled code, and no pcall or coroutine swallows it.
TEST_F(Budgets, RunawayScriptsStopAtTheirLine) {
  struct Case {
    const char* name;
    const char* source;
    int line;
  };
  const Case cases[] = {
      {"empty while", "local a = 1\nwhile true do end", 2},
      {"counting while (compiled)", "local x = 0\nwhile true do x = x + 1 end", 2},
      {"repeat", "repeat\nuntil false", 1},
      {"numeric for to huge", "local s = 0\nfor i = 1, math.huge do s = s + i end", 2},
      // Nested loops of literal bounds: every pass of each tests.
      {"numeric fors nested four deep",
       "local x = 0\nfor a = 1, 4000 do for b = 1, 4000 do for c = 1, 4000 do for d = 1, 4000 do x = x + 1 end end end end",
       2},
      {"numeric fors of many passes of a short body, nested",
       "local x = 0\nfor a = 1, 50000 do for b = 1, 50000 do x = x + 1 end end", 2},
      {"numeric fors of bounds known at run time, nested",
       "local n, x = 4000, 0\nfor a = 1, n do for b = n, 1, -1 do for c = 1, n, 1 do x = x + c end end end", 2},
      {"numeric fors nested through __index",
       "local s = 0\n"
       "local t0 = setmetatable({}, {__index = function(_, i) for j = 1, 4000 do s = s + j end return 1 end}) "
       "local t1 = setmetatable({}, {__index = function(_, i) for j = 1, 4000 do s = s + t0[j] end return 1 end}) "
       "for j = 1, 4000 do s = s + t1[j] end",
       2},
      // The JIT unrolls a short inner loop into its outer one: the test must stay in the copy.
      {"endless loop around a short inner loop",
       "local x, t = 0, {1, 2, 3}\nwhile true do for i = 1, #t do x = x + t[i] end end", 2},
      {"endless loop around a short inner loop with a store",
       "local t = {1, 2, 3}\nwhile true do for i = 1, #t do t[i] = t[i] + 1 end end", 2},
      {"generic for over an endless iterator", "for _ in function() return 1 end do end", 1},
      // The loop and the function it calls share a line: either may notice the stop first.
      {"loop calling a function", "local s = 0\nlocal function f(x) return x * 2 end while true do s = f(s) % 7 end",
       2},
      {"inside pcall", "pcall(function()\n  while true do end\nend)\nprint('escaped')", 2},
      {"inside xpcall", "xpcall(function() while true do end end, function(e) return e end)\nprint('escaped')", 1},
      {"pcall in a loop", "while true do pcall(function() while true do end end) end", 1},
      {"inside a coroutine", "coroutine.resume(coroutine.create(function() while true do end end))\nprint('escaped')",
       1},
      {"inside coroutine.wrap", "coroutine.wrap(function() while true do end end)()\nprint('escaped')", 1},
      {"balanced match over a million '('", "local s = string.rep('(', 1e6)\nlocal r = string.match(s, '%b()')", 2},
      {"quadratic find", "local s = string.rep('a', 2e5)\nlocal r = s:find('a*b')", 2},
      {"quadratic gmatch", "local s = string.rep('a', 2e5)\nfor w in s:gmatch('a*b') do end", 2},
      {"long pattern of optional items", "local s = string.rep('x', 3e4)\nlocal r = s:match(string.rep('a?', 1e5) .. 'b')",
       2},
      {"huge table.move", "local t = {}\ntable.move(t, 1, 2^30, 2)", 2},
      // Inside a function a loop tests through the function's locals.
      {"while in a function", "local function spin()\n  local x = 0 while true do x = x + 1 end\nend\nspin()", 2},
      {"repeat in a function", "local function spin()\n  repeat\n  until false\nend\nspin()", 2},
      {"numeric for to huge in a function",
       "local function spin(n)\n  local s = 0 for i = 1, n do s = s + i end\nend\nspin(math.huge)", 2},
      {"generic for in a function", "local function spin()\n  for _ in function() return 1 end do end\nend\nspin()",
       2},
      {"while of a short body in a function",
       "local function spin(t)\n  local i = 0 while i >= 0 do t[1] = i i = i + 1 end\nend\nspin({})", 2},
      {"continue in a function",
       "local function spin()\n  local x = 0\n  while true do x = x + 1 if x > 0 then continue end end\nend\nspin()", 3},
      {"short loops nested in an endless one",
       "local function spin(n)\n  local x = 0\n  while true do for i = 1, n do for j = 1, n do x = x + j end end end\n"
       "end\nspin(2)",
       3},
      {"a loop calling a function of short loops",
       "local x = 0\nlocal function leaf(n) local s = 0 for i = 1, n do s = s + i end return s end "
       "local function spin() while true do x = x + leaf(4000) end end\nspin()",
       2},
      {"a loop calling a function tested past its base case",
       "local x = 0\nlocal function leaf(n) if n == 0 then return 0 end local s = 0 for i = 1, n do s = s + i end "
       "return s end local function spin() while true do x = x + leaf(4000) end end\nspin()",
       2},
      {"numeric fors nested in a function",
       "local function spin()\n  local x = 0 for a = 1, 4000 do for b = 1, 4000 do for c = 1, 4000 do x = x + 1 end end end\n"
       "end\nspin()",
       2},
      {"recursion without a loop", "local function f(n)\n  if n > 0 then f(n - 1) f(n - 1) end\nend\nf(100)", 2},
      {"recursion of a global function", "function f(n)\n  if n > 0 then f(n - 1) f(n - 1) end\nend\nf(100)", 2},
      // Its entry takes the plain test at the chunk's end: g returns no call.
      {"recursion that returns a call",
       "local function g(x) return x end\nlocal function f(n)\n  if n > 0 then f(n - 1) f(n - 1) end\n"
       "  return g(n)\nend\nf(100)",
       2},
      {"f calls g calls f", "local g\nlocal function f(n) g(n) g(n) end function g(n) if n > 0 then f(n - 1) end end\nf(80)",
       2},
      // A function's returned calls of itself are a loop to the JIT, tested before the first
      // statement that may call (in the branches of an if whose conditions call nothing: the
      // timeout names the branch's line).
      {"returned calls of itself (compiled)",
       "local function f(n)\n  if n % 3 == 0 then return f(n + 1) end\n  return f(n + 2)\nend\nf(0)", 1},
      {"returned calls of itself beside a plain call",
       "local function f(n)\n  if n == 0 then return 0 end\n  f(n - 1)\n  return f(n - 1)\nend\nf(60)", 2},
      // The entry test follows a base case that compares with a literal, which calls nothing
      // (on the base case's line); a comparison of two tables may run __lt, and the test goes
      // ahead of it.
      {"two-way recursion past a base case",
       "local function f(n)\n  if n < 1 then return 0 end\n  return f(n - 1) + f(n - 1)\nend\nf(100)", 2},
      {"two-way recursion past literals on the left",
       "local function f(n, s)\n  if 0 >= n or nil == s then return 0 end\n  local a = f(n - 1, s)\n"
       "  return a + f(n - 1, s)\nend\nf(100, 'x')",
       2},
      {"two-way recursion through __lt",
       "local function level(x, y)\n  return {__lt = function(a, b)\n    local p, q = x < y, y < x\n    return p\n"
       "  end}\nend\nlocal x, y = 1, 2\nfor i = 1, 100 do\n  local m = level(x, y)\n"
       "  x, y = setmetatable({}, m), setmetatable({}, m)\nend\nlocal r = x < y",
       2},
      {"two-way recursion through __lt past a base case",
       "local function level(x, y, d)\n  return {__lt = function(a, b)\n    if d == 0 then return false end\n"
       "    local p, q = x < y, y < x\n    return p\n  end}\nend\nlocal x, y\nfor i = 0, 100 do\n"
       "  local m = level(x, y, i)\n  x, y = setmetatable({}, m), setmetatable({}, m)\nend\nlocal r = x < y",
       3},
      // Tests inside the branches of an if whose conditions call nothing. Its first branch
      // recurses through `+` alone, with itself as the metamethod.
      {"tree recursion through + in a branch of a looping function",
       "local m = {}\nlocal function f(a, d)\n  if d > 0 then return (a + (d - 1)) + (a + (d - 1)) end\n"
       "  if d < 0 then return f(a, -d) end\n  return 1\nend\nm.__add = f\nlocal r = f(setmetatable({}, m), 60)",
       3},
      {"tree recursion in an else branch",
       "local function f(n)\n  if n <= 0 then return 0\n  else\n    return f(n - 1) + f(n - 1)\n  end\nend\nf(100)", 3},
      {"recursion through a metamethod",
       "local m = {}\nm.__index = function(t, k) if k > 0 then return t[k - 1] + t[k - 1] end return 1 end\n"
       "local r = setmetatable({}, m)[100]", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double start = lua_clock();
    Outcome r = runSource(c.source);
    double took = lua_clock() - start;
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, "Script:" + std::to_string(c.line) + ": " + kTimeout);
    EXPECT_LT(took, 30.0);  // processor time counts; a loaded machine stretches the wall clock
  }
  // Endless recursion through `return f()` is a tail call: it runs in constant stack, out of time.
  Outcome deep = runSource("local function f() return f() end\nf()");
  EXPECT_EQ(deep.error, std::string("Script:1: ") + kTimeout);
  // The state is fine afterwards and the next resume has its whole budget.
  EXPECT_EQ(evalSource("local s = 0 for i = 1, 1000 do s += i end return tostring(s)"), "500500");
  EXPECT_EQ(evalSource("local function f(n, s) if n == 0 then return s end return f(n - 1, s + n) end\n"
                       "return tostring(f(100000, 0))"),
            "5000050000");
}

// Every shape of loop and call meets a test after bounded work, whatever its bounds, step
// and body: between two tests a thread runs at most one library call or a bounded run of code.
// Each shape runs for ever (or far past the limit) and must stop with the timeout.
TEST_F(Budgets, EveryLoopAndCallShapeStops) {
  vuvu_settimelimit(L, 0.2);
  // A table of 100,000 strings, whose concatenation takes a millisecond or more: a loop of few
  // passes of it runs seconds.
  const std::string big = "local big = {} for i = 1, 100000 do big[i] = 'x' end local n = 0\n";
  const struct {
    const char* name;
    std::string source;
  } cases[] = {
      {"while", "while true do end"},
      {"repeat", "repeat until false"},
      {"numeric for of a step of -0", "for i = 10, 1, -0 do end"},
      {"numeric for past 2^53", "for i = 2^53, 2^53 + 2, 1 do end"},
      {"numeric for of huge literal bounds", "local x = 0 for i = 1, 1e300 do x = x + i end"},
      {"numeric for of a step of 0", "for i = 1, 2, 0 do end"},
      {"generic for", "for _ in function() return 1 end do end"},
      {"library call in each of few passes", big + "for i = 1, 2000 do n = n + #table.concat(big) end"},
      {"library call in each pass of a while", big + "while n >= 0 do n = n + #table.concat(big) end"},
      {"inner loop that always breaks", "while true do for i = 1, 10 do break end end"},
      {"continue", "local i = 0 while true do i += 1 if i % 2 == 0 then continue end end"},
      {"continue in every pass", "while true do continue end"},
      // Numeric for loops of bounds read from locals, and short loops, which test no pass.
      {"numeric for of local bounds", "local n = 1e12 local x = 0 for i = 1, n do x = x + i end"},
      {"numeric for of a step of -0 in a local", "local s = -0 for i = 10, 1, s do end"},
      {"numeric for past 2^53 of local bounds", "local a = 2^53 local b = a + 2 for i = a, b do end"},
      {"short loops in a while", "while true do for i = 1, 16 do end end"},
      {"short loop of local bounds with continue",
       "local n = 4 while true do for i = 1, n do if i > 2 then continue end end end"},
      {"recursion through short loops", "local function f(d) for i = 1, 16 do if d < 40 then f(d + 1) end end end f(0)"},
      {"recursion through short loops of local bounds",
       "local function f(d, n) for i = n, 1, -1 do if d < 40 then f(d + 1, n) end end end f(0, 8)"},
      {"continue in a repeat", "repeat continue until false"},
      // The same in a function, whose loops test through its locals.
      {"while in a function", "local function f() local x = 0 while true do x = x + 1 end end f()"},
      {"numeric for of a step of -0 in a function", "local function f() for i = 10, 1, -0 do end end f()"},
      {"numeric for past 2^53 in a function", "local function f() for i = 2^53, 2^53 + 2 do end end f()"},
      {"library call in each of few passes in a function",
       big + "local function f() for i = 1, 2000 do n = n + #table.concat(big) end end f()"},
      {"continue in a function",
       "local function f() local i = 0 repeat i += 1 if i > 0 then continue end until false end f()"},
      // Calls.
      {"recursion", "local function f(n) if n > 0 then f(n - 1) f(n - 1) end end f(100)"},
      {"recursion of a global function", "function gf(n) if n > 0 then gf(n - 1) gf(n - 1) end end gf(100)"},
      {"mutual recursion",
       "local g local function f(n) if n > 0 then g(n - 1) g(n - 1) end end function g(n) f(n) end f(100)"},
      {"tail-call recursion", "local function f(n) return f(n + 1) end f(0)"},
      {"tail-call recursion of a global function", "function gf(n) return gf(n + 1) end gf(0)"},
      {"mutual tail calls",
       "local f, g f = function(n) return g(n + 1) end g = function(n) return f(n + 1) end f(0)"},
      {"mutual tail calls of local functions",
       "local function f(n) local function h(m) return f(m + 1) end return h(n) end f(0)"},
      {"tail calls through fields",
       "local t = {} function t.f(n) return t.g(n + 1) end function t.g(n) return t.f(n + 1) end t.f(0)"},
      {"tail calls through methods",
       "local o = {} function o:a(n) return self:b(n + 1) end function o:b(n) return self:a(n + 1) end o:a(0)"},
      {"tail-call recursion in a branch",
       "local function f(m, n) if m > 0 then return f(m, n + 1) end return n end f(1, 0)"},
      {"method call in a loop",
       "local o = {n = 0} function o:inc() self.n += 1 end while true do o:inc() end"},
      {"method recursion", "local o = {} function o:m(n) if n > 0 then self:m(n - 1) self:m(n - 1) end end o:m(100)"},
      {"loop in a wrapped coroutine", "coroutine.wrap(function() while true do end end)()"},
      {"loop resuming a coroutine",
       "local co = coroutine.wrap(function() for i = 1, math.huge do coroutine.yield(i) end end) while true do co() end"},
      {"recursion through __index",
       "local m = {} m.__index = function(t, k) if k > 0 then return t[k - 1] + t[k - 1] end return 1 end "
       "local r = setmetatable({}, m)[100]"},
      // Its only call lies on a path it never takes: the operators' metamethods alone recurse.
      {"recursion through __add beside an untaken call",
       "local m = {} m.__add = function(a, b) if b > 0 then return (a + (b - 1)) + (a + (b - 1)) end "
       "if b < 0 then error('unreached') end return 1 end local r = setmetatable({}, m) + 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = runSource(c.source);
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_NE(r.error.find(kTimeout), std::string::npos) << r.error;
  }
}

// Library calls written one after another meet a test between any two: a chunk of a few
// thousand of them, which would run for seconds, stops with the budget as a loop of them does.
TEST_F(Budgets, StraightLineLibraryCallsStop) {
  vuvu_settimelimit(L, 0.2);
  const std::string setup =
      "local many = {} for i = 1, 100000 do many[i] = 'x' end "
      "local few = {} for i = 1, 1000 do few[i] = string.rep('x', 10000) end "
      "local text = string.rep('ab', 5000000) local digits = string.rep('1', 10000000) "
      "local long = {} for i = 1, 1000000 do long[i] = i end local n = 0\n";
  // Each statement about a millisecond of work or more.
  const auto lines = repeated;
  expectTimeouts(setup, {
      {"table.concat of many strings", lines("n = n + #table.concat(many)", 2000)},
      {"table.concat of few long strings", lines("n = n + #table.concat(few)", 4000)},
      {"string.rep", lines("n = n + #string.rep('x', 10000000)", 4000)},
      {"string.sub", lines("n = n + #text:sub(2 + n % 1000)", 4000)},
      {"string.upper", lines("n = n + #string.upper(text)", 1000)},
      {"string.reverse", lines("n = n + #text:reverse()", 1000)},
      {"string.format", lines("n = n + #string.format('%s!', text)", 4000)},
      {"tonumber of a long text", lines("n = n + tonumber(digits)", 400)},
      {"plain string.find", lines("n = n + (string.find(text, 'ac', 1, true) or 0)", 200)},
      {"string.gsub", lines("n = n + select(2, string.gsub(text, 'ab', 'c'))", 50)},
      {"table.insert at the front", lines("table.insert(long, 1, 0)", 4000)},
      {"table.remove from the front", lines("table.remove(long, 1)", 4000)},
      {"table.sort", lines("table.sort(long)", 50)},
      {"calls in one table constructor", lines("local t = {" + [] {
         std::string items;
         for (int i = 0; i < 4000; ++i) items += "#string.rep('x', 10000000),";
         return items;
       }() + "}", 1)},
  });
}

// The VM's own operators on long texts work in proportion to them and test nothing: a few
// thousand of them in a row, each some milliseconds, stop with the budget as a loop does,
// however the statements holding them are laid out.
TEST_F(Budgets, StraightLineOperatorsOnLongTextsStop) {
  vuvu_settimelimit(L, 0.2);
  const std::string setup =
      "local big, other = string.rep('x', 10000000), string.rep('x', 9999999) .. 'y' local n = 0\n"
      "local mid = string.rep('x', 2000000)\n";
  const auto lines = repeated;
  expectTimeouts(setup, {
      {"concatenations", lines("do local a = big .. big end", 3000)},
      {"comparisons", lines("if big < other then n = n + 1 end", 3000)},
      {"text with parts", lines("do local a = `{big}{big}` end", 3000)},
      {"compound concatenations", lines("do local a = big a ..= big end", 3000)},
      {"in branches", lines("if n >= 0 then local a = big .. big else n = 1 end", 3000)},
      {"in short loops", lines("for i = 1, 3 do local a = big .. big end", 1000)},
      {"in one pass of a loop", "for i = 1, 10 do\n" + lines("do local a = big .. big end", 3000) + "end"},
      {"in a function called once", "local function f()\n" + lines("do local a = big .. big end", 3000) + "end f()"},
      {"in one table constructor", "local t = {" + lines("big < other, n = big < other,", 1500) + "}"},
      {"in one expression", "n = 0" + lines(" + (big < other and 1 or 0)", 3000)},
      {"in one chain of comparisons", "local a = (big < other)" + lines(" == (big < other)", 3000)},
      // Each level makes a longer text: 60 of 2 MB copy 3.6 GB.
      {"in concatenations in parentheses", "local a = " + std::string(60, '(') + "mid" + lines(" .. mid)", 60)},
      // Fewer than the compiler counts to a test from the function's entry, but 1.3 GB: a long
      // operand tests first.
      {"in 15 concatenations of long texts",
       "local function f()\nlocal a = " + std::string(15, '(') + "big" + lines(" .. big)", 15) + "end f()"},
  });
}

// A function with too many upvalues of its own to reach the runtime's helpers one by one reads
// the loop and entry tests' from their table: its runaway loops and recursion stop as any do.
TEST_F(Budgets, FunctionsAtTheUpvalueLimitStop) {
  constexpr const char* kRecursion =
      "local function f(n)\n  if n > 0 then\n    local t = #o .. SUM\n    f(n - 1)\n    f(n - 1)\n  end\nend\nf(100)";
  const struct {
    const char* name;
    int locals;          // of the chunk's (withUpvalues), which the function uses
    const char* source;  // withUpvalues' rest
    int line;
  } cases[] = {
      {"a loop at 59", 59, "local function f()\n  local s = o.base\n  while true do s += SUM end\nend\nf()", 6},
      // f is an upvalue of its own: 59 leave no room for the function-entry flag, 58 do.
      {"recursion at 59", 58, kRecursion, 5},
      {"recursion at 58", 57, kRecursion, 5},
      // g reads the flag (or what stands for it) from f's hidden locals.
      {"recursion inside a function at 59", 59,
       "local function f()\n  local t = #o .. SUM\n  local function g(n) if n > 0 then g(n - 1) g(n - 1) end end\n"
       "  g(100)\nend\nf()",
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runSource(withUpvalues(c.locals, c.source));
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, "Script:" + std::to_string(c.line) + ": " + kTimeout);
  }
}

// Resumes the function given as argument 1 in a new thread, as engine code resumes a
// handler, and raises what it failed with.
int resumeInThread(lua_State* L) {
  lua_State* T = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_xmove(L, T, 1);
  if (lua_resume(T, L, 0) != 0) {
    lua_xmove(T, L, 1);
    lua_error(L);
  }
  return 0;
}

// Recursion that never ends runs out of stack, whatever it recurses through, with the
// language's error, at once: it never crashes the client nor runs into the time budget.
TEST_F(Budgets, EndlessRecursionIsAStackOverflow) {
  lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
  lua_pushcfunction(L, resumeInThread, "resumeInThread");
  lua_setglobal(L, "resumeInThread");
  lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
  const struct {
    const char* name;
    const char* source;
    const char* error;
  } cases[] = {
      {"call in an expression", "local function f(n)\n  return 1 + f(n + 1)\nend\nf(1)", "Script:2: stack overflow"},
      // Compiled code overflows where the VM has lost the frame's line (it says line 0).
      {"compiled recursion",
       "local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end\n"
       "for i = 1, 300 do f(50) end\nf(1e6)",
       "Script:1: stack overflow"},
      {"method call in an expression", "local o = {}\nfunction o:m(n)\n  return 1 + self:m(n + 1)\nend\no:m(1)",
       "Script:3: stack overflow"},
      {"method call into a local", "local o = {}\nfunction o:m(n)\n  local r = self:m(n + 1)\n  return r\nend\no:m(1)",
       "Script:3: stack overflow"},
      // Collections use up the marks the end of the resume tops up.
      {"after many collections",
       "local keep = {}\nfor i = 1, 200000 do keep[i % 1000 + 1] = {i} end\n"
       "local o = {}\nfunction o:m(n) return 1 + self:m(n) end\no:m(1)",
       "Script:4: stack overflow"},
      {"through pcall", "local function f()\n  local ok, e = pcall(f)\n  return e\nend\nerror(f(), 0)",
       "Script:2: stack overflow"},
      {"through __index",
       "local m = {}\nm.__index = function(t, k) return t[k + 1] end\nlocal v = setmetatable({}, m)[1]",
       "Script:2: stack overflow"},
      {"through __call", "local m = {}\nm.__call = function(self, n) return self(n + 1) end\nsetmetatable({}, m)(1)",
       "Script:2: stack overflow"},
      {"through a library function's callback",
       "local function f()\n  table.sort({3, 2, 1}, function(a, b) f() return a < b end)\nend\nf()",
       "Script:2: stack overflow"},
      // Each resume is a C call: nesting is bounded before the C stack runs out.
      {"coroutine inside coroutine",
       "local function f()\n  local ok, e = coroutine.resume(coroutine.create(f))\n  error(e, 0)\nend\nf()",
       "C stack overflow"},
      {"coroutine.wrap inside coroutine.wrap", "local function f()\n  coroutine.wrap(f)()\nend\nf()",
       "C stack overflow"},
      {"engine resume inside engine resume", "local function f()\n  resumeInThread(f)\nend\nf()", "C stack overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runSource(c.source);
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, c.error);
    // The failed thread's traceback, asked when its stack may have no room left, and a
    // question for more room than most of them can have leave the thread as it was: its
    // message, its status.
    const int room = lua_checkstack(last, 7000);
    EXPECT_TRUE(room == 0 || room == 1);
    const std::string trace = lua_debugtrace(last);
    EXPECT_NE(trace.find("Script:"), std::string::npos) << trace;
    EXPECT_STREQ(lua_tostring(last, -1), c.error);
    EXPECT_EQ(lua_status(last), LUA_ERRRUN);
    EXPECT_EQ(lua_costatus(L, last), LUA_COERR);
    lua_settop(L, 0);
  }
  // An error handler runs on top of the overflowing frames; after the recursion is compiled,
  // the frame it was called from has lost its instruction and cannot name its callee.
  for (const char* handler : {"debug.traceback", "function(e) return debug.info(1, 'sn') end",
                              "function(e) return debug.traceback(e) end", "coroutine.isyieldable"}) {
    SCOPED_TRACE(handler);
    Outcome r = runSource(std::string("local function g(n) return 1 + g(n + 1) end\nlocal n = 0\n"
                                      "for i = 1, 3 do if not xpcall(g, ") +
                          handler + ", 1) then n += 1 end end\nreturn tostring(n)");
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_STREQ(lua_tostring(last, -1), "3");
  }
  // Deep recursion that ends is fine, and the state goes on after the overflows.
  EXPECT_EQ(evalSource("local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end\n"
                       "local function g(n) if n == 0 then return 0 end return g(n - 1) end\n"
                       "return tostring(f(5000)) .. ' ' .. tostring(g(5000))"),
            "5000 0");
  // A refused resume leaves the coroutine as it was.
  EXPECT_EQ(evalSource("local co = coroutine.create(function() return 'ran' end)\n"
                       "local function nest()\n"
                       "  local ok, e = pcall(coroutine.wrap(nest))\n"
                       "  if ok then return e end\n"
                       "  local _, refused = coroutine.resume(co)  -- as deep as the one that failed\n"
                       "  return refused .. ' ' .. coroutine.status(co)\n"
                       "end\n"
                       "return nest() .. ' ' .. select(2, coroutine.resume(co))"),
            "C stack overflow suspended ran");
}

// Library functions that call script code from C recurse on the C stack as well as the VM's:
// recursion through any of them ends in a stack overflow the script can catch, placed at a
// line of the script, never in a crash, and the state goes on.
TEST_F(Budgets, EndlessRecursionThroughLibraryCallbacksIsAStackOverflow) {
  vuvu_settimelimit(L, 10);  // thousands of levels take a while under the sanitizers
  const struct {
    const char* name;
    const char* source;  // defines f, whose call recurses without end
  } cases[] = {
      {"gsub function replacement", "local function f()\n  return (string.gsub('a', 'a', f))\nend"},
      {"gsub table replacement",
       "local t = {}\nsetmetatable(t, {__index = function()\n  return (string.gsub('a', 'a', t))\nend})\n"
       "local function f() return t.x end"},
      {"gsub through a method call", "local function f(s)\n  return (('a'):gsub('a', f))\nend"},
      {"sort comparator", "local function f()\n  table.sort({3, 2, 1}, function(a, b) f() return a < b end)\nend"},
      {"sort by __lt",
       "local m = {}\nm.__lt = function()\n  table.sort({setmetatable({}, m), setmetatable({}, m)})\n  return false\nend\n"
       "local function f() return setmetatable({}, m) < setmetatable({}, m) end"},
      {"foreach", "local function f()\n  table.foreach({1}, f)\nend"},
      {"foreachi", "local function f()\n  table.foreachi({1}, f)\nend"},
      {"tostring of __tostring",
       "local o = setmetatable({}, {__tostring = function(s)\n  return tostring(s)\nend})\n"
       "local function f() return tostring(o) end"},
      {"print of __tostring",
       "local o = setmetatable({}, {__tostring = function(s)\n  print(s)\n  return ''\nend})\n"
       "local function f() print(o) end"},
      {"format of __tostring",
       "local o = setmetatable({}, {__tostring = function(s)\n  return string.format('%s', s)\nend})\n"
       "local function f() return string.format('%s', o) end"},
      {"read-only table's __index function",
       "local t = setmetatable({}, {__index = function(self, k)\n  return self[k]\nend})\ntable.freeze(t)\n"
       "local function f() return t.x end"},
  };
  const std::regex placed("Script:[0-9]+: stack overflow");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Caught by the script, which then goes on using the same library function.
    Outcome caught = runSource(std::string(c.source) +
                               "\nlocal ok, e = pcall(f)\n"
                               "assert(not ok)\n"
                               "return e .. ' ' .. string.gsub('ab', '%w', function(x) return x:upper() end) .. "
                               "table.concat((function() local t = {2, 1} table.sort(t, function(a, b) "
                               "return a < b end) return t end)())");
    ASSERT_EQ(caught.status, 0) << caught.error;
    const std::string text = lua_tostring(last, -1);
    const size_t space = text.rfind(' ');
    EXPECT_TRUE(std::regex_match(text.substr(0, space), placed)) << text;
    EXPECT_EQ(text.substr(space + 1), "AB12");
    // Uncaught, it fails the script alone.
    Outcome r = runSource(std::string(c.source) + "\nf()");
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_TRUE(std::regex_match(r.error, placed)) << r.error;
    lua_settop(L, 0);
  }
  // Callbacks that nest deeply but end are fine.
  EXPECT_EQ(evalSource("local function f(n)\n"
                       "  if n == 0 then return 'x' end\n"
                       "  return (string.gsub('a', 'a', function() return f(n - 1) end))\n"
                       "end\n"
                       "return f(150)"),
            "x");
}

// Where the flag compiled loops read sits in memory differs from state to state: every state
// must still stop a compiled loop.
TEST_F(Budgets, EveryStateStopsCompiledLoops) {
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    lua_close(L);
    L = luaL_newstate();
    luaL_openlibs(L);
    vuvu_settimelimit(L, 0.05);
    sandbox();
    Outcome r = runSource("local x = 0\nwhile true do x = x + 1 end");
    EXPECT_EQ(r.error, std::string("Script:2: ") + kTimeout);
    // A function's returned calls of itself test a byte of their own state.
    r = runSource("local function f(n)\n  return f(n + 1)\nend\nf(0)");
    EXPECT_EQ(r.error, std::string("Script:1: ") + kTimeout);
  }
}

// The budget is per resume: a thread that yields between short bursts runs as long as it likes.
TEST_F(Budgets, YieldingResetsTheBudget) {
  vuvu_settimelimit(L, 0.45);  // each burst is 0.1 s of processor time; together they take longer
  lua_State* T = scriptThread();
  // Bursts of processor time, which the budget counts (os.clock is the monotonic clock).
  lua_pushcfunction(T, [](lua_State* L) -> int {
    lua_pushnumber(L, threadCpuSeconds());
    return 1;
  }, "cpuclock");
  lua_setglobal(T, "cpuclock");
  const std::string source =
      "for i = 1, 6 do\n"
      "  local t = cpuclock()\n"
      "  while cpuclock() - t < 0.1 do end\n"
      "  coroutine.yield()\n"
      "end\n"
      "return 'done'";
  loadSource(T, source);
  int status = LUA_YIELD;
  int resumes = 0;
  while (status == LUA_YIELD && resumes < 10) {
    status = lua_resume(T, nullptr, 0);
    ++resumes;
  }
  EXPECT_EQ(status, 0) << lua_tostring(T, -1);
  EXPECT_EQ(resumes, 7);
}

// The time runs out inside a native call that checks nothing; the script then raises or
// meets another error inside pcall. What stops the script is the timeout, not that error.
TEST_F(Budgets, AnErrorCaughtAfterTheTimeRanOutStillStopsTheScript) {
  const struct {
    const char* name;
    const char* source;
  } cases[] = {
      {"error in pcall", "pcall(function()\n  burn(0.6)\n  error('other')\nend)\nprint('escaped')"},
      {"failing arithmetic in pcall", "pcall(function()\n  burn(0.6)\n  return {} + 1\nend)\nprint('escaped')"},
      {"error in xpcall", "xpcall(function()\n  burn(0.6)\n  error('other')\nend, function(e) return e end)\nprint('escaped')"},
      {"pcall of a failing native", "burn(0.6)\nlocal ok = pcall(error, 'other')\nprint('escaped')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lua_State* T = scriptThread();
    // Spins for the given seconds of this thread's processor time, which the budget counts.
    lua_pushcfunction(T, [](lua_State* L) -> int {
      const double seconds = luaL_checknumber(L, 1);
      for (const double start = threadCpuSeconds(); threadCpuSeconds() - start < seconds;) {
      }
      return 0;
    }, "burn");
    lua_setglobal(T, "burn");
    size_t n = 0;
    char* b = vuvu_compile(c.source, std::strlen(c.source), nullptr, &n);
    const std::string text(b, n);
    std::free(b);
    ASSERT_EQ(vuvu_load(T, "=Script", text.data(), text.size(), 0), 0);
    ASSERT_EQ(lua_resume(T, nullptr, 0), LUA_ERRRUN);
    const std::string error = lua_tostring(T, -1);
    EXPECT_NE(error.find(kTimeout), std::string::npos) << error;
    EXPECT_EQ(error.find("other"), std::string::npos) << error;
    lua_pop(L, 1);
  }
}

// Arming the budget reads no clock: the watchdog times a resume it finds running. Many
// short resumes, together far over the limit, are never stopped, however they fall between
// the watchdog's ticks; a long one after them, on this thread or another, still is.
TEST_F(Budgets, ShortResumesRunFreelyALongOneIsStopped) {
  vuvu_settimelimit(L, 0.1);
  const std::string source =
      "local long = false\n"
      "for i = 1, 150 do\n"
      "  local t = os.clock()\n"
      "  while os.clock() - t < 0.004 do end\n"
      "  long = coroutine.yield()\n"
      "  if long then while true do end end\n"
      "end\n"
      "return 'done'";
  size_t n = 0;
  char* b = vuvu_compile(source.data(), source.size(), nullptr, &n);
  const std::string text(b, n);
  std::free(b);
  for (bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "long resume on another thread" : "long resume on this thread");
    lua_State* T = scriptThread();
    ASSERT_EQ(vuvu_load(T, "=Script", text.data(), text.size(), 0), 0);
    int status = lua_resume(T, nullptr, 0);
    for (int i = 1; i < 150 && status == LUA_YIELD; ++i) {
      lua_pushboolean(T, 0);
      status = lua_resume(T, nullptr, 1);
    }
    ASSERT_EQ(status, LUA_YIELD) << lua_tostring(T, -1);
    lua_pushboolean(T, 1);
    if (otherThread) std::thread([&] { status = lua_resume(T, nullptr, 1); }).join();
    else status = lua_resume(T, nullptr, 1);
    ASSERT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(std::string(lua_tostring(T, -1)), std::string("Script:6: ") + kTimeout);
    lua_pop(L, 1);
  }
}

TEST_F(Budgets, MemoryBudgetFailsTheScriptOnly) {
  vuvu_setmemorylimit(L, size_t(16) << 20);
  vuvu_settimelimit(L, 0);  // a loaded sanitizer build must reach the memory limit, however slowly
  const struct {
    const char* name;
    const char* source;
  } cases[] = {
      {"one big string", "local s = string.rep('x', 2^28)"},
      {"string built in a loop", "local s = 'x'\nwhile true do s = s .. s end"},
      {"table growth", "local t = {}\nfor i = 1, 1e9 do t[i] = i end"},
      {"many tables", "local t = {}\nfor i = 1, 1e9 do t[i] = {i, i, i, i} end"},
      {"gsub result", "local s = string.rep('ab', 1e6)\nlocal r = s:gsub('.', string.rep('y', 100))"},
      {"concat of strings", "local t = table.create(1000, string.rep('x', 1000))\n"
                            "local r = table.concat(t, string.rep('y', 1e5))"},
      {"concat of numbers", "local t = table.create(1000, 0.5)\nlocal r = table.concat(t, string.rep('y', 1e5))"},
      // The budget runs out inside compiled code, which has not stored its frame base: the VM
      // would raise at the base the last library call left, whose result is in its function slot.
      {"strings filling the budget in a compiled loop",
       "local keep = {}\nfor i = 1, 1e9 do\n  local ok, s = pcall(string.rep, 'x' .. i, 2^13)\n"
       "  if ok then keep[#keep + 1] = s end\nend"},
      {"the same in a coroutine",
       "local co = coroutine.create(function()\n  local keep = {}\n  for i = 1, 1e9 do\n"
       "    local ok, s = pcall(string.rep, 'x' .. i, 2^13)\n    if ok then keep[#keep + 1] = s end\n"
       "  end\nend)\nlocal ok, e = coroutine.resume(co)\nerror(e, 0)"},
      // Longer than any string: compiled code would raise that without asking the allocator.
      {"a repetition past the longest string in a compiled loop",
       "local ns = table.create(1000, 8)\nns[995] = 2^31 - 1\nlocal t = {}\n"
       "for i = 1, 1000 do t[#t + 1] = string.rep('ab', ns[i]) end"},
      // Granted past the budget in compiled code, up to four budgets, then refused: the VM's
      // string buffer keeps the size it grew to, which would leave every later script failing.
      {"a concatenation of many budgets in one compiled step",
       "local parts = table.create(1000, 'ab')\nparts[995] = string.rep('x', 2^20)\nlocal t = {}\n"
       "for i = 1, 1000 do local p = parts[i] t[#t + 1] = p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p..p end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runSource(c.source);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.error.find("not enough memory"), std::string::npos) << r.error;
    // The failed thread's frames are read for its traceback.
    const std::string trace = lua_debugtrace(last);
    EXPECT_NE(trace.find("Script"), std::string::npos) << trace;
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    // With the failed thread let go, what it kept is garbage: the next script finds its budget.
    EXPECT_LT(vuvu_memoryused(L), size_t(16) << 20);
  }
  // Caught like any error; the script goes on.
  EXPECT_EQ(evalSource("local ok, e = pcall(string.rep, 'x', 2^28)\nreturn tostring(ok) .. ' ' .. e"),
            "false not enough memory");
  EXPECT_LT(vuvu_memoryused(L), size_t(16) << 20);
  // The engine's own pushes between resumes are not limited.
  std::string big(size_t(20) << 20, 'z');
  lua_pushlstring(L, big.data(), big.size());
  EXPECT_EQ(lua_objlen(L, -1), big.size());
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(evalSource("return string.rep('ab', 3)"), "ababab");
}

// The budget counts what a script keeps, not the garbage it leaves: with most of the budget
// kept, garbage churning on top is collected before the heap reaches the budget (the
// collector alone would wait for the heap to double).
TEST_F(Budgets, GarbageOnTopOfALargeKeptHeapIsCollected) {
  // 40 MB in pieces: string.rep builds in a buffer as large as its result.
  static constexpr char kKeepStrings[] =
      "local keep = {}\nfor i = 1, 5 do keep[i] = string.rep(tostring(i), 8 * 2^20) end";
  // A cycle that ends under the start-up budget plans for it; a smaller budget set later
  // must plan anew, or the heap runs into it before any early collection.
  lua_gc(L, LUA_GCCOLLECT, 0);
  vuvu_setmemorylimit(L, size_t(64) << 20);
  vuvu_settimelimit(L, 0);
  const struct {
    const char* name;
    const char* keep;   // kept in a local for the whole run
    const char* churn;  // run 300 times, its results dropped
  } cases[] = {
      {"strings kept, strings churned", kKeepStrings, "local s = string.rep('y', 2^20 + i)"},
      {"strings kept, tables churned", kKeepStrings, "local t = table.create(2^15, i)"},
      {"tables kept, strings churned",
       "local keep = {}\nfor i = 1, 2^18 do keep[i] = {i, i + 1, i + 2, i + 3, i + 4, i + 5} end",
       "local s = string.rep('y', 2^20 + i)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runSource(std::string(c.keep) + "\nlocal kept = collectgarbage('count')\nfor i = 1, 300 do\n  " +
                          c.churn + "\nend\nreturn tostring(kept > 32 * 1024)");
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_STREQ(lua_tostring(last, -1), "true");  // more than half the budget was kept
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
  }
  // What is kept still counts: past the budget the script fails, without collecting all the way.
  Outcome r = runSource(std::string(kKeepStrings) +
                        "\nlocal more = {}\nfor i = 1, 100 do more[i] = string.rep('y', 2^20 + i) end");
  EXPECT_NE(r.error.find("not enough memory"), std::string::npos) << r.error;
}

// The layer learns of each collector cycle when the cycle frees one of its marks, and tops the
// marks up after each resume: once a run of full collections has used them all, the next
// resumes still collect early under a large kept heap.
TEST_F(Budgets, EarlyCollectionsGoOnAfterTheCycleMarksRanOut) {
  vuvu_setmemorylimit(L, size_t(64) << 20);
  vuvu_settimelimit(L, 0);
  for (int i = 0; i < 150; ++i) lua_gc(L, LUA_GCCOLLECT, 0);
  ASSERT_EQ(run("local x = 1").status, 0);  // tops the marks up
  lua_settop(L, 0);
  Outcome r = runSource(
      "local keep = {}\nfor i = 1, 5 do keep[i] = string.rep(tostring(i), 8 * 2^20) end\n"
      "for i = 1, 100 do local s = string.rep('y', 2^20 + i) end");
  EXPECT_EQ(r.status, 0) << r.error;
}

class Collector : public VuvuTest {};

// A finalizer run while the JIT records a trace abandons the trace; the layer's view of the
// collector's cycles must not cost traces. Each chunk's loop is recorded afresh while the
// collector ends cycle after cycle.
TEST_F(Collector, CyclesLeaveTracesBeingRecordedAlone) {
  const auto runRaw = [&](const std::string& lua) {
    const std::string b = blob(lua);
    ASSERT_EQ(vuvu_load(L, "=Raw", b.data(), b.size(), 0), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
  };
  // The jit library is gone from the globals but still loaded.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "jit");
  ASSERT_TRUE(lua_istable(L, -1));
  lua_setglobal(L, "jit");
  lua_pop(L, 1);
  runRaw("aborts = {}\njit.attach(function(what, tr, func, pc, code, reason)\n"
         "  if what == 'abort' then aborts[#aborts + 1] = tostring(code) .. ' ' .. tostring(reason) end\n"
         "end, 'trace')");
  // A whole cycle at every test of the heap, so every recording meets cycle ends.
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCSETPAUSE, 10);
  const int stepmul = lua_gc(L, LUA_GCSETSTEPMUL, 1 << 28);
  for (int n = 0; n < 20; ++n)
    runRaw("local t = {}\nfor i = 1, 100 do t[i] = {i, " + std::to_string(n) + "} end");
  lua_gc(L, LUA_GCSETSTEPMUL, stepmul);
  lua_gc(L, LUA_GCSETPAUSE, 200);
  runRaw("result = table.concat(aborts, '; ')");
  lua_getglobal(L, "result");
  EXPECT_STREQ(lua_tostring(L, -1), "");
}

// A client makes and closes a state per test, per fuzz input, per rejoin: a closed state must
// give its arena back, or each one keeps every page its scripts ever touched.
TEST(States, ClosedStatesGiveTheirMemoryBack) {
  const auto residentBytes = [] {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return resident * 4096L;
  };
  const auto churn = [](int states) {
    for (int i = 0; i < states; ++i) {
      lua_State* S = luaL_newstate();
      ASSERT_NE(S, nullptr);
      // Many small objects live in the arena's segments, not in mappings of their own.
      lua_createtable(S, 20000, 0);
      for (int k = 1; k <= 20000; ++k) {
        lua_createtable(S, 4, 0);
        lua_rawseti(S, -2, k);
      }
      lua_close(S);
    }
  };
  churn(5);  // first use maps what stays mapped anyway
  const long before = residentBytes();
  churn(100);
  EXPECT_LT(residentBytes() - before, 32L << 20);
}

TEST_F(Budgets, InsertPositionsOutsideTheArrayAreRefused) {
  const struct {
    const char* call;
    const char* result;  // the table after the call, or the error
  } cases[] = {
      {"table.insert(t, 1, 'x')", "x a b c"},
      {"table.insert(t, 4, 'x')", "a b c x"},
      {"table.insert(t, 2, 'x')", "a x b c"},
      {"table.insert(t, 'x')", "a b c x"},
      {"table.insert(t, '2', 'x')", "a x b c"},
      {"table.insert(t, 0/0, 'x')", "Script:1: invalid argument #2 to 'insert' (position out of bounds)"},
      {"table.insert(t, math.huge, 'x')", "Script:1: invalid argument #2 to 'insert' (position out of bounds)"},
      {"table.insert(t, -math.huge, 'x')", "Script:1: invalid argument #2 to 'insert' (position out of bounds)"},
      {"table.insert(t, 0, 'x')", "Script:1: invalid argument #2 to 'insert' (position out of bounds)"},
      {"table.insert(t, 5, 'x')", "Script:1: invalid argument #2 to 'insert' (position out of bounds)"},
      {"table.insert(t, -2^31, 'x')", "Script:1: invalid argument #2 to 'insert' (position out of bounds)"},
      {"table.insert(t, {}, 'x')", "Script:1: invalid argument #2 to 'insert' (number expected, got table)"},
      {"table.insert(t, 1, 'x', 'y')", "Script:1: wrong number of arguments to 'insert'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    Outcome r = runSource(std::string("local t = {'a', 'b', 'c'} ") + c.call + " return table.concat(t, ' ')");
    EXPECT_EQ(r.status == 0 ? std::string(lua_tostring(last, -1)) : r.error, c.result);
  }
}

// The matcher gives the language's results (it replaces the VM's own).
TEST_F(Budgets, PatternMatching) {
  const struct {
    const char* expr;
    const char* result;
  } cases[] = {
      {"string.find('hello world', 'o w')", "5 7"},
      {"string.find('hello', 'l+')", "3 4"},
      {"string.find('a.b', '.', 1, true)", "2 2"},
      {"string.find('abc', 'b', -1)", "nil"},
      {"string.find('abc', '', 10)", "nil"},
      {"string.find('abc', '', 4)", "4 3"},
      {"string.find('key = value', '(%w+)%s*=%s*(%w+)')", "1 11 key value"},
      {"string.match('  trim  ', '^%s*(.-)%s*$')", "trim"},
      {"string.match('2024-05-06', '(%d+)-(%d+)-(%d+)')", "2024 05 06"},
      {"string.match('hello', '()ll()')", "3 5"},
      {"string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
      {"string.match('THE (quick) fox', '%f[%a]%a+')", "THE"},
      {"string.match('abcabc', '(abc)%1')", "abc"},
      {"string.match('x', '[%a_][%w_]*')", "x"},
      {"string.match('a-b', '[a%-]+')", "a-"},
      {"string.match(']x', '[]]')", "]"},
      {"string.match('hello', 'xyz')", "nil"},
      {"string.gsub('hello world', 'o', '0')", "hell0 w0rld 2"},
      {"string.gsub('hello', 'l', 'L', 1)", "heLlo 1"},
      {"string.gsub('abc', '%w', '%0%0')", "aabbcc 3"},
      {"string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world> 2"},
      {"string.gsub('$name is $age', '%$(%w+)', {name = 'Bo', age = 3})", "Bo is 3 2"},
      {"string.gsub('abc', '%w', function(c) if c == 'b' then return false end return c:upper() end)", "AbC 3"},
      {"string.gsub('abc', '', '-')", "-a-b-c- 4"},
      {"string.gsub('  x', '^%s+', '')", "x 1"},
      {"select('#', string.gsub('', 'x', 'y'))", "2"},
      {"string.match('a', '(')", "error: Script:1: unfinished capture"},
      {"string.match('a', '%')", "error: Script:1: malformed pattern (ends with '%')"},
      {"string.match('a', '[a')", "error: Script:1: malformed pattern (missing ']')"},
      {"string.gsub('a', 'a', '%2')", "error: Script:1: invalid capture index"},
      {"string.gsub('a', 'a', '%x')", "error: Script:1: invalid use of '%' in replacement string"},
      {"string.gsub('a', 'a', {a = {}})", "error: Script:1: invalid replacement value (a table)"},
      {"string.match(string.rep('a', 300), string.rep('(a)', 33))", "error: Script:1: too many captures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    std::string source = std::string("local r = table.pack(") + c.expr +
                         ")\nlocal out = {}\nfor i = 1, r.n do out[i] = tostring(r[i]) end\n"
                         "return table.concat(out, ' ')";
    Outcome r = runSource(source);
    EXPECT_EQ(r.status == 0 ? std::string(lua_tostring(last, -1)) : "error: " + r.error, c.result);
  }
  EXPECT_EQ(evalSource("local out = {}\nfor k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do\n"
                       "  table.insert(out, k .. v)\nend\nreturn table.concat(out, ',')"),
            "a1,b2");
  EXPECT_EQ(evalSource("local n = 0\nfor w in ('one two  three'):gmatch('%a*') do n += 1 end\nreturn tostring(n)"),
            "7");
}

}  // namespace
}  // namespace vorn::vuvu::test
