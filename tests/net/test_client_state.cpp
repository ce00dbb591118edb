// [Client] The per-frame state upload: part states sent only when they change, the local
// humanoid's state only when its value changes, nothing before the game starts.
#include "net/client_test_support.h"

#include <algorithm>
#include <map>

#include "enums/enum_registry.h"
#include "physics/bullet_world.h"
#include "world/base_part.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::net::test {
namespace {

class StateTest : public ClientFixture {
 public:
  void SetUp() override {
    ClientFixture::SetUp();
    deliver({bindService(1, "Workspace"), bindService(2, "Players"),
             create(3, 2, "Player", "Tester"), message(LocalPlayerMessage{3}),
             create(20, 1, "Model", "Tester"), create(21, 20, "Humanoid", "Humanoid"),
             create(10, 20, "Part", "A"), create(11, 20, "Part", "B")});
    a = std::dynamic_pointer_cast<BasePart>(client->instanceById(10));
    b = std::dynamic_pointer_cast<BasePart>(client->instanceById(11));
    humanoid = std::dynamic_pointer_cast<Humanoid>(client->instanceById(21));
    ASSERT_TRUE(a && b && humanoid);
    unbound = std::dynamic_pointer_cast<BasePart>(findClass("Part")->factory());
    ASSERT_TRUE(unbound);
  }
  void TearDown() override {
    physics::worldHolder().reset();
    ClientFixture::TearDown();
  }

  // The model becomes the local character and the world is made; from the game start on
  // (after the next step has rebuilt them) its parts are the bodies this client simulates.
  void simulate() {
    deliver(setProperty(3, "Character", ref(20)));
    physics::worldHolder() = physics::BulletWorld::make(*workspace(*runtime->game));
  }
  void start() {
    deliver(message(StartGameMessage{}));
    physics::stepWorld(0);
  }

  // Writes Anchored through the part's setter and lets the world take the change in.
  static void anchor(BasePart& part, bool anchored) {
    part.classDescriptor()->findProperty("Anchored")->setter(part, Value(anchored));
    physics::stepWorld(0);
  }

  // Kinds and ids of what one update sent, sorted: bodies come in no particular order.
  std::string upload() {
    client->update();
    std::vector<std::string> sent;
    for (const std::string& payload : server.receive()) {
      const Message m = decodeMessage(payload, {});
      if (const auto* part = std::get_if<PartStateMessage>(&m)) {
        sent.push_back("part" + std::to_string(part->id));
      } else if (const auto* state = std::get_if<HumanoidStateMessage>(&m)) {
        sent.push_back("humanoid" + std::to_string(state->id) + "=" + std::to_string(state->state));
      } else {
        sent.push_back("other");
      }
    }
    std::sort(sent.begin(), sent.end());
    std::string text;
    for (const std::string& s : sent) text += (text.empty() ? "" : " ") + s;
    return text;
  }

  std::shared_ptr<BasePart> a, b, unbound;
  std::shared_ptr<Humanoid> humanoid;
};

TEST_F(StateTest, PartStatesAreSentWhenTheyChangeOrRejoinTheSimulation) {
  // A part made by a script has no id: it is simulated but never sent.
  unbound->setParent(a->parent());
  simulate();
  EXPECT_EQ(upload(), "");  // not started yet
  start();
  EXPECT_EQ(upload(), "humanoid21=18 part10 part11");
  EXPECT_EQ(upload(), "");
  a->assemblyAngularVelocity.z = 1.0f;
  EXPECT_EQ(upload(), "part10");
  b->classDescriptor()->findProperty("CFrame")->setter(*b, Value(CFrame::fromPosition({0, 5, 0})));
  physics::stepWorld(0);
  a->assemblyLinearVelocity.x = -0.0f;  // another bit pattern counts as a change
  EXPECT_EQ(upload(), "part10 part11");
  anchor(*a, true);  // leaves the simulation
  EXPECT_EQ(upload(), "");
  anchor(*a, false);
  EXPECT_EQ(upload(), "part10");
}

// The upload compares each part with its own last state, also when parts leaving the
// simulation change the order the others come in.
TEST_F(StateTest, AReorderedSimulationResendsOnlyWhatChanged) {
  deliver({create(12, 20, "Part", "C"), create(13, 20, "Part", "D")});
  auto c = std::dynamic_pointer_cast<BasePart>(client->instanceById(12));
  ASSERT_TRUE(c);
  simulate();
  start();
  EXPECT_EQ(upload(), "humanoid21=18 part10 part11 part12 part13");
  anchor(*a, true);
  EXPECT_EQ(upload(), "");
  c->classDescriptor()->findProperty("AssemblyLinearVelocity")->setter(*c, Value(Vector3{0, 2, 0}));
  physics::stepWorld(0);  // the body takes it, so later steps keep it
  EXPECT_EQ(upload(), "part12");
  anchor(*b, true);
  anchor(*a, false);
  EXPECT_EQ(upload(), "part10");
}

TEST_F(StateTest, ThePartStateCarriesTheCFrameAndBothVelocities) {
  a->cframe = CFrame(Vector3{1, 2, 3}, 0, 0, 1, 0, 1, 0, -1, 0, 0);
  a->assemblyLinearVelocity = Vector3{4, 5, 6};
  a->assemblyAngularVelocity = Vector3{7, 8, 9};
  simulate();
  start();
  client->update();
  const auto payloads = server.receive(3);
  ASSERT_EQ(payloads.size(), 3u);  // A, B and the humanoid
  PartStateMessage m;
  for (const std::string& payload : payloads) {
    const Message decoded = decodeMessage(payload, {});
    if (const auto* part = std::get_if<PartStateMessage>(&decoded); part && part->id == 10) m = *part;
  }
  EXPECT_EQ(m.id, 10u);
  EXPECT_EQ(m.cframe, a->cframe);
  EXPECT_EQ(m.linearVelocity, a->assemblyLinearVelocity);
  EXPECT_EQ(m.angularVelocity, a->assemblyAngularVelocity);
}

TEST_F(StateTest, TheHumanoidStateIsSentWhenItsValueChanges) {
  deliver(message(StartGameMessage{}));
  EXPECT_EQ(upload(), "");  // no character yet
  deliver(setProperty(3, "Character", ref(20)));
  const EnumDesc* states = findEnum("HumanoidStateType");
  const struct {
    const char* state;
    const char* expected;
  } steps[] = {
      {"FallingDown", ""},  // value 0: the same as "never sent"
      {"Running", "humanoid21=8"},
      {"Running", ""},
      {"FallingDown", "humanoid21=0"},
  };
  for (const auto& s : steps) {
    humanoid->state = states->itemByName(s.state);
    ASSERT_NE(humanoid->state, nullptr);
    EXPECT_EQ(upload(), s.expected) << s.state;
  }
  EXPECT_EQ(client->lastHumanoidState().size(), 1u);
}

// The server's end of a connection that reads only when told, over small system buffers:
// what has been read, cut into payloads.
class SlowServer {
 public:
  explicit SlowServer(Client& client, int fd) : client_(client), fd_(fd) {
    const int small = 16 * 1024;
    ::setsockopt(client_.socket->handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }

  /// Reads at most `bytes` of what has arrived.
  void read(std::size_t bytes) {
    char buffer[4096];
    while (bytes > 0) {
      const ssize_t n = ::recv(fd_, buffer, std::min(bytes, sizeof buffer), MSG_DONTWAIT);
      if (n <= 0) break;
      inbox_.append(buffer, static_cast<std::size_t>(n));
      bytes -= static_cast<std::size_t>(n);
    }
    cutFrames(inbox_, frames);
  }

  /// Reads, letting the client flush, until nothing is left on its side.
  void drain() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      client_.socket->flush();
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 20);
      read(1 << 20);
      if (client_.socket->pendingBytes() == 0 && ::poll(&p, 1, 20) == 0) break;
    }
  }

  /// The part states and the humanoid states read, in order, as "id:number" (the part's
  /// linear velocity x, the humanoid's state), and the remote events as "event:first argument".
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::string_view payload = frames[i];
      if (payload.empty() || payload[0] == 'f') continue;  // the filler
      const Message m = decodeMessage(payload, {});
      if (const auto* part = std::get_if<PartStateMessage>(&m)) {
        out.push_back(std::to_string(part->id) + ":" + std::to_string(int(part->linearVelocity.x)));
      } else if (const auto* state = std::get_if<HumanoidStateMessage>(&m)) {
        out.push_back(std::to_string(state->id) + ":" + std::to_string(state->state));
      } else if (const auto* event = std::get_if<RemoteEventMessage>(&m)) {
        out.push_back("event:" + std::to_string(int(*event->args.at(0).asIf<ValueKind::Number>())));
      }
    }
    return out;
  }

  FrameBatch frames;

 private:
  Client& client_;
  int fd_;
  std::string inbox_;
};

// While the server does not read, each part and the humanoid have one state waiting, the
// newest, at the place of the first one queued, so it still goes ahead of the events that
// scripts sent after it; no event is lost or moved.
TEST_F(StateTest, AnUnsentStateIsReplacedByTheNewestInItsPlace) {
  deliver(create(30, 1, "RemoteEvent", "R"));
  const auto remote = client->instanceById(30);
  simulate();
  start();
  SlowServer slow(*client, server.fd());
  client->socket->queue(std::string(1 << 20, 'f'));  // fills the system's buffers
  client->socket->flush();
  const std::size_t unsentFiller = client->socket->pendingBytes();
  ASSERT_GT(unsentFiller, 0u);
  const EnumItemDesc* running = findEnum("HumanoidStateType")->itemByName("Running");
  const EnumItemDesc* jumping = findEnum("HumanoidStateType")->itemByName("Jumping");
  for (int i = 1; i <= 30; ++i) {
    client->fireRemote(*remote, nullptr, {Value(double(i))});
    a->assemblyLinearVelocity.x = float(i);
    b->assemblyLinearVelocity.x = float(100 + i);
    humanoid->state = i % 2 ? running : jumping;
    client->update();
  }
  // The system may have taken a little more of the filler, but not all of it: nothing queued
  // behind it has left, and the outbox holds 30 events and three states.
  const std::size_t event = 4 + 1 + 4 + 4 + 9;  // length, kind, remote id, count, one number
  const std::size_t behind = 30 * event + 2 * (4 + partStateSize) + 4 + 6;
  EXPECT_GT(client->socket->pendingBytes(), behind);
  EXPECT_LE(client->socket->pendingBytes(), unsentFiller + behind);
  slow.drain();
  std::vector<std::string> expected = {"event:1"};
  std::vector<std::string> states = {"10:30", "11:130"};
  if (slow.seen().size() > 1 && slow.seen()[1] == "11:130") std::swap(states[0], states[1]);
  expected.insert(expected.end(), states.begin(), states.end());
  expected.push_back("21:" + std::to_string(jumping->value));
  for (int i = 2; i <= 30; ++i) expected.push_back("event:" + std::to_string(i));
  EXPECT_EQ(slow.seen(), expected);

  // Once sent, a state is not touched again: the next change goes out as a new message.
  a->assemblyLinearVelocity.x = 31.0f;
  client->update();
  slow.frames.clear();
  slow.drain();
  EXPECT_EQ(slow.seen(), std::vector<std::string>{"10:31"});
}

// A server that reads a fifth of what 41 moving parts produce: the outbox never holds more
// than one state per part (plus the one the system is taking), and each part's states arrive
// newer and newer, ending with its last.
TEST_F(StateTest, AServerThatReadsSlowlyKeepsTheOutboxWithinOneStatePerPart) {
  std::vector<std::string> creates;
  for (uint32_t id = 40; id < 79; ++id) creates.push_back(create(id, 20, "Part", "P" + std::to_string(id)));
  deliver(creates);
  simulate();
  start();
  std::vector<BasePart*> parts;
  for (BasePart* part : physics::dynamicRootParts()) parts.push_back(part);
  ASSERT_EQ(parts.size(), 41u);
  SlowServer slow(*client, server.fd());
  const std::size_t perState = 4 + partStateSize;
  std::size_t peak = 0;
  for (int frame = 1; frame <= 300; ++frame) {
    for (BasePart* part : parts) part->assemblyLinearVelocity.x = float(frame);
    client->update();
    peak = std::max(peak, client->socket->pendingBytes());
    slow.read(parts.size() * perState / 5);
  }
  // The first frames fill the system's buffers; by the end the outbox has long been in use.
  EXPECT_GT(client->socket->pendingBytes(), 0u);
  EXPECT_LE(peak, (parts.size() + 1) * perState + 4 + 6);
  slow.drain();
  std::map<std::string, int> newest;
  for (const std::string& state : slow.seen()) {
    const auto colon = state.find(':');
    const std::string id = state.substr(0, colon);
    const int value = std::stoi(state.substr(colon + 1));
    if (id == "21") continue;  // the humanoid
    EXPECT_GT(value, newest[id]) << "part " << id << " went back in time";
    newest[id] = value;
  }
  EXPECT_EQ(newest.size(), parts.size());
  for (const auto& [id, value] : newest) EXPECT_EQ(value, 300) << "part " << id;
  EXPECT_LT(slow.seen().size(), parts.size() * 300 / 2);  // superseded states were never sent
}

// Scripts that keep sending to a server that reads nothing end the game, not the memory.
TEST_F(StateTest, AServerThatNeverReadsIsLeftPastTheUnsentLimit) {
  deliver(create(30, 1, "RemoteEvent", "R"));
  setGlobal("remote", client->instanceById(30).get());
  simulate();
  start();
  SlowServer slow(*client, server.fd());
  client->socket->setUnsentLimit(1 << 20);
  ASSERT_EQ(run(R"(
    game:GetService("RunService").Heartbeat:Connect(function()
      remote:FireServer(string.rep("x", 65536))
    end)
  )"), 0);
  int frame = 0;
  runtime->frameStartHook = [this] { client->poll(); };
  runtime->frameEndHook = [this] { client->update(); };
  while (client->socket->isOpen() && frame < 200) {
    runtime->step(1.0 / 60.0);
    ++frame;
  }
  EXPECT_FALSE(client->socket->isOpen());
  EXPECT_EQ(client->socket->error(), "the server is not reading");
  EXPECT_EQ(client->socket->pendingBytes(), 0u);
  EXPECT_LT(frame, 40);  // about 1 MiB of 64 KiB events, after the system's buffers
  frames(2);  // the game goes on quietly until the loop ends it
}

TEST_F(StateTest, ALocalPlayerThatIsNoPlayerUploadsNoHumanoid) {
  deliver({message(LocalPlayerMessage{20}), message(StartGameMessage{})});
  humanoid->state = findEnum("HumanoidStateType")->itemByName("Running");
  EXPECT_EQ(upload(), "");
}

}  // namespace
}  // namespace vorn::net::test
