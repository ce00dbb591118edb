// The rest of the C interface: tagged userdata, references, namecall dispatch, argument
// errors and checks, and number text.
#include "vuvu/internal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace vorn::vuvu {

namespace {

constexpr uint32_t kMagic = 0x7675766bu;
constexpr uint32_t kDeadMagic = 0x64656164u;
constexpr size_t kHeaderRoom = 16;

// Sits right before every tagged payload.
struct Header {
  uint32_t magic;
  int32_t tag;
};

char* payloadOf(void* block) {
  auto* b = static_cast<char*>(block);
  return b + ((reinterpret_cast<uintptr_t>(b) & 15) ? 8 : 16);
}

Header* taggedHeader(lua_State* L, int idx) {
  // Only a userdata, full or light, has an address; a light one has no length, so it is
  // turned away by the room test without a separate type test.
  void* block = lua_touserdata(L, idx);
  if (!block || (lua_objlen)(L, idx) < kHeaderRoom) return nullptr;
  auto* h = reinterpret_cast<Header*>(payloadOf(block) - sizeof(Header));
  return h->magic == kMagic ? h : nullptr;
}

int tagGc(lua_State* L) {
  Header* h = taggedHeader(L, 1);
  if (!h) return 0;
  h->magic = kDeadMagic;  // never again, even if something resurrects it
  int tag = h->tag;
  StateData& sd = state(L);
  if (tag >= 0 && tag < LUA_UTAG_LIMIT && sd.dtors[tag]) {
    try {
      sd.dtors[tag](L, reinterpret_cast<char*>(h) + sizeof(Header));
    } catch (...) {
      // A destructor must not raise; an escaped exception is dropped here.
    }
  }
  return 0;
}

// Gives the tag's metatable its __gc, creating a locked bare metatable if needed.
void linkDestructor(lua_State* L, StateData& sd, int tag) {
  if (!sd.dtors[tag]) return;
  if (!sd.tagMeta[tag]) {
    lua_createtable(L, 0, 2);
    lua_pushstring(L, "The metatable is locked");
    lua_setfield(L, -2, "__metatable");
    sd.tagMeta[tag] = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, sd.tagMeta[tag]);
  lua_pushstring(L, "__gc");
  lua_pushcfunction(L, tagGc);
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
}

// Calls the engine's __namecall in this frame with the method name as the atom, so
// that `return lua_yield(L, n)` from it yields the script. The handler is the last
// upvalue, after copies of its own upvalues.
int dispatchTo(lua_State* L, lua_CFunction fn) {
  StateData& sd = state(L);
  const char* name = lua_tostring(L, 2);
  struct Restore {
    StateData& sd;
    const char* saved;
    ~Restore() { sd.atom = saved; }
  } restore{sd, sd.atom};
  sd.atom = name;
  lua_remove(L, 2);
  return fn(L);
}
}  // namespace


int namecallDispatch0(lua_State* L) { return dispatchTo(L, lua_tocfunction(L, lua_upvalueindex(1))); }

int namecallDispatch(lua_State* L) {
  lua_Debug ar;
  int nups = 1;
  if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "u", &ar)) nups = ar.nups;
  return dispatchTo(L, lua_tocfunction(L, lua_upvalueindex(nups)));
}

namespace {

// A method of a type with __namecall, as compiled method calls call it: the handler run in
// this frame with the method's name as the atom. The handler is the upvalue before the
// last, after copies of its own upvalues; the name is the last.
struct AtomRestore {
  StateData& sd;
  const char* saved;
  ~AtomRestore() { sd.atom = saved; }
};

int methodDispatchTo(lua_State* L, int nups) {
  StateData& sd = state(L);
  AtomRestore restore{sd, sd.atom};
  sd.atom = lua_tostring(L, lua_upvalueindex(nups));
  return lua_tocfunction(L, lua_upvalueindex(nups - 1))(L);
}

// The method of a handler without upvalues reads what it needs in one block, its first
// upvalue: each upvalue read through the API costs as much as the rest of the dispatch.
// The name's string, which holds the bytes `name` points at, is the second upvalue.
struct MethodTarget {
  lua_CFunction handler;
  const char* name;
};

int methodDispatch0(lua_State* L) {
  const auto* target = static_cast<const MethodTarget*>(lua_touserdata(L, lua_upvalueindex(1)));
  StateData& sd = state(L);
  AtomRestore restore{sd, sd.atom};
  sd.atom = target->name;
  return target->handler(L);
}

int methodDispatch(lua_State* L) {
  lua_Debug ar;
  int nups = 2;
  if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "u", &ar)) nups = ar.nups;
  return methodDispatchTo(L, nups);
}

// Name of the C function running at level 0, for argument errors.
std::string currentFunctionName(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar)) return {};
  lua_getinfo(L, "nf", &ar);
  std::string name;
  StateData& sd = state(L);
  lua_CFunction running = lua_tocfunction(L, -1);
  if ((running == namecallDispatch || running == namecallDispatch0) && sd.atom) {
    name = sd.atom;
  } else {
    pushRegistryTable(L, &kDebugNamesKey, "k");
    lua_pushvalue(L, -2);
    (lua_rawget)(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) name = (lua_tolstring)(L, -1, nullptr);
    else if (const char* shown = scriptName(ar.name)) name = shown;
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
  return name;
}

}  // namespace

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

double lua_clock() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// ---- tagged userdata ----

void* lua_newuserdatatagged(lua_State* L, size_t size, int tag) {
  if (tag < 0 || tag >= LUA_UTAG_LIMIT) luaL_errorL(L, "invalid userdata tag %d", tag);
  if (size > (size_t(1) << 31)) luaL_errorL(L, "not enough memory");
  char* payload = payloadOf(lua_newuserdata(L, size + kHeaderRoom));
  auto* h = reinterpret_cast<Header*>(payload - sizeof(Header));
  h->magic = kMagic;
  h->tag = tag;
  int meta = state(L).tagMeta[tag];
  if (meta) {
    (lua_rawgeti)(L, LUA_REGISTRYINDEX, meta);
    lua_setmetatable(L, -2);
  }
  return payload;
}

void* lua_touserdatatagged(lua_State* L, int idx, int tag) {
  Header* h = taggedHeader(L, idx);
  return h && h->tag == tag ? reinterpret_cast<char*>(h) + sizeof(Header) : nullptr;
}

int lua_userdatatag(lua_State* L, int idx) {
  Header* h = taggedHeader(L, idx);
  return h ? h->tag : -1;
}

void lua_setuserdatametatable(lua_State* L, int tag) {
  if (tag < 0 || tag >= LUA_UTAG_LIMIT || !lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  StateData& sd = state(L);
  lua_getfield(L, -1, "__namecall");
  if (lua_iscfunction(L, -1)) {
    // The dispatcher carries the handler's upvalues so the handler sees its own.
    lua_CFunction fn = lua_tocfunction(L, -1);
    int n = 0;
    while (lua_getupvalue(L, -1 - n, n + 1)) ++n;
    lua_pushcfunction(L, fn);
    (lua_pushcclosure)(L, n ? namecallDispatch : namecallDispatch0, n + 1);
    lua_pushlightuserdata(L, &kNamecallKey);
    lua_insert(L, -2);
    (lua_rawset)(L, -4);
    lua_pushlightuserdata(L, &kMethodsKey);
    lua_newtable(L);
    (lua_rawset)(L, -4);
  }
  lua_pop(L, 1);
  if (sd.tagMeta[tag]) luaL_unref(L, LUA_REGISTRYINDEX, sd.tagMeta[tag]);
  sd.tagMeta[tag] = luaL_ref(L, LUA_REGISTRYINDEX);
  linkDestructor(L, sd, tag);
}

void lua_setuserdatadtor(lua_State* L, int tag, lua_Destructor dtor) {
  if (tag < 0 || tag >= LUA_UTAG_LIMIT) return;
  StateData& sd = state(L);
  sd.dtors[tag] = dtor;
  linkDestructor(L, sd, tag);
}

// ---- references ----

int lua_ref(lua_State* L, int idx) {
  if (lua_isnoneornil(L, idx)) return 0;
  lua_pushvalue(L, idx);
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

void lua_unref(lua_State* L, int ref) {
  if (ref > 0) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void lua_getref(lua_State* L, int ref) {
  if (ref > 0) (lua_rawgeti)(L, LUA_REGISTRYINDEX, ref);
  else lua_pushnil(L);
}

// ---- C functions, namecall, errors ----


// makeMethod(o, k): the methods made are kept for the first 256 names of a type (slot 1 of
// its table counts them); past that each call makes its own.
int vorn::vuvu::makeMethod(lua_State* L) {
  if (!lua_getmetatable(L, 1) || lua_type(L, 2) != LUA_TSTRING) luaL_errorL(L, "method name expected");
  const int mt = lua_gettop(L);
  lua_pushlightuserdata(L, &kNamecallKey);
  (lua_rawget)(L, mt);
  lua_pushlightuserdata(L, &kMethodsKey);
  (lua_rawget)(L, mt);
  if (!lua_iscfunction(L, -2) || !lua_istable(L, -1)) luaL_errorL(L, "method name expected");
  const int dispatcher = mt + 1, methods = mt + 2;
  // The dispatcher's upvalues are the handler's own followed by the handler.
  int n = 0;
  while (lua_getupvalue(L, dispatcher, n + 1)) ++n;
  if (n > 1) {
    lua_pushvalue(L, 2);
    lua_pushcclosurek(L, methodDispatch, lua_tostring(L, 2), n + 1, nullptr);
  } else {
    const lua_CFunction handler = lua_tocfunction(L, -1);
    lua_pop(L, n);
    auto* target = static_cast<MethodTarget*>(lua_newuserdata(L, sizeof(MethodTarget)));
    *target = MethodTarget{handler, lua_tostring(L, 2)};
    lua_pushvalue(L, 2);
    lua_pushcclosurek(L, methodDispatch0, lua_tostring(L, 2), 2, nullptr);
  }
  (lua_rawgeti)(L, methods, 1);
  const int made = int(lua_tonumber(L, -1));
  lua_pop(L, 1);
  if (made < 256) {
    lua_pushnumber(L, made + 1);
    (lua_rawseti)(L, methods, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    (lua_rawset)(L, methods);
  }
  return 1;
}

const char* lua_namecallatom(lua_State* L, int* atom) {
  if (atom) *atom = -1;
  return state(L).atom;
}

const char* vuvu_typename(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  if (t == LUA_TUSERDATA && lua_getmetatable(L, idx)) {
    lua_pushliteral(L, "__type");
    (lua_rawget)(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) {
      // The metatable keeps the name alive while the value lives.
      const char* name = (lua_tolstring)(L, -1, nullptr);
      lua_pop(L, 2);
      return name;
    }
    lua_pop(L, 2);
  }
  return lua_typename(L, t);
}

void luaL_typeerrorL(lua_State* L, int narg, const char* tname) {
  std::string fname = currentFunctionName(L);
  std::string where;
  if (!fname.empty()) where.append(" to '").append(fname).append("'");
  if (lua_type(L, narg) == LUA_TNONE)
    lua_pushfstringL(L, "missing argument #%d%s (%s expected)", narg, where.c_str(), tname);
  else
    lua_pushfstringL(L, "invalid argument #%d%s (%s expected, got %s)", narg, where.c_str(), tname,
                     vuvu_typename(L, narg));
  vuvu_where(L, 1);
  lua_insert(L, -2);
  lua_concat(L, 2);
  raiseTop(L);
}

void luaL_argerrorL(lua_State* L, int narg, const char* extramsg) {
  std::string fname = currentFunctionName(L);
  std::string where;
  if (!fname.empty()) where.append(" to '").append(fname).append("'");
  lua_pushfstringL(L, "invalid argument #%d%s (%s)", narg, where.c_str(), extramsg);
  vuvu_where(L, 1);
  lua_insert(L, -2);
  lua_concat(L, 2);
  raiseTop(L);
}

double vuvu_checknumber(lua_State* L, int narg) {
  if (!lua_isnumber(L, narg)) luaL_typeerrorL(L, narg, "number");
  return lua_tonumber(L, narg);
}

double vuvu_optnumber(lua_State* L, int narg, double def) {
  return lua_isnoneornil(L, narg) ? def : vuvu_checknumber(L, narg);
}

namespace {
int toInt32(double d) {
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d <= -2147483648.0) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  return int(d);
}
}  // namespace

int vuvu_checkinteger(lua_State* L, int narg) { return toInt32(vuvu_checknumber(L, narg)); }

int vuvu_optinteger(lua_State* L, int narg, int def) {
  return lua_isnoneornil(L, narg) ? def : vuvu_checkinteger(L, narg);
}

int vuvu_tointeger(lua_State* L, int idx) { return toInt32(lua_tonumber(L, idx)); }

const char* vuvu_tolstring(lua_State* L, int idx, size_t* len) {
  if (lua_type(L, idx) == LUA_TNUMBER) {
    idx = absIndex(L, idx);
    char buf[40];
    size_t n = vuvu_formatnumber(lua_tonumber(L, idx), buf);
    lua_pushlstring(L, buf, n);
    lua_replace(L, idx);
  }
  return (lua_tolstring)(L, idx, len);
}

const char* vuvu_checklstring(lua_State* L, int narg, size_t* len) {
  int t = lua_type(L, narg);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) luaL_typeerrorL(L, narg, "string");
  return vuvu_tolstring(L, narg, len);
}

const char* vuvu_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
  if (lua_isnoneornil(L, narg)) {
    if (len) *len = def ? std::strlen(def) : 0;
    return def;
  }
  return vuvu_checklstring(L, narg, len);
}

int luaL_checkboolean(lua_State* L, int narg) {
  if (lua_type(L, narg) != LUA_TBOOLEAN) luaL_typeerrorL(L, narg, "boolean");
  return lua_toboolean(L, narg);
}

int luaL_optboolean(lua_State* L, int narg, int def) {
  return lua_isnoneornil(L, narg) ? def : luaL_checkboolean(L, narg);
}

void vuvu_checktype(lua_State* L, int narg, int t) {
  if (lua_type(L, narg) != t) luaL_typeerrorL(L, narg, lua_typename(L, t));
}

void vuvu_checkany(lua_State* L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE) luaL_errorL(L, "missing argument #%d", narg);
}

// ---- text ----

namespace {
size_t formatNumber(double n, char* buf) {
  if (std::isnan(n)) return size_t(std::snprintf(buf, 8, "nan"));
  if (std::isinf(n)) return size_t(std::snprintf(buf, 8, n < 0 ? "-inf" : "inf"));
  if (n == std::trunc(n) && std::fabs(n) < 1e17) {
    if (n == 0) return size_t(std::snprintf(buf, 8, std::signbit(n) ? "-0" : "0"));
    return size_t(std::to_chars(buf, buf + 40, static_cast<long long>(n)).ptr - buf);
  }
  // Shortest digits that read back to the same double, laid out as "%g" would lay
  // them out with that many digits (no printf: this is on the `..` path).
  char sci[40];
  char* end = std::to_chars(sci, sci + sizeof sci, n, std::chars_format::scientific).ptr;
  char* e = static_cast<char*>(std::memchr(sci, 'e', size_t(end - sci)));
  int exp = 0;
  for (const char* q = e + 2; q < end; ++q) exp = exp * 10 + (*q - '0');
  if (e[1] == '-') exp = -exp;
  char digits[24];
  int count = 0;
  const char* p = sci;
  char* out = buf;
  if (*p == '-') *out++ = *p++;
  for (; p < e; ++p)
    if (*p != '.') digits[count++] = *p;
  if (exp < -4 || exp >= count) {
    std::memcpy(buf, sci, size_t(end - sci));
    return size_t(end - sci);
  }
  if (exp >= 0) {
    for (int i = 0; i <= exp; ++i) *out++ = digits[i];
    if (exp + 1 < count) {
      *out++ = '.';
      for (int i = exp + 1; i < count; ++i) *out++ = digits[i];
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -exp - 1; ++i) *out++ = '0';
    for (int i = 0; i < count; ++i) *out++ = digits[i];
  }
  return size_t(out - buf);
}
}  // namespace

size_t vuvu_formatnumber(double n, char* buf) {
  size_t len = formatNumber(n, buf);
  buf[len] = '\0';
  return len;
}

const char* luaL_tolstring(lua_State* L, int idx, size_t* len) {
  idx = absIndex(L, idx);
  checkCStack(L);
  if (luaL_callmeta(L, idx, "__tostring")) {
    // A number is not text here: only a string result is accepted.
    if (lua_type(L, -1) != LUA_TSTRING) luaL_errorL(L, "'__tostring' must return a string");
    return (lua_tolstring)(L, -1, len);
  }
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
      lua_pushliteral(L, "nil");
      break;
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false");
      break;
    case LUA_TNUMBER: {
      char buf[40];
      lua_pushlstring(L, buf, vuvu_formatnumber(lua_tonumber(L, idx), buf));
      break;
    }
    case LUA_TSTRING:
      lua_pushvalue(L, idx);
      break;
    default:
      // A userdata is named as typeof names it: the "__type" string of its metatable.
      lua_pushfstringL(L, "%s: 0x%016llx", vuvu_typename(L, idx),
                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(lua_topointer(L, idx))));
      break;
  }
  return (lua_tolstring)(L, -1, len);
}
