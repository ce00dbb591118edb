// Loader::request on the main thread: for an address already in the cache, with the cache
// below and at its limits, and for ever new addresses once it is full.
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

// The timed part: the addresses asked for in turn, with the allocations each request makes.
void requestRoundRobin(benchmark::State& state, Loader& loader, const std::vector<std::string>& addresses) {
  std::size_t i = 0;
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    auto result = loader.request(addresses[i]);
    benchmark::DoNotOptimize(result.get());
    if (++i == addresses.size()) i = 0;
  }
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_RequestCached(benchmark::State& state) {
  std::vector<std::string> addresses;
  auto loader = filledLoader(static_cast<int>(state.range(0)), addresses);
  requestRoundRobin(state, *loader, addresses);
}
BENCHMARK(BM_RequestCached)->Arg(1)->Arg(100)->Arg(10000);

// More results stored than the loader keeps by default, one after another; then the newest
// asked for again round and round, as the image cache does for the images it waits on.
void BM_RequestCachedFull(benchmark::State& state) {
  constexpr int kStored = 20000;
  constexpr int kAsked = 8192;
  auto loader = std::make_shared<Loader>(vorn::content::AssetTable{}, std::make_unique<InstantSource>());
  std::vector<std::string> addresses;
  for (int i = 1; i <= kStored; ++i) {
    addresses.push_back("duzezezida://" + std::to_string(1000000 + i));
    while (loader->request(addresses.back())->state == Loader::ResultState::Pending) std::this_thread::yield();
  }
  addresses.erase(addresses.begin(), addresses.end() - kAsked);
  requestRoundRobin(state, *loader, addresses);
}
BENCHMARK(BM_RequestCachedFull);

// The cache full of failures and every request a new address: each is answered on sight and
// pushes the least recently used out.
void BM_RequestNewWhenFull(benchmark::State& state) {
  const auto kept = static_cast<std::size_t>(state.range(0));
  auto loader = std::make_shared<Loader>(vorn::content::AssetTable{}, std::make_unique<InstantSource>(),
                                         vorn::content::LoaderLimits{std::size_t{1} << 30, kept});
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < kept * 4; ++i) addresses.push_back("nope://" + std::to_string(i));
  for (const std::string& address : addresses) loader->request(address);
  requestRoundRobin(state, *loader, addresses);
  state.counters["entries"] = static_cast<double>(loader->entryCount());
}
BENCHMARK(BM_RequestNewWhenFull)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
