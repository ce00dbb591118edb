// string.find, match, gmatch and gsub. The matcher is the classic backtracking one of the
// language, with a step counter: a pattern that backtracks for too long (a "%b()" over a
// million "(", "a*b" over a long run of "a") obeys the script time budget like a loop does.
#include "vuvu/internal.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace vorn::vuvu {

namespace {

constexpr int kMaxCaptures = 32;
// Bounds the nesting of match on the C++ stack. Captures, repetitions and a tried '?' nest one
// call deeper, while plain items are walked in a loop, so a pattern of a thousand ordinary letters
// uses one level.
constexpr int kMaxDepth = 200;
// Both marks are negative so that they can't be confused with a real capture length, which is zero
// or more.
constexpr int kCapUnfinished = -1;
constexpr int kCapPosition = -2;
constexpr char kEsc = '%';
constexpr const char* kSpecials = "^$*+?.([%-";

// State shared by one library call and the matcher. The callers run initState once, then reset
// level and depth before each start position, while steps keeps adding up so that many short
// attempts are counted together. Only capture entries below level hold meaningful data. The
// pointers lead into Lua strings, so those strings must stay on the Lua stack while the state is
// in use.
struct MatchState {
  const char* srcInit;
  const char* srcEnd;
  const char* patEnd;
  lua_State* L;
  int level;
  int depth;
  unsigned steps;
  struct {
    const char* init;
    ptrdiff_t len;
  } capture[kMaxCaptures];
};

[[noreturn]] void fail(MatchState* ms, const char* msg) { luaL_errorL(ms->L, "%s", msg); }

// Counts work; every 64k steps the time budget is checked.
inline void step(MatchState* ms) {
  // The low 16 bits are zero at 65536, 131072 and so on, so the costlier budget check is rare and
  // wraparound of the unsigned counter does no harm.
  if ((++ms->steps & 0xFFFF) == 0) checkTimeBudget(ms->L);
}

int checkCapture(MatchState* ms, int l) {
  // The digit '1' becomes index 0. '0' becomes -1 and is refused, as is a reference to a capture
  // that is still open, such as the %1 in "(a%1)".
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished) fail(ms, "invalid capture index");
  return l;
}

int captureToClose(MatchState* ms) {
  int level = ms->level;
  // Searches from the newest capture down, so a ')' closes the innermost open one. In "((a)b)" the
  // first ')' closes index 1; the second finds that finished and closes index 0.
  for (level--; level >= 0; level--)
    if (ms->capture[level].len == kCapUnfinished) return level;
  fail(ms, "invalid pattern capture");
}

// Returns the position just after the single item at p, which is where match looks for a
// quantifier. p must be before patEnd, since its character is read at once.
[[gnu::always_inline]] inline const char* classEnd(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEsc:
      if (p == ms->patEnd) fail(ms, "malformed pattern (ends with '%')");
      return p + 1;
    case '[':
      if (p < ms->patEnd && *p == '^') p++;
      // The body runs before the first test for ']', so a ']' directly after '[' or '[^' is a
      // member of the set: "[]]" is a complete set. An escaped character is skipped together with
      // its '%', so "[%]]" ends at the second ']'. On reaching patEnd the condition loops back
      // once more to raise the error.
      do {  // look for a ']'
        if (p >= ms->patEnd) fail(ms, "malformed pattern (missing ']')");
        if (*(p++) == kEsc && p < ms->patEnd) p++;
      } while (p >= ms->patEnd || *p != ']');
      return p + 1;
    default:
      return p;
  }
}

// Character classes of the C locale, as bits of one table (no library call per character).
enum : uint16_t {
  kAlpha = 1 << 0, kCntrl = 1 << 1, kDigit = 1 << 2, kGraph = 1 << 3, kLower = 1 << 4,
  kPunct = 1 << 5, kSpace = 1 << 6, kUpper = 1 << 7, kAlnum = 1 << 8, kXdigit = 1 << 9,
  kZero = 1 << 10,  // %z, the zero byte, as Lua 5.1 has it
};

constexpr std::array<uint16_t, 256> makeClasses() {
  // Bytes from 128 up receive no bits at all, so they belong to no class and match every negated
  // one such as %W.
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
    bool alpha = lower || upper, graph = c > 32 && c < 127;
    uint16_t bits = 0;
    if (alpha) bits |= kAlpha;
    if (c < 32 || c == 127) bits |= kCntrl;
    if (digit) bits |= kDigit;
    if (graph) bits |= kGraph;
    if (lower) bits |= kLower;
    if (graph && !alpha && !digit) bits |= kPunct;
    if (c == ' ' || (c >= '\t' && c <= '\r')) bits |= kSpace;
    if (upper) bits |= kUpper;
    if (alpha || digit) bits |= kAlnum;
    if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= kXdigit;
    if (c == 0) bits |= kZero;
    t[size_t(c)] = bits;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kClasses = makeClasses();

// The class bit a pattern letter names (either case), 0 for any other character.
constexpr std::array<uint16_t, 256> makeClassLetters() {
  std::array<uint16_t, 256> t{};
  const char letters[] = "acdglpsuwxz";
  // Runs parallel to letters: the entry at each index is the class of the letter at that index, so
  // a new class needs an entry in both, at the same place. The loop counts by this array and
  // thereby leaves out the terminating zero of letters.
  const uint16_t bits[] = {kAlpha, kCntrl, kDigit, kGraph, kLower, kPunct, kSpace, kUpper, kAlnum, kXdigit, kZero};
  for (size_t i = 0; i < std::size(bits); ++i) {
    t[size_t(letters[i])] = bits[i];
    t[size_t(letters[i] - 'a' + 'A')] = bits[i];
  }
  return t;
}
constexpr std::array<uint16_t, 256> kClassLetters = makeClassLetters();

[[gnu::always_inline]] inline bool singleClass(int c, int cl) {
  // Both arguments index tables of 256 entries, so callers must convert from char to unsigned char
  // first. A character that names no class stands for itself, which is how "%." matches a dot.
  uint16_t bit = kClassLetters[size_t(cl)];
  if (!bit) return cl == c;
  bool res = (kClasses[size_t(c)] & bit) != 0;
  // An upper-case letter negates its class: for c '7' and cl 'D' the digit bit is set, res is
  // true, and the result is false.
  return (kClasses[size_t(cl)] & kUpper) ? !res : res;
}

// Here p is at the '[' and ec at the closing ']'. sig is the answer for a member of the set, so
// '^' only has to flip it, and running off the end gives the opposite.
bool matchBracketClass(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (singleClass(c, static_cast<unsigned char>(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p)) return sig;
    } else if (static_cast<unsigned char>(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

[[gnu::always_inline]] inline bool singleMatch(MatchState* ms, const char* s, const char* p, const char* ep) {
  // Tested before *s is read. It also ends the repetition loops, because no item, not even '.',
  // matches at the end of the subject.
  if (s >= ms->srcEnd) return false;
  int c = static_cast<unsigned char>(*s);
  switch (*p) {
    case '.': return true;
    case kEsc: return singleClass(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
  }
}

// Declared early because match and the helpers below call each other. maxExpand, minExpand,
// startCapture and endCapture each handle their own item and then call match for the whole rest of
// the pattern. A non-null result is therefore the end of the complete match, and nullptr tells the
// caller to try its next alternative.
const char* match(MatchState* ms, const char* s, const char* p);

const char* matchBalance(MatchState* ms, const char* s, const char* p) {
  if (p + 1 >= ms->patEnd) fail(ms, "missing arguments to '%b'");
  if (s >= ms->srcEnd || *s != *p) return nullptr;
  int b = *p, e = *(p + 1), cont = 1;
  while (++s < ms->srcEnd) {
    step(ms);
    // The closing character is tested first, so that with equal delimiters the second occurrence
    // closes instead of nesting. For "%b()" on "(a(b)c)d", cont goes 1, 2, 1, 0 and the result
    // points at 'd'.
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;
}

const char* maxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (singleMatch(ms, s + i, p, ep)) {
    step(ms);
    i++;
  }
  while (i >= 0) {  // try with the longest run first
    step(ms);
    // ep is at the quantifier, so the rest of the pattern starts at ep + 1. With "a*ab" on "aaab"
    // the run is 3, the rest "ab" fails there, and with i at 2 it matches.
    const char* res = match(ms, s + i, ep + 1);
    if (res) return res;
    i--;
  }
  return nullptr;
}

const char* minExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    step(ms);
    // The rest is tried before the item takes another character, which gives the shortest run.
    // "a-b" on "aab" fails at offsets 0 and 1 and succeeds at 2.
    const char* res = match(ms, s, ep + 1);
    if (res) return res;
    if (singleMatch(ms, s, p, ep)) s++;
    else return nullptr;
  }
}

const char* startCapture(MatchState* ms, const char* s, const char* p, int what) {
  if (ms->level >= kMaxCaptures) fail(ms, "too many captures");
  ms->capture[ms->level].init = s;
  ms->capture[ms->level].len = what;
  // Raised before the rest is matched, because a nested '(' needs the next slot and the matching
  // ')' must find this one. A position capture is never marked unfinished, so captureToClose
  // passes over it.
  ms->level++;
  const char* res = match(ms, s, p);
  if (!res) ms->level--;  // undo the capture
  return res;
}

const char* endCapture(MatchState* ms, const char* s, const char* p) {
  int l = captureToClose(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = match(ms, s, p);
  // Reopened so that backtracking can reach the same ')' again with another length. With "(a*)ab"
  // on "aab" the capture is first closed with length 2, the rest fails, and it is then closed with
  // length 1.
  if (!res) ms->capture[l].len = kCapUnfinished;
  return res;
}

const char* matchCapture(MatchState* ms, const char* s, int l) {
  l = checkCapture(ms, l);
  // For a position capture the negative mark turns into a huge unsigned value, so the length test
  // fails and the reference simply doesn't match.
  size_t len = size_t(ms->capture[l].len);
  if (size_t(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
  return nullptr;
}

// Returns the end of the match of pattern p at s, or nullptr. Items without alternatives advance s
// and p in the loop; only where backtracking may be needed does it recurse.
const char* match(MatchState* ms, const char* s, const char* p) {
  if (++ms->depth > kMaxDepth) fail(ms, "pattern too complex");
  // Lowers depth on each of the many return paths below.
  struct Leave {
    MatchState* ms;
    ~Leave() { ms->depth--; }
  } leave{ms};
  for (;;) {
    // Each item counts: a long pattern of optional items walks on here without recursing.
    step(ms);
    if (p == ms->patEnd) return s;
    switch (*p) {
      case '(':
        if (p + 1 < ms->patEnd && *(p + 1) == ')') return startCapture(ms, s, p + 2, kCapPosition);
        return startCapture(ms, s, p + 1, kCapUnfinished);
      case ')':
        return endCapture(ms, s, p + 1);
      case '$':
        // '$' anchors only as the last character of the pattern. Elsewhere it leaves the switch
        // and is matched as an ordinary character.
        if (p + 1 == ms->patEnd) return s == ms->srcEnd ? s : nullptr;
        break;
      case kEsc:
        if (p + 1 < ms->patEnd && p[1] == 'b') {
          s = matchBalance(ms, s, p + 2);
          if (!s) return nullptr;
          p += 4;
          continue;
        }
        if (p + 1 < ms->patEnd && p[1] == 'f') {
          p += 2;
          if (p >= ms->patEnd || *p != '[') fail(ms, "missing '[' after '%f' in pattern");
          const char* ep = classEnd(ms, p);
          // A frontier consumes nothing: it needs the previous character outside the set and the
          // current one inside. Both edges of the subject count as a zero byte. "%f[%a]" on "1ab"
          // fails at offset 0 and holds at offset 1, between '1' and 'a'.
          int prev = s == ms->srcInit ? 0 : static_cast<unsigned char>(*(s - 1));
          int cur = s < ms->srcEnd ? static_cast<unsigned char>(*s) : 0;
          if (!matchBracketClass(prev, p, ep - 1) && matchBracketClass(cur, p, ep - 1)) {
            p = ep;
            continue;
          }
          return nullptr;
        }
        if (p + 1 < ms->patEnd && (kClasses[static_cast<unsigned char>(p[1])] & kDigit)) {
          s = matchCapture(ms, s, static_cast<unsigned char>(p[1]));
          if (!s) return nullptr;
          p += 2;
          continue;
        }
        break;
      default:
        break;
    }
    const char* ep = classEnd(ms, p);
    bool m = singleMatch(ms, s, p, ep);
    char q = ep < ms->patEnd ? *ep : '\0';
    switch (q) {
      case '?': {
        if (m) {
          const char* res = match(ms, s + 1, ep + 1);
          if (res) return res;
        }
        // Going on without the item stays in this call, so skipped optional items don't add to
        // depth.
        p = ep + 1;
        continue;
      }
      case '*':
        return maxExpand(ms, s, p, ep);
      case '+':
        // The first occurrence is consumed here, so maxExpand may go down to zero further ones.
        return m ? maxExpand(ms, s + 1, p, ep) : nullptr;
      case '-':
        return minExpand(ms, s, p, ep);
      default:
        if (!m) return nullptr;
        s++;
        p = ep;
        continue;
    }
  }
}

void pushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    // With no captures in the pattern, index 0 stands for the whole match. This is why %1 in a
    // gsub replacement works for a pattern without parentheses.
    if (i == 0) lua_pushlstring(ms->L, s, size_t(e - s));  // the whole match
    else fail(ms, "invalid capture index");
    return;
  }
  ptrdiff_t l = ms->capture[i].len;
  // Reached when the pattern ended with a '(' still open, as in "(abc".
  if (l == kCapUnfinished) fail(ms, "unfinished capture");
  if (l == kCapPosition) lua_pushnumber(ms->L, double(ms->capture[i].init - ms->srcInit + 1));
  else lua_pushlstring(ms->L, ms->capture[i].init, size_t(l));
}

int pushCaptures(MatchState* ms, const char* s, const char* e) {
  // find passes a null s because it has already pushed the two positions; it then gets captures
  // only, without the whole match as a substitute.
  int n = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, n, "too many captures");
  for (int i = 0; i < n; i++) pushOneCapture(ms, i, s, e);
  return n;
}

void initState(MatchState& ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
  ms.L = L;
  ms.srcInit = s;
  ms.srcEnd = s + ls;
  ms.patEnd = p + lp;
  // The capture array needs no clearing, since entries are written before level makes them
  // visible.
  ms.level = 0;
  ms.depth = 0;
  ms.steps = 0;
}

// Position argument: negative counts from the end.
ptrdiff_t startOf(lua_State* L, int narg, size_t len) {
  // Worked out in double so that huge arguments are clamped before the conversion to an integer.
  // For a length of 5, -2 gives 4, -9 gives 1, and 6 stays 6, where an empty match is still
  // possible; anything greater gives 7, which findAux turns into nil.
  double d = vuvu_optnumber(L, narg, 1);
  if (d != d) d = 1;
  if (d < 0) d = double(len) + d + 1;
  if (d < 1) d = 1;
  if (d > double(len) + 1) return ptrdiff_t(len) + 2;  // past the end: nothing is found
  return ptrdiff_t(d);
}

// The character every match of an unanchored pattern starts with, when the pattern begins
// with a plain character that must occur at least once; -1 otherwise. A scan for matches
// may skip to the next occurrence of it: at any other position the matcher fails on the
// first character without reading further.
int firstLiteral(const char* p, size_t lp) {
  // '^' isn't listed: find, match and gsub have removed an anchor before the call, and to the
  // matcher any other '^' is an ordinary character.
  if (lp == 0 || std::strchr("()$%[.", p[0]) || p[0] == '\0') return -1;
  // These quantifiers allow zero occurrences, so a match could start with something else. '+'
  // needs no test, as it requires at least one.
  if (lp > 1 && (p[1] == '*' || p[1] == '?' || p[1] == '-')) return -1;
  return static_cast<unsigned char>(p[0]);
}

// The first position from src on (up to and including end) where a match may start.
const char* nextStart(const char* src, const char* end, int first) {
  if (first < 0 || src >= end) return src;
  const void* at = std::memchr(src, first, size_t(end - src));
  // If the character doesn't occur, the scan jumps to end; the one attempt there fails and the
  // caller's loop finishes.
  return at ? static_cast<const char*>(at) : end;
}

const char* findPlain(const char* s, size_t ls, const char* p, size_t lp) {
  if (lp == 0) return s;
  if (lp > ls) return nullptr;
  return static_cast<const char*>(memmem(s, ls, p, lp));
}

bool hasSpecials(const char* p, size_t lp) {
  // The zero byte is excluded first because strchr would find the terminator of kSpecials and
  // report it as special.
  for (size_t i = 0; i < lp; ++i)
    if (p[i] && std::strchr(kSpecials, p[i])) return true;
  return false;
}

int findAux(lua_State* L, bool find) {
  size_t ls, lp;
  const char* s = vuvu_checklstring(L, 1, &ls);
  const char* p = vuvu_checklstring(L, 2, &lp);
  ptrdiff_t init = startOf(L, 3, ls) - 1;
  if (size_t(init) > ls) {
    lua_pushnil(L);
    return 1;
  }
  if (find && (lua_toboolean(L, 4) || !hasSpecials(p, lp))) {
    const char* at = findPlain(s + init, ls - size_t(init), p, lp);
    if (!at) {
      lua_pushnil(L);
      return 1;
    }
    lua_pushnumber(L, double(at - s + 1));
    // The end is inclusive and 1-based: "ll" in "hello" is at offset 2 and gives 3 and 4. An empty
    // pattern gives an end one below its start.
    lua_pushnumber(L, double(at - s + ptrdiff_t(lp)));
    return 2;
  }
  MatchState ms;
  bool anchor = lp > 0 && *p == '^';
  if (anchor) {
    p++;
    lp--;
  }
  initState(ms, L, s, ls, p, lp);
  const char* s1 = s + init;
  // An anchored pattern may be tried at init only, so the skip to a first character must be off.
  const int first = anchor ? -1 : firstLiteral(p, lp);
  // The body also runs with s1 at srcEnd, so an empty match at the end, or in an empty subject, is
  // found.
  do {
    s1 = nextStart(s1, ms.srcEnd, first);
    ms.level = 0;
    ms.depth = 0;
    const char* e = match(&ms, s1, p);
    if (e) {
      if (find) {
        lua_pushnumber(L, double(s1 - s + 1));
        lua_pushnumber(L, double(e - s));
        return pushCaptures(&ms, nullptr, nullptr) + 2;
      }
      return pushCaptures(&ms, s1, e);
    }
    step(&ms);
  } while (s1++ < ms.srcEnd && !anchor);
  lua_pushnil(L);
  return 1;
}

int strFind(lua_State* L) { return findAux(L, true); }

int patternHasSpecials(lua_State* L) {
  size_t lp;
  const char* p = (lua_tolstring)(L, 1, &lp);
  lua_pushboolean(L, p && hasSpecials(p, lp));
  return 1;
}
int strMatch(lua_State* L) { return findAux(L, false); }

// gmatch returns a Lua closure over (s, p, {position}) that calls this one C function: the
// JIT keys a loop to the iterator's prototype there, where a C closure made per call
// (keyed by identity) would send every new loop out through a side exit.
int gmatchNext(lua_State* L) {
  size_t ls, lp;
  const char* s = lua_tolstring(L, 1, &ls);
  const char* p = lua_tolstring(L, 2, &lp);
  (lua_rawgeti)(L, 3, 1);
  // The single slot of the position table holds the 0-based offset at which the next search
  // starts.
  size_t at = size_t(lua_tonumber(L, -1));
  lua_pop(L, 1);
  MatchState ms;
  initState(ms, L, s, ls, p, lp);
  const int first = firstLiteral(p, lp);
  for (const char* src = s + at; src <= ms.srcEnd; src++) {
    src = nextStart(src, ms.srcEnd, first);
    ms.level = 0;
    ms.depth = 0;
    const char* e = match(&ms, src, p);
    if (e) {
      double next = double(e - s);
      // Without this the next call would find the same empty match forever. For "x*" on "ab" the
      // offsets are 0, 1, 2 and then 3, which is beyond srcEnd and ends the loop.
      if (e == src) next++;  // an empty match: step past it
      lua_pushnumber(L, next);
      (lua_rawseti)(L, 3, 1);
      return pushCaptures(&ms, src, e);
    }
    step(&ms);
  }
  return 0;
}

int strGmatch(lua_State* L) {
  // Arguments are checked here so that a bad one raises its error at the gmatch call and not in
  // the first iteration.
  vuvu_checklstring(L, 1, nullptr);
  vuvu_checklstring(L, 2, nullptr);
  lua_settop(L, 2);
  // Upvalue 1 is the factory that openPatternLibs attached. Once inserted below s and p it is
  // called with both and returns the iterator.
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, 2, 1);
  return 1;
}

// The chunk receives gmatchNext as its argument and returns the factory. Each factory call creates
// its own position table, so nested or parallel loops over the same strings don't disturb each
// other.
constexpr const char kIteratorSource[] = R"LUA(
local step = ...
return function(s, p)
  local at = {0}
  return function() return step(s, p, at) end
end
)LUA";

void appendChecked(lua_State* L, std::string& out, const char* s, size_t n) {
  // The result becomes a script string: it may not outgrow the script memory budget.
  if (out.size() + n > size_t(state(L).memoryLimit)) luaL_errorL(L, "not enough memory");
  out.append(s, n);
}

// tr is the type of the replacement, which must be in stack slot 3. A function gets all captures
// and a table is indexed with the first one, both using the whole match if there are none; their
// result is handled after the switch. Text is expanded in place and returns early.
void addValue(MatchState* ms, std::string& out, const char* s, const char* e, int tr) {
  lua_State* L = ms->L;
  switch (tr) {
    case LUA_TFUNCTION: {
      checkCStack(L);
      lua_pushvalue(L, 3);
      int n = pushCaptures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      checkCStack(L);  // an __index function
      pushOneCapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
    default: {  // a string or number: the replacement text with %0-%9
      size_t l;
      const char* news = lua_tolstring(L, 3, &l);
      for (size_t i = 0; i < l; i++) {
        if (news[i] != kEsc) {
          appendChecked(L, out, news + i, 1);
          continue;
        }
        i++;
        // A '%' as the last character leaves i equal to l, so neither branch applies and the error
        // below is raised.
        if (i < l && news[i] == kEsc) {
          appendChecked(L, out, news + i, 1);
        } else if (i < l && (kClasses[static_cast<unsigned char>(news[i])] & kDigit)) {
          if (news[i] == '0') {
            appendChecked(L, out, s, size_t(e - s));
          } else {
            pushOneCapture(ms, news[i] - '1', s, e);
            size_t cl;
            const char* cs = vuvu_tolstring(L, -1, &cl);
            appendChecked(L, out, cs, cl);
            // Popped only after the copy, because cs points into the value on the stack.
            lua_pop(L, 1);
          }
        } else {
          luaL_errorL(L, "invalid use of '%%' in replacement string");
        }
      }
      return;
    }
  }
  if (!lua_toboolean(L, -1)) {  // nil or false: keep the original text
    lua_pop(L, 1);
    appendChecked(L, out, s, size_t(e - s));
    return;
  }
  int t = lua_type(L, -1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) luaL_errorL(L, "invalid replacement value (a %s)", vuvu_typename(L, -1));
  size_t vl;
  const char* v = vuvu_tolstring(L, -1, &vl);
  appendChecked(L, out, v, vl);
  lua_pop(L, 1);
}

int strGsub(lua_State* L) {
  size_t srcl, lp;
  const char* src = vuvu_checklstring(L, 1, &srcl);
  const char* p = vuvu_checklstring(L, 2, &lp);
  int tr = lua_type(L, 3);
  if (tr == LUA_TNUMBER) {
    vuvu_tolstring(L, 3, nullptr);
    tr = LUA_TSTRING;
  }
  if (tr != LUA_TSTRING && tr != LUA_TTABLE && tr != LUA_TFUNCTION)
    luaL_typeerrorL(L, 3, "string/function/table");
  // The default is never a limit in practice: a subject has one possible start per character plus
  // one at its end.
  double maxD = vuvu_optnumber(L, 4, double(srcl) + 1);
  // NaN means no replacements, and large values are cut before the cast, as converting a double
  // beyond the range of long long is undefined.
  long long maxN = maxD != maxD ? 0 : maxD > 9e18 ? (long long)9e18 : (long long)maxD;
  // Must follow the reading of argument 4, which it drops. It leaves the replacement on top at
  // slot 3, where addValue expects it.
  lua_settop(L, 3);
  bool anchor = lp > 0 && *p == '^';
  if (anchor) {
    p++;
    lp--;
  }
  MatchState ms;
  initState(ms, L, src, srcl, p, lp);
  std::string out;
  long long n = 0;
  const char* s = src;
  const int first = anchor ? -1 : firstLiteral(p, lp);
  while (n < maxN) {
    if (const char* next = nextStart(s, ms.srcEnd, first); next > s) {
      appendChecked(L, out, s, size_t(next - s));  // text no match can start in
      s = next;
    }
    ms.level = 0;
    ms.depth = 0;
    const char* e = match(&ms, s, p);
    if (e) {
      n++;
      addValue(&ms, out, s, e, tr);
    }
    // A non-empty match moves past itself. After an empty match, or none, one character is copied
    // so that the scan advances. "b*" replaced by "-" in "abc" gives "-a--c-" with a count of 4.
    if (e && e > s) {
      s = e;
    } else if (s < ms.srcEnd) {
      appendChecked(L, out, s++, 1);
    } else {
      break;
    }
    if (anchor) break;
    step(&ms);
  }
  // Copies whatever follows the last position handled, for instance when the maximum count or the
  // anchor stopped the loop early.
  appendChecked(L, out, s, size_t(ms.srcEnd - s));
  lua_pushlstring(L, out.data(), out.size());
  lua_pushnumber(L, double(n));
  return 2;
}

}  // namespace

void pushHasSpecials(lua_State* L) { (lua_pushcclosure)(L, patternHasSpecials, 0); }

void openPatternLibs(lua_State* L) {
  // The string table must already exist as a global; its find, match, gsub and gmatch fields are
  // replaced.
  lua_getglobal(L, "string");
  struct Entry {
    const char* name;
    lua_CFunction fn;
  };
  for (Entry e : {Entry{"find", budgeted<strFind>}, Entry{"match", budgeted<strMatch>}, Entry{"gsub", budgeted<strGsub>}}) {
    pushNamed(L, e.fn, e.name);
    lua_setfield(L, -2, e.name);
  }
  // gmatch: the iterator factory is hidden code, and the step C function is unnamed, so
  // errors inside a step name the script's line.
  if (luaL_loadbuffer(L, kIteratorSource, sizeof kIteratorSource - 1, kHiddenChunk) != 0) lua_error(L);
  (lua_pushcclosure)(L, budgeted<gmatchNext>, 0);
  lua_call(L, 1, 1);
  // The factory returned by the chunk is on top of the stack and becomes the upvalue that
  // strGmatch reads.
  pushNamed(L, strGmatch, "gmatch", 1);
  lua_setfield(L, -2, "gmatch");
  lua_pop(L, 1);
}

}  // namespace vorn::vuvu
