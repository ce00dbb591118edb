// How the JIT treats scripts from one state to the next.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "vuvu_fixture.h"

namespace vorn::vuvu {
void startJitAfresh(lua_State* L);
}

namespace vorn::vuvu::test {
namespace {

class Jit : public VuvuTest {
 protected:
  // Runs Lua text with the jit library at hand; returns the string it leaves in `result`.
  std::string runRaw(const std::string& lua) {
    // The jit library is gone from the globals but still loaded.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, "jit");
    lua_setglobal(L, "jit");
    lua_pop(L, 1);
    const std::string b = blob(lua);
    if (vuvu_load(L, "=Raw", b.data(), b.size(), 0) != 0 || lua_pcall(L, 0, 0, 0) != 0)
      return std::string("<error: ") + lua_tostring(L, -1) + ">";
    lua_getglobal(L, "result");
    std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<no result>";
    lua_pop(L, 1);
    return result;
  }
};

// A trace that cannot be recorded is tried again after a wait that grows by a random amount
// each time, until its start is given up. With the JIT started afresh, the same script
// meets the same waits in every run, where a seed of its own each time settles it into
// other traces (at other speeds) from run to run. The seed is found in LuaJIT's own state,
// which a new LuaJIT release may lay out otherwise.
TEST_F(Jit, AFailingTraceIsRetriedOnARepeatableScheduleWhenTheJitStartsAfresh) {
  // Making a closure is not compiled: every recording of the loop fails. The waits between
  // tries are kept, not the pass of the first: that depends on where the code lies in memory.
  const std::string loop =
      "local passes, last, tries = 0, 0, {}\n"
      "local function watch(what) if what == 'abort' then tries[#tries + 1] = passes - last last = passes end end\n"
      "jit.attach(watch, 'trace')\n"
      "for i = 1, 300000 do passes = i local f = function() return i end end\n"
      "jit.attach(watch)\n"
      "table.remove(tries, 1)\n"
      "result = table.concat(tries, ' ')";
  // The first run makes the script's strings, and new strings draw from the generator too:
  // the later runs, which find them made, are compared.
  std::map<std::string, int> schedules;
  for (int run = 0; run < 8; ++run) {
    startJitAfresh(L);
    const std::string schedule = runRaw(loop);
    if (run > 0) ++schedules[schedule];
  }
  const std::string& first = schedules.begin()->first;
  EXPECT_EQ(schedules.size(), 1u) << first << "\n" << schedules.rbegin()->first;
  // Enough tries that random waits could not agree by chance.
  EXPECT_GE(std::count(first.begin(), first.end(), ' '), 6) << first;
}

// Every trace event of a state, one line each: what happened, to which trace, at which
// bytecode of which line, the abort's reason code, and the pass the script was at (its
// global `pass`, when it keeps one). Read by a C function, which makes no string and runs
// no Lua code of its own that could spend the JIT's counters.
int logTraceEvent(lua_State* L) {
  auto* log = static_cast<std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
  *log += lua_tostring(L, 1);
  for (int arg : {2, 4, 5}) {
    *log += ' ';
    if (lua_type(L, arg) == LUA_TNUMBER) *log += std::to_string(lua_tointeger(L, arg));
  }
  if (lua_type(L, 3) == LUA_TFUNCTION) {
    lua_Debug ar;
    lua_pushvalue(L, 3);
    (lua_getinfo)(L, ">S", &ar);
    *log += " line " + std::to_string(ar.linedefined);
  }
  lua_getfield(L, LUA_GLOBALSINDEX, "pass");
  if (lua_type(L, -1) == LUA_TNUMBER) *log += " pass " + std::to_string(lua_tointeger(L, -1));
  lua_pop(L, 1);
  *log += '\n';
  return 0;
}

// What the JIT did with Lua text (as the compiler writes it) run as the runtime runs a
// script, in a state of its own made as the runtime makes one; the script's result is
// kept alive until the end.
std::string traceEventsOf(const std::string& lua) {
  std::string log;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_sandbox(L);
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "jit");
  lua_getfield(L, -1, "attach");
  lua_pushlightuserdata(L, &log);
  (lua_pushcclosure)(L, logTraceEvent, 1);
  lua_pushliteral(L, "trace");
  lua_call(L, 2, 0);
  lua_pop(L, 2);
  lua_State* T = lua_newthread(L);
  luaL_sandboxthread(T);
  const std::string b = blob(lua);
  if (vuvu_load(T, "=Script", b.data(), b.size(), 0) != 0 || lua_resume(T, nullptr, 0) != 0)
    log += std::string("<error: ") + lua_tostring(T, -1) + ">";
  lua_close(L);
  return log;
}

// A script compiles the same way in every new state: the set-up leaves no mark on the JIT.
// Its random numbers and its hot counters are shared by all the code of a state, the
// set-up's included, and new strings draw from the generator too; left as the set-up
// leaves them, the same script starts its traces at other depths and retries failed ones
// after other waits from state to state. (Code alive at the same time shares counters by
// where it lies, which differs between states: these scripts call none of the layer's.)
TEST(JitStates, AScriptCompilesAlikeInEveryNewState) {
  struct Case {
    const char* name;
    const char* lua;
  };
  static constexpr Case kCases[] = {
      // Recursion: traces start, stop, abort and are flushed at the depths the counters give.
      {"recursion",
       "local function fib(n) if __vuvu_f then __vuvu_f() end if n < 2 then return n end "
       "return fib(n - 1) + fib(n - 2) end\n"
       "local result = fib(27)\n"
       "return fib, result"},
      // Making a closure is not compiled: every recording of the loop fails, and each new
      // string may take one of the random numbers the waits between the tries use.
      {"failing loop making strings",
       "local keep = {}\n"
       "for i = 1, 20000 do pass = i keep[i % 32 + 1] = function() return i end keep[33] = 'name' .. i end\n"
       "return keep"},
  };
  constexpr int kStates = 8;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> logs;
    for (int i = 0; i < kStates; ++i) logs.push_back(traceEventsOf(c.lua));
    // Enough events that states settling apart by chance would differ.
    EXPECT_GE(std::count(logs[0].begin(), logs[0].end(), '\n'), 10) << logs[0];
    for (int i = 1; i < kStates; ++i) EXPECT_EQ(logs[i], logs[0]) << "state " << i;
  }
}

}  // namespace
}  // namespace vorn::vuvu::test
