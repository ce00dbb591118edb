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

#ifdef VORN_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

// A deterministic document: {"dozezo": {"<id>": {"assetId", "type", "sha256", "contentType"}}}.
const std::string& assetTable() {
  static const std::string text = [] {
    static const char* const kTypes[] = {"Image", "Audio", "Mesh", "Animation"};
    static const char* const kContentTypes[] = {"image/png", "audio/ogg", "application/octet-stream",
                                                "image/jpeg"};
    static const char kHex[] = "0123456789abcdef";
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    std::string out;
    out.reserve(1 << 20 | 4096);
    out += "{\n  \"dozezo\": {\n";
    std::uint64_t id = 1818;
    bool first = true;
    while (out.size() < (1u << 20) - 200) {
      id += 1 + next() % 1000000;
      const unsigned kind = static_cast<unsigned>(next() % 4);
      if (!first) out += ",\n";
      first = false;
      const std::string idText = std::to_string(id);
      out += "    \"" + idText + "\": {\"assetId\": " + idText + ", \"type\": \"" + kTypes[kind] +
             "\", \"sha256\": \"";
      for (int i = 0; i < 64; ++i) out += kHex[next() & 15];
      out += "\", \"contentType\": \"";
      out += kContentTypes[kind];
      out += "\"}";
    }
    out += "\n  }\n}\n";
    return out;
  }();
  return text;
}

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
  state.counters["entries"] = static_cast<double>(vorn::parseJson(text).find("dozezo")->members.size());
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

#ifdef VORN_HAVE_NLOHMANN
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
