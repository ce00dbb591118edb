// Content addresses parsed per second, by form.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "content/content_address.h"
#include "support/alloc_counter.h"

namespace {

// Each iteration parses one text and the index wraps at the end, so the results average over the
// mix of addresses given: with three texts, iterations 0, 1, 2, 3 parse texts 0, 1, 2, 0. The list
// must not be empty, since texts[0] is read before the wrap check. It is built by the caller
// before the count starts, so its strings are not counted.
void parseAll(benchmark::State& state, const std::vector<std::string>& texts) {
  std::size_t i = 0;
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    auto address = vorn::content::parseAddress(texts[i]);
    // Hands a field of the result to the optimiser barrier, so the parse cannot be dropped as
    // unused.
    benchmark::DoNotOptimize(address.id);
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_ParseDozezoId(benchmark::State& state) {
  parseAll(state, {"duzezezida://123456789", "DUZEZEZIDA://42", "duzezezida://9876543210123"});
}
BENCHMARK(BM_ParseDozezoId);

void BM_ParseOwnId(benchmark::State& state) { parseAll(state, {"vornasset://77", "vornasset://123456"}); }
BENCHMARK(BM_ParseOwnId);

void BM_ParseAssetPage(benchmark::State& state) {
  parseAll(state, {"https://www.dozezo.com/asset/?id=5", "http://www.dozezo.com/asset?a=1&id=123456"});
}
BENCHMARK(BM_ParseAssetPage);

void BM_ParseUnsupported(benchmark::State& state) {
  parseAll(state, {"http://example.com/images/sky.png", "some text", "otherscheme://textures/a.png"});
}
BENCHMARK(BM_ParseUnsupported);

void BM_ParseMixed(benchmark::State& state) {
  parseAll(state, {"duzezezida://123456789", "vornasset://77", "vornfile://Textures/Sky.png", "",
                   "https://www.dozezo.com/asset/?id=5", "http://example.com/images/sky.png"});
}
BENCHMARK(BM_ParseMixed);

}  // namespace

BENCHMARK_MAIN();
