// The standard libraries as scripts see them: LuaJIT's, pruned to what is safe, plus the
// additions (typeof, the environment functions, coroutine and debug here; the others in
// their own files) and sandboxing.
#include "vuvu/internal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace vorn::vuvu {

namespace {

void writeJoined(lua_State* L, FILE* out) {
  int n = lua_gettop(L);
  std::string text;
  for (int i = 1; i <= n; ++i) {
    size_t len;
    const char* s = luaL_tolstring(L, i, &len);
    if (i > 1) text += ' ';
    text.append(s, len);
    lua_pop(L, 1);
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// ---- base ----

int basePrint(lua_State* L) {
  writeJoined(L, stdout);
  return 0;
}

int baseWarn(lua_State* L) {
  writeJoined(L, stderr);
  return 0;
}

int baseTostring(lua_State* L) {
  vuvu_checkany(L, 1);
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

int baseTypeof(lua_State* L) {
  vuvu_checkany(L, 1);
  lua_pushstring(L, vuvu_typename(L, 1));
  return 1;
}

int baseError(lua_State* L) {
  int level = vuvu_optinteger(L, 2, 1);
  lua_settop(L, 1);
  if (lua_type(L, 1) == LUA_TSTRING && level > 0) {
    vuvu_where(L, level);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int baseCollectgarbage(lua_State* L) {
  const char* opt = vuvu_optlstring(L, 1, "collect", nullptr);
  if (std::strcmp(opt, "count") != 0) luaL_errorL(L, "collectgarbage must be called with 'count'");
  lua_pushnumber(L, lua_gc(L, LUA_GCCOUNT, 0) + lua_gc(L, LUA_GCCOUNTB, 0) / 1024.0);
  return 1;
}

// The function getfenv/setfenv act on, pushed; refuses anything outside the calling script.
void pushEnvTarget(lua_State* L, bool forSet) {
  lua_Debug ar;
  if (lua_type(L, 1) == LUA_TFUNCTION) {
    lua_pushvalue(L, 1);
  } else {
    int level = lua_isnoneornil(L, 1) ? 1 : vuvu_checkinteger(L, 1);
    if (level < 0) luaL_argerrorL(L, 1, "level must be non-negative");
    if (level == 0) {
      if (forSet) luaL_argerrorL(L, 1, "level must be positive");
      lua_pushnil(L);  // the thread's globals
      return;
    }
    if (!lua_getstack(L, level, &ar)) luaL_argerrorL(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
  }
  if (lua_iscfunction(L, -1)) luaL_errorL(L, "cannot access the environment of a C function");
  // A guarded environment (a script's globals, the shared globals) only when it is
  // the caller's own: never another script's, never the layer's.
  lua_getfenv(L, -1);
  pushRegistryTable(L, &kGuardedEnvsKey, "k");
  lua_pushvalue(L, -2);
  (lua_rawget)(L, -2);
  bool guarded = lua_toboolean(L, -1);
  lua_pop(L, 2);
  if (!guarded) {
    lua_pop(L, 1);
    return;
  }
  if (!lua_getstack(L, 1, &ar)) luaL_errorL(L, "cannot access the environment of this function");
  lua_getinfo(L, "f", &ar);
  if (lua_iscfunction(L, -1)) luaL_errorL(L, "cannot access the environment of this function");
  lua_getfenv(L, -1);
  bool same = lua_rawequal(L, -1, -3);
  lua_pop(L, 3);
  if (!same) luaL_errorL(L, "cannot access the environment of this function");
}

// Gives every C function of the globals table on top, and of its library tables, its
// key as debug name (for tracebacks), unless it has one already.
void nameLibraryFunctions(lua_State* L) {
  int globals = lua_gettop(L);
  pushRegistryTable(L, &kDebugNamesKey, "k");
  int names = lua_gettop(L);
  auto nameAll = [&](int table) {
    lua_pushnil(L);
    while (vuvu_next(L, table)) {
      if (lua_iscfunction(L, -1) && lua_type(L, -2) == LUA_TSTRING) {
        lua_pushvalue(L, -1);
        (lua_rawget)(L, names);
        bool named = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!named) {
          lua_pushvalue(L, -1);
          lua_pushvalue(L, -3);
          (lua_rawset)(L, names);
        }
      }
      lua_pop(L, 1);
    }
  };
  nameAll(globals);
  lua_pushnil(L);
  while (vuvu_next(L, globals)) {
    if (lua_istable(L, -1) && !lua_rawequal(L, -1, globals)) nameAll(lua_gettop(L));
    lua_pop(L, 1);
  }
  lua_settop(L, globals);
}

// The __newindex of script environments: a write of a global that was absent (a library's
// name among them) takes that name out of the environment's imports. Lua over the VM's rawset,
// so that compiled code writing new globals stays compiled; one for every environment, which
// finds the table in the environment's metatable (read raw: it is locked). A key rawset would
// refuse is refused first, so that the error names the script's line as for a plain table.
constexpr char kImportsGuard[] = R"LUA(local rawset, getmetatable, key, checkkey = ...
return function(t, k, v)
  if k == nil or k ~= k then checkkey(k) end
  local imports = getmetatable(t)[key]
  if imports[k] then imports[k] = false end
  rawset(t, k, v)
end
)LUA";

int checkKeyFn(lua_State* L) {
  checkTableKey(L, 1);
  return 0;
}

// With the table of the VM's own functions on top.
void makeImportsGuard(lua_State* L) {
  if (luaL_loadbuffer(L, kImportsGuard, sizeof kImportsGuard - 1, kHiddenChunk) != 0) lua_error(L);
  lua_getglobal(L, "rawset");
  lua_getfield(L, -3, "getmetatable");  // the debug library's
  lua_pushlightuserdata(L, &kImportsKey);
  (lua_pushcclosure)(L, checkKeyFn, 0);  // unnamed: hidden from tracebacks
  lua_call(L, 4, 1);
  lua_pushlightuserdata(L, &kImportsKey);
  lua_insert(L, -2);
  (lua_rawset)(L, LUA_REGISTRYINDEX);
}

// Marks the table on top as a guarded environment.
void guardEnvironment(lua_State* L) {
  pushRegistryTable(L, &kGuardedEnvsKey, "k");
  lua_pushvalue(L, -2);
  lua_pushboolean(L, 1);
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
}

// A script that holds its environment may store any global in it: its chunks' reads of
// libraries go through the globals from then on.
int baseGetfenv(lua_State* L) {
  pushEnvTarget(L, false);
  if (!lua_isnil(L, -1)) {
    lua_getfenv(L, -1);
    forgetImports(L, -1);
    return 1;
  }
  // Level 0, the thread's globals. A thread the engine made from the main state
  // (an event callback's) has the shared globals there: give the caller's own instead.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "f", &ar) && !lua_iscfunction(L, -1)) {
    lua_getfenv(L, -1);
    if (!lua_rawequal(L, -1, -3)) {
      pushRegistryTable(L, &kGuardedEnvsKey, "k");
      lua_pushvalue(L, -4);
      (lua_rawget)(L, -2);
      bool guarded = lua_toboolean(L, -1);
      lua_pop(L, 2);
      if (guarded) {  // the caller's environment
        forgetImports(L, -1);
        return 1;
      }
    }
    lua_pop(L, 2);
  }
  forgetImports(L, -1);
  return 1;
}

int baseSetfenv(lua_State* L) {
  vuvu_checktype(L, 2, LUA_TTABLE);
  pushEnvTarget(L, true);
  // The function's chunk shares its imports with every function of its environment.
  lua_getfenv(L, -1);
  forgetImports(L, -1);
  lua_pop(L, 1);
  lua_pushvalue(L, 2);
  if (!lua_setfenv(L, -2)) luaL_errorL(L, "cannot change the environment of this function");
  return 1;
}

// ---- coroutine ----

lua_State* checkThread(lua_State* L, int narg) {
  lua_State* co = lua_tothread(L, narg);
  if (!co) luaL_typeerrorL(L, narg, "thread");
  return co;
}

int coStatus(lua_State* L) {
  lua_State* co = checkThread(L, 1);
  static constexpr const char* kNames[] = {"running", "suspended", "normal", "dead", "dead"};
  lua_pushstring(L, kNames[lua_costatus(L, co)]);
  return 1;
}

// One C call the JIT stitches around, as it does LuaJIT's own resume, plus what the VM
// does not keep: threads the layer ended, the error a coroutine died with (the VM takes
// it off the coroutine's stack; coroutine.close reports it), a stop for running too long,
// which stops the resumer too, and the refusal of a yield that passed a metamethod (the
// yield is the VM's own, so it is asked here, afterwards). A thread the VM would resume is
// suspended (one the layer ended carries a status the VM refuses); every other state takes
// the full status test.
int coResume(lua_State* L) {
  lua_State* co = checkThread(L, 1);
  int nargs = lua_gettop(L) - 1;
  // A fresh coroutine holds its function and no frames (the main thread may too, idle).
  StateData& sd = state(L);
  int vm = lua_status(co);
  lua_Debug ar;
  bool resumable = vm == LUA_YIELD || (vm == 0 && co != sd.main && lua_gettop(co) > 0 && !lua_getstack(co, 0, &ar));
  int status = resumable ? LUA_COSUS : lua_costatus(L, co);
  if (status != LUA_COSUS) {
    lua_pushboolean(L, 0);
    lua_pushstring(L, status == LUA_COFIN || status == LUA_COERR ? "cannot resume dead coroutine"
                                                                 : "cannot resume non-suspended coroutine");
    return 2;
  }
  bool room;
  {
    BudgetPause pause(sd);
    room = roomOn(co, nargs + 1);
  }
  if (!room) luaL_errorL(L, "too many arguments to resume");
  NestedResume nested(sd);
  if (nested.tooDeep()) {  // the coroutine stays suspended, as after any refused resume
    lua_pushboolean(L, 0);
    lua_pushstring(L, kResumeOverflow);
    return 2;
  }
  lua_xmove(L, co, nargs);
  status = (lua_resume)(co, nargs);
  while (status == LUA_YIELD && yieldCrossedMetamethod(co)) status = resumeRefusingYield(co);
  if (status <= LUA_YIELD) {
    int results = lua_gettop(co);
    // A C function has LUA_MINSTACK free slots; the arguments have left.
    if (results >= LUA_MINSTACK - 2 && !lua_checkstack(L, results + 1)) {
      lua_settop(co, 0);
      luaL_errorL(L, "too many results to resume");
    }
    lua_pushboolean(L, 1);
    lua_xmove(co, L, results);
    return results + 1;
  }
  checkTimeBudget(L);
  lua_pushboolean(L, 0);
  lua_xmove(co, L, 1);
  fixErrorMessage(L, co);  // worded while the coroutine's frames are still there
  pushRegistryTable(L, &kCoroutineErrorsKey, "k");
  lua_pushvalue(L, 1);  // the thread, which may have no room left for a value of its own
  lua_pushvalue(L, -3);
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
  return 2;
}

int coRunning(lua_State* L) {
  lua_pushthread(L);
  return 1;
}

int coIsyieldable(lua_State* L) {
  lua_pushboolean(L, vuvu_isyieldable(L));
  return 1;
}

int coClose(lua_State* L) {
  lua_State* co = checkThread(L, 1);
  int status = lua_costatus(L, co);
  if (status == LUA_CORUN || status == LUA_CONOR)
    luaL_errorL(L, "cannot close %s coroutine", status == LUA_CORUN ? "running" : "normal");
  if (status == LUA_COERR) {
    lua_pushboolean(L, 0);
    pushRegistryTable(L, &kCoroutineErrorsKey, "k");
    lua_pushvalue(L, 1);  // the thread, which may have no room left for a value of its own
    (lua_rawget)(L, -2);
    if (lua_isnil(L, -1) && lua_gettop(co) > 0) {
      lua_pop(L, 1);
      lua_xmove(co, L, 1);  // taken, not copied: the reset below drops it anyway
    }
    lua_remove(L, -2);
    lua_resetthread(co);
    return 2;
  }
  lua_resetthread(co);
  lua_pushboolean(L, 1);
  return 1;
}

// ---- debug ----

int debugTraceback(lua_State* L) {
  lua_State* target = L;
  int arg = 1;
  if (lua_type(L, 1) == LUA_TTHREAD) {
    target = lua_tothread(L, 1);
    arg = 2;
  }
  const char* msg = lua_tostring(L, arg);
  if (!msg && !lua_isnoneornil(L, arg)) {
    lua_pushvalue(L, arg);
    return 1;
  }
  std::string text = msg ? std::string(msg) + "\n" : std::string();
  text += lua_debugtrace(target);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// debug.info([thread,] level|function, "slnaf"): levels count script frames only.
int debugInfo(lua_State* L) {
  lua_State* target = L;
  int arg = 1;
  if (lua_type(L, 1) == LUA_TTHREAD) {
    target = lua_tothread(L, 1);
    arg = 2;
  }
  const char* opts = vuvu_checklstring(L, arg + 1, nullptr);
  lua_Debug ar;
  bool isLevel = lua_type(L, arg) != LUA_TFUNCTION;
  if (isLevel) {
    int want = vuvu_checkinteger(L, arg);
    if (want < 0) luaL_argerrorL(L, arg, "level can't be negative");
    int level = target == L ? 1 : 0, seen = target == L ? 1 : 0;
    bool found = false;
    for (; lua_getstack(target, level, &ar); ++level) {
      lua_getinfo(target, "S", &ar);
      if (isHiddenSource(ar.source)) continue;
      if (seen == want || (target == L && want == 0 && level == 1)) {
        found = true;
        break;
      }
      ++seen;
    }
    if (want == 0 && target == L) {
      // Level 0 is debug.info itself.
      found = lua_getstack(L, 0, &ar);
      level = 0;
    }
    if (!found) return 0;
    ar.name = nullptr;
    ar.namewhat = "";
    const bool nameable = frameNameable(target, level);
    lua_getstack(target, level, &ar);
    if (target == L || roomOn(target, 1)) {
      lua_getinfo(target, nameable ? "Slnf" : "Slf", &ar);
      if (target != L) lua_xmove(target, L, 1);
    } else {
      // A thread that failed with its stack full: all but its function.
      lua_getinfo(target, nameable ? "Sln" : "Sl", &ar);
      lua_pushnil(L);
    }
  } else {
    lua_pushvalue(L, arg);
    lua_getinfo(L, ">Sln", &ar);
    lua_pushvalue(L, arg);
  }
  int fn = lua_gettop(L);
  // The layer's own Lua functions (pairs, bit32's ...) stand for native ones: they show as C.
  const bool native = *ar.what == 'C' || isHiddenSource(ar.source);
  int n = 0;
  for (const char* o = opts; *o; ++o) {
    switch (*o) {
      case 's':
        lua_pushstring(L, native ? "[C]" : displayChunk(ar.source));
        break;
      case 'l':
        lua_pushnumber(L, native ? -1 : isLevel ? ar.currentline : ar.linedefined);
        break;
      case 'n': {
        const char* name = scriptName(ar.name);
        if (name && !isHiddenSource(ar.source)) lua_pushstring(L, name);
        else lua_pushnil(L);
        break;
      }
      case 'f':
        lua_pushvalue(L, fn);
        break;
      case 'a': {
        if (native) {  // as LuaJIT gives a C function's
          lua_pushnumber(L, 0);
          lua_pushboolean(L, 1);
          ++n;
          break;
        }
        lua_pushvalue(L, lua_upvalueindex(1));  // LuaJIT's getinfo gives arity
        lua_pushvalue(L, fn);
        lua_pushliteral(L, "u");
        lua_call(L, 2, 1);
        lua_getfield(L, -1, "nparams");
        lua_getfield(L, -2, "isvararg");
        lua_remove(L, -3);
        ++n;
        break;
      }
      default:
        luaL_argerrorL(L, arg + 1, "invalid option");
    }
    ++n;
  }
  return n;
}

}  // namespace

void openExtraLibs(lua_State* L, int originals) {
  // base
  for (const char* name : {"load", "loadstring", "dofile", "loadfile", "require", "module", "newproxy", "gcinfo",
                           "package", "io", "jit", "bit", "ffi", "arg"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  setFunctions(L, -1,
               {{"print", budgeted<basePrint>}, {"warn", budgeted<baseWarn>}, {"tostring", baseTostring}, {"typeof", baseTypeof},
                {"error", baseError}, {"collectgarbage", budgeted<baseCollectgarbage>}, {"getfenv", baseGetfenv},
                {"setfenv", baseSetfenv}});
  lua_pop(L, 1);
  lua_pushliteral(L, "Vuvu");
  lua_setglobal(L, "_VERSION");
  openReadOnlyLibs(L, originals);

  openStringLib(L);
  openPatternLibs(L);
  openMathLibs(L);

  // debug
  lua_getglobal(L, "debug");
  lua_newtable(L);
  setFunctions(L, -1, {{"traceback", debugTraceback}});
  lua_getfield(L, -2, "getinfo");
  pushNamed(L, debugInfo, "info", 1);
  lua_setfield(L, -2, "info");
  lua_setglobal(L, "debug");
  lua_pop(L, 1);

  // coroutine
  lua_getglobal(L, "coroutine");
  int co = lua_gettop(L);
  setFunctions(L, co,
               {{"resume", coResume}, {"status", coStatus}, {"running", coRunning},
                {"isyieldable", coIsyieldable}, {"close", coClose}});
  lua_pop(L, 1);

  openBit32Lib(L, originals);
  openUtf8Lib(L);
}

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

// LuaJIT's own unroll limits, which its users run with: raised, they sped some programs up
// several times (deeply unrolled recursion) and sent others into modes ten and more times
// slower in some processes (a loop whose traces keep failing is given up for good and runs
// interpreted); no setting of them was better on every program. The machine-code area is
// larger: scripts' traces carry the layer's checks, and a full area throws every trace away
// (an object-heavy program flushed it forty times and ran 1.5 times slower).
const char* const vuvu_jitoptions[] = {"maxmcode=4096", nullptr};

// Five times LuaJIT's step: each cycle ends after a fifth of the allocation, so less garbage
// piles up beside the live heap while it runs, and allocation-heavy programs spend less
// time in the collector (sweeping and marking a smaller heap miss the cache less). A step
// takes about three times LuaJIT's: tens of microseconds on a heap of 200,000 tables.
const int vuvu_gcstepmul = 1000;

void vuvu_openlibs(lua_State* L) {
  struct Lib {
    const char* name;
    lua_CFunction open;
  };
  for (Lib lib : {Lib{"", luaopen_base}, Lib{LUA_TABLIBNAME, luaopen_table}, Lib{LUA_STRLIBNAME, luaopen_string},
                  Lib{LUA_MATHLIBNAME, luaopen_math}, Lib{LUA_OSLIBNAME, luaopen_os},
                  Lib{LUA_DBLIBNAME, luaopen_debug}, Lib{LUA_JITLIBNAME, luaopen_jit}}) {
    // The jit library is opened only to switch the compiler on; scripts never see it.
    (lua_pushcclosure)(L, lib.open, 0);
    lua_pushstring(L, lib.name);
    lua_call(L, 1, 0);
  }
  setJitOptions(L, vuvu_jitoptions);
  rememberJitUtil(L);
  watchCollector(L);
  lua_getglobal(L, "coroutine");
  lua_getfield(L, -1, "yield");
  state(L).vmYieldFunction = lua_topointer(L, -1);
  state(L).vmYield = luaL_ref(L, LUA_REGISTRYINDEX);
  learnFrameLayout(L, state(L).vmYield);
  lua_pop(L, 1);
  lua_createtable(L, 0, 12);
  // The VM's own library functions, taken before the layer replaces them.
  static constexpr std::pair<const char*, const char*> kOwn[] = {
      {"debug", "getmetatable"}, {"math", "floor"}, {"string", "format"}, {"string", "find"}, {"table", "concat"}};
  for (const auto& [library, name] : kOwn) {
    lua_getglobal(L, library);
    lua_getfield(L, -1, name);
    lua_setfield(L, -3, name);
    lua_pop(L, 1);
  }
  lua_getglobal(L, "getmetatable");
  lua_setfield(L, -2, "fastgetmetatable");
  // The FFI only for the helpers: it makes no global, and scripts never reach this table.
  (lua_pushcclosure)(L, luaopen_ffi, 0);
  lua_call(L, 0, 1);
  lua_setfield(L, -2, "ffi");
  for (const char* name : {"type", "rawget", "next", "tonumber", "setmetatable"}) {
    lua_getglobal(L, name);
    lua_setfield(L, -2, name);
  }
  makeImportsGuard(L);
  openExtraLibs(L, lua_gettop(L));
  // Named before the helpers wrap them for the time budget: a traceback still shows them.
  pushRegistryTable(L, &kDebugNamesKey, "k");
  static constexpr std::pair<const char*, const char*> kWrapped[] = {{"string", "sub"},   {"string", "rep"},
                                                                     {"string", "upper"}, {"string", "lower"},
                                                                     {"string", "reverse"}};
  for (const auto& [library, name] : kWrapped) {
    lua_getglobal(L, library);
    lua_getfield(L, -1, name);
    lua_pushstring(L, name);
    (lua_rawset)(L, -4);
    lua_pop(L, 1);
  }
  lua_getglobal(L, "tonumber");
  lua_pushliteral(L, "tonumber");
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
  installHelpers(L, -1);
  lua_pop(L, 1);
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  nameLibraryFunctions(L);
  guardEnvironment(L);
  lua_pop(L, 1);
  startJitAfresh(L);  // last: the set-up above may use the JIT
}

void luaL_sandbox(lua_State* L) {
  lua_newtable(L);
  lua_setglobal(L, "_G");  // scripts never get the real globals table by name
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  int g = lua_gettop(L);
  lua_pushnil(L);
  while (vuvu_next(L, g)) {
    if (lua_istable(L, -1) && !lua_rawequal(L, -1, g)) lua_setreadonly(L, -1, 1);
    lua_pop(L, 1);
  }
  lua_pushliteral(L, "");
  if (lua_getmetatable(L, -1)) {
    lua_pushliteral(L, "The metatable is locked");
    lua_setfield(L, -2, "__metatable");
    // A string's methods are read from the library's contents: one __index fewer a call.
    lua_getfield(L, -1, "__index");
    if (lua_istable(L, -1) && pushReadOnlyStore(L, -1)) lua_setfield(L, -3, "__index");
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
  lua_setreadonly(L, g, 1);
  guardEnvironment(L);
  lua_pop(L, 1);
  startJitAfresh(L);  // the set-up of the state ends here
}

void luaL_sandboxthread(lua_State* L) {
  lua_newtable(L);
  lua_createtable(L, 0, 4);
  const int meta = lua_gettop(L);
  // Reads go straight to the store of read-only globals: one table and one metatable
  // fewer for every global a script reads. The store stays valid when the globals are
  // made writable again (it then reads them).
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  if (pushReadOnlyStore(L, -1)) lua_remove(L, -2);
  const int globals = lua_gettop(L);
  // What compiled chunks read through `__vuvu_lib` (kImportedLibraries, kImportedValues): the
  // loader fills the entries of the names each chunk reads (fillImports). A thread made from a
  // script's reads that script's globals: the two share one table, whose entry a write in
  // either takes out.
  const int imports = globals + 1;
  if (!pushImports(L, LUA_GLOBALSINDEX)) {
    lua_newtable(L);
    if (lua_getreadonly(L, LUA_GLOBALSINDEX)) {
      lua_pushvalue(L, globals);
      (lua_rawseti)(L, imports, kImportsFrom);
    }
    pushRegistryTable(L, &kImportTablesKey, "k");
    lua_pushvalue(L, imports);
    lua_pushboolean(L, 1);
    (lua_rawset)(L, -3);
    lua_pop(L, 1);
  }
  lua_pushlightuserdata(L, &kImportsKey);
  lua_pushvalue(L, imports);
  (lua_rawset)(L, meta);
  lua_pushlightuserdata(L, &kImportsKey);
  (lua_rawget)(L, LUA_REGISTRYINDEX);
  lua_setfield(L, meta, "__newindex");
  lua_pop(L, 1);
  lua_setfield(L, meta, "__index");
  lua_pushliteral(L, "The metatable is locked");
  lua_setfield(L, meta, "__metatable");
  lua_setmetatable(L, -2);
  guardEnvironment(L);
  lua_replace(L, LUA_GLOBALSINDEX);
}

namespace vorn::vuvu {

bool pushImports(lua_State* L, int env) {
  if (!lua_getmetatable(L, env)) return false;
  lua_pushlightuserdata(L, &kImportsKey);
  (lua_rawget)(L, -2);
  lua_remove(L, -2);
  if (lua_istable(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

namespace {

// Takes every entry out of the table of imports on top, which stays, and keeps the loader
// from filling it again. One emptied already has none to take (getfenv asks at every call).
void clearTop(lua_State* L) {
  (lua_rawgeti)(L, -1, kImportsForgotten);
  const bool forgotten = lua_toboolean(L, -1);
  lua_pop(L, 1);
  if (forgotten) return;
  lua_pushnil(L);
  while ((lua_next)(L, -2)) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING) continue;
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 0);
    (lua_rawset)(L, -4);
  }
  lua_pushboolean(L, 1);
  (lua_rawseti)(L, -2, kImportsForgotten);
}

}  // namespace

void forgetImports(lua_State* L, int env) {
  if (lua_type(L, env) != LUA_TTABLE || !pushImports(L, env)) return;
  clearTop(L);
  lua_pop(L, 1);
}

void fillImports(lua_State* L, int imports, int env, int first, int last) {
  if (lua_type(L, imports) != LUA_TTABLE) return;
  (lua_rawgeti)(L, imports, kImportsForgotten);
  (lua_rawgeti)(L, imports, kImportsFrom);
  const int globals = lua_gettop(L);
  if (lua_toboolean(L, -2) || !lua_istable(L, -1)) {
    lua_pop(L, 2);
    return;
  }
  for (int i = first; i <= last; ++i) {
    if (lua_type(L, i) != LUA_TSTRING) continue;
    lua_pushvalue(L, i);
    (lua_rawget)(L, imports);
    const bool known = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (known) continue;
    // The entry is the global's value only where the environment reads it from the globals:
    // a global of the script's own (or of the script whose globals it reads) is not written
    // through __newindex again, so it never gets one.
    lua_pushvalue(L, i);
    lua_pushvalue(L, i);
    (lua_rawget)(L, globals);
    // Read only where the globals hold it, so that the read ends at a table's entry: no
    // __index function of the globals' own runs here.
    if (lua_isnil(L, -1)) lua_pushnil(L);
    else lua_getfield(L, env, lua_tostring(L, i));
    const bool library = imported_library(lua_tostring(L, i));
    if (lua_isnil(L, -2) || !lua_rawequal(L, -1, -2) || (library && !pushReadOnlyStore(L, -2))) {
      lua_settop(L, globals + 1);
      lua_pushboolean(L, 0);
    } else {
      if (library) lua_replace(L, -3);
      lua_settop(L, globals + 2);
    }
    (lua_rawset)(L, imports);
  }
  lua_pop(L, 2);
}

void forgetAllImports(lua_State* L) {
  pushRegistryTable(L, &kImportTablesKey, "k");
  lua_pushnil(L);
  while ((lua_next)(L, -2)) {
    lua_pop(L, 1);
    clearTop(L);
  }
  lua_pop(L, 1);
}

}  // namespace vorn::vuvu
