// The string and utf8 libraries' additions: string.split, string.format giving values that
// are not strings the language's text, and utf8.
#include "vuvu/internal.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace vorn::vuvu {

namespace {

// ---- string ----

int stringSplit(lua_State* L) {
  size_t len, seplen;
  const char* s = vuvu_checklstring(L, 1, &len);
  const char* sep = vuvu_optlstring(L, 2, ",", &seplen);
  lua_newtable(L);
  int n = 0;
  // An empty separator cuts the string into single bytes, not characters, so an empty string gives
  // an empty table.
  if (seplen == 0) {
    for (size_t i = 0; i < len; ++i) {
      lua_pushlstring(L, s + i, 1);
      (lua_rawseti)(L, -2, ++n);
    }
    return 1;
  }
  size_t start = 0;
  // Matches are taken left to right without overlap: "aaa" split by "aa" gives "" and "a". Testing
  // i + seplen against len keeps memcmp inside the string.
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
  // The rest after the last separator is added even when empty, so "a," gives "a" and "", and an
  // empty string gives one empty piece.
  lua_pushlstring(L, s + start, len - start);
  (lua_rawseti)(L, -2, ++n);
  return 1;
}

// The arguments of string.format with every "%s" one that is not a string turned into the
// language's text (numbers, and values with __tostring), for LuaJIT's own format.
int formatArgs(lua_State* L) {
  size_t len;
  const char* fmt = vuvu_checklstring(L, 1, &len);
  // Slot 1 is the format itself. The count rises before each use, so the slot that keeps fmt alive
  // is never replaced.
  int arg = 1;
  for (size_t i = 0; i < len; ++i) {
    if (fmt[i] != '%') continue;
    if (++i < len && fmt[i] == '%') continue;
    // In the flag scan below, the test for a zero byte is needed because strchr also finds the
    // terminator of its own list.
    ++arg;
    while (i < len && fmt[i] && std::strchr("-+ #0123456789.", fmt[i])) ++i;
    // A missing argument is left alone, so the top of the stack stays the true argument count.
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
    // For "%s %d %s" the values 1 and 3 set bits 0 and 2, giving 5. A first argument with no
    // string form leaves fmt null and the mask 0.
    if (i < len && fmt[i] == 's') mask |= arg <= 6 ? 1 << (arg - 1) : 64;
  }
  lua_pushnumber(L, mask);
  return 1;
}

// ---- utf8 ----

// Decodes one code point at s[i]; returns its length, or 0 when invalid.
size_t decodeUtf8(const unsigned char* s, size_t len, size_t i, uint32_t& cp) {
  unsigned c = s[i];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // A continuation byte (0x80 to 0xBF) cannot lead, so it gets length 0. The caller must pass i
  // below len, since s[i] is read unchecked.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c >= 0xF8 || i + n > len) return 0;
  // The shift keeps just the lead byte's payload bits. E2 82 AC starts as 0x02, becomes 0x82, then
  // 0x20AC.
  uint32_t v = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // Smallest code point for each length, indexed by n. It refuses overlong forms: C0 80 decodes to
  // 0, below the 0x80 needed for two bytes.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  cp = v;
  return n;
}

// Does no range check itself; utf8Char limits cp to 0x10FFFF first. 0xE9 becomes C3 A9.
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
  // The result is still 1-based: with len 5, -1 gives 5 and -6 gives 0. Positive positions pass
  // unchecked, so callers compare them with len.
  if (pos >= 0) return pos;
  if (size_t(-pos) > len) return 0;
  return static_cast<long long>(len) + pos + 1;
}

int utf8Char(lua_State* L) {
  std::string out;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
    double d = vuvu_checknumber(L, i);
    // Written as a negated test so that NaN fails too, before the cast to an integer.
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
  // The end defaults to the start, which yields one character.
  long long j = bytePos(vuvu_optinteger(L, 3, int(i)), len);
  if (i < 1) luaL_argerrorL(L, 2, "out of range");
  if (j > static_cast<long long>(len)) luaL_argerrorL(L, 3, "out of range");
  if (i > j) return 0;
  int n = 0;
  // The end limits where a character may start. One that starts at or before j is decoded whole,
  // even if its bytes run past j.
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
  // One past the end is allowed, so an empty string with default positions has length 0.
  if (i < 1 || i > static_cast<long long>(len) + 1) luaL_argerrorL(L, 2, "initial position out of range");
  if (j > static_cast<long long>(len)) luaL_argerrorL(L, 3, "final position out of range");
  long long n = 0;
  for (size_t p = size_t(i - 1); static_cast<long long>(p) < j;) {
    uint32_t cp;
    size_t step = decodeUtf8(s, len, p, cp);
    if (!step) {
      // Invalid input is not raised: the caller gets nil and the 1-based position of the bad byte.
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
  // Counting forward starts at the first byte, counting back just past the last.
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
      // The start already stands on character 1. For bytes 61 C3 A9 and n = 2, one step moves p to
      // 1, giving position 2.
      --n;
      while (n > 0 && p < static_cast<long long>(len)) {
        do ++p;
        while (cont(p));
        --n;
      }
    }
  }
  // A count left over means the string ran out first. Stepping exactly to the end still succeeds
  // and gives len + 1.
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
  // The control value is the previous character's position, so that character is decoded again to
  // find its length. For C3 A9 21 the positions go 0, 1, 3, then the loop ends.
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

// Returns the step function, the string and 0 for a generic for loop. The step keeps no state of
// its own.
int utf8Codes(lua_State* L) {
  vuvu_checklstring(L, 1, nullptr);
  pushNamed(L, utf8CodesStep, "codes");
  lua_pushvalue(L, 1);
  lua_pushnumber(L, 0);
  return 3;
}

}  // namespace

void pushFormatMask(lua_State* L) { (lua_pushcclosure)(L, formatMask, 0); }

void openStringLib(lua_State* L) {
  lua_getglobal(L, "string");
  // Assigning nil removes the field from the existing library table.
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  pushNamed(L, formatArgs, "format");  // the helpers put string.format together
  lua_setfield(L, -2, "format");
  setFunctions(L, -1, {{"split", budgeted<stringSplit>}});
  lua_pop(L, 1);
}

void openUtf8Lib(lua_State* L) {
  lua_newtable(L);
  setFunctions(L, -1,
               {{"char", utf8Char}, {"codepoint", utf8Codepoint}, {"len", budgeted<utf8Len>}, {"offset", budgeted<utf8Offset>},
                {"codes", utf8Codes}});
  // The length is given because the pattern holds a zero byte, where a C string would end.
  lua_pushlstring(L, "[\0-\x7F\xC2-\xF4][\x80-\xBF]*", 14);
  lua_setfield(L, -2, "charpattern");
  lua_setglobal(L, "utf8");
}

}  // namespace vorn::vuvu
