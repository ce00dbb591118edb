// The sandbox is a wall: every escape attempt fails with an error and changes nothing.
#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

class Sandbox : public VuvuTest {
 protected:
  void SetUp() override {
    VuvuTest::SetUp();
    sandbox();
  }
};

struct Case {
  const char* source;
  const char* result;
};

TEST_F(Sandbox, EscapeAttemptsFailAndChangeNothing) {
  const char* attempts[] = {
      // LuaJIT's own libraries and loaders
      "require('ffi')",
      "jit.off()",
      "bit.band(1, 1)",
      "io.open('/etc/passwd')",
      "package.loadlib('libc.so.6', 'system')",
      "load('return 1')",
      "loadstring('return 1')",
      "dofile('/etc/passwd')",
      "loadfile('/etc/passwd')",
      "module('x')",
      "string.dump(print)",
      "('').dump(print)",
      "newproxy(true)",
      "gcinfo()",
      // debug beyond traceback and info
      "debug.getregistry()",
      "debug.getmetatable('')",
      "debug.setmetatable(1, {})",
      "debug.sethook(print, 'l')",
      "debug.getupvalue(__vuvu_nc, 1)",
      "debug.getinfo(1)",
      "debug.getlocal(1, 1)",
      // collectgarbage beyond count
      "collectgarbage()",
      "collectgarbage('stop')",
      "collectgarbage('step')",
      // os beyond clock/time/date/difftime
      "os.execute('true')",
      "os.getenv('HOME')",
      "os.exit(1)",
      "os.remove('/tmp/x')",
      "os.rename('/tmp/x', '/tmp/y')",
      "os.tmpname()",
      // environments of C functions, of the layer and outside the script
      "getfenv(print)",
      "setfenv(print, {})",
      "getfenv(__vuvu_nc)",
      "setfenv(__vuvu_len, {})",
      "getfenv(2)",
      "getfenv(3)",
      "setfenv(0, {})",
      "getfenv(coroutine.wrap(function() end))",
      "getfenv(tostring)",
      "setfenv(string.format, {})",
      "setfenv(string.find, {})",
      "getfenv(string.gmatch('a', 'a'))",
      // the real globals behind the script's own table
      "getmetatable(getfenv(0)).__index.print = nil",
      "setmetatable(getfenv(0), nil)",
      "getmetatable(getfenv()).x = 1",
      // libraries and the string metatable are read-only / locked
      "string.upper = nil",
      "math.floor = function() end",
      "rawset(math, 'floor', nil)",
      "table.insert(string, 'x')",
      "table.clear(math)",
      "getmetatable('').__index = {}",
      "setmetatable(math, {})",
      "coroutine.resume = nil",
  };
  for (const char* attempt : attempts) {
    Outcome r = run(std::string("local x = ") + attempt);
    EXPECT_NE(r.status, 0) << attempt << " succeeded";
    EXPECT_FALSE(r.error.empty()) << attempt;
  }
  // Nothing changed: the shared libraries and globals are intact.
  EXPECT_EQ(eval("local f = print and math.floor and string.upper and coroutine.resume\n"
                 "return ('abc'):upper() .. math.floor(2.5) .. tostring(f ~= nil) .. tostring(getmetatable('x'))"),
            "ABC2trueThe metatable is locked");
  EXPECT_TRUE(lua_getreadonly(L, LUA_GLOBALSINDEX));
  lua_getglobal(L, "math");
  EXPECT_TRUE(lua_getreadonly(L, -1));
}

// A read-only library keeps its contents in a hidden table. Each route below tries to get hold
// of that table: every table it gives (and every table inside one) is written through, and the
// libraries must stay intact for every other script.
TEST_F(Sandbox, NoRouteReachesALibrarysContents) {
  // An engine type whose library is read-only and whose userdata metatable, not locked, reads it.
  const auto addEngineType = [this] {
    lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, [](lua_State*) { return 0; }, "new");
    lua_setfield(L, -2, "new");
    lua_setreadonly(L, -1, 1);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "Part");
    constexpr int kPartTag = 7;
    lua_createtable(L, 0, 2);
    lua_insert(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pushstring(L, "Part");
    lua_setfield(L, -2, "__type");
    lua_setuserdatametatable(L, kPartTag);
    lua_newuserdatatagged(L, 1, kPartTag);
    lua_setglobal(L, "part");
    lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
  };

  const char* routes[] = {
      // iteration of a library, as values a script holds
      "return pairs(math)",
      "return ipairs(string)",
      "return next(table)",
      "return select(2, pairs(coroutine))",
      "return table.pack(ipairs(bit32))",
      "local t = {pairs(utf8)} return t",
      "return pcall(pairs, os)",
      "return xpcall(ipairs, print, debug)",
      "return coroutine.wrap(pairs)(math)",
      "return coroutine.resume(coroutine.create(ipairs), string)",
      "return unpack({pairs(table)})",
      "return pairs(getfenv(0))",
      "return pairs(Part)",
      // the generic-for helper as compiled loops call it (a store it gives goes only into the
      // loop's hidden slots; scripts cannot name the helper itself)
      "local out = {} do local next = __vuvu_iter for k, v in next(math) do out[k] = v end end return out",
      "local out = {} for k, v in __vuvu_iter(pairs(string)) do out[#out + 1] = v end return out",
      "local out = {} for k, v in __vuvu_iter(next, table) do out[k] = v end return out",
      // metatables and raw access
      "return getmetatable(math)",
      "return getmetatable(math).__index",
      "return getmetatable('')",
      "return getmetatable('').__index",
      "return ('').__index, ('').len",
      "return getmetatable(getfenv(0)).__index",
      "return getmetatable(part)",
      "return getmetatable(part).__index",
      "return rawget(math, '__index'), rawget(string, 1)",
      "return rawset(math, 'floor', 'replaced')",
      "return rawequal(math, math) and math",
      "return setmetatable(math, {})",
      "return setmetatable({}, {__index = math})",
      "return getfenv(pairs), getfenv(next)",
      "return setfenv(ipairs, {})",
      "return getfenv(1), getfenv(0)",
      // the table library on a library
      "return table.clone(math)",
      "return table.freeze(string), table.isfrozen(string)",
      "return table.move(math, 1, 0, 1)",
      "return table.move({}, 1, 1, 1, string)",
      "return table.insert(table, 'replaced')",
      "return table.remove(string)",
      "return table.sort(coroutine)",
      "return table.clear(os)",
      "return table.concat(math), table.find(string, 1), table.unpack(table)",
      "return table.foreach(math, function(k, v) return nil end)",
      "return table.getn(string), table.maxn(table)",
      "return string.gsub('floor', '%a+', math)",
      "return __vuvu_len(math), __vuvu_nc(math, 'floor', 1.5)",
  };
  const std::string before =
      "local keys = {'floor', 'len', 'insert', 'wrap', 'band', 'char', 'clock', 'traceback', 'new', 'print'}\n"
      "local function spoil(v)\n"
      "  if type(v) ~= 'table' then return end\n"
      "  for _, k in ipairs(keys) do pcall(function() v[k] = 'replaced' end) end\n"
      "end\n"
      "local got = table.pack(pcall(function()\n";
  const std::string after =
      "\nend))\n"
      "for i = 1, got.n do\n"
      "  spoil(got[i])\n"
      "  if type(got[i]) == 'table' then for _, v in pairs(got[i]) do spoil(v) end end\n"
      "end\n";
  const char* check =
      "local libs = {math = 'floor', string = 'len', table = 'insert', coroutine = 'wrap', bit32 = 'band',\n"
      "  utf8 = 'char', os = 'clock', debug = 'traceback', Part = 'new'}\n"
      "for name, key in pairs(libs) do\n"
      "  if typeof(getfenv(0)[name][key]) ~= 'function' then return name .. '.' .. key .. ' replaced' end\n"
      "end\n"
      "if typeof(print) ~= 'function' then return 'print replaced' end\n"
      "return tostring(math.floor(1.5))";
  for (const char* route : routes) {
    SCOPED_TRACE(route);
    TearDown();  // a state of its own: one route's damage must not show as another's
    SetUp();
    addEngineType();
    Outcome r = run(before + route + after);
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(eval(check), "1");
    EXPECT_EQ(evalSource("return tostring(math.floor(1.5)) .. string.len('ab')"), "12");  // compiled reads
  }
}

TEST_F(Sandbox, ScriptsHaveTheirOwnGlobals) {
  lua_State* a = scriptThread();
  load(a, "secret = 42\nshared.note = 'hi'\n_G.common = 1\nfunction getSecret() return secret end");
  ASSERT_EQ(lua_resume(a, nullptr, 0), 0) << lua_tostring(a, -1);
  // Another script sees neither the global nor the first one's environment through a function.
  lua_getglobal(a, "getSecret");
  lua_State* b = scriptThread();
  lua_xmove(a, b, 1);
  lua_setglobal(b, "other");
  load(b,
       "local ok = pcall(getfenv, other)\n"
       "local ok2 = pcall(setfenv, other, {})\n"
       "return tostring(secret) .. tostring(ok) .. tostring(ok2) .. shared.note .. _G.common .. other()");
  ASSERT_EQ(lua_resume(b, nullptr, 0), 0) << lua_tostring(b, -1);
  EXPECT_STREQ(lua_tostring(b, -1), "nilfalsefalsehi142");
  // The main state's globals did not receive the script's global.
  lua_getglobal(L, "secret");
  EXPECT_TRUE(lua_isnil(L, -1));
}

// A script function run on a thread the engine made from the main state (an event
// callback) must not get the shared globals from getfenv(0).
TEST_F(Sandbox, CallbackThreadsDoNotHandOutTheSharedGlobals) {
  lua_State* script = scriptThread();
  load(script, "function onEvent() return getfenv(0) == getfenv(1), rawget(getfenv(0), 'mark') end\nmark = 1");
  ASSERT_EQ(lua_resume(script, nullptr, 0), 0) << lua_tostring(script, -1);
  lua_State* callback = lua_newthread(L);  // not sandboxed: its globals are the shared ones
  lua_getglobal(script, "onEvent");
  lua_xmove(script, callback, 1);
  ASSERT_EQ(lua_resume(callback, nullptr, 0), 0) << lua_tostring(callback, -1);
  EXPECT_TRUE(lua_toboolean(callback, 1));
  EXPECT_EQ(lua_tonumber(callback, 2), 1);
}

TEST_F(Sandbox, OwnEnvironmentStaysUsable) {
  EXPECT_EQ(eval("local function f() return y end\n"
                 "local env = setmetatable({y = 'mine'}, {__index = getfenv(0)})\n"
                 "setfenv(f, env)\n"
                 "return f() .. tostring(getfenv(1) == getfenv(0)) .. typeof(getfenv(f).print)"),
            "minetruefunction");
}

TEST_F(Sandbox, ScriptsSeeGlobalsTheEngineChangesLater) {
  // The engine changes the shared globals after scripts exist: made writable, changed,
  // read-only again (or left writable for a while). A running script sees each change.
  lua_State* T = scriptThread();
  load(T, "own = 'mine'\nreturn function() return tostring(added) .. ' ' .. typeof(print) .. ' ' .. own end");
  ASSERT_EQ(lua_resume(T, nullptr, 0), 0) << lua_tostring(T, -1);
  const int reader = lua_ref(T, -1);
  struct Step {
    const char* name;
    const char* value;  // null: removed
    bool readOnlyAfter;
    const char* seen;
  };
  const Step steps[] = {
      {"added", "one", false, "one function mine"},  // while still writable
      {"added", "two", true, "two function mine"},
      {"added", nullptr, true, "nil function mine"},
      {"print", nullptr, false, "nil nil mine"},
      {"own", "engine's", true, "nil nil mine"},  // the script's own global hides the shared one
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seen);
    if (lua_getreadonly(L, LUA_GLOBALSINDEX)) lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
    if (step.value) lua_pushstring(L, step.value);
    else lua_pushnil(L);
    lua_setglobal(L, step.name);
    if (step.readOnlyAfter) lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
    lua_getref(T, reader);
    ASSERT_EQ(lua_pcall(T, 0, 1, 0), 0) << lua_tostring(T, -1);
    EXPECT_STREQ(lua_tostring(T, -1), step.seen);
    lua_pop(T, 1);
  }
}

// Compiled chunks read a library's fields from its contents while its global names it. Each
// way of changing what the global names, or of getting hold of the environment, sends the
// reads back through the global.
TEST_F(Sandbox, LibraryFieldsFollowTheirGlobals) {
  const Case cases[] = {
      {"return math.floor(2.5) .. string.rep('a', 2)", "2aa"},
      // the script's own global, written between two calls of a function that reads it
      {"local function f() return math.floor(2.5) end\nlocal a = f()\n"
       "math = {floor = function() return 'mine' end}\nreturn a .. f()",
       "2mine"},
      {"local function f() return math.pi end\nmath = nil\nreturn tostring(f() > 3)", "true"},
      // through the environment: getfenv's table, rawset into it, setfenv
      {"local function f() return string.rep('a', 2) end\nlocal a = f()\n"
       "getfenv().string = {rep = function() return 'own' end}\nreturn a .. f()",
       "aaown"},
      {"rawset(getfenv(1), 'string', {rep = function() return 'raw' end})\nreturn string.rep('a', 2)", "raw"},
      {"local function f() return table.concat({1, 2}) end\n"
       "setfenv(f, {table = {concat = function() return 'env' end}})\nreturn f()",
       "env"},
      // compiled: the loop's trace reads the library's contents until the global changes
      {"local s = 0\nfor i = 1, 300 do\n  if i == 150 then bit32 = {band = function() return 1 end} end\n"
       "  s = s + bit32.band(3, 2)\nend\nreturn s",
       "449"},
      {"local math = {floor = function() return 'local' end}\nreturn math.floor(1)", "local"},
      {"local ok = pcall(function() math.floor = nil end)\nreturn tostring(ok) .. typeof(math.floor)",
       "falsefunction"},
      // statements that start with a library's field, after ones that end with a value
      {"local a = 'x'\nmath.randomseed(1)\nlocal b = a\nstring.len(b) return b", "x"},
      // the runtime's own functions, read by name, the same ways
      {"local function f() return type(1) end\nlocal a = f()\n"
       "type = function() return 'mine' end\nreturn a .. f()",
       "numbermine"},
      {"getfenv().tostring = function() return 't' end\nreturn tostring(1)", "t"},
      {"print = nil\nreturn typeof(print)", "function"},
      {"local s = ''\nfor i = 1, 300 do\n  if i == 299 then typeof = function() return 'x' end end\n"
       "  s = typeof(i) .. s:sub(1, 12)\nend\nreturn s",
       "xxnumbernumbe"},
      {"return tostring(wait)", "nil"},  // none in this state: the global's nil
  };
  for (const Case& c : cases) EXPECT_EQ(evalSource(c.source), c.result) << c.source;
}

TEST_F(Sandbox, ALibraryGlobalIsItsScriptsOwn) {
  // A thread made from a script reads that script's globals, its libraries included.
  lua_State* script = scriptThread();
  lua_State* module = lua_newthread(script);
  luaL_sandboxthread(module);
  loadSource(module, "return function() return math.floor(1.5) end");
  ASSERT_EQ(lua_resume(module, nullptr, 0), 0) << lua_tostring(module, -1);
  loadSource(script, "math = {floor = function() return 'mine' end}");
  ASSERT_EQ(lua_resume(script, nullptr, 0), 0) << lua_tostring(script, -1);
  ASSERT_EQ(lua_pcall(module, 0, 1, 0), 0) << lua_tostring(module, -1);
  EXPECT_STREQ(lua_tostring(module, -1), "mine");
  // Another script's stays the library.
  EXPECT_EQ(evalSource("return tostring(math.floor(1.5))"), "1");
  // A chunk loaded after the script wrote a global reads the script's, as does a thread made then.
  loadSource(script, "type = function() return 'own' end");
  ASSERT_EQ(lua_pcall(script, 0, 0, 0), 0) << lua_tostring(script, -1);
  lua_State* laterModule = lua_newthread(script);
  luaL_sandboxthread(laterModule);
  for (lua_State* T : {script, laterModule}) {
    loadSource(T, "return type(1) .. math.floor(1)");
    ASSERT_EQ(lua_pcall(T, 0, 1, 0), 0) << lua_tostring(T, -1);
    EXPECT_STREQ(lua_tostring(T, -1), "ownmine");
  }
  // The engine may change the shared globals later, libraries among them.
  lua_State* later = scriptThread();
  loadSource(later, "return function() return typeof(math.rep) end");
  ASSERT_EQ(lua_resume(later, nullptr, 0), 0) << lua_tostring(later, -1);
  lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
  lua_getglobal(L, "string");
  lua_setglobal(L, "math");
  lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
  ASSERT_EQ(lua_pcall(later, 0, 1, 0), 0) << lua_tostring(later, -1);
  EXPECT_STREQ(lua_tostring(later, -1), "function");
}

TEST_F(Sandbox, ThreadsMadeFromScriptsReadTheirCreatorsGlobals) {
  // A module thread made from a script thread reads that script's globals, writes its own.
  lua_State* script = scriptThread();
  lua_pushstring(script, "from script");
  lua_setglobal(script, "mark");
  lua_State* module = lua_newthread(script);
  luaL_sandboxthread(module);
  load(module, "own = 1\nreturn mark");
  ASSERT_EQ(lua_resume(module, nullptr, 0), 0) << lua_tostring(module, -1);
  EXPECT_STREQ(lua_tostring(module, -1), "from script");
  lua_getglobal(script, "own");
  EXPECT_TRUE(lua_isnil(script, -1));
}

}  // namespace
}  // namespace vorn::vuvu::test
