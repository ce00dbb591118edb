// The JIT starts every state's scripts from the same point: no traces, no penalised starts,
// full hot counters and the same random numbers.
//
// When a trace cannot be recorded, LuaJIT waits a random number of passes before it tries
// the same start again, and gives the start up for good once the waits grow too long. From
// a fresh seed each time, the same script settles into a different set of traces from run
// to run: recursive code such as a Fibonacci function ran up to five times slower in some
// runs than in others. A seed alone is not enough:
//  - New strings draw from the generator too: LuaJIT gives strings serial ids, and re-seeds
//    the serial after a count of new strings that the draw itself sets (1 to 256). Left as
//    the set-up leaves it, that count is random, and so is which of a script's draws a new
//    string takes first (Fibonacci settled otherwise in one run in four).
//  - The set-up runs Lua code, and the 64 hot counters are shared by all code through a
//    hash of its address. Where the set-up's code lies depends on the string hash seed
//    (random per state: it orders table walks), so each run left other counters part spent;
//    a script's first trace then began at another depth of its recursion (one run in five,
//    some three times slower).
// Traces and penalties of set-up code are dropped for the same reason.
//
// Each loaded chunk then starts afresh once more (counters and seed, not the traces): the
// load itself makes new strings (the names of the chunk's locals and functions, its string
// constants, its chunk name), each a step towards the serial's next draw. Left so, a line
// such as `local a, b, c = 1, 2, 3` ahead of a recursive function changed which of its
// trace aborts waited how long, and the same Fibonacci function settled into 71, 75, 184,
// 148, 92 or 32 traces with the count of new names before it; with the fixed seed each
// such chunk kept its set, a slow one included, in every run.
#include "vuvu/internal.h"

extern "C" {
#include <luajit.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

namespace vorn::vuvu {

namespace {

// Any fixed state but all zeroes (which the generator never leaves).
constexpr uint64_t kSeed[4] = {0x9e3779b97f4a7c15u, 0xbf58476d1ce4e5b9u, 0x94d049bb133111ebu, 0x2545f4914f6cdd1du};

// How far past the main thread the global state's fields are looked for.
constexpr size_t kSearchBytes = 2048;

// The generator's four words; null when they cannot be found.
char* findGenerator(lua_State* L) {
  // LuaJIT's global state follows the main thread's own struct, and holds the generator's four
  // words just before the interned names of the metamethods, first of them these five.
  static constexpr const char* kNames[] = {"__index", "__newindex", "__gc", "__mode", "__eq"};
  uint64_t names[std::size(kNames)];
  for (size_t i = 0; i < std::size(kNames); ++i) {
    lua_pushstring(L, kNames[i]);
    names[i] = uint64_t(uintptr_t((lua_topointer)(L, -1)));
    lua_pop(L, 1);
    if (names[i] == 0) return nullptr;
  }
  auto* base = reinterpret_cast<char*>(lua_mainthread(L));
  constexpr size_t kState = sizeof kSeed;
  for (size_t off = kState; off + sizeof names <= kSearchBytes; off += 8) {
    if (std::memcmp(base + off, names, sizeof names) != 0) continue;
    char* state = base + off - kState;
    uint64_t words[4];
    std::memcpy(words, state, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) == 0) return nullptr;  // not a seeded generator
    return state;
  }
  return nullptr;
}

// Reads the VM state the probe's upvalue points to.
int probeVmState(lua_State* L) {
  const auto* at = static_cast<const int32_t*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_pushboolean(L, *at == kVmCFunction);
  return 1;
}

}  // namespace

const int32_t* findVmState(lua_State* L) {
  // It lies just before the global state's link to the main thread: the first word from the
  // main thread on that points back at it (the thread holds no pointer to itself). A C
  // function the VM calls runs in its C state, which confirms the place.
  auto* base = reinterpret_cast<char*>(lua_mainthread(L));
  for (size_t off = sizeof(uint64_t) * 2; off + sizeof(void*) <= kSearchBytes; off += 8) {
    void* p;
    std::memcpy(&p, base + off, sizeof p);
    if (p != base) continue;
    auto* at = reinterpret_cast<int32_t*>(base + off - sizeof(uint64_t));
    lua_pushlightuserdata(L, at);
    (lua_pushcclosure)(L, probeVmState, 1);
    lua_call(L, 0, 1);
    const bool confirmed = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return confirmed ? at : nullptr;
  }
  return nullptr;
}

bool seedJitRandom(lua_State* L) {
  // Found once per state: every loaded chunk seeds again.
  StateData& sd = state(L);
  if (!sd.jitGeneratorSought) {
    sd.jitGenerator = findGenerator(L);
    sd.jitGeneratorSought = true;
  }
  char* state = sd.jitGenerator;
  if (!state) return false;
  std::memcpy(state, kSeed, sizeof kSeed);
  // New strings until one draws: the string serial's count then starts from that draw, which
  // came from the seed. Each name is new to the process, so each is a new string; its serial
  // goes in as raw bytes (formatting it cost more than the string).
  static std::atomic<uint64_t> serial{0};
  constexpr int kMostUntilDraw = 256;
  char name[24] = "\x1fjit seed";
  constexpr size_t kPrefix = 9;
  static_assert(kPrefix + sizeof(uint64_t) <= sizeof name);
  for (int i = 0; i <= kMostUntilDraw && std::memcmp(state, kSeed, sizeof kSeed) == 0; ++i) {
    const uint64_t n = serial.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(name + kPrefix, &n, sizeof n);
    lua_pushlstring(L, name, kPrefix + sizeof n);
    lua_pop(L, 1);
  }
  std::memcpy(state, kSeed, sizeof kSeed);
  return true;
}

void setJitOptions(lua_State* L, const char* const* options) {
  // Through the loaded library: the sandbox hides the global `jit` from scripts.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "jit");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "opt");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "start");
      if (lua_isfunction(L, -1)) {
        int n = 0;
        for (; options[n]; ++n) lua_pushstring(L, options[n]);
        lua_call(L, n, 0);
      } else {
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 2);
}

namespace {

// Setting the hot loop count refills every hot counter (LuaJIT's default count, kept).
void refillHotCounters(lua_State* L) {
  static constexpr const char* kHotLoop[] = {"hotloop=56", nullptr};
  setJitOptions(L, kHotLoop);
}

}  // namespace

void startScriptAfresh(lua_State* L) {
  refillHotCounters(L);
  seedJitRandom(L);
}

void startJitAfresh(lua_State* L) {
  // Drops every trace, the penalties of starts that failed and the machine code area.
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_FLUSH);
  startScriptAfresh(L);
}

void restartJit(lua_State* L) {
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_FLUSH);
  // A function recursing thousands deep is one function: each is re-enabled once.
  constexpr int kMostFunctions = 64;
  const void* seen[kMostFunctions];
  int count = 0;
  lua_Debug ar;
  auto enable = [&] {
    (lua_getinfo)(L, "f", &ar);
    const void* fn = lua_topointer(L, -1);
    if (!lua_iscfunction(L, -1) && std::find(seen, seen + count, fn) == seen + count) {
      if (count < kMostFunctions) seen[count++] = fn;
      luaJIT_setmode(L, -1, LUAJIT_MODE_ALLFUNC | LUAJIT_MODE_ON);
    }
    lua_pop(L, 1);
  };
  // Only the nearest frames are asked, and the bottom one, whose function holds those of its
  // chunk nested in it.
  int level = 0;
  for (; level < kFramesAsked && lua_getstack(L, level, &ar); ++level) enable();
  if (level == kFramesAsked && lua_getstack(L, level, &ar)) {
    int found = level, past = level * 2;  // a frame at `found`, none at `past`
    while (lua_getstack(L, past, &ar)) found = past, past *= 2;
    while (past - found > 1) {
      const int mid = found + (past - found) / 2;
      (lua_getstack(L, mid, &ar) ? found : past) = mid;
    }
    lua_getstack(L, found, &ar);
    enable();
  }
  refillHotCounters(L);
}

}  // namespace vorn::vuvu
