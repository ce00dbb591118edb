// vuvu-run FILE.vuvu [ARGS]: compiles and runs one Vuvu file in a sandboxed thread.
// Errors are reported as the runtime reports them; the exit code is 1 on an error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "vuvu/vuvu.h"

namespace {

// VUVU_JIT_TRACES: the trace events of the run, listed at its end. The handler is a C function
// attached after the script is loaded, so the script's code lies where it lies in a plain run and
// no Lua code runs beside the script's (a Lua handler would spend hot counters of its own).
struct TraceLog {
  int util = LUA_NOREF;  // jit.util
  std::string start;     // where the trace being recorded began, with its parent
  std::string text;
  int traces = 0, aborts = 0;
};
TraceLog* gTraceLog = nullptr;

std::string where(lua_State* L, int util, int func, int pc) {
  if (lua_type(L, func) != LUA_TFUNCTION) return "?";
  lua_rawgeti(L, LUA_REGISTRYINDEX, util);
  lua_getfield(L, -1, "funcinfo");
  lua_pushvalue(L, func);
  lua_pushvalue(L, pc);
  lua_call(L, 2, 1);
  lua_getfield(L, -1, "source");
  lua_getfield(L, -2, "currentline");
  std::string source = lua_isstring(L, -2) ? lua_tostring(L, -2) : "?";
  if (!source.empty() && (source[0] == '=' || source[0] == '@')) source.erase(0, 1);
  std::string at = source + ":" + (lua_isnumber(L, -1) ? std::to_string(lua_tointeger(L, -1)) : "?");
  lua_pop(L, 4);
  return at;
}

int onTraceEvent(lua_State* L) {
  TraceLog& log = *gTraceLog;
  const std::string what = lua_isstring(L, 1) ? lua_tostring(L, 1) : "";
  const int tr = int(lua_tointeger(L, 2));
  if (what == "start") {
    log.start = where(L, log.util, 3, 4);
    if (lua_isnumber(L, 5)) log.start = "(" + std::to_string(lua_tointeger(L, 5)) + "/" +
                                        std::to_string(lua_tointeger(L, 6)) + ") " + log.start;
  } else if (what == "stop") {
    lua_rawgeti(L, LUA_REGISTRYINDEX, log.util);
    lua_getfield(L, -1, "traceinfo");
    lua_pushinteger(L, tr);
    lua_call(L, 1, 1);
    lua_getfield(L, -1, "linktype");
    lua_getfield(L, -2, "link");
    lua_getfield(L, -3, "nins");
    std::string type = lua_isstring(L, -3) ? lua_tostring(L, -3) : "?";
    const int link = int(lua_tointeger(L, -2));
    char line[256];
    std::snprintf(line, sizeof line, "[TRACE %3d %s %s%s (%d IR)]\n", tr, log.start.c_str(), type.c_str(),
                  link && link != tr ? (" -> " + std::to_string(link)).c_str() : "", int(lua_tointeger(L, -1)));
    log.text += line;
    ++log.traces;
    lua_pop(L, 5);
  } else if (what == "abort") {
    // The reason is LuaJIT's error number, worded at the end when the VM's names are loaded.
    std::string reason = lua_isnumber(L, 5) ? "#" + std::to_string(lua_tointeger(L, 5)) : "?";
    if (lua_isnumber(L, 6)) reason += "/" + std::to_string(lua_tointeger(L, 6));
    std::string at = where(L, log.util, 3, 4);
    log.text += "[TRACE --- " + log.start + " -- " + reason + (at != log.start ? " at " + at : "") + "]\n";
    ++log.aborts;
  } else if (what == "flush") {
    log.text += "[TRACE flush]\n";
  }
  return 0;
}

// Attaches onTraceEvent through LuaJIT's own jit library, found in the registry.
bool attachTraceLog(lua_State* L) {
  static TraceLog log;
  lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
  lua_getfield(L, -1, "jit.util");
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "jit");
  if (!lua_isfunction(L, -3) || !lua_istable(L, -1)) {
    lua_pop(L, 4);
    return false;
  }
  lua_pushvalue(L, -3);
  lua_call(L, 0, 1);
  log.util = luaL_ref(L, LUA_REGISTRYINDEX);
  gTraceLog = &log;
  lua_getfield(L, -1, "attach");
  (lua_pushcclosure)(L, onTraceEvent, 0);
  lua_pushstring(L, "trace");
  lua_call(L, 2, 0);
  lua_pop(L, 4);
  return true;
}

// Writes the list, with the abort numbers as LuaJIT words them (its vmdef module, loaded now).
void writeTraceLog(lua_State* L, const char* file) {
  TraceLog& log = *gTraceLog;
  lua_State* D = lua_newthread(L);
  lua_newtable(D);
  (lua_replace)(D, LUA_GLOBALSINDEX);
  // The libraries open afresh into these globals only when they are not loaded yet.
  lua_getfield(D, LUA_REGISTRYINDEX, "_LOADED");
  for (const char* lib : {"_G", "string", "package"}) {
    lua_pushnil(D);
    lua_setfield(D, -2, lib);
  }
  lua_pop(D, 1);
  for (lua_CFunction open : {luaopen_base, luaopen_string, luaopen_package}) {
    (lua_pushcclosure)(D, open, 0);
    lua_call(D, 0, 0);
  }
  static constexpr char kWord[] =
      "local text = ...\n"
      "local ok, vmdef = pcall(require, 'jit.vmdef')\n"
      "if not ok then return text end\n"
      "return (text:gsub('#(%d+)/?(%-?%d*)', function(n, info)\n"
      "  local f = vmdef.traceerr[tonumber(n)]\n"
      "  if not f then return nil end\n"
      "  if f:find('%%d') then return f:format(tonumber(info) or 0) end\n"
      "  return f\n"
      "end))";
  std::string text = log.text;
  if ((luaL_loadbuffer)(D, kWord, sizeof kWord - 1, "=tracelog") == 0) {
    lua_pushlstring(D, text.data(), text.size());
    if (lua_pcall(D, 1, 1, 0) == 0 && lua_isstring(D, -1)) text = lua_tostring(D, -1);
  }
  text += std::to_string(log.traces) + " traces, " + std::to_string(log.aborts) + " aborts\n";
  std::FILE* out = std::strcmp(file, "-") == 0 ? stderr : std::fopen(file, "wb");
  if (!out) return;
  std::fwrite(text.data(), 1, text.size(), out);
  if (out != stderr) std::fclose(out);
}

void report(lua_State* T) {
  const char* msg = lua_type(T, -1) == LUA_TSTRING || lua_type(T, -1) == LUA_TNUMBER ? lua_tostring(T, -1)
                                                                                      : "error object is not a string";
  std::string text = std::string(msg) + "\nStack Begin\n" + lua_debugtrace(T) + "Stack End\n";
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vuvu-run FILE.vuvu [ARGS]\n");
    return 2;
  }
  // Read with stdio: a C++ stream would set up the locales, which costs the start-up more
  // than the rest of reading.
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "vuvu-run: cannot open %s\n", argv[1]);
    return 2;
  }
  std::string source;
  char block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) source.append(block, n);
  const bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) {
    std::fprintf(stderr, "vuvu-run: cannot read %s\n", argv[1]);
    return 2;
  }

  lua_State* L = luaL_newstate();
  if (!L) {
    std::fprintf(stderr, "vuvu-run: cannot create the script state\n");
    return 2;
  }
  std::pair<lua_State*, int> profileStop{nullptr, 0};  // the profiler's stop, which writes its report
  if (const char* dump = std::getenv("VUVU_JIT_DUMP"); dump && *dump) {
    // For finding trace aborts and exits: VUVU_JIT_DUMP=OPTIONS[,FILE] as for luajit -jdump,
    // "v" (or "v,FILE") for the one-line-per-trace form of luajit -jv, or "p:MODE" for LuaJIT's
    // sampling profiler as luajit -jp=MODE (where the time goes: interpreted, compiled, the
    // collector, the compiler; its report comes as the script ends). The dump runs in a
    // thread with globals of its own, LuaJIT's libraries unsandboxed, kept in the registry only:
    // its functions find `require` there when the first trace comes, and no script reaches it.
    lua_State* D = lua_newthread(L);
    lua_newtable(D);
    (lua_replace)(D, LUA_GLOBALSINDEX);
    for (lua_CFunction open : {luaopen_base, luaopen_string, luaopen_table, luaopen_io, luaopen_os, luaopen_bit,
                               luaopen_package, luaopen_jit, luaopen_math}) {
      (lua_pushcclosure)(D, open, 0);
      lua_call(D, 0, 0);
    }
    luaL_ref(L, LUA_REGISTRYINDEX);
    std::string spec = dump;
    std::string file = spec.find(',') == std::string::npos ? "" : spec.substr(spec.find(',') + 1);
    std::string opts = spec.substr(0, spec.find(','));
    const bool verbose = opts == "v";
    const bool profile = opts.starts_with("p:");
    // What the dump loads on its first trace is loaded now, while its globals are at hand.
    static constexpr char kLoad[] =
        "local verbose, profile = ...\n"
        "if profile then return require('jit.p') end\n"
        "if not verbose then\n"
        "  pcall(require, 'jit.dis_' .. jit.arch)\n"
        "  pcall(require, 'jit.bc')\n"
        "end\n"
        "return require(verbose and 'jit.v' or 'jit.dump')";
    if ((luaL_loadbuffer)(D, kLoad, sizeof kLoad - 1, "=jitdump") != 0) {
      std::fprintf(stderr, "vuvu-run: %s\n", lua_tostring(D, -1));
      return 2;
    }
    lua_pushboolean(D, verbose);
    lua_pushboolean(D, profile);
    if (lua_pcall(D, 2, 1, 0) != 0) {
      std::fprintf(stderr, "vuvu-run: VUVU_JIT_DUMP: %s\n", lua_tostring(D, -1));
      return 2;
    }
    if (profile) {
      lua_getfield(D, -1, "stop");
      profileStop = {D, luaL_ref(D, LUA_REGISTRYINDEX)};
      opts.erase(0, 2);
    }
    lua_getfield(D, -1, "start");
    if (verbose) {
      if (file.empty()) lua_pushnil(D);
      else lua_pushstring(D, file.c_str());
      lua_call(D, 1, 0);
    } else {
      lua_pushstring(D, opts.c_str());
      if (file.empty()) lua_pushnil(D);
      else lua_pushstring(D, file.c_str());
      lua_call(D, 2, 0);
    }
    // The libraries go on being the dump's alone: the script state opens its own. "jit.opt"
    // too: the jit library opened again over a kept one has no `opt`, and the layer's compiler
    // options would go unset (the dumped run then filled LuaJIT's default machine-code area).
    lua_settop(D, 0);
    lua_getfield(D, LUA_REGISTRYINDEX, "_LOADED");
    for (const char* lib :
         {"_G", "coroutine", "table", "string", "math", "os", "debug", "jit", "jit.opt", "io", "bit", "package"}) {
      lua_pushnil(D);
      lua_setfield(D, -2, lib);
    }
    lua_settop(D, 0);
  }
  luaL_openlibs(L);
  luaL_sandbox(L);
  lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
  lua_newtable(L);
  lua_setglobal(L, "_G");
  lua_newtable(L);
  lua_setglobal(L, "shared");
  lua_setreadonly(L, LUA_GLOBALSINDEX, 1);

  lua_State* T = lua_newthread(L);
  luaL_sandboxthread(T);

  std::string name = argv[1];
  auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  std::string chunk = "=" + name;

  vuvu_CompileOptions options;
  size_t size = 0;
  char* blob = vuvu_compile(source.data(), source.size(), &options, &size);
  if (!blob) {
    std::fprintf(stderr, "vuvu-run: out of memory\n");
    return 2;
  }
  if (const char* emit = std::getenv("VUVU_EMIT"); emit && *emit && size > 0 && blob[0] == 0) {
    // For comparing what LuaJIT is given with a plain Lua text: VUVU_EMIT=FILE writes the
    // compiled Lua (line N is source line N) to FILE, or to standard error for "-".
    std::FILE* out = std::strcmp(emit, "-") == 0 ? stderr : std::fopen(emit, "wb");
    if (!out) {
      std::fprintf(stderr, "vuvu-run: cannot write %s\n", emit);
      return 2;
    }
    std::fwrite(blob + 1, 1, size - 1, out);
    std::fputc('\n', out);
    if (out != stderr) std::fclose(out);
  }
  int status = vuvu_load(T, chunk.c_str(), blob, size, 0);
  std::free(blob);
  if (status != 0) {
    // A load error has no frames: the traceback part is empty.
    std::string text = std::string(lua_tostring(T, -1)) + "\nStack Begin\nStack End\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    lua_close(L);
    return 1;
  }
  const char* traces = std::getenv("VUVU_JIT_TRACES");
  if (traces && *traces && !attachTraceLog(L)) traces = nullptr;
  for (int i = 2; i < argc; ++i) lua_pushstring(T, argv[i]);
  status = lua_resume(T, nullptr, argc - 2);
  int code = 0;
  if (status != 0 && status != LUA_YIELD) {
    report(T);
    code = 1;
  }
  if (traces && *traces) writeTraceLog(L, traces);
  if (profileStop.first) {
    lua_rawgeti(profileStop.first, LUA_REGISTRYINDEX, profileStop.second);
    lua_call(profileStop.first, 0, 0);
  }
  // The process ends without closing the state: closing only hands its memory back, and with
  // the watchdog's thread alive each unmapping costs more than the rest of a short run.
  std::fflush(nullptr);  // every output stream, the trace dump's file too
  std::_Exit(code);
}
