// The platform services' local work: JSON both ways between script values and text, number
// layout and URL encoding.
#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "support/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lua/runtime.h"
#include "lua/support.h"
#include "object/data_model.h"
#include "object/json.h"
#include "services/http_service.h"
#include "services/json_lua.h"
#include "support/asset_table.h"

namespace vorn::bench {

namespace {

// Built on first use and shared by the script benchmarks here, so what one leaves on the stack or
// in the heap is still there for the next.
lua::Runtime& runtime() {
  static lua::Runtime rt(lua::RuntimeOptions{});
  return rt;
}

// Averages over the whole loop, so call it after the loop and before any clean-up that might
// allocate.
void perIteration(benchmark::State& state, const char* name, std::size_t before) {
  state.counters[name] = static_cast<double>(allocations.load() - before) /
                         static_cast<double>(state.iterations());
}

// 10,000 objects of three members, the way a game saves a list of records, through the
// script method (the result string included).
void BM_Platform_JsonEncodeTenThousandObjects(benchmark::State& state) {
  lua_State* L = runtime().mainState;
  load(L, R"(
    local list = table.create(10000)
    for i = 1, 10000 do list[i] = {name = "item" .. i, count = i * 0.5, owned = i % 2 == 0} end
    return list)");
  if (lua_pcall(L, 0, 1, 0) != 0) std::abort();
  // The list stays at this absolute index. Each round pops what it pushed, so the index holds and
  // the list is built once, untimed.
  const int list = lua_gettop(L);
  Instance* http = getService(*runtime().game, "HttpService");
  std::size_t bytes = 0;
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    // The C function is called directly with the service as its first argument, so finding the
    // method by name is not timed.
    lua_pushcfunction(L, httpJsonEncode, "JSONEncode");
    lua::pushInstance(L, http);
    lua_pushvalue(L, list);
    if (lua_pcall(L, 2, 1, 0) != 0) std::abort();
    bytes = lua_objlen(L, -1);
    lua_pop(L, 1);
  }
  perIteration(state, "allocs_per_encode", before);
  state.counters["bytes"] = static_cast<double>(bytes);
  // Drops the list, then collects it and the leftover strings, so the next benchmark does not pay
  // for them.
  lua_settop(L, list - 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
}
BENCHMARK(BM_Platform_JsonEncodeTenThousandObjects)->Unit(benchmark::kMillisecond);

// A 1 MB document to script tables, reader included.
void BM_Platform_JsonDecodeOneMegabyte(benchmark::State& state) {
  lua_State* L = runtime().mainState;
  const std::string& text = assetTable();
  for (auto _ : state) {
    // Success leaves one value, popped at once so the stack does not grow. The collector is not
    // stopped, so work it does during a decode is timed.
    if (!pushJsonValue(L, text)) std::abort();
    lua_pop(L, 1);
  }
  lua_gc(L, LUA_GCCOLLECT, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Platform_JsonDecodeOneMegabyte)->Unit(benchmark::kMillisecond);

// The reader alone on the same document, for comparison.
void BM_ParseJson(benchmark::State& state) {
  const std::string& text = assetTable();
  for (auto _ : state) {
    // The tree dies at the end of each round, so freeing it is timed too.
    JsonValue root = parseJson(text);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

// Every layout of the number text, into the writer's buffer.
void BM_Platform_FormatJsonNumber(benchmark::State& state) {
  const std::vector<double> values = {100, 9007199254740992.0, 1e20, 1e21, 123.456, 1.0 / 3,
                                      1e-6, 1.5e-6, 1e-7, -2.5e-10, 1.5e300, 5e-324, -0.0, 0.1};
  std::string out;
  // Reserved before the count is taken; clear() keeps the capacity, so short texts never grow the
  // buffer.
  out.reserve(64);
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    for (const double d : values) {
      out.clear();
      appendJsonNumber(out, d);
      benchmark::DoNotOptimize(out.data());
    }
  }
  perIteration(state, "allocs_per_iter", before);
  // An inverted rate is time per item: 1,000 iterations over the 14 values divide the elapsed time
  // by 14,000.
  state.counters["per_number"] =
      benchmark::Counter(static_cast<double>(state.iterations() * values.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Platform_FormatJsonNumber);

// 64 KB of mixed bytes.
void BM_Platform_UrlEncode64K(benchmark::State& state) {
  std::string input(64 * 1024, '\0');
  // 37 is odd, so any 256 neighbouring indexes give each byte value once: index 7 gives 259 & 0xFF
  // = 3. Over 64 KB each value appears 256 times.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 37) & 0xFF);
  std::string out;
  // A percent escape turns one byte into three, so this is the longest result and the loop never
  // reallocates.
  out.reserve(input.size() * 3);
  for (auto _ : state) {
    out.clear();
    appendUrlEncoded(out, input);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_Platform_UrlEncode64K)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace vorn::bench

BENCHMARK_MAIN();
