// The check of the script fuzz target: arbitrary bytes are compiled as a script, the Lua text
// is read back token by token, then loaded and run briefly in a sandboxed thread of one state
// kept for the whole run, as the runtime runs its scripts. Besides the sanitizers' findings it
// aborts when a step runs far past its budget, when the compiler's output grows out of
// proportion to the source, and when that output holds a name, label, string or comment that
// the source never wrote and that is not the compiler's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vuvu/vuvu.h"

namespace vorn::vuvu::fuzz {

/// Budgets of a run: the layer's own limits, small so that an input costs little.
inline constexpr double kTimeLimit = 0.05;
inline constexpr size_t kMemoryLimit = size_t{64} << 20;
/// Processor seconds past which a step is a finding. The watchdog looks every 50 ms, so a
/// script stops within about three of its looks; compiling and loading have no budget of
/// their own and a source of fuzzer size takes milliseconds. A single library call runs to
/// its end, though, and one the memory limit allows takes up to 0.6 s here under the
/// sanitizers (a 38 MB string.rep touches 76 MB of fresh pages), over 1 s on a loaded machine.
inline constexpr double kStepLimit = 2.0;
/// Script memory a finished run may leave in the state, all collected.
inline constexpr size_t kKeptLimit = size_t{8} << 20;
/// Resumes of a thread that yields (the runtime resumes a waiting script later).
inline constexpr int kResumes = 3;

namespace detail {

inline double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

[[noreturn]] inline void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_vuvu: %s: %.*s\n", what, int(std::min<size_t>(detail.size(), 400)), detail.data());
  std::abort();
}

inline void checkStep(const char* step, double started) {
  const double spent = cpuSeconds() - started;
  if (spent > kStepLimit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s of processor time", spent);
    finding(step, text);
  }
}

// As LuaJIT reads names: bytes from 0x80 up belong to them too.
inline bool identChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

inline bool luaSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

inline constexpr std::string_view kLuaKeywords[] = {
    "and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "goto", "if",
    "in",    "local", "nil", "not",  "or",     "repeat", "return", "then", "true",    "until", "while"};

// Names the compiler writes besides its `__vuvu_` ones: the loop test's field, the generic
// for's alias of its iteration helper and the helpers' field that a short loop asks.
inline bool compilerName(std::string_view name) {
  if (name.starts_with(kReservedPrefix)) return true;
  for (std::string_view k : kLuaKeywords)
    if (name == k) return true;
  return name == "s" || name == "next" || name == "manypasses";
}

// Escapes folded the way interpolated text and a quoted string can both hold them: a backtick
// segment loses the backslash of \` \{ \} and gains one before '"'.
inline std::string folded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      const char d = s[++i];
      if (d != '`' && d != '{' && d != '}' && d != '"') out += c;
      out += d;
    } else {
      out += c;
    }
  }
  return out;
}

inline bool contains(std::string_view hay, std::string_view needle) {
  return needle.empty() || memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// Length of the long bracket opening at p ("[[", "[==["), or 0.
inline size_t longOpen(std::string_view t, size_t p) {
  if (p >= t.size() || t[p] != '[') return 0;
  size_t q = p + 1;
  while (q < t.size() && t[q] == '=') ++q;
  return q < t.size() && t[q] == '[' ? q + 1 - p : 0;
}

// End (past the closing bracket, or the text's end) of a long bracket whose opening of
// `open` bytes starts at p.
inline size_t longEnd(std::string_view t, size_t p, size_t open) {
  std::string close(open, '=');
  close.front() = close.back() = ']';
  const size_t at = t.find(close, p + open);
  return at == std::string_view::npos ? t.size() : at + close.size();
}

/// Reads the compiled Lua text as LuaJIT's lexer does and holds each name, label, string and
/// comment against the source.
class EmittedText {
 public:
  EmittedText(std::string_view source, std::string_view lua) : source_(source), lua_(lua) {
    for (size_t i = 0; i < source.size();) {
      if (!identChar(static_cast<unsigned char>(source[i]))) {
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < source.size() && identChar(static_cast<unsigned char>(source[i]))) ++i;
      words_.insert(source.substr(start, i - start));
    }
  }

  void check() {
    const std::string_view t = lua_;
    std::string_view before;  // the previous token, for what a name stands for
    for (size_t p = 0; p < t.size();) {
      const unsigned char c = static_cast<unsigned char>(t[p]);
      const size_t start = p;
      if (luaSpace(char(c))) {
        ++p;
        continue;
      }
      if (c == '-' && p + 1 < t.size() && t[p + 1] == '-') {
        if (const size_t open = longOpen(t, p + 2)) {
          p = longEnd(t, p + 2, open);
        } else {
          while (p < t.size() && t[p] != '\n' && t[p] != '\r') ++p;
        }
        verbatim("comment", t.substr(start, p - start), start);
      } else if (const size_t open = c == '[' ? longOpen(t, p) : 0) {
        p = longEnd(t, p, open);
        verbatim("long string", t.substr(start, p - start), start);
      } else if (c == '"' || c == '\'') {
        for (++p; p < t.size() && t[p] != char(c) && t[p] != '\n' && t[p] != '\r';) {
          if (t[p] != '\\') {
            ++p;
            continue;
          }
          // An escape takes the next byte, a line break too; "\z" also the white space after it.
          const bool skipsSpace = p + 1 < t.size() && t[p + 1] == 'z';
          p += 2;
          while (skipsSpace && p < t.size() && luaSpace(t[p])) ++p;
        }
        p = std::min(p, t.size());
        quoted(t.substr(start + 1, p - start - 1), start);
        if (p < t.size() && t[p] == char(c)) ++p;
      } else if ((c >= '0' && c <= '9') || (c == '.' && p + 1 < t.size() && t[p + 1] >= '0' && t[p + 1] <= '9')) {
        // LuaJIT takes a number greedily: name bytes, dots, and a sign after its exponent letter.
        const char exponent = c == '0' && p + 1 < t.size() && (t[p + 1] | 0x20) == 'x' ? 'p' : 'e';
        char last = 0;
        while (p < t.size() && (identChar(static_cast<unsigned char>(t[p])) || t[p] == '.' ||
                                ((t[p] == '+' || t[p] == '-') && (last | 0x20) == exponent))) {
          last = t[p++];
        }
      } else if (identChar(c)) {
        while (p < t.size() && identChar(static_cast<unsigned char>(t[p]))) ++p;
        const std::string_view name = t.substr(start, p - start);
        if (!compilerName(name) && !words_.count(name))
          violation(before == "::" ? "label" : before == "goto" ? "goto target" : "name", name, start);
      } else if (c == ':' && p + 1 < t.size() && t[p + 1] == ':') {
        p += 2;
      } else {
        ++p;
      }
      before = t.substr(start, p - start);
    }
  }

 private:
  void verbatim(const char* what, std::string_view text, size_t at) {
    if (!contains(source_, text)) violation(what, text, at);
  }

  // A quoted string's body: the source's own quoted text, a name the compiler quotes (a
  // method's, an import's), or interpolated text.
  void quoted(std::string_view body, size_t at) {
    if (contains(source_, body)) return;
    if (folded_.empty() && !source_.empty()) folded_ = folded(source_);
    if (!contains(folded_, folded(body))) violation("string", body, at);
  }

  [[noreturn]] void violation(const char* what, std::string_view text, size_t at) {
    const size_t line = size_t(std::count(lua_.begin(), lua_.begin() + ptrdiff_t(at), '\n')) + 1;
    std::string detail = "line " + std::to_string(line) + ": ";
    detail += text;
    std::string kind = std::string("the compiled text has a ") + what + " the source does not";
    finding(kind.c_str(), detail);
  }

  std::string_view source_, lua_;
  std::string folded_;
  std::unordered_set<std::string_view> words_;
};

/// The one state of the run, made as the runtime makes its own, with the fuzz budgets.
inline lua_State* scriptState() {
  static lua_State* const L = [] {
    lua_State* S = luaL_newstate();
    if (!S) finding("state", "vuvu_newstate failed");
    luaL_openlibs(S);
    luaL_sandbox(S);
    vuvu_settimelimit(S, kTimeLimit);
    vuvu_setmemorylimit(S, kMemoryLimit);
    return S;
  }();
  return L;
}

// Fresh `_G` and `shared` for each input, as a new state would have: one script's writes
// there must not steer the next.
inline void resetGlobals(lua_State* L) {
  lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
  lua_createtable(L, 0, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "_G");
  lua_createtable(L, 0, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "shared");
  lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
}

// A failed script's error as the runtime reports it: its text and the thread's traceback.
inline void readError(lua_State* T) {
  const char* text = lua_type(T, -1) == LUA_TSTRING || lua_type(T, -1) == LUA_TNUMBER ? lua_tostring(T, -1) : "";
  const char* trace = lua_debugtrace(T);
  if (!text || !trace) finding("error", "no error text or traceback");
}

}  // namespace detail

inline void checkScript(const uint8_t* data, size_t size) {
  using namespace detail;
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  vuvu_CompileOptions options;
  size_t blobSize = 0;
  double started = cpuSeconds();
  char* blob = vuvu_compile(source.data(), source.size(), &options, &blobSize);
  checkStep("compiling", started);
  if (!blob) finding("compiling", "out of memory");
  if (blobSize == 0 || (blob[0] != 0 && blob[0] != 1)) finding("compiling", "a blob of neither kind");
  if (blob[0] == 0) {
    const std::string_view lua(blob + 1, blobSize - 1);
    // Synthetic text per token is bounded (a `continue` is the longest); more is a blow-up.
    if (lua.size() > 64 * source.size() + 4096)
      finding("compiling", "the Lua text is " + std::to_string(lua.size()) + " bytes for " + std::to_string(size));
    EmittedText(source, lua).check();
  }

  lua_State* L = scriptState();
  const int top = lua_gettop(L);
  resetGlobals(L);
  lua_State* T = lua_newthread(L);
  luaL_sandboxthread(T);
  started = cpuSeconds();
  int status = vuvu_load(T, "=Script", blob, blobSize, 0);
  checkStep("loading", started);
  const bool compiled = blob[0] == 0;
  std::free(blob);
  if (status != 0) {
    // Whatever the compiler accepts LuaJIT must take; sources of fuzzer size (16 KiB) stay
    // far below its limits.
    if (compiled) finding("the compiled text does not load", lua_isstring(T, -1) ? lua_tostring(T, -1) : "");
    readError(T);
  } else {
    status = LUA_YIELD;
    for (int i = 0; i < kResumes && status == LUA_YIELD; ++i) {
      started = cpuSeconds();
      status = lua_resume(T, nullptr, 0);
      checkStep("running", started);
    }
    if (status != 0 && status != LUA_YIELD) readError(T);
  }
  lua_settop(L, top);
  lua_gc(L, LUA_GCCOLLECT, 0);
  // What a finished script leaves behind would build up over the run and starve later inputs.
  // The VM's string buffer only halves at each collection: a large `rep` takes a few.
  static const size_t baseline = vuvu_memoryused(L);
  for (int i = 0; i < 16 && vuvu_memoryused(L) > baseline + kKeptLimit; ++i) lua_gc(L, LUA_GCCOLLECT, 0);
  if (vuvu_memoryused(L) > baseline + kKeptLimit)
    finding("the state keeps memory after a run", std::to_string(vuvu_memoryused(L) - baseline) + " bytes");
}

}  // namespace vorn::vuvu::fuzz
