// The standard libraries as scripts see them: LuaJIT's, pruned to what is safe,
// plus the additions (typeof, bit32, utf8, table/string/math extras) and sandboxing.
#include "vuvu/internal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace vorn::vuvu {

namespace {


struct Entry {
  const char* name;
  lua_CFunction fn;
};

void setFunctions(lua_State* L, int table, std::initializer_list<Entry> entries) {
  table = absIndex(L, table);
  for (const Entry& e : entries) {
    pushNamed(L, e.fn, e.name);
    lua_setfield(L, table, e.name);
  }
}

// Keeps only the listed fields of the table on top.
void keepOnly(lua_State* L, std::initializer_list<const char*> keep) {
  lua_newtable(L);
  for (const char* k : keep) {
    lua_getfield(L, -2, k);
    lua_setfield(L, -2, k);
  }
  lua_replace(L, -2);
}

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

// Marks the table on top as a guarded environment.
void guardEnvironment(lua_State* L) {
  pushRegistryTable(L, &kGuardedEnvsKey, "k");
  lua_pushvalue(L, -2);
  lua_pushboolean(L, 1);
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
}

int baseGetfenv(lua_State* L) {
  pushEnvTarget(L, false);
  if (!lua_isnil(L, -1)) {
    lua_getfenv(L, -1);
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
      if (guarded) return 1;  // the caller's environment
    }
    lua_pop(L, 2);
  }
  return 1;
}

int baseSetfenv(lua_State* L) {
  vuvu_checktype(L, 2, LUA_TTABLE);
  pushEnvTarget(L, true);
  lua_pushvalue(L, 2);
  if (!lua_setfenv(L, -2)) luaL_errorL(L, "cannot change the environment of this function");
  return 1;
}

// ---- string ----

int stringSplit(lua_State* L) {
  size_t len, seplen;
  const char* s = vuvu_checklstring(L, 1, &len);
  const char* sep = vuvu_optlstring(L, 2, ",", &seplen);
  lua_newtable(L);
  int n = 0;
  if (seplen == 0) {
    for (size_t i = 0; i < len; ++i) {
      lua_pushlstring(L, s + i, 1);
      (lua_rawseti)(L, -2, ++n);
    }
    return 1;
  }
  size_t start = 0;
  for (size_t i = 0; i + seplen <= len;) {
    if (std::memcmp(s + i, sep, seplen) == 0) {
      lua_pushlstring(L, s + start, i - start);
      (lua_rawseti)(L, -2, ++n);
      i += seplen;
      start = i;
    } else {
      ++i;
    }
  }
  lua_pushlstring(L, s + start, len - start);
  (lua_rawseti)(L, -2, ++n);
  return 1;
}

// The arguments of string.format with every "%s" one that is not a string turned into the
// language's text (numbers, and values with __tostring), for LuaJIT's own format.
int formatArgs(lua_State* L) {
  size_t len;
  const char* fmt = vuvu_checklstring(L, 1, &len);
  int arg = 1;
  for (size_t i = 0; i < len; ++i) {
    if (fmt[i] != '%') continue;
    if (++i < len && fmt[i] == '%') continue;
    ++arg;
    while (i < len && fmt[i] && std::strchr("-+ #0123456789.", fmt[i])) ++i;
    if (i < len && fmt[i] == 's' && arg <= lua_gettop(L) && lua_type(L, arg) != LUA_TSTRING) {
      luaL_tolstring(L, arg, nullptr);
      lua_replace(L, arg);
    }
  }
  return lua_gettop(L);
}

// Which of the first six values a format string writes with "%s": bit k for value k + 1,
// and 64 when a later value is.
int formatMask(lua_State* L) {
  size_t len;
  const char* fmt = (lua_tolstring)(L, 1, &len);
  int mask = 0, arg = 0;
  for (size_t i = 0; fmt && i < len; ++i) {
    if (fmt[i] != '%') continue;
    if (++i < len && fmt[i] == '%') continue;
    ++arg;
    while (i < len && fmt[i] && std::strchr("-+ #0123456789.", fmt[i])) ++i;
    if (i < len && fmt[i] == 's') mask |= arg <= 6 ? 1 << (arg - 1) : 64;
  }
  lua_pushnumber(L, mask);
  return 1;
}

// ---- os ----

// The monotonic clock, as elapsedTime: C's clock() counts the processor time of every
// thread of the process, which is neither wall time nor the script's own.
int osClock(lua_State* L) {
  lua_pushnumber(L, lua_clock());
  return 1;
}

// ---- math ----

int mathClamp(lua_State* L) {
  double v = vuvu_checknumber(L, 1), lo = vuvu_checknumber(L, 2), hi = vuvu_checknumber(L, 3);
  if (lo > hi) luaL_errorL(L, "max must be greater than or equal to min");
  lua_pushnumber(L, v < lo ? lo : v > hi ? hi : v);
  return 1;
}

int mathSign(lua_State* L) {
  double v = vuvu_checknumber(L, 1);
  lua_pushnumber(L, v > 0 ? 1 : v < 0 ? -1 : 0);
  return 1;
}

int mathRound(lua_State* L) {
  lua_pushnumber(L, std::round(vuvu_checknumber(L, 1)));
  return 1;
}

int mathLog(lua_State* L) {
  double x = vuvu_checknumber(L, 1);
  if (lua_isnoneornil(L, 2)) {
    lua_pushnumber(L, std::log(x));
  } else {
    double base = vuvu_checknumber(L, 2);
    lua_pushnumber(L, base == 2 ? std::log2(x) : base == 10 ? std::log10(x) : std::log(x) / std::log(base));
  }
  return 1;
}

// Improved gradient noise with the classic permutation; 0 at integer points, in [-1, 1].
constexpr unsigned char kPerm[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double lerp(double t, double a, double b) { return a + t * (b - a); }
double grad(int hash, double x, double y, double z) {
  int h = hash & 15;
  double u = h < 8 ? x : y, v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
  return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

double noise3(double x, double y, double z) {
  auto p = [](int i) { return int(kPerm[i & 255]); };
  double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  // Reduce in floating point first: huge inputs must not overflow an int conversion.
  int X = int(std::fmod(fx, 256.0)) & 255, Y = int(std::fmod(fy, 256.0)) & 255, Z = int(std::fmod(fz, 256.0)) & 255;
  x -= fx;
  y -= fy;
  z -= fz;
  double u = fade(x), v = fade(y), w = fade(z);
  int A = p(X) + Y, AA = p(A) + Z, AB = p(A + 1) + Z, B = p(X + 1) + Y, BA = p(B) + Z, BB = p(B + 1) + Z;
  return lerp(w,
              lerp(v, lerp(u, grad(p(AA), x, y, z), grad(p(BA), x - 1, y, z)),
                   lerp(u, grad(p(AB), x, y - 1, z), grad(p(BB), x - 1, y - 1, z))),
              lerp(v, lerp(u, grad(p(AA + 1), x, y, z - 1), grad(p(BA + 1), x - 1, y, z - 1)),
                   lerp(u, grad(p(AB + 1), x, y - 1, z - 1), grad(p(BB + 1), x - 1, y - 1, z - 1))));
}

int mathNoise(lua_State* L) {
  double x = vuvu_checknumber(L, 1), y = vuvu_optnumber(L, 2, 0), z = vuvu_optnumber(L, 3, 0);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    lua_pushnumber(L, 0);
    return 1;
  }
  lua_pushnumber(L, noise3(x, y, z));
  return 1;
}

// ---- bit32 ----

uint32_t checkU32(lua_State* L, int narg) {
  double d = vuvu_checknumber(L, narg);
  if (!std::isfinite(d)) return 0;
  d = std::fmod(std::trunc(d), 4294967296.0);
  if (d < 0) d += 4294967296.0;
  return uint32_t(d);
}

int pushU32(lua_State* L, uint32_t v) {
  lua_pushnumber(L, double(v));
  return 1;
}

int bitAnd(lua_State* L) {
  uint32_t r = ~0u;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r &= checkU32(L, i);
  return pushU32(L, r);
}
int bitOr(lua_State* L) {
  uint32_t r = 0;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r |= checkU32(L, i);
  return pushU32(L, r);
}
int bitXor(lua_State* L) {
  uint32_t r = 0;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r ^= checkU32(L, i);
  return pushU32(L, r);
}
int bitTest(lua_State* L) {
  uint32_t r = ~0u;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r &= checkU32(L, i);
  lua_pushboolean(L, r != 0);
  return 1;
}
int bitNot(lua_State* L) { return pushU32(L, ~checkU32(L, 1)); }

uint32_t shifted(uint32_t v, int disp) {
  if (disp <= -32 || disp >= 32) return 0;
  return disp >= 0 ? v << disp : v >> -disp;
}
int bitLshift(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  return pushU32(L, shifted(v, vuvu_checkinteger(L, 2)));
}
int bitRshift(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  int d = vuvu_checkinteger(L, 2);
  return pushU32(L, shifted(v, d == INT32_MIN ? 32 : -d));
}
int bitArshift(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  int d = vuvu_checkinteger(L, 2);
  if (d < 0 || !(v & 0x80000000u)) return pushU32(L, shifted(v, d == INT32_MIN ? 32 : -d));
  if (d >= 32) return pushU32(L, ~0u);
  return pushU32(L, (v >> d) | ~(~0u >> d));
}
uint32_t rotated(uint32_t v, int d) {
  d &= 31;
  return d ? (v << d) | (v >> (32 - d)) : v;
}
int bitLrotate(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  return pushU32(L, rotated(v, vuvu_checkinteger(L, 2)));
}
int bitRrotate(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  return pushU32(L, rotated(v, -(vuvu_checkinteger(L, 2) & 31)));
}
void fieldArgs(lua_State* L, int farg, int& f, int& w) {
  f = vuvu_checkinteger(L, farg);
  w = vuvu_optinteger(L, farg + 1, 1);
  if (f < 0) luaL_argerrorL(L, farg, "field cannot be negative");
  if (w <= 0) luaL_argerrorL(L, farg + 1, "width must be positive");
  if (static_cast<long long>(f) + w > 32) luaL_errorL(L, "trying to access non-existent bits");
}
uint32_t maskOf(int w) { return w >= 32 ? ~0u : (1u << w) - 1; }
int bitExtract(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  int f, w;
  fieldArgs(L, 2, f, w);
  return pushU32(L, (v >> f) & maskOf(w));
}
int bitReplace(lua_State* L) {
  uint32_t v = checkU32(L, 1), x = checkU32(L, 2);
  int f, w;
  fieldArgs(L, 3, f, w);
  uint32_t m = maskOf(w);
  return pushU32(L, (v & ~(m << f)) | ((x & m) << f));
}
int bitCountlz(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  return pushU32(L, v ? uint32_t(__builtin_clz(v)) : 32u);
}
int bitCountrz(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  return pushU32(L, v ? uint32_t(__builtin_ctz(v)) : 32u);
}
int bitByteswap(lua_State* L) { return pushU32(L, __builtin_bswap32(checkU32(L, 1))); }

// ---- utf8 ----

// Decodes one code point at s[i]; returns its length, or 0 when invalid.
size_t decodeUtf8(const unsigned char* s, size_t len, size_t i, uint32_t& cp) {
  unsigned c = s[i];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c >= 0xF8 || i + n > len) return 0;
  uint32_t v = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  cp = v;
  return n;
}

void encodeUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Lua position (negative counts from the end) to a 0-based offset, or -1 when out of range.
long long bytePos(long long pos, size_t len) {
  if (pos >= 0) return pos;
  if (size_t(-pos) > len) return 0;
  return static_cast<long long>(len) + pos + 1;
}

int utf8Char(lua_State* L) {
  std::string out;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
    double d = vuvu_checknumber(L, i);
    if (!(d >= 0 && d <= 0x10FFFF)) luaL_argerrorL(L, i, "value out of range");
    encodeUtf8(out, uint32_t(d));
  }
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int utf8Codepoint(lua_State* L) {
  size_t len;
  auto* s = reinterpret_cast<const unsigned char*>(vuvu_checklstring(L, 1, &len));
  long long i = bytePos(vuvu_optinteger(L, 2, 1), len);
  long long j = bytePos(vuvu_optinteger(L, 3, int(i)), len);
  if (i < 1) luaL_argerrorL(L, 2, "out of range");
  if (j > static_cast<long long>(len)) luaL_argerrorL(L, 3, "out of range");
  if (i > j) return 0;
  int n = 0;
  for (size_t p = size_t(i - 1); p < size_t(j);) {
    uint32_t cp;
    size_t step = decodeUtf8(s, len, p, cp);
    if (!step) luaL_errorL(L, "invalid UTF-8 code");
    luaL_checkstack(L, 1, "string slice too long");
    lua_pushnumber(L, cp);
    ++n;
    p += step;
  }
  return n;
}

int utf8Len(lua_State* L) {
  size_t len;
  auto* s = reinterpret_cast<const unsigned char*>(vuvu_checklstring(L, 1, &len));
  long long i = bytePos(vuvu_optinteger(L, 2, 1), len);
  long long j = bytePos(vuvu_optinteger(L, 3, -1), len);
  if (i < 1 || i > static_cast<long long>(len) + 1) luaL_argerrorL(L, 2, "initial position out of range");
  if (j > static_cast<long long>(len)) luaL_argerrorL(L, 3, "final position out of range");
  long long n = 0;
  for (size_t p = size_t(i - 1); static_cast<long long>(p) < j;) {
    uint32_t cp;
    size_t step = decodeUtf8(s, len, p, cp);
    if (!step) {
      lua_pushnil(L);
      lua_pushnumber(L, double(p + 1));
      return 2;
    }
    p += step;
    ++n;
  }
  lua_pushnumber(L, double(n));
  return 1;
}

int utf8Offset(lua_State* L) {
  size_t len;
  auto* s = reinterpret_cast<const unsigned char*>(vuvu_checklstring(L, 1, &len));
  long long n = vuvu_checkinteger(L, 2);
  long long i = bytePos(vuvu_optinteger(L, 3, n >= 0 ? 1 : int(len) + 1), len);
  if (i < 1 || i > static_cast<long long>(len) + 1) luaL_argerrorL(L, 3, "position out of range");
  long long p = i - 1;
  auto cont = [&](long long at) { return at < static_cast<long long>(len) && (s[at] & 0xC0) == 0x80; };
  if (n == 0) {
    while (p > 0 && cont(p)) --p;
  } else {
    if (cont(p)) luaL_errorL(L, "initial position is a continuation byte");
    if (n < 0) {
      while (n < 0 && p > 0) {
        do --p;
        while (p > 0 && cont(p));
        ++n;
      }
    } else {
      --n;
      while (n > 0 && p < static_cast<long long>(len)) {
        do ++p;
        while (cont(p));
        --n;
      }
    }
  }
  if (n == 0) lua_pushnumber(L, double(p + 1));
  else lua_pushnil(L);
  return 1;
}

int utf8CodesStep(lua_State* L) {
  size_t len;
  auto* s = reinterpret_cast<const unsigned char*>(vuvu_checklstring(L, 1, &len));
  double prev = vuvu_checknumber(L, 2);
  if (!(prev >= 0) || prev > double(len)) return 0;  // also NaN: no cast of a bad position
  size_t p = prev < 1 ? 0 : size_t(prev);
  if (prev >= 1) {
    uint32_t cp;
    size_t step = p - 1 < len ? decodeUtf8(s, len, p - 1, cp) : 1;
    p = p - 1 + (step ? step : 1);
  }
  if (p >= len) return 0;
  uint32_t cp;
  if (!decodeUtf8(s, len, p, cp)) luaL_errorL(L, "invalid UTF-8 code");
  lua_pushnumber(L, double(p + 1));
  lua_pushnumber(L, cp);
  return 2;
}

int utf8Codes(lua_State* L) {
  vuvu_checklstring(L, 1, nullptr);
  pushNamed(L, utf8CodesStep, "codes");
  lua_pushvalue(L, 1);
  lua_pushnumber(L, 0);
  return 3;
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
    room = lua_checkstack(co, nargs + 1);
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
  lua_pushthread(co);
  lua_xmove(co, L, 1);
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
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    (lua_rawget)(L, -2);
    if (lua_isnil(L, -1) && lua_gettop(co) > 0) {
      lua_pop(L, 1);
      lua_pushvalue(co, -1);
      lua_xmove(co, L, 1);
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
    lua_getinfo(target, nameable ? "Slnf" : "Slf", &ar);
    if (target != L) lua_xmove(target, L, 1);
  } else {
    lua_pushvalue(L, arg);
    lua_getinfo(L, ">Sln", &ar);
    lua_pushvalue(L, arg);
  }
  int fn = lua_gettop(L);
  int n = 0;
  for (const char* o = opts; *o; ++o) {
    switch (*o) {
      case 's':
        lua_pushstring(L, *ar.what == 'C' ? "[C]" : displayChunk(ar.source));
        break;
      case 'l':
        lua_pushnumber(L, isLevel ? ar.currentline : ar.linedefined);
        break;
      case 'n':
        if (ar.name && !isHiddenSource(ar.source)) lua_pushstring(L, ar.name);
        else lua_pushnil(L);
        break;
      case 'f':
        lua_pushvalue(L, fn);
        break;
      case 'a': {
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

void pushFormatMask(lua_State* L) { (lua_pushcclosure)(L, formatMask, 0); }

void openExtraLibs(lua_State* L) {
  // base
  for (const char* name : {"load", "loadstring", "dofile", "loadfile", "require", "module", "newproxy", "gcinfo",
                           "package", "io", "jit", "bit", "ffi", "arg"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  setFunctions(L, -1,
               {{"print", basePrint}, {"warn", baseWarn}, {"tostring", baseTostring}, {"typeof", baseTypeof},
                {"error", baseError}, {"collectgarbage", baseCollectgarbage}, {"getfenv", baseGetfenv},
                {"setfenv", baseSetfenv}});
  lua_pop(L, 1);
  lua_pushliteral(L, "Vuvu");
  lua_setglobal(L, "_VERSION");
  openReadOnlyLibs(L);

  // string
  lua_getglobal(L, "string");
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  pushNamed(L, formatArgs, "format");  // the helpers put string.format together
  lua_setfield(L, -2, "format");
  setFunctions(L, -1, {{"split", stringSplit}});
  lua_pop(L, 1);
  openPatternLibs(L);

  // math
  lua_getglobal(L, "math");
  lua_pushnil(L);
  lua_setfield(L, -2, "mod");
  setFunctions(L, -1,
               {{"clamp", mathClamp}, {"sign", mathSign}, {"round", mathRound}, {"noise", mathNoise},
                {"log", mathLog}});
  lua_pop(L, 1);

  // os
  lua_getglobal(L, "os");
  keepOnly(L, {"time", "date", "difftime"});
  setFunctions(L, -1, {{"clock", osClock}});
  lua_setglobal(L, "os");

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

  // bit32
  lua_newtable(L);
  setFunctions(L, -1,
               {{"band", bitAnd},         {"bor", bitOr},           {"bxor", bitXor},         {"btest", bitTest},
                {"bnot", bitNot},         {"lshift", bitLshift},    {"rshift", bitRshift},    {"arshift", bitArshift},
                {"lrotate", bitLrotate},  {"rrotate", bitRrotate},  {"extract", bitExtract},  {"replace", bitReplace},
                {"countlz", bitCountlz},  {"countrz", bitCountrz},  {"byteswap", bitByteswap}});
  lua_setglobal(L, "bit32");

  // utf8
  lua_newtable(L);
  setFunctions(L, -1,
               {{"char", utf8Char}, {"codepoint", utf8Codepoint}, {"len", utf8Len}, {"offset", utf8Offset},
                {"codes", utf8Codes}});
  lua_pushlstring(L, "[\0-\x7F\xC2-\xF4][\x80-\xBF]*", 14);
  lua_setfield(L, -2, "charpattern");
  lua_setglobal(L, "utf8");
}

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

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
  // Every method call goes through the one namecall helper, so nested method calls look
  // like recursion of it to the JIT: allow more of that before a trace gives up. The JIT
  // also counts every tail call against the loop unroll limit, and the helper and each
  // `return f(x)` end in one (of select, which keeps the caller's frame while f runs).
  lua_getglobal(L, "jit");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "opt");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "start");
      if (lua_isfunction(L, -1)) {
        lua_pushstring(L, "callunroll=12");
        lua_pushstring(L, "loopunroll=60");
        lua_call(L, 2, 0);
      } else {
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  rememberJitUtil(L);
  watchCollector(L);
  lua_getglobal(L, "coroutine");
  lua_getfield(L, -1, "yield");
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
  openExtraLibs(L);
  installHelpers(L, -1);
  lua_pop(L, 1);
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  nameLibraryFunctions(L);
  guardEnvironment(L);
  lua_pop(L, 1);
  seedJitRandom(L);  // last: the set-up above may use the JIT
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
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  lua_setreadonly(L, g, 1);
  guardEnvironment(L);
  lua_pop(L, 1);
}

void luaL_sandboxthread(lua_State* L) {
  lua_newtable(L);
  lua_createtable(L, 0, 2);
  // Reads go straight to the store of read-only globals: one table and one metatable
  // fewer for every global a script reads. The store stays valid when the globals are
  // made writable again (it then reads them).
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  if (pushReadOnlyStore(L, -1)) lua_remove(L, -2);
  lua_setfield(L, -2, "__index");
  lua_pushliteral(L, "The metatable is locked");
  lua_setfield(L, -2, "__metatable");
  lua_setmetatable(L, -2);
  guardEnvironment(L);
  lua_replace(L, LUA_GLOBALSINDEX);
}
