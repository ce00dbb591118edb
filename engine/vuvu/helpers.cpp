// Small helpers every part of the layer uses: the registry's keys and tables, chunk names,
// C functions with debug names, and errors raised at the script's position.
#include "vuvu/internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace vorn::vuvu {

char kReadOnlyKey;
char kUserMetaKey;
char kNamecallKey;
char kMethodsKey;
char kDebugNamesKey;
char kHelpersKey;
char kGuardedEnvsKey;
char kImportsKey;
char kImportTablesKey;
char kLongChunksKey;
char kCoroutineErrorsKey;

// Frame description used by errors and tracebacks.
std::string chunkOf(const lua_Debug& ar) {
  // A source of "=[vuvu]" or "@[vuvu]" gives "[vuvu]" in full; any other source, such as a string
  // of code, goes by Lua's shortened short_src.
  if (ar.source && (ar.source[0] == '=' || ar.source[0] == '@')) return ar.source + 1;
  return ar.short_src;
}

[[noreturn]] void raiseTop(lua_State* L) {
  lua_error(L);
  __builtin_unreachable();
}

// Leaves exactly one value pushed, the table, whether found or made. `mode` counts only on
// creation: a table that already exists keeps the metatable it has.
void pushRegistryTable(lua_State* L, void* key, const char* mode) {
  lua_pushlightuserdata(L, key);
  (lua_rawget)(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  if (mode) {
    lua_createtable(L, 0, 1);
    lua_pushstring(L, mode);
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
  }
  lua_pushlightuserdata(L, key);
  // The store takes the key and this copy, so the table itself stays on top for the caller.
  lua_pushvalue(L, -2);
  (lua_rawset)(L, LUA_REGISTRYINDEX);
}

bool isHiddenSource(const char* source) { return source && std::strcmp(source, kHiddenChunk) == 0; }

int upvalueNamed(lua_State* L, int index, const char* name) {
  for (int n = 1;; ++n) {
    const char* found = lua_getupvalue(L, index, n);
    if (!found) return 0;
    // lua_getupvalue pushes the value only when it returns a name, so the pop comes after the null
    // test.
    lua_pop(L, 1);
    if (std::strcmp(found, name) == 0) return n;
  }
}

const char* displayChunk(const char* source) {
  return (source[0] == '=' || source[0] == '@') ? source + 1 : source;
}

void pushNamed(lua_State* L, lua_CFunction fn, const char* name, int nup) {
  lua_pushcclosurek(L, fn, name, nup, nullptr);
}

void setFunctions(lua_State* L, int table, std::initializer_list<Entry> entries) {
  // Each closure is pushed before its field is set, which would shift a relative index.
  table = absIndex(L, table);
  for (const Entry& e : entries) {
    pushNamed(L, e.fn, e.name);
    lua_setfield(L, table, e.name);
  }
}

void rememberLongChunk(lua_State* L, const char* chunkname) {
  constexpr size_t cut = LUA_IDSIZE - 1;
  // Only "=" names are kept, and only those over the cut: with a LUA_IDSIZE of 60, 59 characters
  // are skipped and 60 recorded.
  if (!chunkname || chunkname[0] != '=' || std::strlen(chunkname + 1) <= cut) return;
  pushRegistryTable(L, &kLongChunksKey);
  lua_pushlstring(L, chunkname + 1, cut);
  // The lookup consumes this copy; the first one stays below as the key of the final store.
  lua_pushvalue(L, -1);
  (lua_rawget)(L, -3);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushstring(L, chunkname + 1);
  } else if (lua_type(L, -1) == LUA_TSTRING && std::strcmp((lua_tolstring)(L, -1, nullptr), chunkname + 1) != 0) {
    lua_pop(L, 1);
    lua_pushboolean(L, 0);  // two names share the cut: leave their messages alone
  }
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
}

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

void lua_pushcclosurek(lua_State* L, lua_CFunction fn, const char* debugname, int nup, lua_Continuation) {
  (lua_pushcclosure)(L, fn, nup);
  if (!debugname) return;
  // Weak keys let a closure be collected although its name is recorded here. The continuation
  // argument is ignored.
  pushRegistryTable(L, &kDebugNamesKey, "k");
  lua_pushvalue(L, -2);
  lua_pushstring(L, debugname);
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
}

const char* vuvu_pushvfstring(lua_State* L, const char* fmt, va_list args) {
  char small[256];
  // The first pass uses up the list it reads, and a long text needs a second pass over `args`.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) n = 0;
  // The count leaves out the terminator: 255 characters fit in `small`, 256 take the second pass.
  if (size_t(n) < sizeof small) {
    lua_pushlstring(L, small, size_t(n));
  } else {
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, args);
    lua_pushlstring(L, big.data(), size_t(n));
  }
  return (lua_tolstring)(L, -1, nullptr);
}

const char* lua_pushfstringL(lua_State* L, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const char* s = vuvu_pushvfstring(L, fmt, args);
  va_end(args);
  return s;
}

// Pushes exactly one string, empty when no position is found, so luaL_errorL can join two values.
// Hidden frames are passed over, but the first other frame decides, even without a line.
void vuvu_where(lua_State* L, int level) {
  lua_Debug ar;
  for (int lv = level; lua_getstack(L, lv, &ar); ++lv) {
    lua_getinfo(L, "Sl", &ar);
    if (isHiddenSource(ar.source)) continue;
    if (ar.currentline > 0) {
      std::string chunk = chunkOf(ar);
      lua_pushfstringL(L, "%s:%d: ", chunk.c_str(), ar.currentline);
      return;
    }
    break;
  }
  lua_pushliteral(L, "");
}

void luaL_errorL(lua_State* L, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vuvu_where(L, 1);
  vuvu_pushvfstring(L, fmt, args);
  // Must come before the raise, which does not return.
  va_end(args);
  lua_concat(L, 2);
  raiseTop(L);
}
