// [Client] The per-frame state upload: part states sent only when they change, the local
// humanoid's state only when its value changes, nothing before the game starts.
#include "net/client_test_support.h"

#include <algorithm>

#include "enums/enum_registry.h"
#include "physics/physics_world.h"
#include "world/base_part.h"
#include "world/physics.h"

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
  EXPECT_EQ(client->lastHumanoidState.size(), 1u);
}

TEST_F(StateTest, ALocalPlayerThatIsNoPlayerUploadsNoHumanoid) {
  deliver({message(LocalPlayerMessage{20}), message(StartGameMessage{})});
  humanoid->state = findEnum("HumanoidStateType")->itemByName("Running");
  EXPECT_EQ(upload(), "");
}

}  // namespace
}  // namespace vorn::net::test
