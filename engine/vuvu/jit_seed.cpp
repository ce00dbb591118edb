// The JIT's random numbers start from the same seed in every state.
//
// When a trace cannot be recorded, LuaJIT waits a random number of passes before it tries
// the same start again, and gives the start up for good once the waits grow too long. From
// a fresh seed each time, the same script settles into a different set of traces from run
// to run: recursive code such as a Fibonacci function ran up to five times slower in some
// runs than in others. With one seed, a script compiles the same way every run.
#include "vuvu/internal.h"

#include <cstring>
#include <iterator>

namespace vorn::vuvu {

namespace {

// Any fixed state but all zeroes (which the generator never leaves).
constexpr uint64_t kSeed[4] = {0x9e3779b97f4a7c15u, 0xbf58476d1ce4e5b9u, 0x94d049bb133111ebu, 0x2545f4914f6cdd1du};

// How far past the main thread the global state's fields are looked for.
constexpr size_t kSearchBytes = 2048;

}  // namespace

bool seedJitRandom(lua_State* L) {
  // LuaJIT's global state follows the main thread's own struct, and holds the generator's four
  // words just before the interned names of the metamethods, first of them these five.
  static constexpr const char* kNames[] = {"__index", "__newindex", "__gc", "__mode", "__eq"};
  uint64_t names[std::size(kNames)];
  for (size_t i = 0; i < std::size(kNames); ++i) {
    lua_pushstring(L, kNames[i]);
    names[i] = uint64_t(uintptr_t((lua_topointer)(L, -1)));
    lua_pop(L, 1);
    if (names[i] == 0) return false;
  }
  lua_State* main = lua_mainthread(L);
  auto* base = reinterpret_cast<char*>(main);
  constexpr size_t kState = sizeof kSeed;
  for (size_t off = kState; off + sizeof names <= kSearchBytes; off += 8) {
    if (std::memcmp(base + off, names, sizeof names) != 0) continue;
    char* state = base + off - kState;
    uint64_t words[4];
    std::memcpy(words, state, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) == 0) return false;  // not a seeded generator
    std::memcpy(state, kSeed, sizeof kSeed);
    return true;
  }
  return false;
}

}  // namespace vorn::vuvu
