// [Client] End to end against the Python test game server on loopback: a runtime and a client
// join a place, step real-time frames, and the tests read the mirrored tree, what scripts
// recorded and the server's log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lua/runtime.h"
#include "lua/support/script_helpers.h"
#include "net/client.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "physics/bullet_world.h"
#include "world/base_part.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::net::test {
namespace {

const std::string sourceDir = VORN_SOURCE_DIR;

// The test game server as a child process, stopped when this goes away.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& place) {
    char logTemplate[] = "/tmp/vorn-e2e-XXXXXX";
    const int logFd = ::mkstemp(logTemplate);
    ::close(logFd);
    logPath_ = logTemplate;
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string serve = sourceDir + "/tests/server/serve.py";
      ::execl(VORN_PYTHON, VORN_PYTHON, "-B", serve.c_str(), place.c_str(), "--port", "0", "--log",
              logPath_.c_str(), "--once", "--max-seconds", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const auto colon = line.rfind(':');
    if (line.rfind("listening on 127.0.0.1:", 0) == 0 && colon != std::string::npos) {
      port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
    }
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (i == 50) ::kill(pid_, SIGTERM);
      }
    }
    std::remove(logPath_.c_str());
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  /// The log so far.
  std::string log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  /// Sends SIGUSR1: the server runs its place's signal actions.
  void signal() const {
    if (pid_ > 0) ::kill(pid_, SIGUSR1);
  }

  uint16_t port = 0;

 private:
  pid_t pid_ = -1;
  std::string logPath_;
};

// A runtime and a client joined to a server, stepped in real time.
class Game {
 public:
  explicit Game(uint16_t port) {
    runtime = std::make_unique<lua::Runtime>();
    lua::test::installRecord(runtime->mainState, records);
    std::string error;
    auto socket = connect("127.0.0.1", port, error);
    EXPECT_TRUE(socket) << error;
    client = std::make_unique<Client>(*runtime, std::move(socket), "Tester", "");
    runtime->frameStartHook = [this] { client->poll(); };
    runtime->frameEndHook = [this] { client->update(); };
  }
  ~Game() {
    client.reset();
    runtime.reset();
  }

  /// Frames of 1/60 s in real time until `done` or `seconds` have passed; whether done. The
  /// time is only a bound for a run that goes wrong: tests wait for what they check.
  bool playUntil(const std::function<bool()>& done, double seconds = 120.0) {
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; !done(); ++n) {
      if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) {
        return false;
      }
      runtime->step(1.0 / 60.0);
      std::this_thread::sleep_until(start + std::chrono::microseconds(n * 16667));
    }
    return true;
  }

  /// Whether the connection is gone (kicked or closed).
  bool disconnected() const { return !client->socket || !client->socket->isOpen(); }

  /// Runs `source` in a new sandboxed thread; the status of its first resume.
  int run(const std::string& source) { return lua::test::runInThread(*runtime, source); }

  /// The descendant at a dotted path under the data model, or null.
  Instance* find(const std::string& path) const {
    Instance* at = runtime->game.get();
    std::stringstream parts(path);
    std::string name;
    while (at && std::getline(parts, name, '.')) at = at->findFirstChild(name);
    return at;
  }

  /// Whether a line recorded by scripts equals `line`.
  bool recorded(const std::string& line) const {
    for (const auto& r : records) {
      if (r == line) return true;
    }
    return false;
  }

  std::unique_ptr<lua::Runtime> runtime;
  std::unique_ptr<Client> client;
  std::vector<std::string> records;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ClientEndToEnd, TheBasicPlaceReplicatesStartsAndEchoes) {
  ServerProcess server(sourceDir + "/tests/server/places/basic");
  ASSERT_NE(server.port, 0);
  std::string printed;
  {
    Game game(server.port);
    testing::internal::CaptureStdout();
    const bool started = game.playUntil([&] { return game.client->started(); });
    // The place's script fired Echo as the game started; the echo comes in a later frame, to
    // this listener as to the script's.
    const bool echoed =
        started &&
        game.run(R"(game:GetService("ReplicatedStorage").Echo.OnClientEvent:Connect(function() record("echo") end))") == 0 &&
        game.playUntil([&] { return game.recorded("echo"); });
    printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    EXPECT_TRUE(echoed);
    // The tree as the place describes it.
    auto* baseplate = dynamic_cast<BasePart*>(game.find("Workspace.Baseplate"));
    ASSERT_NE(baseplate, nullptr);
    EXPECT_TRUE(baseplate->anchored);
    EXPECT_EQ(baseplate->size, (Vector3{64, 1, 64}));
    EXPECT_EQ(baseplate->cframe.position().y, -0.5f);
    EXPECT_TRUE(baseplate->hasTag("Ground"));
    ASSERT_NE(baseplate->findAttribute("Friendly"), nullptr);
    Instance* ground = game.find("Workspace.Values.Ground");
    ASSERT_NE(ground, nullptr);
    EXPECT_EQ(ground->classDescriptor()->findProperty("Value")->getter(*ground),
              Value(baseplate->shared_from_this()));
    Instance* kinds = game.find("ReplicatedStorage.Kinds");
    ASSERT_NE(kinds, nullptr);
    // Vector3int16 is no attribute kind: that one attribute is skipped, the others stay.
    EXPECT_EQ(kinds->attributes().size(), 7u);
    EXPECT_EQ(kinds->findAttribute("Cell"), nullptr);
    EXPECT_NE(kinds->findAttribute("Rainbow"), nullptr);
    Instance* players = findService(*game.runtime->game, "Players");
    EXPECT_EQ(players->classDescriptor()->findProperty("LocalPlayer")->getter(*players),
              Value(game.client->localPlayer()));
  }
  // The starter LocalScript runs from PlayerScripts and its echo comes back.
  EXPECT_TRUE(contains(printed, "basic: hello from Tester")) << printed;
  EXPECT_TRUE(contains(printed, "basic: the server echoed ping 1")) << printed;
  const std::string log = server.log();
  EXPECT_TRUE(contains(log, "recv Hello")) << log;
  EXPECT_TRUE(contains(log, "recv RemoteEvent")) << log;
  EXPECT_FALSE(contains(log, "error")) << log;
}

TEST(ClientEndToEnd, RemotesBothWaysStateUploadAndTheServersKick) {
  ServerProcess server(sourceDir + "/tests/e2e/places/remotes");
  ASSERT_NE(server.port, 0);
  Game game(server.port);
  ASSERT_TRUE(game.playUntil([&] { return game.client->started(); }));
  Instance* odd = game.find("Workspace.Odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->className(), "Folder");
  ASSERT_NE(odd->findAttribute("OriginalClassName"), nullptr);
  EXPECT_EQ(*odd->findAttribute("OriginalClassName"), Value("Gizmo"));

  // Ready: the server asks and pings now. Done, sent once the answers are in: it kicks.
  ASSERT_EQ(game.run(R"(
    local storage = game:GetService("ReplicatedStorage")
    storage.Ask.OnClientInvoke = function(question) return "blue", question end
    storage.Ping.OnClientEvent:Connect(function(...) record("ping", ...) end)
    storage.Ready:FireServer()
    storage.Fast:FireServer(string.rep("a", 2000))
    storage.Fast:FireServer("small")
    storage.Ping:FireServer("hello", {1, 2})
    record("score", storage.Score:InvokeServer())
    record("norule", pcall(function() return storage.NoRule:InvokeServer() end))
    storage.Done:FireServer()
  )"), LUA_YIELD);
  EXPECT_TRUE(game.playUntil([&] { return game.disconnected(); }));
  EXPECT_EQ(game.client->socket->error(), "closed by the peer");

  EXPECT_TRUE(game.recorded("score 42 gold")) << testing::PrintToString(game.records);
  EXPECT_TRUE(game.recorded("norule false the server has no handler for ReplicatedStorage.NoRule"))
      << testing::PrintToString(game.records);
  EXPECT_TRUE(game.recorded("ping early")) << testing::PrintToString(game.records);
  const std::string log = server.log();
  EXPECT_TRUE(contains(log, "answer call=1 remote=ReplicatedStorage.Ask ok values=[\"blue\", \"favourite colour?\"]"))
      << log;
  EXPECT_TRUE(contains(log, "\"small\"")) << log;
  EXPECT_FALSE(contains(log, "aaaaaaaa")) << log;  // the 2000-byte unreliable event was dropped
  EXPECT_TRUE(contains(log, "recv HumanoidState")) << log;
  EXPECT_TRUE(contains(log, "kick \"bye\"")) << log;
  EXPECT_FALSE(contains(log, "error")) << log;
}

TEST(ClientEndToEnd, AScriptKickDropsTheConnectionWithoutSendingWhatWasQueued) {
  ServerProcess server(sourceDir + "/tests/e2e/places/remotes");
  ASSERT_NE(server.port, 0);
  {
    Game game(server.port);
    ASSERT_TRUE(game.playUntil([&] { return game.client->started(); }));
    game.playUntil([] { return false; }, 0.1);
    ASSERT_EQ(game.run(R"(
      game:GetService("ReplicatedStorage").Ping:FireServer("never sent")
      game:GetService("Players").LocalPlayer:Kick("done")
    )"), 0);
    EXPECT_EQ(game.client->socket, nullptr);
    game.playUntil([] { return false; }, 0.2);  // poll and update do nothing now
  }
  const auto gone = [&] { return contains(server.log(), "gone"); };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!gone() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string log = server.log();
  EXPECT_TRUE(gone()) << log;
  EXPECT_FALSE(contains(log, "never sent")) << log;
}

// The server reads 3000 bytes a second while 40 simulated parts change every frame for 150
// frames (about 190 kB a second): the outbox holds no more than one state per part and the
// humanoid's, and once the server is told to read everything the last state it gets of each
// part is the newest.
TEST(ClientEndToEnd, ASlowServerGetsTheNewestStatesAndTheOutboxStaysSmall) {
  ServerProcess server(sourceDir + "/tests/e2e/places/slow");
  ASSERT_NE(server.port, 0);
  Game game(server.port);
  ASSERT_TRUE(game.playUntil([&] { return game.client->started(); }));
  // Small system buffers on the client's side too, so the outbox comes into use soon.
  const int small = 16 * 1024;
  ::setsockopt(game.client->socket->handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  physics::worldHolder() = physics::BulletWorld::make(*workspace(*game.runtime->game));
  const std::vector<BasePart*> parts = physics::dynamicRootParts();
  ASSERT_EQ(parts.size(), 40u);
  const std::size_t bound = 41 * (4 + partStateSize) + 4 + 6;
  std::size_t peak = 0;
  int frame = 0;
  EXPECT_TRUE(game.playUntil([&] {
    if (frame == 150) return true;
    ++frame;
    for (BasePart* part : parts) part->assemblyLinearVelocity.x = static_cast<float>(frame);
    peak = std::max(peak, game.client->socket->pendingBytes());
    return false;
  }));
  server.signal();
  const std::string last = "linear=Vector3(" + std::to_string(frame) + ", 0, 0)";
  const auto countLast = [&] {
    const std::string log = server.log();
    std::size_t count = 0;
    for (std::size_t at = log.find(last); at != std::string::npos; at = log.find(last, at + 1)) ++count;
    return count;
  };
  // The server reads everything now; nothing changes any more.
  EXPECT_TRUE(game.playUntil([&] {
    peak = std::max(peak, game.client->socket->pendingBytes());
    return countLast() >= parts.size();
  })) << server.log();
  physics::worldHolder().reset();
  EXPECT_GT(peak, 0u);  // the outbox was in use
  EXPECT_LE(peak, bound);
  const std::string log = server.log();
  std::size_t received = 0;
  for (std::size_t at = log.find("recv PartState"); at != std::string::npos; at = log.find("recv PartState", at + 1)) {
    ++received;
  }
  // What arrived is far less than what the frames produced: superseded states stayed home.
  EXPECT_LT(received, parts.size() * static_cast<std::size_t>(frame) / 2) << frame << " frames";
  EXPECT_EQ(countLast(), parts.size());  // each part's newest state, once
  EXPECT_FALSE(contains(log, "error")) << log;
}

// Asked to, the server changes the tree in order and closes the connection.
TEST(ClientEndToEnd, ChangesToTheTreeAndTheServerClosing) {
  ServerProcess server(sourceDir + "/tests/e2e/places/tree");
  ASSERT_NE(server.port, 0);
  Game game(server.port);
  std::string assetTable;
  game.client->onAssetTable = [&](const std::string& text) { assetTable = text; };
  ASSERT_TRUE(game.playUntil([&] { return game.client->started(); }));
  auto block = std::dynamic_pointer_cast<BasePart>(
      game.find("Workspace.Shelf.Block")->shared_from_this());
  ASSERT_TRUE(block);
  const uint32_t shelfId = game.client->idOf(game.find("Workspace.Shelf"));
  ASSERT_EQ(game.run(R"(game:GetService("ReplicatedStorage").Go:FireServer())"), 0);
  EXPECT_TRUE(game.playUntil([&] { return game.disconnected(); }));
  EXPECT_EQ(game.client->socket->error(), "closed by the peer");

  EXPECT_NE(assetTable.find("dozezo"), std::string::npos) << assetTable;
  EXPECT_EQ(block->transparency, 0.75f);
  ASSERT_NE(block->findAttribute("Hp"), nullptr);
  EXPECT_EQ(*block->findAttribute("Hp"), Value(10.0));
  EXPECT_EQ(block->tags(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(block->parent(), game.find("Workspace.Bin"));
  EXPECT_NE(game.find("Workspace.Bin.Gift"), nullptr);
  EXPECT_EQ(game.find("Workspace.Shelf"), nullptr);
  EXPECT_EQ(game.client->instanceById(shelfId), nullptr);
  EXPECT_FALSE(contains(server.log(), "error")) << server.log();
}

}  // namespace
}  // namespace vorn::net::test
