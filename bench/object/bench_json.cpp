// Parse throughput of an asset-table-like document of about 1 MB, next to nlohmann::json when
// it is installed, in the same run.
#include "object/json.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "support/alloc_counter.h"
#include "support/asset_table.h"

#ifdef VORN_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

using vorn::bench::assetTable;

// The table is built by assetTable() before the first allocation reading, so making the text is
// not counted. Each pass builds a complete tree and destroys it at the end of the loop body, so
// the time covers freeing as well as parsing.
void BM_ParseJson(benchmark::State& state) {
  const std::string& text = assetTable();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    vorn::JsonValue root = vorn::parseJson(text);
    benchmark::DoNotOptimize(root);
  }
  state.counters["allocs/parse"] =
      static_cast<double>(vorn::bench::allocations.load() - before) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  // This extra parse only counts entries. It stays after the allocation reading above, or its own
  // allocations would be added to allocs/parse.
  state.counters["entries"] = static_cast<double>(vorn::parseJson(text).find("dozezo")->members.size());
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

#ifdef VORN_HAVE_NLOHMANN
// Uses the same text, allocation window and byte count as BM_ParseJson, so the two results compare
// directly. Change both together.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = assetTable();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    nlohmann::json root = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(root);
  }
  state.counters["allocs/parse"] =
      static_cast<double>(vorn::bench::allocations.load() - before) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
