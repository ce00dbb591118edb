/*
 * Times lookups of enum types and of their items by name and by value, and the filling of a whole
 * registry. The lookup benchmarks touch the shared registry before their timed loop, so its
 * first-use cost stays out of their figures; buildRegistry measures that cost on registries of its
 * own. Inputs pass through DoNotOptimize inside the loops, which keeps the compiler from working
 * out a constant lookup once and reusing it.
 */
#include "enums/enum_registry.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>

namespace vorn {
namespace {

// KeyCode is the largest type (283 items): "Backspace" is its second item,
// "ButtonRight" its last, so the two bound the linear scan.
constexpr std::string_view kNearStart = "Backspace";
constexpr std::string_view kNearEnd = "ButtonRight";

void enumItemKeyCode(benchmark::State& state, std::string_view item) {
    enumRegistry();
    for (auto _ : state) {
        std::string_view type = "KeyCode";
        benchmark::DoNotOptimize(type);
        benchmark::DoNotOptimize(item);
        benchmark::DoNotOptimize(enumItem(type, item));
    }
}
BENCHMARK_CAPTURE(enumItemKeyCode, nearStart, kNearStart);
BENCHMARK_CAPTURE(enumItemKeyCode, nearEnd, kNearEnd);

void itemByNameKeyCode(benchmark::State& state, std::string_view item) {
    // Found once outside the loop, so only the item lookup is timed, unlike enumItemKeyCode, which
    // also pays for finding the type.
    const EnumDesc* keyCode = findEnum("KeyCode");
    for (auto _ : state) {
        benchmark::DoNotOptimize(item);
        benchmark::DoNotOptimize(keyCode->itemByName(item));
    }
}
BENCHMARK_CAPTURE(itemByNameKeyCode, nearStart, kNearStart);
BENCHMARK_CAPTURE(itemByNameKeyCode, nearEnd, kNearEnd);

void itemByValueKeyCode(benchmark::State& state) {
    const EnumDesc* keyCode = findEnum("KeyCode");
    int32_t value = 1056;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(keyCode->itemByValue(value));
    }
}
BENCHMARK(itemByValueKeyCode);

void findEnumByName(benchmark::State& state, std::string_view name) {
    enumRegistry();
    for (auto _ : state) {
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(findEnum(name));
    }
}
BENCHMARK_CAPTURE(findEnumByName, hit, std::string_view("KeyCode"));
BENCHMARK_CAPTURE(findEnumByName, hitLongest, std::string_view("SaveAvatarThumbnailCustomizationFailure"));
// Differs from the hit case in letter case alone.
BENCHMARK_CAPTURE(findEnumByName, miss, std::string_view("keycode"));

// The one-time cost of the first use: filling a registry from the table.
void buildRegistry(benchmark::State& state) {
    for (auto _ : state) {
        auto registry = std::make_unique<EnumRegistry>();
        registerEnums(*registry);
        benchmark::DoNotOptimize(registry->list.data());
        // Destroying the registry is left out of the time, and doing it here means each iteration
        // starts without the previous one.
        state.PauseTiming();
        registry.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(buildRegistry)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
