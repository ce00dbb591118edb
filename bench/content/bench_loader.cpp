// Loader::request on the main thread for an address already in the cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/loader.h"
#include "support/alloc_counter.h"

namespace {

using vorn::content::Loader;

class InstantSource final : public vorn::content::Source {
 public:
  bool fetch(const vorn::content::ContentAddress& address, const vorn::content::AssetEntry*, std::string& data,
             std::string&) override {
    data = std::to_string(address.id);
    return true;
  }
};

// A loader whose cache holds `count` ready results, like an image cache after a busy scene.
std::shared_ptr<Loader> filledLoader(int count, std::vector<std::string>& addresses) {
  auto loader = std::make_shared<Loader>(vorn::content::AssetTable{}, std::make_unique<InstantSource>());
  for (int i = 1; i <= count; ++i) addresses.push_back("duzezezida://" + std::to_string(1000000 + i));
  for (const std::string& address : addresses) loader->request(address);
  for (const std::string& address : addresses) {
    while (loader->request(address)->state == Loader::ResultState::Pending) std::this_thread::yield();
  }
  return loader;
}

void BM_RequestCached(benchmark::State& state) {
  std::vector<std::string> addresses;
  auto loader = filledLoader(static_cast<int>(state.range(0)), addresses);
  std::size_t i = 0;
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    auto result = loader->request(addresses[i]);
    benchmark::DoNotOptimize(result.get());
    if (++i == addresses.size()) i = 0;
  }
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RequestCached)->Arg(1)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
