// Hot math of the frame loop: part moves, joint carries, tweens and value comparisons.
#include <benchmark/benchmark.h>

#include <vector>

#include "object/math.h"
#include "object/value.h"

namespace {

using vorn::CFrame;
using vorn::Value;
using vorn::Vector3;

// Builds n poses that differ in rotation and position, so the benchmarks do not work on one
// repeated input. For i = 2 the angles are 0.2, -0.14 and 0.1 and the position is (2, -2, 1).
std::vector<CFrame> frames(std::size_t n) {
  std::vector<CFrame> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(i);
    out.push_back(CFrame::fromEulerAnglesXYZ(f * 0.1f, f * -0.07f, f * 0.05f) +
                  Vector3(f, -f, f * 0.5f));
  }
  return out;
}

void BM_CFrameCompose(benchmark::State& state) {
  const auto fs = frames(64);
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index because the table has 64 entries, a power of two: i = 63 pairs
    // entry 63 with entry 0.
    benchmark::DoNotOptimize(fs[i & 63] * fs[(i + 1) & 63]);
    ++i;
  }
}
BENCHMARK(BM_CFrameCompose);

void BM_CFrameInverse(benchmark::State& state) {
  const auto fs = frames(64);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fs[i++ & 63].inverse());
}
BENCHMARK(BM_CFrameInverse);

void BM_CFrameFromEulerXYZ(benchmark::State& state) {
  float a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CFrame::fromEulerAnglesXYZ(a, a * 0.5f, -a));
    a += 0.001f;
  }
}
BENCHMARK(BM_CFrameFromEulerXYZ);

void BM_CFrameLerp(benchmark::State& state) {
  const auto fs = frames(64);
  std::size_t i = 0;
  for (auto _ : state) {
    // The partner is seven entries on, wrapping like the rest: i = 60 blends with entry 3.
    benchmark::DoNotOptimize(CFrame::lerp(fs[i & 63], fs[(i + 7) & 63], 0.3f));
    ++i;
  }
}
BENCHMARK(BM_CFrameLerp);

void BM_CFrameLookAt(benchmark::State& state) {
  float a = 0;
  for (auto _ : state) {
    // The target minus the eye is (3 - a, a - 1, -6). Its z part stays -6, so the view direction
    // is never zero nor parallel to the up vector, whatever a reaches.
    benchmark::DoNotOptimize(CFrame::lookAt({a, 1, 2}, {3, a, -4}, {0, 1, 0}));
    a += 0.001f;
  }
}
BENCHMARK(BM_CFrameLookAt);

void BM_ValueCopyCFrame(benchmark::State& state) {
  const Value v(CFrame::fromPosition(1, 2, 3));
  for (auto _ : state) {
    Value copy = v;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ValueCopyCFrame);

void BM_ValueEqualCFrame(benchmark::State& state) {
  const Value a(CFrame::fromPosition(1, 2, 3)), b(CFrame::fromPosition(1, 2, 3));
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_ValueEqualCFrame);

void BM_ValueEqualString(benchmark::State& state) {
  // Two separately built values hold the same 19 characters, so no early difference can end the
  // comparison.
  const Value a("BrickColorValueName"), b("BrickColorValueName");
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_ValueEqualString);

}  // namespace

BENCHMARK_MAIN();
