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
      {"varargs passed on",
       "local function f(n, ...) if n == 0 then return select('#', ...) end return f(n - 1, ...) end\n"
       "return tostring(f(1000000, 1, nil, 3))",
       "3"},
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

// Endless tail recursion runs in constant stack, so the time budget ends it, at its line.
TEST_F(TailCalls, EndlessTailRecursionMeetsTheTimeBudget) {
  vuvu_settimelimit(L, 0.3);
  const struct {
    const char* name;
    const char* source;
  } cases[] = {
      {"self", "local function f(n)\n  return f(n + 1)\nend\nf(0)"},
      {"mutual", "local g\nlocal function f(n)\n  return g(n + 1)\nend\nfunction g(n) return f(n) end\nf(0)"},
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
