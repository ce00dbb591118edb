// Tracebacks and frame descriptions as scripts of this language print them: the layer's
// own frames hidden, and functions called by method calls named after the method.
#include "vuvu/bytecode.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace vorn::vuvu {

bool frameNameable(lua_State* L, int level) {
  lua_Debug caller;
  if (!lua_getstack(L, level + 1, &caller)) return true;
  (lua_getinfo)(L, "Sl", &caller);
  return *caller.what == 'C' || caller.currentline > 0;
}

namespace {

// Whether looking k up in the value at idx of T, through tables and the __index tables of
// metatables only (no metamethod runs), finds the value at `want`.
bool lookupFinds(lua_State* T, int idx, const std::string& k, int want) {
  lua_pushvalue(T, idx);
  for (int depth = 0; depth < 8; ++depth) {
    if (lua_istable(T, -1)) {
      lua_pushlstring(T, k.data(), k.size());
      (lua_rawget)(T, -2);
      if (!lua_isnil(T, -1)) {
        const bool found = lua_rawequal(T, -1, want);
        lua_pop(T, 2);
        return found;
      }
      lua_pop(T, 1);
    }
    if (!lua_getmetatable(T, -1)) break;
    lua_pushstring(T, "__index");
    (lua_rawget)(T, -2);
    lua_remove(T, -2);  // the metatable
    lua_remove(T, -2);  // the value looked in
    if (!lua_istable(T, -1)) break;
  }
  lua_pop(T, 1);
  return false;
}

}  // namespace

std::string compiledMethodName(lua_State* L, lua_State* T, int level, MethodNameCache* cache) {
  lua_Debug callee, caller;
  if (!lua_getstack(T, level, &callee) || !lua_getstack(T, level + 1, &caller)) return {};
  (lua_getinfo)(T, "Sl", &caller);
  if (*caller.what == 'C' || isHiddenSource(caller.source) || caller.currentline <= 0) return {};
  if (!roomOn(T, 8)) return {};
  lua_State* S = scratchThread(L);
  if (!lua_checkstack(S, 8)) return {};
  lua_getstack(T, level + 1, &caller);
  (lua_getinfo)(T, "f", &caller);
  lua_xmove(T, S, 1);
  const int fn = lua_gettop(S);
  // A deep recursion asks about the same line again and again.
  const void* code = lua_topointer(S, fn);
  std::vector<std::string> names;
  bool known = false;
  if (cache) {
    for (const auto& [c, l, n] : cache->lines) {
      if (c != code || l != caller.currentline) continue;
      names = n;
      known = true;
      break;
    }
  }
  // `__vuvu_mf(o, "k")(o, ...)` reads the helper from its upvalue, or from the local of that
  // name a function with loops keeps it in, and loads the name as its second argument: the
  // names of the line's calls.
  int finderSlot = -1;
  if (!known) {
    for (int n = 1;; ++n) {
      const char* local = lua_getlocal(T, &caller, n);
      if (!local) break;
      lua_pop(T, 1);
      if (std::strcmp(local, "__vuvu_mf") == 0) finderSlot = n - 1;
    }
  }
  for (int pc = 0, seen = 0; !known && pc < (1 << 16) && seen < 64; ++pc) {
    const int64_t ins = instructionAt(S, fn, pc);
    if (ins < 0) break;
    const Kind kind = gOps[ins & 0xff].kind;
    if ((kind != kUpvalue && kind != kMove) || lineAt(S, fn, pc) != caller.currentline) continue;
    if (kind == kMove) {
      if (finderSlot < 0 || int(uint32_t(ins) >> 16) != finderSlot) continue;
    } else {
      std::string upvalue;
      if (callUtil(S, "funcuvname", fn, int(uint32_t(ins) >> 16))) {
        if (lua_type(S, -1) == LUA_TSTRING) upvalue = (lua_tolstring)(S, -1, nullptr);
        lua_pop(S, 1);
      }
      if (upvalue != "__vuvu_mf") continue;
    }
    ++seen;
    const int a = int((ins >> 8) & 0xff);
    for (int next = pc + 1; next <= pc + 3; ++next) {
      const int64_t k = instructionAt(S, fn, next);
      if (k < 0 || gOps[k & 0xff].kind != kString || int((k >> 8) & 0xff) <= a + 1) continue;
      std::string name = constantText(S, fn, uint32_t(k) >> 16);
      if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      break;
    }
  }
  lua_settop(S, fn - 1);
  if (cache && !known && cache->lines.size() < 64) cache->lines.emplace_back(code, caller.currentline, names);
  if (names.size() <= 1) return names.empty() ? std::string() : names[0];
  // Several methods on the line: the one that the object (the callee's first argument) gives.
  std::string found;
  (lua_getinfo)(T, "f", &callee);
  const int running = lua_gettop(T);
  if (lua_getlocal(T, &callee, 1)) {
    for (const std::string& name : names) {
      if (lookupFinds(T, running + 1, name, running)) {
        found = name;
        break;
      }
    }
  }
  lua_settop(T, running - 1);
  return found;
}

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

// ---- tracebacks ----

int vuvu_getinfo(lua_State* L, int level, const char* what, lua_Debug* ar) {
  std::string opts = level < 0 ? ">" : "";
  bool pushFunction = false;
  for (const char* w = what; *w; ++w) {
    switch (*w) {
      case 's': opts += 'S'; break;
      case 'l': opts += 'l'; break;
      case 'n': opts += 'n'; break;
      case 'u': opts += 'u'; break;
      case 'f': pushFunction = true; break;
      default: break;
    }
  }
  if (level < 0) {
    if (!lua_isfunction(L, level)) return 0;
    lua_pushvalue(L, level);
    if (pushFunction) lua_pushvalue(L, -1);
    lua_insert(L, pushFunction ? -2 : -1);
    return (lua_getinfo)(L, opts.c_str(), ar) ? 1 : 0;
  }
  // Find the level-th frame that is not the layer's own.
  int seen = -1;
  for (int real = 0; lua_getstack(L, real, ar); ++real) {
    (lua_getinfo)(L, "S", ar);
    if (isHiddenSource(ar->source)) continue;
    if (++seen < level) continue;
    if (pushFunction) opts += 'f';
    return (lua_getinfo)(L, opts.c_str(), ar) ? 1 : 0;
  }
  return 0;
}

const char* lua_debugtrace(lua_State* L) {
  StateData& sd = state(L);
  std::string out;
  lua_Debug ar;
  bool firstLua = true;
  // Walk from the outermost frame's callee outward: a method call's frame is named
  // after the method, which only its hidden caller (the namecall helper) knows.
  std::vector<std::string> lines;
  std::vector<int> levels;
  MethodNameCache methodLines;
  for (int level = 0; lua_getstack(L, level, &ar) && level < 200; ++level) levels.push_back(level);
  // A thread that failed for want of stack may have no room left: what needs a value of its
  // own pushed is then left out.
  const bool room = roomOn(L, 2);
  for (size_t i = 0; i < levels.size(); ++i) {
    lua_getstack(L, levels[i], &ar);
    ar.name = nullptr;
    ar.namewhat = "";
    lua_getinfo(L, frameNameable(L, levels[i]) ? "Sln" : "Sl", &ar);
    if (isHiddenSource(ar.source)) continue;
    const char* shown = scriptName(ar.name);
    std::string name = shown ? shown : "";
    std::string methodName;  // the method of a call made through the namecall helper
    lua_Debug up;
    if (i + 1 < levels.size() && lua_getstack(L, levels[i + 1], &up)) {
      lua_getinfo(L, "S", &up);
      if (isHiddenSource(up.source)) {
        // The namecall helper's second local is the method name; the operation helpers
        // call a metamethod through a local whose name says nothing about it.
        const char* local = room ? lua_getlocal(L, &up, 2) : nullptr;
        if (local) {
          if (!std::strcmp(local, "k") && lua_type(L, -1) == LUA_TSTRING) methodName = (lua_tolstring)(L, -1, nullptr);
          lua_pop(L, 1);
        }
        if (name == "metamethod") name.clear();
      }
    }
    // A function a compiled method call called is named after the method too.
    const std::string directName =
        name.empty() && methodName.empty() ? compiledMethodName(L, L, levels[i], &methodLines) : "";
    if (*ar.what == 'C') {
      lua_State* S = scratchThread(L);
      lua_CFunction fn = nullptr;
      name.clear();
      if (room && lua_checkstack(S, 4)) {
        lua_getinfo(L, "f", &ar);
        lua_xmove(L, S, 1);
        fn = lua_tocfunction(S, -1);
        pushRegistryTable(S, &kDebugNamesKey, "k");
        lua_pushvalue(S, -2);
        (lua_rawget)(S, -2);
        if (lua_type(S, -1) == LUA_TSTRING) name = (lua_tolstring)(S, -1, nullptr);
        lua_pop(S, 3);
      }
      if (fn == namecallDispatch || fn == namecallDispatch0) name = methodName;
      if (name.empty()) name = directName;
      if (name.empty()) continue;  // the layer's own helpers and unnamed functions
      out.append("[C] function ").append(name).append("\n");
      continue;
    }
    if (!methodName.empty()) name = methodName;
    if (name.empty()) name = directName;
    out += chunkOf(ar);
    if (ar.currentline <= 0 && firstLua && L == sd.errorLineThread) ar.currentline = sd.errorLine;
    firstLua = false;
    if (ar.currentline > 0) out.append(":").append(std::to_string(ar.currentline));
    if (!name.empty() && *ar.what != 'm') out.append(" function ").append(name);
    out += "\n";
  }
  sd.trace = std::move(out);
  return sd.trace.c_str();
}
