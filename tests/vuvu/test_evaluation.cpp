// Each callee, argument, object and key a script writes is evaluated once, in the order it
// is written, whatever its name: the compiler's forms of calls, returns and assignments read
// nothing twice.
#include <string>

#include "vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

class Evaluation : public VuvuTest {
 protected:
  void SetUp() override {
    VuvuTest::SetUp();
    sandbox();
  }
};

// Every read, store and call of the values below is written to a log: `t`, `o` and the
// globals' table are tables whose fields are read and stored through their metatables, `k`
// (whose calls give 'a') and the functions in them note their calls. The case runs in `run`, whose globals go
// through the logging table (imported names included: setting them takes their entries out).
constexpr const char* kHarness = R"(
local log = {}
local function note(s) log[#log + 1] = s end
local function callable(name, ret)
  return setmetatable({}, {__call = function(_, ...) note(name .. '(' .. table.concat({...}, ',') .. ')') return ret end})
end
local function method(name)
  return function(self, ...) note(name .. '(' .. table.concat({...}, ',') .. ')') return 1 end
end
local function object(name, fields)
  return setmetatable({}, {
    __index = function(_, key) note(name .. '.' .. tostring(key)) return fields[key] end,
    __newindex = function(_, key, v) note(name .. '.' .. tostring(key) .. '=' .. tostring(v)) end,
    __len = function() note('#' .. name) return 3 end,
  })
end
local o = object('o', {m = method('o:m'), s = 'o'})
local t = object('t', {a = 1, b = 2, f = callable('t.f', 5), o = o})
local k, kf = callable('k', 'a'), callable('kf', 'f')
local real = getfenv()
local globals = {g = callable('g', 7), h = callable('h', callable('h()', 8)), go = object('go', {m = method('go:m')}),
  lib = object('lib', {band = callable('band', 3)})}
local env = setmetatable({}, {
  __index = function(_, key)
    note('G.' .. key)
    local v = globals[key]
    if v == nil then v = real[key] end
    return v
  end,
  __newindex = function(_, key, v) note('G.' .. key .. '=' .. tostring(v)) globals[key] = v end,
})
local function run()
  setfenv(1, env)
  CASE
end
run()
return table.concat(log, ' ')
)";

TEST_F(Evaluation, EachCalleeArgumentAndKeyOnceInOrder) {
  const struct {
    const char* code;  // the body of run
    const char* log;
  } cases[] = {
      // Calls of globals, imported names and library fields.
      {"g(1)", "G.g g(1)"},
      {"local x = g(t.a, t.b)", "G.g t.a t.b g(1,2)"},
      {"return g(t.a, t.b)", "G.g t.a t.b g(1,2)"},
      {"return (g(1))", "G.g g(1)"},
      {"return type(1)", "G.type"},
      {"return setmetatable({}, nil)", "G.setmetatable"},
      {"local x = math.floor(t.a)", "G.math t.a"},
      {"return math.floor(t.a)", "G.math t.a"},
      {"print()", "G.print"},
      {"return g\"s\"", "G.g g(s)"},
      {"return h()(2)", "G.h h() h()(2)"},
      // Calls of fields and keys.
      {"t.f(1)", "t.f t.f(1)"},
      {"return t.f(t.a)", "t.f t.a t.f(1)"},
      {"local x = t[kf()](1)", "kf() t.f t.f(1)"},
      {"return t[kf()](t.a)", "kf() t.f t.a t.f(1)"},
      {"return t['f'](1)", "t.f t.f(1)"},
      // A library whose reads are counted: one read a call.
      {"t[lib.band(1, 2)] = true local x = lib.band(3, 4)", "G.lib lib.band band(1,2) t.3=true G.lib lib.band band(3,4)"},
      // Methods, on a local, a field and a global.
      {"o:m(1)", "o.m o:m(1)"},
      {"return o:m(t.a)", "o.m t.a o:m(1)"},
      {"t.o:m(1)", "t.o o.m o:m(1)"},
      {"return t.o:m(t.a)", "t.o o.m t.a o:m(1)"},
      {"go:m(1)", "G.go go.m go:m(1)"},
      {"return go:m(1, 2)", "G.go go.m go:m(1,2)"},
      {"local x = go:m(1, 2, 3, 4)", "G.go go.m go:m(1,2,3,4)"},
      // Reads and stores.
      {"local x = t[k()]", "k() t.a"},
      {"local x = t[t[k()]]", "k() t.a t.1"},
      {"t[k()] = g(1)", "k() G.g g(1) t.a=7"},
      {"gv = t.a", "t.a G.gv=1"},
      {"t.a, gv = g(1), g(2)", "G.g g(1) G.g g(2) G.gv=7 t.a=7"},
      {"local n = #t", "#t"},
      // Compound assignment reads its target's object and key once, its value once, and stores once.
      {"t.a += g(1)", "t.a G.g g(1) t.a=8"},
      {"t[k()] -= 1", "k() t.a t.a=0"},
      {"t.o.s ..= 'x'", "t.o o.s o.s=ox"},
      {"gv = 1 gv //= 2", "G.gv=1 G.gv G.gv=0"},
      // Loops, if-expressions and interpolation.
      {"for i = g(1), g(2), t.a do end", "G.g g(1) G.g g(2) t.a"},
      {"for _ in g do break end", "G.g g()"},
      {"for _ in pairs(t) do end", "G.pairs"},
      {"local x = if t.a then t.b else t.c", "t.a t.b"},
      {"gv = if t.a then g(1) else g(2)", "t.a G.g g(1) G.gv=7"},
      {"return if t.a then g(1) else g(2)", "t.a G.g g(1)"},
      {"local s = `{t.a}{t.b}`", "t.a t.b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::string source = kHarness;
    source.replace(source.find("CASE"), 4, c.code);
    const Outcome r = runSource(source);
    EXPECT_EQ(r.status == 0 ? std::string(lua_tostring(last, -1)) : r.error, c.log);
  }
}

}  // namespace
}  // namespace vorn::vuvu::test
