// HttpService:JSONDecode from a script against the same script filling the same table in a
// loop, timed side by side in every iteration, for three shapes of a large saved table; and
// the decode's peak memory (script heap and C++ heap together) against the finished table.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "lua/runtime.h"
#include "lua/support.h"
#include "object/data_model.h"
#include "services/json_lua.h"

namespace {

// Live bytes of the C++ heap and of a tracked script state, the highest sum seen, and the
// script state's own.
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;
std::size_t scriptBytes = 0;

void grow(std::size_t n) {
  liveBytes += n;
  peakBytes = std::max(peakBytes, liveBytes);
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  grow(malloc_usable_size(p));
  return p;
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p) liveBytes -= malloc_usable_size(p);
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

namespace vorn::bench {

namespace {

lua::Runtime& runtime() {
  static lua::Runtime rt(lua::RuntimeOptions{});
  return rt;
}

// The script heap of a state made for the measurement, counted with the C++ heap.
void* trackingAlloc(void*, void* ptr, std::size_t osize, std::size_t nsize) {
  const std::size_t old = ptr ? osize : 0;
  if (nsize == 0) {
    std::free(ptr);
  } else if (void* p = std::realloc(ptr, nsize)) {
    ptr = p;
  } else {
    return nullptr;
  }
  liveBytes -= old;
  scriptBytes -= old;
  grow(nsize);
  scriptBytes += nsize;
  return nsize == 0 ? nullptr : ptr;
}

struct Shape {
  std::string text;  // the JSON document
  std::string loop;  // a script that builds the same table (its closest analogue) and returns it
  std::size_t elements;
};

// `first`, then `n - 1` times `next`, then `close`; the loop fills an array of n zeros.
Shape repeated(std::string first, std::string_view next, char close, std::size_t n) {
  std::string text = std::move(first);
  text.reserve(text.size() + next.size() * n + 1);
  for (std::size_t i = 1; i < n; ++i) text += next;
  text += close;
  return {text, "local t = {} for i = 1, " + std::to_string(n) + " do t[i] = 0 end return t", n};
}

Shape zeros() { return repeated("[0", ",0", ']', 2'000'001); }

// One key over and over: the table keeps one entry. The loop is an array of as many members,
// the same count of stores.
Shape oneKey() { return repeated("{\"k\":0", ",\"k\":0", '}', 1'000'001); }

Shape distinctKeys() {
  constexpr std::size_t n = 200'000;
  std::string text = "{";
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += '}';
  return {text, "local t = {} for i = 1, " + std::to_string(n) + " do t['key' .. i] = i end return t", n};
}

struct Memory {
  double peak = 0;   // highest script plus C++ heap during the decode, above where it started
  double table = 0;  // what the finished table keeps of the script heap
};

// Decodes into a state of its own whose allocator is counted, with the collector stopped, so
// every byte the decode asked for is seen.
Memory measure(const std::string& text) {
  lua_State* L = lua_newstate(trackingAlloc, nullptr);
  if (!L) std::abort();
  lua_gc(L, LUA_GCSTOP, 0);
  const std::size_t base = liveBytes;
  const std::size_t scriptBase = scriptBytes;
  peakBytes = base;
  if (!pushJsonValue(L, text)) std::abort();
  Memory m;
  m.peak = static_cast<double>(peakBytes - base);
  lua_gc(L, LUA_GCCOLLECT, 0);
  m.table = static_cast<double>(scriptBytes - scriptBase);
  lua_close(L);
  return m;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void runShape(benchmark::State& state, const Shape& shape) {
  lua_State* L = runtime().mainState;
  const Memory memory = measure(shape.text);
  lua_pushlstring(L, shape.text.data(), shape.text.size());
  const int text = lua_ref(L, -1);
  lua_pop(L, 1);
  ScriptChunk decode(L, "local http, text = ...\nreturn http:JSONDecode(text)");
  ScriptChunk loop(L, shape.loop);
  Instance* http = getService(*runtime().game, "HttpService");
  double decodeTotal = 0;
  double loopTotal = 0;
  for (auto _ : state) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    decode.push();
    lua::pushInstance(L, http);
    lua_getref(L, text);
    auto start = std::chrono::steady_clock::now();
    if (lua_pcall(L, 2, 1, 0) != 0) std::abort();
    const double d = seconds(std::chrono::steady_clock::now() - start);
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    loop.push();
    start = std::chrono::steady_clock::now();
    if (lua_pcall(L, 0, 1, 0) != 0) std::abort();
    const double l = seconds(std::chrono::steady_clock::now() - start);
    lua_pop(L, 1);
    state.SetIterationTime(d);
    decodeTotal += d;
    loopTotal += l;
  }
  lua_unref(L, text);
  lua_gc(L, LUA_GCCOLLECT, 0);
  const auto n = static_cast<double>(state.iterations());
  state.counters["decode_ms"] = decodeTotal / n * 1e3;
  state.counters["loop_ms"] = loopTotal / n * 1e3;
  state.counters["ratio"] = decodeTotal / loopTotal;
  state.counters["ns_per_element"] = decodeTotal / n / static_cast<double>(shape.elements) * 1e9;
  state.counters["peak_MB"] = memory.peak / 1e6;
  state.counters["table_MB"] = memory.table / 1e6;
  state.counters["peak_per_table"] = memory.peak / memory.table;
}

void BM_JsonDecode_TwoMillionZeros(benchmark::State& state) { runShape(state, zeros()); }
BENCHMARK(BM_JsonDecode_TwoMillionZeros)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_JsonDecode_MillionMembersOneKey(benchmark::State& state) { runShape(state, oneKey()); }
BENCHMARK(BM_JsonDecode_MillionMembersOneKey)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_JsonDecode_200kDistinctKeys(benchmark::State& state) { runShape(state, distinctKeys()); }
BENCHMARK(BM_JsonDecode_200kDistinctKeys)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vorn::bench

BENCHMARK_MAIN();
