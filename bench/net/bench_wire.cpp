// Decoding of the server's create messages and encoding of the per-frame state upload.
// Heap allocations are counted.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "net/messages.h"
#include "net/socket.h"
#include "support/alloc_counter.h"

namespace vorn::net {
namespace {

// A Part as the server describes it: the usual replicated properties, one attribute, one tag.
std::string partCreateMessage() {
  CreateMessage m;
  m.id = 1234;
  m.parentId = 2;
  m.className = "Part";
  m.name = "Baseplate";
  m.properties = {
      {"CFrame", Value(CFrame(Vector3(10, 0.5f, -4), 1, 0, 0, 0, 1, 0, 0, 0, 1))},
      {"Size", Value(Vector3(512, 1, 512))},
      {"Anchored", Value(true)},
      {"CanCollide", Value(true)},
      {"Color", Value(Color3{0.39f, 0.37f, 0.35f})},
      {"Material", Value(enumItem("Material", "Plastic"))},
      {"Transparency", Value(0.0)},
      {"Reflectance", Value(0.0)},
      {"BrickColor", Value(BrickColor{194})},
      {"Shape", Value(enumItem("PartType", "Block"))},
  };
  m.attributes = {{"Team", Value("Red")}};
  m.tags = {"Floor"};
  std::string out;
  writeMessage(out, m, [](const Instance*) -> uint32_t { return 0; });
  return out;
}

const InstanceResolver noInstances = [](uint32_t) -> std::shared_ptr<Instance> { return nullptr; };

void BM_DecodeCreateMessage(benchmark::State& state) {
  const std::string payload = partCreateMessage();
  for (auto _ : state) {
    Message m = decodeMessage(payload, noInstances);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_DecodeCreateMessage);

// The way the game client applies a create message: names as views, each value handed on.
void BM_WalkCreateMessage(benchmark::State& state) {
  const std::string payload = partCreateMessage();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    Reader r(payload);
    benchmark::DoNotOptimize(r.readU8());
    benchmark::DoNotOptimize(r.readU32());
    benchmark::DoNotOptimize(r.readU32());
    benchmark::DoNotOptimize(r.readStringView());
    benchmark::DoNotOptimize(r.readStringView());
    for (int list = 0; list < 2; ++list) {
      for (uint32_t n = r.readU32(); n > 0; --n) {
        benchmark::DoNotOptimize(r.readStringView());
        Value v = r.readValue(noInstances);
        benchmark::DoNotOptimize(v);
      }
    }
    for (uint32_t n = r.readU32(); n > 0; --n) benchmark::DoNotOptimize(r.readStringView());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/msg"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WalkCreateMessage);

// 1,000 simulated parts that all moved: build each PartState in a fixed buffer, compare it
// with the one sent last frame, keep it and queue it. Returns the number queued.
struct Simulation {
  std::vector<PartStateMessage> parts;
  std::vector<PartStateBytes> lastSent;

  explicit Simulation(std::size_t count) : parts(count), lastSent(count) {
    for (std::size_t i = 0; i < count; ++i) {
      parts[i].id = static_cast<uint32_t>(100 + i);
      parts[i].cframe = CFrame(Vector3(float(i), 10, 0), 1, 0, 0, 0, 1, 0, 0, 0, 1);
      parts[i].linearVelocity = Vector3(0, -9.8f, 0);
    }
  }

  void step() {
    for (auto& p : parts) p.cframe.y += p.linearVelocity.y / 60.0f;
  }

  template <class Queue>
  int upload(Queue&& queue) {
    int queued = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const PartStateBytes bytes = encodePartState(parts[i]);
      if (bytes == lastSent[i]) continue;
      lastSent[i] = bytes;
      queue(view(bytes));
      ++queued;
    }
    return queued;
  }
};

void BM_StateUploadEncode(benchmark::State& state) {
  Simulation sim(static_cast<std::size_t>(state.range(0)));
  std::string outbox;  // framed exactly as Socket::queue frames
  auto queue = [&](std::string_view payload) {
    writeU32(outbox, static_cast<uint32_t>(payload.size()));
    outbox.append(payload);
  };
  sim.step();
  sim.upload(queue);  // warm-up: the buffer reaches its size
  outbox.clear();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    sim.step();
    benchmark::DoNotOptimize(sim.upload(queue));
    outbox.clear();
  }
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StateUploadEncode)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same through a real Socket, flushed to the other end of a local socket pair, which the
// benchmark drains each frame as a server would.
void BM_StateUploadThroughSocket(benchmark::State& state) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const int big = 4 << 20;
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  Socket socket(ends[0]);
  const int peer = ends[1];
  std::vector<char> sink(1 << 20);
  auto drain = [&] {
    while (::recv(peer, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
    }
  };
  Simulation sim(static_cast<std::size_t>(state.range(0)));
  auto queue = [&](std::string_view payload) { socket.queue(payload); };
  sim.step();
  sim.upload(queue);
  socket.flush();
  drain();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) {
    sim.step();
    benchmark::DoNotOptimize(sim.upload(queue));
    socket.flush();
    drain();
  }
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(vorn::bench::allocations.load() - before) / static_cast<double>(state.iterations()));
  ::close(peer);
}
BENCHMARK(BM_StateUploadThroughSocket)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorn::net
BENCHMARK_MAIN();
