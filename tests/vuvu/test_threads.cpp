// Threads: resume statuses, refusal of non-suspended threads, resume with an error, reset.
#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu {
bool frameLayoutKnown();  // the layer's: whether yields are tested from frames read directly
void readFramesDirectly(bool on);
}

namespace vorn::vuvu::test {
namespace {

// Marks that it ran: sets the global `called`.
int setCalled(lua_State* L) {
  lua_pushboolean(L, 1);
  lua_setglobal(L, "called");
  return 0;
}

class Threads : public VuvuTest {};

// Runs `each` with the frames read directly and then with the walk through the debug
// interface alone, which must answer alike; the direct reading is on again afterwards.
template <typename Each>
void bothWays(Each each) {
  struct DirectAgain {
    ~DirectAgain() { readFramesDirectly(true); }
  } directAgain;
  for (const bool direct : {true, false}) {
    readFramesDirectly(direct);
    each(direct ? ", frames read directly" : ", walk only");
  }
}

// A C function that yields its arguments' count to the resumer.
int yieldNative(lua_State* L) { return lua_yield(L, 0); }

// Yields as the engine's waits do: asking first whether it may.
int engineWait(lua_State* L) {
  if (!lua_isyieldable(L)) luaL_error(L, "attempt to yield across metamethod/C-call boundary");
  return lua_yield(L, 0);
}

TEST_F(Threads, ResumeStatusesAndCostatus) {
  lua_State* T = scriptThread();
  load(T, "local a = coroutine.yield(1)\nreturn a * 2");
  EXPECT_EQ(lua_costatus(L, T), LUA_COSUS);  // fresh, holding its function
  EXPECT_EQ(lua_resume(T, nullptr, 0), LUA_YIELD);
  EXPECT_EQ(lua_tonumber(T, -1), 1);
  EXPECT_EQ(lua_costatus(L, T), LUA_COSUS);
  lua_settop(T, 0);
  lua_pushnumber(T, 21);
  EXPECT_EQ(lua_resume(T, nullptr, 1), 0);
  EXPECT_EQ(lua_tonumber(T, -1), 42);  // the results stay for the caller
  EXPECT_EQ(lua_costatus(L, T), LUA_COFIN);

  lua_State* E = scriptThread();
  load(E, "error('bad')");
  EXPECT_EQ(lua_resume(E, nullptr, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(E, -1), "Script:1: bad");
  EXPECT_EQ(lua_costatus(L, E), LUA_COERR);

  EXPECT_EQ(lua_mainthread(T), L);
  EXPECT_EQ(lua_costatus(L, L), LUA_CORUN);
}

// Resuming a thread that is not suspended must fail and call nothing, whatever its stack holds.
TEST_F(Threads, NonSuspendedThreadsAreRefusedWithoutCallingAnything) {
  lua_pushcfunction(L, setCalled, "trap");
  lua_setglobal(L, "trap");

  lua_State* T = scriptThread();
  load(T, "return trap");  // finishes leaving a function on its stack
  ASSERT_EQ(lua_resume(T, nullptr, 0), 0);
  ASSERT_TRUE(lua_isfunction(T, -1));
  EXPECT_EQ(lua_resume(T, nullptr, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(T, -1), "cannot resume dead coroutine");

  lua_State* E = scriptThread();
  load(E, "error('x')");
  ASSERT_EQ(lua_resume(E, nullptr, 0), LUA_ERRRUN);
  lua_getglobal(E, "trap");
  lua_pushnumber(E, 1);
  EXPECT_EQ(lua_resume(E, nullptr, 1), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(E, -1), "cannot resume dead coroutine");

  lua_State* R = scriptThread();  // resuming itself: running
  lua_getglobal(R, "trap");
  EXPECT_EQ(lua_resume(R, R, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(R, -1), "cannot resume non-suspended coroutine");

  lua_getglobal(L, "called");
  EXPECT_TRUE(lua_isnil(L, -1));
}

TEST_F(Threads, YieldFromCFunctionAndResumeError) {
  lua_pushcfunction(L, yieldNative, "wait");
  lua_setglobal(L, "wait");
  lua_State* T = scriptThread();
  load(T,
       "local ok, err = pcall(function()\n"
       "  local v = wait()\n"
       "  return v\n"
       "end)\n"
       "local after = wait()\n"
       "return tostring(ok) .. '|' .. tostring(err) .. '|' .. tostring(after)");
  ASSERT_EQ(lua_resume(T, nullptr, 0), LUA_YIELD);
  lua_pushstring(T, "remote call failed");
  ASSERT_EQ(lua_resumeerror(T, nullptr), LUA_YIELD);  // raised inside pcall, caught there
  lua_pushstring(T, "ok");
  ASSERT_EQ(lua_resume(T, nullptr, 1), 0) << lua_tostring(T, -1);
  EXPECT_STREQ(lua_tostring(T, -1), "false|remote call failed|ok");

  // Uncaught: the thread fails with the plain text and keeps its frames for the traceback.
  lua_State* U = scriptThread();
  load(U, "local x = 1\nwait()\nreturn x");
  ASSERT_EQ(lua_resume(U, nullptr, 0), LUA_YIELD);
  lua_pushstring(U, "gone");
  EXPECT_EQ(lua_resumeerror(U, nullptr), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(U, -1), "gone");
  EXPECT_EQ(std::string(lua_debugtrace(U)), "Script:2\n");

  // Not suspended: nothing runs.
  lua_pushstring(U, "again");
  EXPECT_EQ(lua_resumeerror(U, nullptr), LUA_ERRRUN);
}

TEST_F(Threads, ResetThreadEndsItForGood) {
  lua_State* T = scriptThread();
  load(T, "coroutine.yield()\nerror('must not run')");
  ASSERT_EQ(lua_resume(T, nullptr, 0), LUA_YIELD);
  lua_resetthread(T);
  EXPECT_EQ(lua_gettop(T), 0);
  EXPECT_EQ(lua_costatus(L, T), LUA_COFIN);
  EXPECT_EQ(lua_resume(T, nullptr, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(T, -1), "cannot resume dead coroutine");

  // Scripts see it dead too.
  lua_State* S = scriptThread();
  lua_pushthread(T);
  lua_xmove(T, S, 1);
  lua_setglobal(S, "co");
  load(S, "local ok, err = coroutine.resume(co)\nreturn coroutine.status(co) .. '|' .. tostring(ok) .. '|' .. err");
  ASSERT_EQ(lua_resume(S, nullptr, 0), 0) << lua_tostring(S, -1);
  EXPECT_STREQ(lua_tostring(S, -1), "dead|false|cannot resume dead coroutine");
}

TEST_F(Threads, CoroutineLibrary) {
  EXPECT_EQ(eval("local log = ''\n"
                 "local co = coroutine.create(function(a)\n"
                 "  log = log .. tostring(coroutine.isyieldable()) .. coroutine.status(coroutine.running())\n"
                 "  local b = coroutine.yield(a + 1)\n"
                 "  return b * 2\n"
                 "end)\n"
                 "local ok1, v1 = coroutine.resume(co, 1)\n"
                 "local ok2, v2 = coroutine.resume(co, 5)\n"
                 "local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)\n"
                 "local s = gen() .. gen() .. gen()\n"
                 "local c2 = coroutine.create(function() coroutine.yield() end)\n"
                 "coroutine.resume(c2)\n"
                 "local closed = coroutine.close(c2)\n"
                 "local w = coroutine.wrap(function() error('inner', 0) end)\n"
                 "local okw, ew = pcall(w)\n"
                 "return log .. '|' .. v1 .. v2 .. '|' .. s .. '|' .. tostring(closed) .. coroutine.status(c2)"
                 " .. '|' .. ew .. '|' .. typeof(coroutine.running())"),
            "truerunning|210|123|truedead|inner|thread");
}

// A metamethod or a C call between the code and its resume makes it unable to yield, and
// the engine's own yielding natives see the same answer.
TEST_F(Threads, IsYieldableInsideMetamethodsAndCCalls) {
  lua_pushcfunction(L, engineWait, "wait");
  lua_setglobal(L, "wait");
  const struct {
    const char* name;
    const char* body;  // sets `r` from inside a coroutine
    const char* result;
  } cases[] = {
      {"plain", "r = coroutine.isyieldable()", "true"},
      {"inside pcall", "r = select(2, pcall(coroutine.isyieldable))", "true"},
      {"in a called function", "local function f() return coroutine.isyieldable() end r = f()", "true"},
      {"__index", "r = setmetatable({}, {__index = function() return coroutine.isyieldable() end}).x", "false"},
      {"__add", "r = setmetatable({}, {__add = function() return coroutine.isyieldable() end}) + 1", "false"},
      {"__eq", "local m = {__eq = function() y = coroutine.isyieldable() return true end}\n"
               "local _ = setmetatable({}, m) == setmetatable({}, m) r = y", "false"},
      {"__newindex", "setmetatable({}, {__newindex = function() r = coroutine.isyieldable() end}).x = 1", "false"},
      {"__call is a call", "r = setmetatable({}, {__call = function() return coroutine.isyieldable() end})()", "true"},
      {"function called by a metamethod",
       "local function f() return coroutine.isyieldable() end\n"
       "r = setmetatable({}, {__index = function() return f() end}).x", "false"},
      {"sort comparator (C call)",
       "table.sort({3, 2, 1}, function(a, b) r = coroutine.isyieldable() return a < b end)", "false"},
      {"after the metamethod returned",
       "local _ = setmetatable({}, {__index = function() return 1 end}).x r = coroutine.isyieldable()", "true"},
      {"engine wait in __index",
       "r = select(2, pcall(function() return setmetatable({}, {__index = function() wait() end}).x end))",
       "Script:3: attempt to yield across metamethod/C-call boundary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eval(std::string("local r\nlocal co = coroutine.create(function()\n") + c.body +
                   "\nend)\nlocal ok, e = coroutine.resume(co)\nif not ok then return e end return tostring(r)"),
              c.result);
  }
  EXPECT_EQ(eval("return tostring(coroutine.isyieldable())"), "true");  // a script thread
  EXPECT_EQ(lua_isyieldable(L), 0);                                     // the main thread
}

// A raw coroutine.yield inside any metamethod is refused like the engine's own waits,
// including the operators the VM has no metamethod for; a __call metamethod is a call.
TEST_F(Threads, CoroutineYieldRefusedInsideEveryMetamethod) {
  const struct {
    const char* name;
    const char* metamethod;
    const char* use;      // uses `o`, whose metamethod yields
    bool itself = false;  // the metamethod is coroutine.yield itself
  } cases[] = {
      {"index", "__index", "local _ = o.x"},
      {"newindex", "__newindex", "o.x = 1"},
      {"add", "__add", "local _ = o + 1"},
      {"unary minus", "__unm", "local _ = -o"},
      {"concat", "__concat", "local _ = o .. 'x'"},
      {"less than", "__lt", "local _ = o < o"},
      {"equality", "__eq", "local _ = o == setmetatable({}, getmetatable(o))"},
      {"floor division", "__idiv", "local _ = o // 2"},
      {"floor division, right operand", "__idiv", "local _ = 2 // o"},
      {"compound floor division", "__idiv", "local p = o p //= 2"},
      {"length", "__len", "local _ = #o"},
      {"iteration", "__iter", "for _ in o do end"},
      {"yield itself as __index", "__index", "local _ = o.x", true},
      {"yield itself as __add, number first", "__add", "local _ = 1 + o", true},
      {"yield itself as __concat, string first", "__concat", "local _ = 'x' .. o", true},
      {"yield itself as __len", "__len", "local _ = #o", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string mm = c.itself ? "coroutine.yield" : "function() coroutine.yield(1) return next, {} end";
    std::string use = c.use;
    std::string src = std::string("local co = coroutine.create(function()\n") +
                      "local o = setmetatable({}, {" + c.metamethod + " = " + mm + "}) " + use +
                      "\nend)\n"
                      "local ok, e = coroutine.resume(co)\n"
                      "return tostring(ok) .. ' ' .. tostring(e) .. ' ' .. coroutine.status(co)";
    EXPECT_EQ(evalSource(src), "false Script:2: attempt to yield across metamethod/C-call boundary dead");
  }
  // Outside metamethods it still yields, through pcall and a __call metamethod too.
  EXPECT_EQ(evalSource("local co = coroutine.create(function()\n"
                       "local f = setmetatable({}, {__call = function() return coroutine.yield(1) end})\n"
                       "local _, v = pcall(f)\nreturn v + 1 end)\n"
                       "local _, a = coroutine.resume(co)\nlocal _, b = coroutine.resume(co, 41)\n"
                       "return tostring(a) .. ' ' .. tostring(b)"),
            "1 42");
  // isyieldable agrees inside the operators the layer dispatches itself.
  EXPECT_EQ(evalSource("local r = {}\n"
                       "local m = {}\n"
                       "m.__idiv = function() r[#r + 1] = tostring(coroutine.isyieldable()) return 1 end\n"
                       "m.__len = m.__idiv\n"
                       "m.__iter = function() m.__idiv() return next, {} end\n"
                       "local co = coroutine.create(function()\n"
                       "local o = setmetatable({}, m)\n"
                       "local _ = o // 1 + #o\n"
                       "for _ in o do end\n"
                       "r[#r + 1] = tostring(coroutine.isyieldable())\n"
                       "end)\n"
                       "coroutine.resume(co)\n"
                       "return table.concat(r, ' ')"),
            "false false false true");
  // Only the frames nearest the yield are asked, so a yield from deep recursion stays cheap:
  // a metamethod 150 calls down still refuses it; one 300 calls down lets it pass.
  for (const auto& [depth, expected] : {std::pair{150, "false dead"}, std::pair{300, "true suspended"}}) {
    SCOPED_TRACE(depth);
    std::string src = "local function dive(n) if n == 0 then coroutine.yield(1) else dive(n - 1) end end\n"
                      "local co = coroutine.create(function()\n"
                      "local o = setmetatable({}, {__index = function() dive(" +
                      std::to_string(depth) +
                      ") return 1 end})\n"
                      "local _ = o.x end)\n"
                      "local ok = coroutine.resume(co)\n"
                      "return tostring(ok) .. ' ' .. coroutine.status(co)";
    EXPECT_EQ(evalSource(src), expected);
  }
}

// After each coroutine.yield the resumer asks whether the yield passed a metamethod, from the
// frames read directly: down to the coroutine's own function through plain calls, stitched
// calls and pcalls it lets the yield pass; at anything else (a metamethod's continuation, a
// helper that calls metamethods) it takes the walk through the debug interface. Each runs
// 300 times, so the loops are compiled and their calls stitched.
TEST_F(Threads, YieldTestAgreesOnEveryPathThroughTheFrames) {
  EXPECT_TRUE(frameLayoutKnown());  // else only the walk is tested here
  const std::string refused = "false attempt to yield across metamethod/C-call boundary dead";
  const struct {
    const char* name;
    const char* body;  // the coroutine's function; resumed with 1 until it ends or fails
    std::string result;
  } cases[] = {
      {"own function", "function(a) local s = a for i = 1, 300 do s += coroutine.yield(i) end return s end",
       "true 301 dead"},
      {"own vararg function", "function(...) local s = ... for i = 1, 300 do s += coroutine.yield(i) end return s end",
       "true 301 dead"},
      {"called function", "function(a) local function f(i) return coroutine.yield(i) end\n"
                          "local s = a for i = 1, 300 do s += f(i) end return s end",
       "true 301 dead"},
      {"called vararg function", "function(a) local function f(...) return coroutine.yield(...) end\n"
                                 "local s = a for i = 1, 300 do s += f(i) end return s end",
       "true 301 dead"},
      {"through pcall", "function(a) local s = a for i = 1, 300 do local _, v = pcall(coroutine.yield, i) s += v end\n"
                        "return s end",
       "true 301 dead"},
      {"after the stack grew", "function(a) local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end\n"
                               "local s = a - deep(5000) for i = 1, 300 do s += coroutine.yield(i) end return s + 5000 end",
       "true 301 dead"},
      {"table yielded from nested calls",
       "function(a) local t = {} local function f() return coroutine.yield(t) end local function g() return f() + 0 end\n"
       "local s = a for i = 1, 300 do s += pcall(g) and 1 or 0 end return s end",
       "true 301 dead"},
      {"table yielded in a compiled loop",
       "function(a) local t = {n = 0} for i = 1, 300 do t.n = i coroutine.yield(t) end return a + t.n end",
       "true 301 dead"},
      {"below a # metamethod", "function() local o = setmetatable({}, {__len = function()\n"
                               "local function inner() coroutine.yield(1) end inner() return 1 end})\n"
                               "for i = 1, 300 do coroutine.yield(i) end local _ = #o end",
       refused},
      {"metamethod after compiled yields",
       "function() local o = setmetatable({}, {__index = function() coroutine.yield(0) return 1 end})\n"
       "for i = 1, 300 do coroutine.yield(i) end local _ = o.x end",
       refused},
      {"compiled metamethod yields at last",
       "function() local o = setmetatable({}, {__index = function(_, k) if k == 'y' then coroutine.yield(0) end return 1 end})\n"
       "for i = 1, 300 do local _ = o.x coroutine.yield(i) end local _ = o.y end",
       refused},
      {"vararg metamethod", "function() local o = setmetatable({}, {__index = function(...) coroutine.yield(0) end})\n"
                            "for i = 1, 300 do coroutine.yield(i) end local _ = o.x end",
       refused},
      {"yield itself as the metamethod", "function() local o = setmetatable({}, {__add = coroutine.yield})\n"
                                         "for i = 1, 300 do coroutine.yield(i) end local _ = o + 1 end",
       refused},
      {"wrapped", "function(a) local g = coroutine.wrap(function() for i = 1, 300 do coroutine.yield(i) end end)\n"
                  "local s = a for _ = 1, 300 do s += g() end for i = 1, 300 do coroutine.yield(i) end return s end",
       "true 45151 dead"},
  };
  bothWays([&](const char* how) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + how);
      EXPECT_EQ(evalSource(std::string("local co = coroutine.create(") + c.body +
                           ")\n"
                           "local ok, v = coroutine.resume(co, 1)\n"
                           "while ok and coroutine.status(co) == 'suspended' do ok, v = coroutine.resume(co, 1) end\n"
                           "if not ok then v = v:gsub('^Script:%d+: ', '') end\n"
                           "return tostring(ok) .. ' ' .. tostring(v) .. ' ' .. coroutine.status(co)"),
                c.result);
    }
  });
}

// coroutine.resume from scripts: every state it refuses, and every value it carries.
TEST_F(Threads, ScriptResumeRefusesWhatCannotRunAndCarriesEveryValue) {
  const struct {
    const char* name;
    const char* lua;
    const char* result;
  } cases[] = {
      {"closed while suspended",
       "local co = coroutine.create(function() coroutine.yield() error('ran') end)\n"
       "coroutine.resume(co) coroutine.close(co)\n"
       "local ok, e = coroutine.resume(co) return tostring(ok) .. ' ' .. e .. ' ' .. coroutine.status(co)",
       "false cannot resume dead coroutine dead"},
      {"finished", "local co = coroutine.create(function() return 1 end) coroutine.resume(co)\n"
                   "local ok, e = coroutine.resume(co) return tostring(ok) .. ' ' .. e",
       "false cannot resume dead coroutine"},
      {"died with an error",
       "local co = coroutine.create(function() error('x') end) coroutine.resume(co)\n"
       "local ok, e = coroutine.resume(co) return tostring(ok) .. ' ' .. e",
       "false cannot resume dead coroutine"},
      {"itself", "local co co = coroutine.create(function() return coroutine.resume(co) end)\n"
                 "local ok, a, b = coroutine.resume(co) return tostring(ok) .. ' ' .. tostring(a) .. ' ' .. b",
       "true false cannot resume non-suspended coroutine"},
      {"its resumer",
       "local outer outer = coroutine.create(function()\n"
       "  return coroutine.resume(coroutine.create(function() return coroutine.resume(outer) end)) end)\n"
       "local _, _, a, b = coroutine.resume(outer) return tostring(a) .. ' ' .. b",
       "false cannot resume non-suspended coroutine"},
      {"not a thread", "return select(2, pcall(coroutine.resume, 1))",
       "invalid argument #1 to 'resume' (thread expected, got number)"},
      {"wrap of no function", "return select(2, pcall(coroutine.wrap, 1))",
       "invalid argument #1 to 'wrap' (function expected, got number)"},
      {"wrap of nothing", "return select(2, pcall(coroutine.wrap))", "missing argument #1 to 'wrap' (function expected)"},
      {"trailing nils counted", "return select('#', coroutine.resume(coroutine.create(function(...)\n"
                                "  coroutine.yield(nil, ...) end), nil, nil))",
       "4"},
      {"sixty values each way",
       "local t = {} for i = 1, 60 do t[i] = i end\n"
       "local co = coroutine.create(function(...) local back = {coroutine.yield(...)} return #back, back[60] end)\n"
       "local r = {coroutine.resume(co, unpack(t))}\n"
       "local ok, n, last = coroutine.resume(co, unpack(t))\n"
       "return #r .. ' ' .. r[61] .. ' ' .. n .. ' ' .. last",
       "61 60 60 60"},
      {"yield across a C call", "local co = coroutine.create(function()\n"
                                "  table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end) end)\n"
                                "return select(2, coroutine.resume(co))",
       "Script:2: attempt to yield across metamethod/C-call boundary"},
      {"yield across a C call, caught inside",
       "local co = coroutine.create(function() return pcall(table.sort, {3, 2, 1},\n"
       "  function(a, b) coroutine.yield() return a < b end) end)\n"
       "local _, ok, e = coroutine.resume(co) return tostring(ok) .. ' ' .. e",
       "false Script:2: attempt to yield across metamethod/C-call boundary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eval(c.lua), c.result);
  }
}

// A coroutine whose stack is full, suspended there or dead of it: the VM raises where such a
// stack cannot grow, so a resume with more values than it has room for is refused and leaves
// it suspended, and its traceback, its frames and its close read it as any other.
TEST_F(Threads, ACoroutineWithAFullStackIsResumedAndReadSafely) {
  EXPECT_EQ(evalSource("local function fill()\n"
                       "  local deepest = 0\n"
                       "  local function f(n)\n"
                       "    local ok = pcall(f, n + 1)\n"
                       "    if not ok and n > deepest then deepest = n coroutine.yield() end\n"
                       "  end\n"
                       "  f(1)\n"
                       "  return 'finished'\n"
                       "end\n"
                       "local co = coroutine.create(fill)\n"
                       "coroutine.resume(co)\n"
                       "local t = {} for i = 1, 200 do t[i] = i end\n"
                       "local ok, e = pcall(coroutine.resume, co, table.unpack(t))\n"
                       "local out = {tostring(ok), e, coroutine.status(co), select(2, coroutine.resume(co))}\n"
                       "local o = {}\n"
                       "function o:m(n) return 1 + self:m(n) end\n"
                       "local dead = coroutine.create(function() o:m(1) end)\n"
                       "out[#out + 1] = select(2, coroutine.resume(dead))\n"
                       "out[#out + 1] = coroutine.status(dead)\n"
                       "out[#out + 1] = tostring(debug.traceback(dead):find('Script:16') ~= nil)\n"
                       "out[#out + 1] = tostring(debug.info(dead, 1, 'l'))\n"
                       "out[#out + 1] = select(2, coroutine.close(dead))\n"
                       "return table.concat(out, ' ')"),
            "false too many arguments to resume suspended finished Script:16: stack overflow dead true 16 "
            "Script:16: stack overflow");
}

// A thread the host ended while it still holds values looks resumable to the VM: a script
// resuming it must be refused without calling anything, here as through the host.
TEST_F(Threads, ScriptsCannotRestartAThreadTheHostFinished) {
  lua_pushcfunction(L, setCalled, "trap");
  lua_setglobal(L, "trap");
  lua_State* T = scriptThread();
  load(T, "return trap, 1");
  ASSERT_EQ(lua_resume(T, nullptr, 0), 0);
  ASSERT_EQ(lua_gettop(T), 2);
  lua_State* S = scriptThread();
  lua_pushthread(T);
  lua_xmove(T, S, 1);
  lua_setglobal(S, "finished");
  load(S, "local ok, e = coroutine.resume(finished)\nreturn tostring(ok) .. '|' .. e .. '|' .. coroutine.status(finished)");
  ASSERT_EQ(lua_resume(S, nullptr, 0), 0) << lua_tostring(S, -1);
  EXPECT_STREQ(lua_tostring(S, -1), "false|cannot resume dead coroutine|dead");
  lua_getglobal(L, "called");
  EXPECT_TRUE(lua_isnil(L, -1));
}

// Threads that were closed and collected leave their addresses to new ones: the new ones
// resume normally, and the closed ones that live stay dead however many there are.
TEST_F(Threads, ClosedThreadsStayDeadAndTheirAddressesServeNewOnes) {
  lua_newtable(L);
  lua_setglobal(L, "keep");
  const std::string churn =
      "local started = 0\n"
      "for i = 1, 300 do\n"
      "  local co = coroutine.create(function() coroutine.yield() error('ran') end)\n"
      "  if coroutine.resume(co) then started = started + 1 end\n"
      "  coroutine.close(co)\n"
      "  if i % 3 == 0 then keep[#keep + 1] = co end\n"
      "end\n"
      "local refused = 0\n"
      "for _, co in ipairs(keep) do\n"
      "  local ok, e = coroutine.resume(co)\n"
      "  if not ok and e == 'cannot resume dead coroutine' then refused = refused + 1 end\n"
      "end\n"
      "return started .. ' ' .. refused\n";
  EXPECT_EQ(eval(churn), "300 100");
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(eval(churn), "300 200");
}

// However the layer ended a thread, the thread stays dead while anything holds it, even with
// values on its stack that the VM alone would run, and nothing keeps it from being collected.
TEST_F(Threads, EndedThreadsStayDeadAndAreCollected) {
  lua_pushcfunction(L, yieldNative, "wait");
  lua_setglobal(L, "wait");
  lua_pushcfunction(L, setCalled, "trap");
  lua_setglobal(L, "trap");
  const struct {
    const char* name;
    const char* lua;
    void (*end)(lua_State* T);
  } cases[] = {
      {"finished holding values", "return trap, 1", [](lua_State* T) { ASSERT_EQ(lua_resume(T, nullptr, 0), 0); }},
      {"reset while suspended", "wait() trap()",
       [](lua_State* T) {
         ASSERT_EQ(lua_resume(T, nullptr, 0), LUA_YIELD);
         lua_resetthread(T);
         lua_getglobal(T, "trap");
       }},
      {"reset before it started", "trap()", [](lua_State* T) { lua_resetthread(T); }},
      {"given an error before it started", "trap()",
       [](lua_State* T) {
         lua_pushstring(T, "no");
         ASSERT_EQ(lua_resumeerror(T, nullptr), LUA_ERRRUN);
       }},
  };
  const int base = lua_gettop(L);
  lua_newtable(L);  // weak keys: what is left of the ended threads once collected
  lua_newtable(L);
  lua_pushstring(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  const int weak = lua_gettop(L);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lua_State* T = scriptThread();
    load(T, c.lua);
    c.end(T);
    EXPECT_EQ(lua_costatus(L, T), LUA_COFIN);
    lua_pushnumber(T, 1);
    EXPECT_EQ(lua_resume(T, nullptr, 1), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(T, -1), "cannot resume dead coroutine");
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    lua_rawset(L, weak);
    lua_pop(L, 1);
  }
  lua_getglobal(L, "called");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_pushnil(L);
  EXPECT_EQ(lua_next(L, weak), 0) << "an ended thread outlived every reference to it";
  lua_settop(L, base);
}

// The refusal of a yield inside a metamethod holds when the code runs compiled: each one
// is raised where it yielded and caught there, and the plain yields beside it go through.
TEST_F(Threads, YieldRefusalHoldsInCompiledLoops) {
  EXPECT_EQ(evalSource("local o = setmetatable({}, {__index = function() coroutine.yield(1) return 0 end})\n"
                       "local co = coroutine.create(function()\n"
                       "  local refused = 0\n"
                       "  for i = 1, 500 do\n"
                       "    local ok, e = pcall(function() return o.x end)\n"
                       "    if not ok and string.find(e, 'metamethod/C-call boundary', 1, true) then refused += 1 end\n"
                       "    coroutine.yield(i)\n"
                       "  end\n"
                       "  return refused\n"
                       "end)\n"
                       "local seen, last = 0, nil\n"
                       "for i = 1, 501 do\n"
                       "  local ok, v = coroutine.resume(co)\n"
                       "  if ok and v == i then seen += 1 end\n"
                       "  last = v\n"
                       "end\n"
                       "return seen .. ' ' .. last .. ' ' .. coroutine.status(co)"),
            "500 500 dead");
}

// A thread the host resumes refuses the same yields, while the engine's own waits (which
// ask before they yield) and plain yields reach the host: asked from the frames read
// directly and through the walk alike.
TEST_F(Threads, HostThreadsRefuseYieldsAcrossMetamethods) {
  EXPECT_EQ(evalSource("local o = setmetatable({}, {__index = function() coroutine.yield() return 1 end})\n"
                       "local ok, e = pcall(function() return o.x end)\n"
                       "return tostring(ok) .. ' ' .. e"),
            "false Script:1: attempt to yield across metamethod/C-call boundary");
  lua_pushcfunction(L, engineWait, "wait");
  lua_setglobal(L, "wait");
  const std::string refused = "Script:1: attempt to yield across metamethod/C-call boundary";
  const struct {
    const char* name;
    const char* source;  // the thread's chunk, resumed once by the host
    int status;
    std::string error;
  } cases[] = {
      {"plain yield", "coroutine.yield(1) return 2", LUA_YIELD, ""},
      {"yield in a called function", "local function f() coroutine.yield({}) end f() return 2", LUA_YIELD, ""},
      {"engine wait", "wait() return 2", LUA_YIELD, ""},
      {"engine wait in a called function", "local function f() wait() end f() return 2", LUA_YIELD, ""},
      {"yield in __index",
       "local o = setmetatable({}, {__index = function(_, k) local v = coroutine.yield(k) return v end})\nreturn o.x",
       LUA_ERRRUN, refused},
      {"yield as the metamethod", "local o = setmetatable({}, {__add = coroutine.yield}) return o + 1", LUA_ERRRUN,
       refused},
      {"engine wait in __index", "local o = setmetatable({}, {__index = function() wait() end}) return o.x",
       LUA_ERRRUN, refused},
  };
  bothWays([&](const char* how) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + how);
      lua_State* T = scriptThread();
      load(T, c.source);
      EXPECT_EQ(lua_resume(T, nullptr, 0), c.status);
      if (c.status == LUA_ERRRUN) {
        EXPECT_EQ(std::string(lua_tostring(T, -1)), c.error);
      }
    }
  });
}

TEST_F(Threads, ClockIsMonotonicSeconds) {
  double a = lua_clock();
  double b = lua_clock();
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
  EXPECT_LT(b - a, 1.0);
}

}  // namespace
}  // namespace vorn::vuvu::test
