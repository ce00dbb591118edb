// [Client] The per-frame state upload: part states sent only when they change, the local
// humanoid's state only when its value changes, nothing before the game starts.
#include "net/client_test_support.h"

#include "enums/enum_registry.h"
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
             create(10, 1, "Part", "A"), create(11, 1, "Part", "B"),
             create(20, 1, "Model", "Tester"), create(21, 20, "Humanoid", "Humanoid")});
    a = std::dynamic_pointer_cast<BasePart>(client->instanceById(10));
    b = std::dynamic_pointer_cast<BasePart>(client->instanceById(11));
    humanoid = std::dynamic_pointer_cast<Humanoid>(client->instanceById(21));
    ASSERT_TRUE(a && b && humanoid);
    unbound = std::dynamic_pointer_cast<BasePart>(makeInstance(*findClass("Part")));
  }
  void TearDown() override {
    physics::setSimulatedRootParts({});
    ClientFixture::TearDown();
  }

  // Kinds and ids of what one update sent.
  std::string upload() {
    client->update();
    std::string text;
    for (const std::string& payload : server.receive()) {
      const Message m = decodeMessage(payload, {});
      if (!text.empty()) text += ' ';
      if (const auto* part = std::get_if<PartStateMessage>(&m)) {
        text += "part" + std::to_string(part->id);
      } else if (const auto* state = std::get_if<HumanoidStateMessage>(&m)) {
        text += "humanoid" + std::to_string(state->id) + "=" + std::to_string(state->state);
      } else {
        text += "other";
      }
    }
    return text;
  }

  std::shared_ptr<BasePart> a, b, unbound;
  std::shared_ptr<Humanoid> humanoid;
};

TEST_F(StateTest, PartStatesAreSentWhenTheyChangeOrRejoinTheSimulation) {
  physics::setSimulatedRootParts({a, b, unbound});
  EXPECT_EQ(upload(), "");  // not started yet
  deliver(message(StartGameMessage{}));
  EXPECT_EQ(upload(), "part10 part11");
  EXPECT_EQ(upload(), "");
  a->assemblyAngularVelocity.z = 1.0f;
  EXPECT_EQ(upload(), "part10");
  b->cframe = CFrame(Vector3{0, 5, 0}, 1, 0, 0, 0, 1, 0, 0, 0, 1);
  a->assemblyLinearVelocity.x = -0.0f;  // another bit pattern counts as a change
  EXPECT_EQ(upload(), "part10 part11");
  physics::setSimulatedRootParts({b});
  EXPECT_EQ(upload(), "");
  physics::setSimulatedRootParts({b, a});
  EXPECT_EQ(upload(), "part10");
}

TEST_F(StateTest, ThePartStateCarriesTheCFrameAndBothVelocities) {
  a->cframe = CFrame(Vector3{1, 2, 3}, 0, 0, 1, 0, 1, 0, -1, 0, 0);
  a->assemblyLinearVelocity = Vector3{4, 5, 6};
  a->assemblyAngularVelocity = Vector3{7, 8, 9};
  physics::setSimulatedRootParts({a});
  deliver(message(StartGameMessage{}));
  client->update();
  const auto payloads = server.receive(1);
  ASSERT_EQ(payloads.size(), 1u);
  const auto m = std::get<PartStateMessage>(decodeMessage(payloads[0], {}));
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
