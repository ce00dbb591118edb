// What a large or hostile server can ask of the client in one go, applied through the client's
// frame entry point: 200,000 Creates under one parent (against the same number of orphans),
// SetTags with 100,000 tags, and the memory that messages of small elements decode to. Heap
// allocations and bytes are counted.
#include <benchmark/benchmark.h>

#define VORN_ALLOC_COUNTER_ONE_THREAD
#include <malloc.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lua/runtime.h"
#include "net/client.h"
#include "net/messages.h"
#include "object/instance.h"
#include "support/alloc_counter.h"

namespace vorn::net {
namespace {

using namespace std::string_view_literals;

const InstanceIdFunction noIds = [](const Instance*) -> uint32_t { return 0; };

std::string payloadOf(const Message& m) {
  std::string out;
  writeMessage(out, m, noIds);
  return out;
}

// Workspace (id 1), a Folder (id 2) in it, then `count` Parts with names of their own, under
// the Folder or under nothing.
FrameBatch creates(int count, bool underOneParent) {
  FrameBatch frames;
  frames.append(payloadOf(BindServiceMessage{1, "Workspace"}));
  frames.append(payloadOf(CreateMessage{2, 1, "Folder", "Many", {}, {}, {}}));
  for (int i = 0; i < count; ++i) {
    frames.append(payloadOf(CreateMessage{static_cast<uint32_t>(3 + i),
                                             underOneParent ? 2u : 0u, "Part",
                                             "Part" + std::to_string(i), {}, {}, {}}));
  }
  return frames;
}

void applyCreates(benchmark::State& state, bool underOneParent) {
  const int count = static_cast<int>(state.range(0));
  const FrameBatch frames = creates(count, underOneParent);
  std::size_t allocated = 0;
  std::size_t bytes = 0;
  // One join untimed first, so the timed ones measure the client and not the kernel handing
  // the heap its first pages (the heap is not trimmed between joins, see main).
  bool warm = false;
  while (!warm || state.KeepRunning()) {
    if (warm) state.PauseTiming();
    auto runtime = std::make_unique<lua::Runtime>();
    auto client = std::make_unique<Client>(*runtime, nullptr, "Bench", "");
    client->reserveInstances(static_cast<std::size_t>(count) + 3);
    if (warm) state.ResumeTiming();
    const std::size_t before = bench::allocations.load();
    const std::size_t bytesBefore = bench::allocatedBytes.load();
    client->applyFrames(frames);
    if (warm) {
      allocated += bench::allocations.load() - before;
      bytes += bench::allocatedBytes.load() - bytesBefore;
      state.PauseTiming();
    }
    if (client->instancesById().size() != static_cast<std::size_t>(count) + 2) {
      state.SkipWithError("not every instance was made");
    }
    client.reset();
    runtime.reset();
    if (warm) state.ResumeTiming();
    warm = true;
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["allocs/instance"] =
      static_cast<double>(allocated) / static_cast<double>(state.iterations() * count);
  state.counters["bytes/instance"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations() * count);
}

void BM_CreateUnderOneParent(benchmark::State& state) { applyCreates(state, true); }
BENCHMARK(BM_CreateUnderOneParent)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateOrphans(benchmark::State& state) { applyCreates(state, false); }
BENCHMARK(BM_CreateOrphans)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// SetTags with 100,000 tags on an instance in the data model, then a list that keeps half of
// them and adds as many new ones.
void BM_SetTags(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  SetTagsMessage first{3, {}};
  SetTagsMessage second{3, {}};
  for (int i = 0; i < count; ++i) {
    first.tags.push_back("Tag" + std::to_string(i));
    second.tags.push_back("Tag" + std::to_string(i + count / 2));
  }
  FrameBatch setup;
  setup.append(payloadOf(BindServiceMessage{1, "Workspace"}));
  setup.append(payloadOf(CreateMessage{3, 1, "Part", "P", {}, {}, {}}));
  FrameBatch frames;
  frames.append(payloadOf(first));
  frames.append(payloadOf(second));
  for (auto _ : state) {
    state.PauseTiming();
    auto runtime = std::make_unique<lua::Runtime>();
    auto client = std::make_unique<Client>(*runtime, nullptr, "Bench", "");
    client->applyFrames(setup);
    state.ResumeTiming();
    client->applyFrames(frames);
    state.PauseTiming();
    if (client->instanceById(3)->tags().size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("wrong tags");
    }
    client.reset();
    runtime.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count * 2);
}
BENCHMARK(BM_SetTags)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One RemoteEvent carrying a table of nils: at the element budget it decodes, one pair more it
// is refused. Reports the bytes allocated per byte of the frame.
// Decodes the payload each iteration and reports how much memory that took per byte
// received, and whether the decoder refused it.
void measureDecode(benchmark::State& state, const std::string& payload) {
  const InstanceResolver resolve = [](uint32_t) { return std::shared_ptr<Instance>(); };
  std::size_t bytes = 0;
  bool refused = false;
  for (auto _ : state) {
    const std::size_t before = bench::allocatedBytes.load();
    try {
      benchmark::DoNotOptimize(decodeMessage(payload, resolve));
    } catch (const std::runtime_error&) {
      refused = true;
    }
    bytes += bench::allocatedBytes.load() - before;
  }
  state.counters["refused"] = refused ? 1 : 0;
  state.counters["frame_MB"] = static_cast<double>(payload.size()) / 1e6;
  state.counters["decoded_MB"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations()) / 1e6;
  state.counters["decoded_bytes/frame_byte"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations() * payload.size());
}

void decodeNils(benchmark::State& state, std::size_t pairs) {
  std::string payload = payloadOf(RemoteEventMessage{7, {}});
  payload.resize(payload.size() - 4);
  writeU32(payload, 1);
  payload.push_back(static_cast<char>(ValueKind::Table));
  writeU32(payload, static_cast<uint32_t>(pairs));
  payload.append(pairs, '\0');
  writeU32(payload, 0);
  measureDecode(state, payload);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

void BM_DecodeNilsAtTheBudget(benchmark::State& state) {
  decodeNils(state, (maxMessageElements - 1) / 2);
}
BENCHMARK(BM_DecodeNilsAtTheBudget)->Unit(benchmark::kMillisecond);

void BM_DecodeNilsPastTheBudget(benchmark::State& state) {
  decodeNils(state, 30'000'000);
}
BENCHMARK(BM_DecodeNilsPastTheBudget)->Unit(benchmark::kMillisecond);

// Decoded bytes per wire byte of one RemoteEvent whose arguments are `count` copies of one
// element, or one table of them; refused messages report what they took before the refusal.
struct Flood {
  const char* name;
  std::string_view element;  // one tagged value
  std::size_t count;
  bool inTable;
};

const Flood floods[] = {
    {"nils", "\x00"sv, 1000000, false},
    {"nils up to the floor", "\x00"sv, decodedBytesFloor / sizeof(Value), false},
    {"booleans", "\x01\x01"sv, 1000000, false},
    {"numbers", "\x02\x00\x00\x00\x00\x00\x00\xF0\x3F"sv, 1000000, false},
    {"Vector3", "\x05\x00\x00\x80\x3F\x00\x00\x00\x40\x00\x00\x40\x40"sv, 1000000, false},
    {"table of nils", "\x00"sv, 1000000, true},
    {"table of booleans", "\x01\x01"sv, 1000000, true},
    {"table of empty tables", "\x13\x00\x00\x00\x00\x00\x00\x00\x00"sv, 1000000, true},
};

std::string floodPayload(const Flood& flood) {
  std::string payload = payloadOf(RemoteEventMessage{7, {}});
  payload.resize(payload.size() - 4);
  if (flood.inTable) {
    writeU32(payload, 1);
    payload.push_back(static_cast<char>(ValueKind::Table));
  }
  writeU32(payload, static_cast<uint32_t>(flood.count));
  for (std::size_t i = 0; i < flood.count; ++i) payload += flood.element;
  if (flood.inTable) writeU32(payload, 0);
  return payload;
}

void BM_DecodedBytesPerWireByte(benchmark::State& state) {
  const Flood& flood = floods[state.range(0)];
  state.SetLabel(flood.name);
  measureDecode(state, floodPayload(flood));
}
BENCHMARK(BM_DecodedBytesPerWireByte)
    ->DenseRange(0, static_cast<int>(std::size(floods)) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::net

int main(int argc, char** argv) {
  // Freed memory stays in the process between runs, as it does in a client that keeps playing.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
