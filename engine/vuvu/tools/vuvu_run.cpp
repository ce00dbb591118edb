// vuvu-run FILE.vuvu [ARGS]: compiles and runs one Vuvu file in a sandboxed thread.
// Errors are reported as the runtime reports them; the exit code is 1 on an error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vuvu/vuvu.h"

namespace {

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
  if (const char* dump = std::getenv("VUVU_JIT_DUMP"); dump && *dump) {
    // For finding trace aborts and exits: VUVU_JIT_DUMP=OPTIONS[,FILE] as for luajit -jdump,
    // or "v" (or "v,FILE") for the one-line-per-trace form of luajit -jv. The dump runs in a
    // thread with globals of its own, LuaJIT's libraries unsandboxed, kept in the registry only:
    // its functions find `require` there when the first trace comes, and no script reaches it.
    lua_State* D = lua_newthread(L);
    lua_newtable(D);
    (lua_replace)(D, LUA_GLOBALSINDEX);
    for (lua_CFunction open : {luaopen_base, luaopen_string, luaopen_table, luaopen_io, luaopen_os, luaopen_bit,
                               luaopen_package, luaopen_jit}) {
      (lua_pushcclosure)(D, open, 0);
      lua_call(D, 0, 0);
    }
    luaL_ref(L, LUA_REGISTRYINDEX);
    std::string spec = dump;
    std::string file = spec.find(',') == std::string::npos ? "" : spec.substr(spec.find(',') + 1);
    std::string opts = spec.substr(0, spec.find(','));
    const bool verbose = opts == "v";
    // What the dump loads on its first trace is loaded now, while its globals are at hand.
    static constexpr char kLoad[] =
        "local verbose = ...\n"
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
    if (lua_pcall(D, 1, 1, 0) != 0) {
      std::fprintf(stderr, "vuvu-run: VUVU_JIT_DUMP: %s\n", lua_tostring(D, -1));
      return 2;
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
    // The libraries go on being the dump's alone: the script state opens its own.
    lua_settop(D, 0);
    lua_getfield(D, LUA_REGISTRYINDEX, "_LOADED");
    for (const char* lib : {"_G", "coroutine", "table", "string", "math", "os", "debug", "jit", "io", "bit", "package"}) {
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
  int status = vuvu_load(T, chunk.c_str(), blob, size, 0);
  std::free(blob);
  if (status != 0) {
    // A load error has no frames: the traceback part is empty.
    std::string text = std::string(lua_tostring(T, -1)) + "\nStack Begin\nStack End\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    lua_close(L);
    return 1;
  }
  for (int i = 2; i < argc; ++i) lua_pushstring(T, argv[i]);
  status = lua_resume(T, nullptr, argc - 2);
  int code = 0;
  if (status != 0 && status != LUA_YIELD) {
    report(T);
    code = 1;
  }
  // The process ends without closing the state: closing only hands its memory back, and with
  // the watchdog's thread alive each unmapping costs more than the rest of a short run.
  std::fflush(nullptr);  // every output stream, the trace dump's file too
  std::_Exit(code);
}
