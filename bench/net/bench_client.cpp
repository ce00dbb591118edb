// Game client hot paths on loopback: applying a join burst of 100,000 replicated instances,
// one remote event round trip through the socket and script FireServer calls. Heap
// allocations are counted.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "lua/runtime.h"
#include "lua/support.h"
#include "net/client.h"
#include "net/codec_detail.h"
#include "net/messages.h"
#include "object/data_model.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "physics/bullet_world.h"
#include "support/alloc_counter.h"
#include "world/base_part.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::net {
namespace {

// A loopback connection: the client's Socket and the server's raw descriptor.
struct Loopback {
  std::unique_ptr<Socket> client;
  // Owned here from accept until the destructor closes it; the client end leaves the struct when a
  // benchmark moves it into a Client.
  int server = -1;

  Loopback() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the braces above, so bind lets the kernel pick a free one and
    // getsockname writes the chosen port back into address for the connect.
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string error;
    // The kernel completes the handshake from the listen backlog, so one thread can connect first
    // and accept afterwards.
    client = connect("127.0.0.1", ntohs(address.sin_port), error);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~Loopback() { ::close(server); }

  // Sends everything, going on from `sent` when the kernel takes only part. The descriptor is
  // blocking, so this waits while the buffers are full and the client does not read. MSG_NOSIGNAL
  // turns a closed peer into an error return instead of SIGPIPE, and an error ends the write
  // silently.
  void write(const std::string& bytes) const {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(server, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // Reads one whole frame (blocking) into `frame`, length prefix included.
  void readFrame(std::string& frame) const {
    frame.resize(4);
    readExactly(frame.data(), 4);
    const uint32_t length = detail::getU32(frame.data());
    // The prefix counts the payload alone, so a payload of 10 bytes makes a frame of 14. resize
    // keeps the four bytes already read, which lets a caller write the frame back unchanged.
    frame.resize(4 + length);
    readExactly(frame.data() + 4, length);
  }
  // recv may return fewer bytes than asked, hence the loop. On a closed connection or an error it
  // returns early and leaves the rest of `out` as it was.
  void readExactly(char* out, std::size_t size) const {
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::recv(server, out + got, size - got, 0);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
  }
};

void appendFrame(std::string& bytes, const std::string& payload) {
  char length[4];
  detail::putU32(length, static_cast<uint32_t>(payload.size()));
  bytes.append(length, 4);
  bytes += payload;
}

// Workspace, then 1,000 Folders of 99 Parts with five properties each.
std::string joinBurst(int& instances) {
  // No property value below refers to an instance, so a function that answers 0 for each of them
  // is enough.
  const InstanceIdFunction noIds = [](const Instance*) -> uint32_t { return 0; };
  std::string bytes;
  std::string payload;
  writeMessage(payload, BindServiceMessage{1, "Workspace"});
  appendFrame(bytes, payload);
  // Id 1 is the Workspace. The first folder takes 2 and its parts 3 to 101, the second folder
  // takes 102, and so on.
  uint32_t id = 2;
  // Counts folders and parts but not the Workspace: 1,000 * (1 + 99) = 100,000. A caller that
  // waits for the whole burst has to add one.
  instances = 0;
  for (int f = 0; f < 1000; ++f) {
    const uint32_t folder = id++;
    payload.clear();
    writeMessage(payload, CreateMessage{folder, 1, "Folder", "Folder" + std::to_string(f), {}, {}, {}},
                 noIds);
    appendFrame(bytes, payload);
    ++instances;
    for (int p = 0; p < 99; ++p) {
      CreateMessage part;
      part.id = id++;
      part.parentId = folder;
      part.className = "Part";
      part.name = "Part";
      const float x = static_cast<float>(p);
      part.properties = {
          {"CFrame", Value(CFrame(Vector3{x, 1, 2}, 1, 0, 0, 0, 1, 0, 0, 0, 1))},
          {"Size", Value(Vector3{2, 1, 4})},
          {"Anchored", Value(true)},
          {"Transparency", Value(0.25)},
          {"Color", Value(Color3{0.5f, 0.25f, 1.0f})},
      };
      payload.clear();
      writeMessage(payload, part, noIds);
      appendFrame(bytes, payload);
      ++instances;
    }
  }
  return bytes;
}

// The burst is built once, and each iteration applies it to a new runtime and client, so no
// iteration finds instances left by the one before. Construction and teardown are kept out of the
// time.
void BM_JoinBurst(benchmark::State& state) {
  int instances = 0;
  const std::string burst = joinBurst(instances);
  std::size_t polls = 0;
  std::size_t allocated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto runtime = std::make_unique<lua::Runtime>();
    Loopback loop;
    auto client = std::make_unique<Client>(*runtime, std::move(loop.client), "Bench", "");
    // The write blocks once the socket buffers are full, and only this thread's polling empties
    // them, so the burst needs a thread of its own.
    std::thread writer([&] { loop.write(burst); });
    client->reserveInstances(static_cast<std::size_t>(instances) + 1);
    state.ResumeTiming();
    // Read after the thread has been created, so its setup is not counted; the writer itself only
    // calls send.
    const std::size_t before = vorn::bench::allocations.load();
    while (client->instancesById().size() < static_cast<std::size_t>(instances) + 1) {
      // Sleeps until bytes arrive. The one-second limit is no failure: the client polls anyway and
      // the size is checked again.
      pollfd p{client->socket->handle(), POLLIN, 0};
      ::poll(&p, 1, 1000);
      client->poll();
      ++polls;
    }
    allocated += vorn::bench::allocations.load() - before;
    state.PauseTiming();
    // The writer holds references to `loop` and `burst`, so it has to end before `loop` goes out
    // of scope and closes the descriptor.
    writer.join();
    // The client was built on a reference to the runtime, so it goes first.
    client.reset();
    runtime.reset();
    // The clock has to run again at the end of the body, because the next iteration opens with
    // PauseTiming.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * instances);
  state.counters["polls"] = benchmark::Counter(static_cast<double>(polls) /
                                               static_cast<double>(state.iterations()));
  state.counters["allocs/instance"] = static_cast<double>(allocated) /
                                      static_cast<double>(state.iterations() * instances);
}
BENCHMARK(BM_JoinBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

// The server's side of a join with one RemoteEvent: ReplicatedStorage bound and its child
// "Echo" created; returns the client's Echo once it exists.
Instance& serveEcho(Loopback& loop, Client& client) {
  std::string setup;
  std::string payload;
  writeMessage(payload, BindServiceMessage{1, "ReplicatedStorage"});
  appendFrame(setup, payload);
  payload.clear();
  writeMessage(payload, CreateMessage{2, 1, "RemoteEvent", "Echo", {}, {}, {}},
               [](const Instance*) -> uint32_t { return 0; });
  appendFrame(setup, payload);
  loop.write(setup);
  while (!client.instanceById(2)) client.poll();
  // The reference carries no ownership, so the client must outlive its use.
  return *client.instanceById(2);
}

// Counts deliveries of OnClientEvent.
struct Counter final : Connection {
  std::size_t count = 0;
  void invoke(lua::Runtime&, const EventArgs&) override { ++count; }
};

void BM_RemoteEventRoundTrip(benchmark::State& state) {
  lua::Runtime runtime;
  Loopback loop;
  Client client(runtime, std::move(loop.client), "Bench", "");
  std::string frame;
  // Taken off the stream now, otherwise the first readFrame in the loop would return it in place
  // of the fired event.
  loop.readFrame(frame);  // Hello
  Instance& remote = serveEcho(loop, client);
  auto counter = std::make_shared<Counter>();
  remote.getOrCreateSignal("OnClientEvent").push_back(counter);
  std::size_t allocated = 0;
  for (auto _ : state) {
    const std::size_t before = vorn::bench::allocations.load();
    client.fireRemote(remote, nullptr, {Value("ping"), Value(1.0)});
    // The blocking read that follows needs the event on the wire, so the client's update comes
    // before it.
    client.update();
    loop.readFrame(frame);  // the same layout goes back as the server's RemoteEvent
    loop.write(frame);
    // The count moves only on this thread, in the loop below, so it cannot have changed yet even
    // if the echo has already arrived. With 4 deliveries so far the loop waits for the fifth.
    const std::size_t expected = counter->count + 1;
    while (counter->count < expected) {
      pollfd p{client.socket->handle(), POLLIN, 0};
      ::poll(&p, 1, 1000);
      client.poll();
      runtime.drainDeferred();
    }
    allocated += vorn::bench::allocations.load() - before;
  }
  state.counters["allocs/trip"] = static_cast<double>(allocated) /
                                  static_cast<double>(state.iterations());
}
BENCHMARK(BM_RemoteEventRoundTrip)->Unit(benchmark::kMicrosecond);

// 100 FireServer calls with two arguments from a script loop, then the frame's send; the
// server end reads them. Allocations per call.
void BM_ScriptFireServer(benchmark::State& state) {
  constexpr int calls = 100;
  lua::Runtime runtime;
  Loopback loop;
  Client client(runtime, std::move(loop.client), "Bench", "");
  std::string frame;
  loop.readFrame(frame);  // Hello
  serveEcho(loop, client);
  const bench::ScriptChunk fires(runtime.mainState,
                                 "local r = game:GetService('ReplicatedStorage').Echo for i = 1, " +
                                     std::to_string(calls) + " do r:FireServer(i, 'ping') end");
  // Reads exactly one frame per call. The reads block, so the script and the update must have put
  // all 100 frames on the wire, and a frame left over would shift the next run's reads.
  const auto once = [&] {
    fires.call();
    client.update();
    for (int i = 0; i < calls; ++i) loop.readFrame(frame);
  };
  // One run outside the count, so that first-time allocations, such as the growth of `frame`, do
  // not weigh on the result.
  once();
  const std::size_t before = vorn::bench::allocations.load();
  for (auto _ : state) once();
  const double total = static_cast<double>(state.iterations()) * calls;
  state.counters["allocs_per_call"] =
      static_cast<double>(vorn::bench::allocations.load() - before) / total;
  // kIsRate divides the calls by the elapsed time and kInvert turns that over into seconds per
  // call: 1,000 calls in 2 ms report 2 µs.
  state.counters["per_call"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptFireServer);

// A client whose local character holds `parts` parts that the world simulates, over a
// loopback connection whose server end the caller reads.
struct SimulatedGame {
  // The order of these members matters: `client` is built from `runtime` and `loop`, so both come
  // before it, and destruction in reverse order ends the client first.
  lua::Runtime runtime;
  Loopback loop;
  Client client;
  std::vector<BasePart*> parts;

  explicit SimulatedGame(uint32_t count) : client(runtime, std::move(loop.client), "Bench", "") {
    std::string bytes;
    std::string payload;
    writeMessage(payload, BindServiceMessage{1, "Workspace"});
    appendFrame(bytes, payload);
    const InstanceIdFunction noIds = [](const Instance*) -> uint32_t { return 0; };
    // Ids start at 10, so 500 parts take 10 to 509; the loop further down looks them up by the
    // same sum.
    for (uint32_t i = 0; i < count; ++i) {
      payload.clear();
      writeMessage(payload, CreateMessage{10 + i, 1, "Part", "P", {}, {}, {}}, noIds);
      appendFrame(bytes, payload);
    }
    payload.clear();
    // Sent last, so once the client reports that it has started, the parts ahead of it in the
    // stream have been handled.
    writeMessage(payload, StartGameMessage{});
    appendFrame(bytes, payload);
    // Nothing polls until this returns, so the whole setup has to fit in the socket buffers; a far
    // larger count would need a writer thread as in BM_JoinBurst.
    loop.write(bytes);
    while (!client.started()) client.poll();
    Instance& game = *runtime.game;
    Instance* players = getService(game, "Players");
    // The messages above describe no player, so the player, its character and the links between
    // them are made locally.
    auto player = findClass("Player")->factory();
    player->setParent(players);
    auto character = findClass("Model")->factory();
    character->setParent(workspace(game));
    players->storeValue(players->classDescriptor()->findProperty("LocalPlayer"), Value(player));
    player->classDescriptor()->findProperty("Character")->setter(*player, Value(character));
    for (uint32_t i = 0; i < count; ++i) {
      // The cast yields null for anything that is not a BasePart, and the result is used at once,
      // so the message's class has to stay one that derives from it.
      auto part = std::dynamic_pointer_cast<BasePart>(client.instanceById(10 + i));
      part->setParent(character.get());
      parts.push_back(part.get());
    }
    // Made after the parts sit under the character. The holder is reached without an argument and
    // shared, so only one SimulatedGame may exist at a time.
    physics::worldHolder() = physics::BulletWorld::make(*workspace(game));
  }
  // The body runs before the members are destroyed, so the physics world goes while the Workspace
  // it was made from still exists.
  ~SimulatedGame() { physics::worldHolder().reset(); }
};

// 500 simulated parts that all move every frame, against a server that reads 8 KiB a frame
// (a fifth of what the client sends), over small system buffers: the outbox's peak size in
// 600 frames (ten seconds of game) and the time of one frame's upload.
void BM_StateUploadToASlowServer(benchmark::State& state) {
  constexpr uint32_t parts = 500;
  constexpr int frames = 600;
  constexpr std::size_t readPerFrame = 8 * 1024;
  std::size_t peak = 0;
  std::size_t last = 0;
  std::size_t allocated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto game = std::make_unique<SimulatedGame>(parts);
    // The figures below assume that every part is uploaded, so each must be a simulated root of
    // its own.
    if (physics::dynamicRootParts().size() != parts) state.SkipWithError("the parts are not simulated");
    const int small = 64 * 1024;
    ::setsockopt(game->client.socket->handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(game->loop.server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::vector<char> sink(readPerFrame);
    state.ResumeTiming();
    const std::size_t before = vorn::bench::allocations.load();
    for (int f = 0; f < frames; ++f) {
      const float x = static_cast<float>(f + 1);
      // The velocity runs from 1 to 600, so no frame repeats the state of the one before.
      for (BasePart* part : game->parts) part->assemblyLinearVelocity.x = x;
      game->client.update();
      // Sampled between the client's send and the server's read, where the frame's backlog is
      // highest.
      peak = std::max(peak, game->client.socket->pendingBytes());
      std::size_t read = 0;
      while (read < readPerFrame) {
        // Asks only for what is left of the frame's allowance: after 5,000 bytes, 3,192 remain.
        // MSG_DONTWAIT makes an empty socket end the loop instead of blocking the frame.
        const ssize_t n = ::recv(game->loop.server, sink.data(), readPerFrame - read, MSG_DONTWAIT);
        if (n <= 0) break;
        read += static_cast<std::size_t>(n);
      }
    }
    allocated += vorn::bench::allocations.load() - before;
    last = game->client.socket->pendingBytes();
    state.PauseTiming();
    game.reset();
    state.ResumeTiming();
  }
  state.counters["peak_outbox_bytes"] = static_cast<double>(peak);
  state.counters["final_outbox_bytes"] = static_cast<double>(last);
  state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/frame"] = static_cast<double>(allocated) /
                                   (static_cast<double>(state.iterations()) * frames);
}
BENCHMARK(BM_StateUploadToASlowServer)->Unit(benchmark::kMillisecond)->Iterations(1);

// One frame's state upload of 1,000 simulated parts, a tenth of which moved.
void BM_StateUpload(benchmark::State& state) {
  constexpr uint32_t parts = 1000;
  SimulatedGame game(parts);
  Client& client = game.client;
  Loopback& loop = game.loop;
  std::vector<BasePart*> moving;
  // Takes indices 0, 10, up to 990, which is 100 of the 1,000 parts.
  for (uint32_t i = 0; i < parts; i += 10) moving.push_back(game.parts[i]);
  if (physics::dynamicRootParts().size() != parts) state.SkipWithError("the parts are not simulated");
  // The server end drains in the background so the socket never fills.
  std::atomic<bool> stop{false};
  // The 10 ms limit on poll lets the thread notice `stop` when no data comes. Its buffer is on the
  // stack, so draining adds nothing to the allocation count.
  std::thread drain([&] {
    char buffer[65536];
    while (!stop.load()) {
      pollfd p{loop.server, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0 && ::recv(loop.server, buffer, sizeof buffer, 0) <= 0) return;
    }
  });
  // One upload ahead of the loop keeps the first-time work for all 1,000 parts out of the measured
  // frames.
  client.update();
  std::size_t allocated = 0;
  float x = 0;
  for (auto _ : state) {
    // A new value each frame makes the moving parts differ from their last state; a float counts
    // in steps of one exactly up to 16,777,216.
    x += 1.0f;
    for (BasePart* part : moving) part->assemblyLinearVelocity.x = x;
    const std::size_t before = vorn::bench::allocations.load();
    client.update();
    allocated += vorn::bench::allocations.load() - before;
  }
  // The thread uses the descriptor owned by `game`, so it is stopped and joined before that is
  // destroyed.
  stop = true;
  drain.join();
  state.counters["allocs/frame"] = static_cast<double>(allocated) /
                                   static_cast<double>(state.iterations());
}
BENCHMARK(BM_StateUpload)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorn::net

BENCHMARK_MAIN();
