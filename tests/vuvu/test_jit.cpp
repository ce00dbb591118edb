// How the JIT treats scripts from one state to the next.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

class Jit : public VuvuTest {};

// Pushes the function `name` of jit.util, which the sandbox leaves loadable from C only.
void pushJitUtil(lua_State* L, const char* name) {
  lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
  lua_getfield(L, -1, "jit.util");
  lua_call(L, 0, 1);
  lua_getfield(L, -1, name);
  lua_replace(L, -3);
  lua_pop(L, 1);
}

// The trace events of a state. LuaJIT hands out the number of a trace the collector has
// freed again, and when it frees one depends on the collector's pace: traces are named by
// the order they started in instead (a start's parent by the name it had then).
struct TraceLog {
  std::string text;
  std::map<lua_Integer, int> names;
  int started = 0;
};

// Every trace event of a state, one line each: what happened, to which trace, at which
// bytecode of which line, the abort's reason code, how a stopped trace ends, and the pass
// the script was at (its global `pass`, when it keeps one). Read by a C function, which runs
// no Lua code of its own that could spend the JIT's counters. Upvalue 2 is jit.util.traceinfo.
int logTraceEvent(lua_State* L) {
  auto* events = static_cast<TraceLog*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string* log = &events->text;
  const std::string what = lua_tostring(L, 1);
  *log += what;
  for (int arg : {2, 4, 5}) {
    *log += ' ';
    if (lua_type(L, arg) != LUA_TNUMBER) continue;
    const lua_Integer n = lua_tointeger(L, arg);
    const bool trace = arg == 2 || (arg == 5 && what == "start");
    if (arg == 2 && what == "start") events->names[n] = ++events->started;
    *log += std::to_string(trace && events->names.count(n) ? events->names[n] : n);
  }
  if (what == "stop") {
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, 2);
    lua_call(L, 1, 1);
    lua_getfield(L, -1, "linktype");
    *log += std::string(" ") + lua_tostring(L, -1);
    lua_pop(L, 2);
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
// `results` gets what the script returns, as text.
std::string traceEventsOfBlob(const std::string& b, std::string* results = nullptr) {
  TraceLog events;
  std::string& log = events.text;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_sandbox(L);
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "jit");
  lua_getfield(L, -1, "attach");
  lua_pushlightuserdata(L, &events);
  pushJitUtil(L, "traceinfo");
  (lua_pushcclosure)(L, logTraceEvent, 2);
  lua_pushliteral(L, "trace");
  lua_call(L, 2, 0);
  lua_pop(L, 2);
  lua_State* T = lua_newthread(L);
  luaL_sandboxthread(T);
  if (vuvu_load(T, "=Script", b.data(), b.size(), 0) != 0 || lua_resume(T, nullptr, 0) != 0) {
    log += std::string("<error: ") + lua_tostring(T, -1) + ">";
  } else if (results) {
    for (int i = 1; i <= lua_gettop(T); ++i) *results += std::string(lua_isstring(T, i) ? lua_tostring(T, i) : "?") + " ";
  }
  lua_close(L);
  return log;
}
std::string traceEventsOfScript(const std::string& source, std::string* results = nullptr) {
  return traceEventsOfBlob(compiledSource(source), results);
}

// What a field of LuaJIT's vmdef module (its names of aborts and IR instructions) gives for
// `expr`, as text, run on a plain LuaJIT state; empty when the module cannot be read.
std::string fromVmdef(const std::string& expr) {
  lua_State* R = (luaL_newstate)();
  (luaL_openlibs)(R);
  const std::string code =
      "local ok, vmdef = pcall(require, 'jit.vmdef') if not ok then return '' end return " + expr;
  std::string text;
  if ((luaL_loadbuffer)(R, code.data(), code.size(), "=vmdef") == 0 && (lua_pcall)(R, 0, 1, 0) == 0 &&
      lua_isstring(R, -1))
    text = lua_tostring(R, -1);
  (lua_close)(R);
  return text;
}

// The number LuaJIT gives the abort "blacklisted"; -1 when it cannot be found.
int blacklistedCode() {
  const std::string code = fromVmdef(
      "(function() for i = 0, 255 do if vmdef.traceerr[i] == 'blacklisted' then return i end end return -1 end)()");
  return code.empty() ? -1 : std::stoi(code);
}

// A method that recurses from inside its own loop (permutations, as a benchmark suite writes
// them). With raised call and recursion unroll limits, the recording of that loop kept
// leaving it and failing, until LuaJIT gave the loop up for good and the whole program ran
// interpreted (seven times slower) in about half the processes; with LuaJIT's own limits its
// traces form, in all but about one state of 700 (as raw LuaJIT's own processes of it vary).
// Each new state draws its string hashes at random, as each process does, so the states here
// differ as processes do: at most one of twelve may give the loop up.
TEST(JitStates, ALoopThatRecursesIsAlmostNeverGivenUp) {
  const int blacklisted = blacklistedCode();
  ASSERT_GE(blacklisted, 0) << "LuaJIT's vmdef module cannot be read";
  static constexpr char kPermutations[] =
      "local Permuter = {}\n"
      "Permuter.__index = Permuter\n"
      "function Permuter.new(n) return setmetatable({count = 0, v = {}, n = n}, Permuter) end\n"
      "function Permuter:swap(i, j)\n"
      "  local t = self.v[i]\n"
      "  self.v[i] = self.v[j]\n"
      "  self.v[j] = t\n"
      "end\n"
      "function Permuter:run(n)\n"
      "  self.count = self.count + 1\n"
      "  if n ~= 0 then\n"
      "    local m = n - 1\n"
      "    self:run(m)\n"
      "    for i = n, 1, -1 do\n"
      "      self:swap(n, i)\n"
      "      self:run(m)\n"
      "      self:swap(n, i)\n"
      "    end\n"
      "  end\n"
      "end\n"
      "local total = 0\n"
      "for k = 1, 300 do\n"
      "  local p = Permuter.new(6)\n"
      "  for i = 1, 6 do p.v[i] = 0 end\n"
      "  p:run(6)\n"
      "  total = total + p.count\n"
      "end\n"
      "return total";
  const std::string code = std::to_string(blacklisted);
  int statesGivingUp = 0;
  std::string logs;
  for (int state = 0; state < 12; ++state) {
    SCOPED_TRACE("state " + std::to_string(state));
    std::string results;
    const std::string log = traceEventsOfScript(kPermutations, &results);
    EXPECT_EQ(results, "2598000 ") << log;
    int givenUp = 0;
    for (size_t at = 0; (at = log.find("abort ", at)) != std::string::npos; ++at) {
      if (at != 0 && log[at - 1] != '\n') continue;
      // "abort TRACE PC CODE ..."
      size_t field = at;
      for (int i = 0; i < 3 && field != std::string::npos; ++i) field = log.find(' ', field + 1);
      if (field != std::string::npos && log.compare(field + 1, code.size() + 1, code + " ") == 0) ++givenUp;
    }
    if (givenUp > 0) {
      ++statesGivingUp;
      logs += "state " + std::to_string(state) + ":\n" + log;
    }
  }
  EXPECT_LE(statesGivingUp, 1) << logs;
}

// Whether the function at index 1 has a numeric loop the JIT gave up (its loop instruction
// turned into the interpreter-only one, upvalue 2); upvalue 1 is jit.util.funcbc.
int loopGivenUp(lua_State* L) {
  const lua_Integer givenUpLoop = lua_tointeger(L, lua_upvalueindex(2));
  bool found = false;
  for (int pc = 0; !found; ++pc) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, pc);
    lua_call(L, 2, 1);
    if (lua_isnil(L, -1)) break;
    found = (lua_tointeger(L, -1) & 0xff) == givenUpLoop;
    lua_pop(L, 1);
  }
  lua_pushboolean(L, found);
  return 1;
}

// Gives T the global `givenUp(fn)`: whether fn has a numeric loop the JIT gave up.
void setGivenUp(lua_State* T, const std::string& givenUpOpcode) {
  pushJitUtil(T, "funcbc");
  lua_pushinteger(T, std::stoi(givenUpOpcode));
  (lua_pushcclosure)(T, loopGivenUp, 2);
  lua_setglobal(T, "givenUp");
}

// A resume that runs long has its JIT started again, loops it gave up included: in some
// processes a program's hot loop is given up early and interpreted, and the budget then
// stopped a program that others finish in a second. The loop here makes a closure in every
// pass, which is not compiled, so each recording fails until the loop is given up.
TEST_F(Jit, ALongResumeTriesTheLoopsTheJitGaveUpAgain) {
  const std::string opcode = fromVmdef("(string.find(vmdef.bcnames, 'IFORL', 1, true) - 1) / 6");
  ASSERT_FALSE(opcode.empty()) << "LuaJIT's vmdef module cannot be read";
  vuvu_settimelimit(L, 1);  // the first restart comes at half of it
  sandbox();
  // Spins until its loop is given up, then waits until the loop is back; the budget stops it
  // if the loop stays given up.
  const std::string spin =
      "local function spin(done)\n"
      "  for i = 1, 1e15 do\n"
      "    local f = function() return i end\n"
      "    if done(spin) then return i end\n"
      "  end\n"
      "end\n"
      "spin(givenUp)\n";
  const struct {
    const char* name;
    const char* wait;
  } cases[] = {
      {"spinning", "spin(function(fn) return not givenUp(fn) end)\n"},
      // Not on the stack, but nested in the bottom frame's function, under frames too many
      // to ask each.
      {"500 frames down",
       "local function deep(n)\n  if n > 0 then return deep(n - 1) + 0 end\n  while givenUp(spin) do end\n  return 0\nend\n"
       "deep(500)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lua_State* T = scriptThread();
    setGivenUp(T, opcode);
    loadSource(T, spin + c.wait + "return 'tried again'");
    ASSERT_EQ(lua_resume(T, nullptr, 0), 0) << lua_tostring(T, -1);
    EXPECT_STREQ(lua_tostring(T, -1), "tried again");
  }
}

// A long resume running compiled code keeps its traces: none is thrown away while it runs
// (a restart would record them all again).
TEST(JitStates, ALongResumeInCompiledCodeKeepsItsTraces) {
  std::string results;
  const std::string log = traceEventsOfScript(
      "local start, x = os.clock(), 0\n"
      "for i = 1, 1e15 do\n"
      "  x = (x * 7 + i) % 1000003\n"
      "  if i % 1048576 == 0 and os.clock() - start > 2 then break end\n"
      "end\n"
      "return x",
      &results);
  EXPECT_FALSE(results.empty()) << log;
  EXPECT_EQ(log.find("flush"), std::string::npos) << log;
}

// Every trace's machine code lives in one area of bounded size, and a full area throws all
// traces away, to be recorded again. Scripts' traces carry the layer's checks, so a program
// with many traces (an object-heavy benchmark had 8,000) filled LuaJIT's default area
// again and again. Here 500 functions with a loop each make about 500 traces.
TEST(JitStates, ManyTracesFitTheMachineCodeArea) {
  std::string source = "local fs = {}\n";
  for (int f = 1; f <= 500; ++f) {
    source += "fs[" + std::to_string(f) + "] = function(n) local a, b, c = 0, 1, 2 for i = 1, n do";
    for (int k = 0; k < 12; ++k) source += " a = a + b * " + std::to_string(f + k) + " - c b = b + a % 7 c = c + i";
    source += " end return a + b + c end\n";
  }
  source += "local total = 0\nfor k = 1, #fs do total = total + fs[k](100) % 3 end\nreturn total";
  std::string results;
  const std::string log = traceEventsOfScript(source, &results);
  EXPECT_FALSE(results.empty()) << log.substr(0, 2000);
  size_t traces = 0, flushes = 0;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    if (line.rfind("stop ", 0) == 0) ++traces;
    if (line.rfind("flush", 0) == 0) ++flushes;
    at = end == std::string::npos ? log.size() : end + 1;
  }
  EXPECT_GE(traces, 450u);
  EXPECT_EQ(flushes, 0u);
}

// LuaJIT's name table of IR instructions (six characters each); empty when it cannot be read.
std::string irNames() { return fromVmdef("vmdef.irnames"); }

// LuaJIT's names of the functions its IR calls, from 0, each followed by a space.
std::string irCallNames() { return fromVmdef("table.concat(vmdef.ircall, ' ', 0, #vmdef.ircall) .. ' '"); }

// How many instructions of the given kinds (IR names, six characters each, one after
// another) the looping part of the compiled loops of a chunk (compiled text, as the loader
// takes it) makes in each pass, counted over all its traces. An instruction that is no guard
// and that no other instruction or exit uses makes no machine code, and is not counted. With
// a call's name (and irCallNames), only the calls of that function are. A kind written with a
// '>' before it counts only its guards (a conversion that checks the number is whole).
int loopInstructionsOf(const std::string& b, const std::string& names, const std::string& kinds,
                       const std::string& call = {}, const std::string& callNames = {}) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_sandbox(L);
  lua_State* T = lua_newthread(L);
  luaL_sandboxthread(T);
  int count = -1;
  const bool loaded = vuvu_load(T, "=Script", b.data(), b.size(), 0) == 0;
  if (loaded) {  // the chunk stays referenced: its traces go with it when the collector frees it
    lua_pushvalue(T, -1);
    lua_xmove(T, L, 1);
  }
  if (loaded && lua_resume(T, nullptr, 0) == 0) {
    static constexpr char kCount[] =
        "local util, names, kinds, jit, call, callNames = ...\n"
        "jit.off(true, true)\n"  // its own loops would be traces among those it counts
        "local called, id = {}, 0\n"
        "for name in callNames:gmatch('%S+') do called[id], id = name, id + 1 end\n"
        "local count = 0\n"
        "for tr = 1, 10000 do\n"  // numbers the collector freed leave gaps
        "  local info = util.traceinfo(tr)\n"
        "  local used = {}\n"
        "  for ref = 1, info and info.nins or 0 do\n"
        "    local m, _, op1, op2 = util.traceir(tr, ref)\n"
        "    if m % 4 == 0 and op1 > 0 then used[op1] = true end\n"  // operand modes: 0 is a reference
        "    if math.floor(m / 4) % 4 == 0 and op2 > 0 then used[op2] = true end\n"
        "  end\n"
        "  for sn = 0, info and info.nexit - 1 or -1 do\n"
        "    local snap = util.tracesnap(tr, sn)\n"
        "    for i = 2, snap and #snap or 0 do\n"
        "      local ref = snap[i] % 65536 - 32768\n"
        "      if ref > 0 then used[ref] = true end\n"
        "    end\n"
        "  end\n"
        "  local looping = false\n"
        "  for ref = 1, info and info.nins or 0 do\n"
        "    local _, ot, _, op2 = util.traceir(tr, ref)\n"
        "    local op = names:sub(math.floor(ot / 256) * 6 + 1, math.floor(ot / 256) * 6 + 6)\n"
        "    local guard = ot % 256 >= 128\n"
        "    if op == 'LOOP  ' then looping = true\n"
        "    elseif looping and (guard or used[ref]) and\n"
        "        (guard and kinds:find('>' .. op, 1, true) or not kinds:find('>' .. op, 1, true) and kinds:find(op, 1, true)) and\n"
        "        (call == '' or called[op2] == call) then count = count + 1 end\n"
        "  end\n"
        "end\n"
        "return count";
    lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
    lua_getfield(L, -1, "jit.util");
    lua_remove(L, -2);
    lua_call(L, 0, 1);
    if ((luaL_loadbuffer)(L, kCount, sizeof kCount - 1, "=count") == 0) {
      lua_insert(L, -2);
      lua_pushlstring(L, names.data(), names.size());
      lua_pushlstring(L, kinds.data(), kinds.size());
      lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
      lua_getfield(L, -1, "jit");
      lua_remove(L, -2);
      lua_pushlstring(L, call.data(), call.size());
      lua_pushlstring(L, callNames.data(), callNames.size());
      if ((lua_pcall)(L, 6, 1, 0) == 0) count = int(lua_tointeger(L, -1));
    }
  }
  lua_close(L);
  return count;
}

// The loop test reads the budget flag from one table and stores it into another. Stored
// into an array slot, it could have been any element of the loop's own arrays, and a numeric
// kernel then loaded every element again in every pass (1.6 times slower): the test's store
// must leave a loop's array accesses as they are without it.
TEST(JitStates, TheLoopTestLeavesALoopsArrayAccessesAlone) {
  const std::string names = irNames();
  ASSERT_FALSE(names.empty()) << "LuaJIT's vmdef module cannot be read";
  // Successive over-relaxation: each pass reads three rows and writes one.
  const std::string kernel =
      "local n = 40\n"
      "local G = {}\n"
      "for i = 1, n do local row = {} for j = 1, n do row[j] = (i * j) % 7 / 7 end G[i] = row end\n"
      "for p = 1, 40 do\n"
      "  for i = 2, n - 1 do\n"
      "    local Gi, Gim1, Gip1 = G[i], G[i - 1], G[i + 1]\n"
      "    for j = 2, n - 1 do\n"
      "      Gi[j] = 0.3 * (Gim1[j] + Gip1[j] + Gi[j - 1] + Gi[j + 1]) + 0.7 * Gi[j]\n"
      "    end\n"
      "  end\n"
      "end\n"
      "return G[2][2]";
  const std::string tested = compiledSource(kernel);
  ASSERT_NE(tested.find("__vuvu_sd"), std::string::npos) << "the loops have no test";
  const int withTests = loopInstructionsOf(tested, names, "ALOAD ");
  const int without = loopInstructionsOf(blob(kernel), names, "ALOAD ");
  ASSERT_GT(without, 0);
  EXPECT_EQ(withTests, without);
}

// bit32 on whole numbers compiles in place: a loop of it and other work is one trace that
// loops back to itself (the small functions it calls may get traces of their own first; where
// such a function's count comes up before its caller's, that first trace goes on into the
// caller and is given up, once). Were it a call of a C function, each call would end the trace
// there and start another after it (a "stitch"), and the loop would run as a chain of small
// traces. A rotation takes any count (a sieve of bits rotates by the index it strikes out, 24
// times slower as a stitch).
TEST(JitStates, Bit32CompilesInPlace) {
  std::string results;
  const std::string log = traceEventsOfScript(
      "local band, bor, bxor, rshift, lshift, extract, lrotate = bit32.band, bit32.bor, bit32.bxor, "
      "bit32.rshift, bit32.lshift, bit32.extract, bit32.lrotate\n"
      "local h = 0\n"
      "for i = 1, 100000 do\n"
      "  h = band(bxor(h * 31, rshift(i, 3), lshift(i, 5)), 0xFFFFFF) + bor(extract(i, 4, 8), lrotate(1, i))\n"
      "end\n"
      "return h",
      &results);
  auto count = [&](const std::string& word) {
    size_t n = 0;
    for (size_t at = log.find(word); at != std::string::npos; at = log.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(" loop"), 1u) << log;
  EXPECT_EQ(count("stitch"), 0u) << log;
  EXPECT_LE(count("abort"), 1u) << log;
  EXPECT_FALSE(results.empty()) << log;
}

// bit32's results pass from one operation to the next as the integers they are: no
// rounding of a number to see it whole, no conversion back to 32 bits and no test of the
// word between two operations in a compiled pass. Each of those cost a xorshift loop several
// times its time; a test of each word, with the number it keeps for its exit, 35%.
TEST(JitStates, Bit32ResultsStayIntegersBetweenOperations) {
  const std::string names = irNames();
  ASSERT_FALSE(names.empty()) << "LuaJIT's vmdef module cannot be read";
  const std::string source =
      "local band, bxor, lshift, rshift = bit32.band, bit32.bxor, bit32.lshift, bit32.rshift\n"
      "local x, acc = 2463534242, 0\n"
      "for i = 1, 100000 do\n"
      "  x = bxor(x, lshift(x, 13))\n"
      "  x = bxor(x, rshift(x, 17))\n"
      "  x = bxor(x, lshift(x, 5))\n"
      "  acc = acc + band(x, 255)\n"
      "end\n"
      "return acc";
  const std::string b = compiledSource(source);
  EXPECT_GE(loopInstructionsOf(b, names, "BXOR  "), 3);
  EXPECT_EQ(loopInstructionsOf(b, names, "TOBIT FPMATH"), 0);
  EXPECT_EQ(loopInstructionsOf(b, names, "EQ    NE    "), 0);
}

// bit32 calls are plain calls, whatever their name and place: a table key, a key kept in a
// local, a mask of a loop's counter, a shift's count. Each compiles in place, to the VM's own
// operation in the loop's compiled pass.
TEST(JitStates, Bit32KeysAndCountsCompileInPlace) {
  const std::string names = irNames();
  ASSERT_FALSE(names.empty()) << "LuaJIT's vmdef module cannot be read";
  auto crc = [](const std::string& key, bool local) {
    return compiledSource(
        "local band, bxor, rshift = bit32.band, bit32.bxor, bit32.rshift\n"
        "local T, data = {}, {}\n"
        "for i = 0, 255 do T[i] = i * 16777619 % 4294967296 end\n"
        "for i = 1, 256 do data[i] = i * 7 % 256 end\n"
        "local crc = 0xFFFFFFFF\n"
        "for r = 1, 200 do for i = 1, #data do\n" +
        (local ? "  local k = " + key + "\n  crc = bxor(rshift(crc, 8), T[k])\n"
               : "  crc = bxor(rshift(crc, 8), T[" + key + "])\n") +
        "end end\n"
        "return crc");
  };
  auto counter = [](const std::string& call) {
    return compiledSource("local band, rshift = bit32.band, bit32.rshift\n"
                          "local s = 0\n"
                          "for r = 1, 100 do for j = 1, 100 do s = s + " +
                          call + " end end\nreturn s");
  };
  const struct {
    std::string name, chunk;
    const char* op;
  } cases[] = {
      {"band key", crc("band(bxor(crc, data[i]), 0xFF)", false), "BAND  "},
      {"band key in a local", crc("band(bxor(crc, data[i]), 0xFF)", true), "BAND  "},
      {"rshift key", crc("rshift(bxor(crc, data[i]), 24)", false), "BSHR  "},
      {"rshift key in a local", crc("rshift(bxor(crc, data[i]), 24)", true), "BSHR  "},
      {"rshift of a counter", counter("rshift(j, 3)"), "BSHR  "},
      {"band of a counter", counter("bit32.band(0x7F, j)"), "BAND  "},
      {"rotation by a masked count", counter("bit32.lrotate(1, band(j, 31))"), "BROL  "},
      {"shift by a shifted count", counter("bit32.lshift(1, rshift(j, 27))"), "BSHL  "},
  };
  for (const auto& c : cases) EXPECT_GE(loopInstructionsOf(c.chunk, names, c.op), 1) << c.name;
}

// band with a small mask, on either side, gives the VM's integer: a table indexed by it takes
// the key with no checked conversion in the loop. A band of two data words, whose sign bits
// vary, keeps one form: its loop is one trace with at most a side trace or two, where a form
// chosen by the sign went both ways and made a side trace of each path and every pass leave it.
TEST(JitStates, Bit32BandOfASmallMaskGivesTheVMsInteger) {
  const std::string names = irNames();
  ASSERT_FALSE(names.empty()) << "LuaJIT's vmdef module cannot be read";
  for (const std::string key : {"band(bxor(crc, data[i]), 0xFF)", "band(0xFF, bxor(crc, data[i]))"}) {
    const std::string chunk = compiledSource(
        "local band, bxor, rshift = bit32.band, bit32.bxor, bit32.rshift\n"
        "local T, data = {}, {}\n"
        "for i = 0, 255 do T[i] = i * 16777619 % 4294967296 end\n"
        "for i = 1, 256 do data[i] = i * 7 % 256 end\n"
        "local crc = 0xFFFFFFFF\n"
        "for r = 1, 200 do for i = 1, #data do crc = bxor(rshift(crc, 8), T[" +
        key + "]) end end\nreturn crc");
    EXPECT_GE(loopInstructionsOf(chunk, names, "BAND  "), 1) << key;
    EXPECT_EQ(loopInstructionsOf(chunk, names, ">CONV  "), 0) << key;
  }
  std::string results;
  const std::string log = traceEventsOfScript(
      "local band, bor, bxor, lshift, rshift = bit32.band, bit32.bor, bit32.bxor, bit32.lshift, bit32.rshift\n"
      "local data, s = {}, 2463534242\n"
      "for i = 1, 4096 do\n"
      "  s = bxor(s, lshift(s, 13)) s = bxor(s, rshift(s, 17)) s = bxor(s, lshift(s, 5))\n"
      "  data[i] = s\n"
      "end\n"
      "local x, sum = 0x12345678, 0\n"
      "for r = 1, 20 do for i = 1, 4095 do\n"
      "  x = band(bxor(x, data[i]), data[i + 1])\n"
      "  x = bor(x, lshift(x, 3))\n"
      "  sum = sum + band(x, 1)\n"
      "end end\n"
      "return sum",
      &results);
  EXPECT_EQ(results, "13560 ") << log;
  size_t traces = 0;
  for (size_t at = log.find("stop "); at != std::string::npos; at = log.find("stop ", at + 1)) ++traces;
  EXPECT_LE(traces, 12u) << log;
}

// A loop the JIT leaves to its interpreter (it makes a closure each pass) and that calls band
// and rshift with a literal: their forms get traces that end at their return. A trace started
// inside one that went on into the loop would be given up there, at each try until the JIT gave
// up the function (six times and more here); one started before the form's own may be, once.
TEST(JitStates, Bit32CallsFromAnInterpretedLoopKeepTheirTraces) {
  const std::string log = traceEventsOfScript(
      "local band, rshift = bit32.band, bit32.rshift\n"
      "local s = 0\n"
      "for i = 1, 5000 do\n"
      "  local f = function() return i * 7 end\n"
      "  s = s + band(f(), 255) + rshift(f(), 3)\n"
      "end\n"
      "return s");
  std::map<std::string, std::string> started;  // trace: the line its function starts at
  std::map<std::string, int> given_up;         // that line: how many traces started there were given up
  std::istringstream events(log);
  for (std::string event; std::getline(events, event);) {
    std::istringstream words(event);
    std::string what, trace;
    words >> what >> trace;
    const std::string line = event.substr(event.rfind(" line ") + 1);
    if (what == "start") started[trace] = line;
    if (what == "abort") ++given_up[started[trace]];
  }
  // The loop itself, in the script's function, is given up most; nothing else again and again.
  std::string loop;
  for (const auto& [line, n] : given_up)
    if (loop.empty() || n > given_up[loop]) loop = line;
  EXPECT_GE(given_up[loop], 3) << log;
  for (const auto& [line, n] : given_up) {
    if (line != loop) {
      EXPECT_LE(n, 2) << line << "\n" << log;
    }
  }
}

// pairs, ipairs, next, rawget, rawset, getmetatable, math.clamp and math.sign run in compiled
// code: a loop over a small table inside a compiled loop stays in traces that link to one
// another. Calling a C function, a trace ended there and returned to the interpreter (at every
// start of the inner loop).
TEST(JitStates, LibraryFunctionsOfTheLayerStayInTheirTraces) {
  std::string results;
  const std::string log = traceEventsOfScript(
      "local t, a, w, mt, s = {x = 1, y = 2}, {3, 4}, {}, {}, 0\n"
      "local o = setmetatable({}, mt)\n"
      "for r = 1, 20000 do\n"
      "  for k, v in pairs(t) do s = s + v end\n"
      "  for i, v in ipairs(a) do s = s + v end\n"
      "  local k, v = next(t)\n"
      "  while k do s = s + v k, v = next(t, k) end\n"
      "  rawset(w, 'z', rawget(t, 'x'))\n"
      "  if getmetatable(o) == mt then s = s + w.z end\n"
      "  s = s + math.clamp(r, 0, 1) + math.sign(-r)\n"
      "end\n"
      "return s",
      &results);
  EXPECT_EQ(log.find("stitch"), std::string::npos) << log;
  EXPECT_EQ(log.find("return line -1"), std::string::npos) << log;  // a trace that ended at a C call
  EXPECT_EQ(results, "280000 ") << log;
}

// A loop over a table's pairs steps through it in place, as LuaJIT's own `for k, v in
// pairs(t)` does: its compiled pass takes the next slot from the last one's index. Through the
// iteration helper each pass found its key in the table again first, three times slower.
TEST(JitStates, APairsLoopStepsThroughItsTableInPlace) {
  const std::string names = irNames(), calls = irCallNames();
  ASSERT_FALSE(names.empty() || calls.empty()) << "LuaJIT's vmdef module cannot be read";
  for (const char* loop : {"for k, v in pairs(t) do s = s + v end", "for k, v in t do s = s + v end"}) {
    const std::string b = compiledSource(std::string("local t = {}\n"
                                                     "for i = 1, 64 do t['k' .. i] = i end\n"
                                                     "local s = 0\n"
                                                     "for r = 1, 2000 do ") +
                                         loop + " end\nreturn s");
    EXPECT_GE(loopInstructionsOf(b, names, "CALLL ", "lj_vm_next", calls), 1) << loop;
    EXPECT_EQ(loopInstructionsOf(b, names, "CALLL ", "lj_tab_keyindex", calls), 0) << loop;
  }
}

}  // namespace
}  // namespace vorn::vuvu::test
