// The world as the player runs it: made by the first frame that finds a Workspace, stepped by
// the runtime's physics hook, asked by scripts through the WorldRoot and part methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "physics/bullet_world.h"
#include "physics/support/physics_fixture.h"

namespace vorn::physics::test {
namespace {

// Drives physics the way a running game does: frames pass through the runtime's hook, and scripts
// ask questions through workspace and part methods. The world factory is installed before each
// test and taken out afterwards, and no test makes a world by hand, so the first frame or query
// has to do it. Tests then read part positions, the text that scripts record, or the world holder,
// which is empty until a world exists.
class PlayLoopTest : public PhysicsFixture {
 public:
  void SetUp() override {
    PhysicsFixture::SetUp();
    setWorldFactory(&BulletWorld::make);
    // The hook is what links a runtime frame to physics; without it, step() would advance the
    // runtime and leave the parts where they are.
    runtime->physicsHook = [](double dt) { stepWorld(dt); };
  }
  void TearDown() override {
    // Taken out before the base fixture shuts down, so that the factory does not carry over into
    // tests that expect none.
    setWorldFactory(nullptr);
    PhysicsFixture::TearDown();
  }

  // Runs `source` and answers what it recorded, one line.
  std::string answer(const std::string& source) {
    // Drops lines left by an earlier script, so the answer holds only what this source records.
    log.clear();
    // Named in full because the plain run() of this fixture takes a number of seconds and would
    // hide the one that runs a script. A failing script is reported together with its source, and
    // the function still returns whatever was recorded.
    EXPECT_EQ(lua::test::RuntimeFixture::run(source), 0) << source;
    std::string out;
    // Several record calls are joined with a bar, which keeps two short lines apart from one line
    // holding both values.
    for (const std::string& line : log) out += (out.empty() ? "" : "|") + line;
    return out;
  }
};

TEST_F(PlayLoopTest, TheFirstFrameMakesTheWorldAndAWeldedCharacterFallsAsOneBody) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto root = part("Root", {0, 10, 0}, {2, 2, 2}, false, &character());
  // Placed 1.5 above the root; the weld has to keep that offset through the fall and the landing.
  auto head = part("Head", {0, 11.5f, 0}, {1, 1, 1}, false, &character());
  auto weld = make("WeldConstraint", "Weld", root.get());
  setProperty(*weld, "Part0", Value(std::static_pointer_cast<Instance>(root)));
  setProperty(*weld, "Part1", Value(std::static_pointer_cast<Instance>(head)));
  // Not anchored, but not part of the character either, so it must get no dynamic body and stay
  // exactly where it is.
  auto remote = part("Remote", {10, 10, 0}, {2, 2, 2}, false);
  // Nothing has asked for a world yet: creating parts alone must not make one, and the list of
  // roots has to cope with its absence.
  EXPECT_EQ(worldHolder(), nullptr);
  EXPECT_TRUE(dynamicRootParts().empty());

  step();
  ASSERT_NE(worldHolder(), nullptr);
  EXPECT_TRUE(hasDynamicBody(*root));
  // The head has no body of its own to list: it counts as dynamic through the welded assembly,
  // while the list below names the root alone.
  EXPECT_TRUE(hasDynamicBody(*head));
  EXPECT_FALSE(hasDynamicBody(*remote));
  EXPECT_EQ(dynamicRootParts(), std::vector<BasePart*>{root.get()});

  run(2);
  // The floor's top is at 1 and the root is 2 high, so its centre rests at 1 + 1 = 2.
  EXPECT_NEAR(root->cframe.y, 2.0f, 0.05f);
  EXPECT_NEAR(head->cframe.y - root->cframe.y, 1.5f, 1e-4f);  // the weld holds
  EXPECT_EQ(remote->cframe, CFrame::fromPosition({10, 10, 0}));
}

TEST_F(PlayLoopTest, ScriptQueriesAnswerFromTheWorld) {
  part("Floor", {0, 0, 0}, {100, 2, 100}, true);
  // Its top is at 6 and its bottom at 4. From a start at 20, a ray travels 14, a box of height 1
  // stops after 13.5 and a sphere of radius 1 after 13. Cast downward itself, the block travels 4
  // - 1 = 3 to the floor.
  auto block = part("Block", {0, 5, 0}, {2, 2, 2}, true);
  part("Other", {10, 5, 0}, {2, 2, 2}, true);
  const struct Case {
    const char* name;
    const char* source;
    // The full recorded text for a normal case. For a case that uses pcall it is only a piece of
    // the error message, so the wording around it may change.
    const char* expected;
  } cases[] = {
      {"raycast", "local r = workspace:Raycast(Vector3.new(0, 20, 0), Vector3.new(0, -30, 0))\n"
                  "record(r.Instance.Name, r.Position.Y, r.Distance, r.Normal.Y, r.Material.Name)",
       "Block 6 14 1 Plastic"},
      {"raycast miss", "record(workspace:Raycast(Vector3.new(50, 20, 0), Vector3.new(0, 5, 0)))", "nil"},
      {"raycast filtered", "local p = RaycastParams.new()\n"
                           "p.FilterDescendantsInstances = {workspace.Block}\n"
                           "record(workspace:Raycast(Vector3.new(0, 20, 0), Vector3.new(0, -30, 0), p).Instance.Name)",
       "Floor"},
      {"blockcast", "local r = workspace:Blockcast(CFrame.new(0, 20, 0), Vector3.new(1, 1, 1), Vector3.new(0, -30, 0))\n"
                    "record(r.Instance.Name, string.format('%.2f', r.Distance))",
       "Block 13.50"},
      {"spherecast", "local r = workspace:Spherecast(Vector3.new(0, 20, 0), 1, Vector3.new(0, -30, 0))\n"
                     "record(r.Instance.Name, string.format('%.2f', r.Distance))",
       "Block 13.00"},
      {"shapecast", "local r = workspace:Shapecast(workspace.Block, Vector3.new(0, -10, 0))\n"
                    "record(r.Instance.Name, string.format('%.2f', r.Distance))",
       "Floor 3.00"},
      {"box", "local l = workspace:GetPartBoundsInBox(CFrame.new(5, 5, 0), Vector3.new(20, 2, 2))\n"
              "local n = {} for _, p in ipairs(l) do n[#n + 1] = p.Name end table.sort(n)\n"
              "record(table.concat(n, ','))",
       "Block,Other"},
      {"radius", "local l = workspace:GetPartBoundsInRadius(Vector3.new(10, 5, 0), 1)\n"
                 "record(#l, l[1].Name)",
       "1 Other"},
      {"parts in part", "local l = workspace:GetPartsInPart(workspace.Floor)\n"
                        "record(#l)",
       "0"},
      {"find part on ray", "local p, at, n, m = workspace:FindPartOnRay(Ray.new(Vector3.new(0, 20, 0), Vector3.new(0, -30, 0)))\n"
                           "record(p.Name, at.Y, n.Y, m.Name)",
       "Block 6 1 Plastic"},
      {"find part on ray miss", "local p, at, n, m = workspace:FindPartOnRay(Ray.new(Vector3.new(50, 20, 0), Vector3.new(0, 5, 0)))\n"
                                "record(p, at.Y, n.Magnitude, m.Name)",
       "nil 25 0 Air"},
      {"whitelist", "local p = workspace:FindPartOnRayWithWhitelist(Ray.new(Vector3.new(0, 20, 0), Vector3.new(0, -30, 0)), {workspace.Floor})\n"
                    "record(p.Name)",
       "Floor"},
      {"touching", "record(#workspace.Block:GetTouchingParts())", "0"},
      // Arguments are read from the last: a bad params table is reported before a bad origin.
      {"bad params first", "record(pcall(workspace.Raycast, workspace, 1, 2, 3))", "RaycastParams"},
      {"bad direction", "record(pcall(workspace.Raycast, workspace, Vector3.new(), 2))", "Vector3"},
      {"bad cframe", "record(pcall(workspace.Blockcast, workspace, 1, Vector3.new(), Vector3.new()))", "CFrame"},
      {"bad overlap params", "record(pcall(workspace.GetPartBoundsInBox, workspace, CFrame.new(), Vector3.new(), 1))",
       "OverlapParams"},
      {"bad ray", "record(pcall(workspace.FindPartOnRay, workspace, Vector3.new()))", "Ray"},
      {"not a part", "record(pcall(workspace.GetPartsInPart, workspace, workspace))", "unexpected class"},
      {"touching not a part", "record(pcall(workspace.Block.GetTouchingParts, workspace))", "unexpected class"},
  };
  for (const Case& c : cases) {
    const std::string got = answer(c.source);
    if (std::string(c.source).find("pcall") != std::string::npos) {
      // rfind with position 0 matches only at the very start, so this asks whether pcall reported
      // a failure.
      EXPECT_EQ(got.rfind("false ", 0), 0u) << c.name << ": " << got;
      EXPECT_NE(got.find(c.expected), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
  // The queries made the world; a part moved by a script is seen before the next frame.
  ASSERT_NE(worldHolder(), nullptr);
  set(*block, "CFrame", Value(CFrame::fromPosition({30, 5, 0})));
  // The floor also reaches x = 30, so a query working from the old position would answer Floor
  // instead of Block.
  EXPECT_EQ(answer("record(workspace:Raycast(Vector3.new(30, 20, 0), Vector3.new(0, -30, 0)).Instance.Name)"),
            "Block");
}

TEST_F(PlayLoopTest, MotorsTurnTowardTheirDesiredAngleEachStep) {
  // Both parts are anchored, so the angle can change only through the motor's own step and not
  // through moving bodies.
  auto a = part("A", {0, 5, 0}, {2, 2, 2}, true);
  auto b = part("B", {0, 5, 2}, {2, 2, 2}, true);
  auto motor = make("Motor", "M", a.get());
  setProperty(*motor, "Part0", Value(std::static_pointer_cast<Instance>(a)));
  setProperty(*motor, "Part1", Value(std::static_pointer_cast<Instance>(b)));
  // Reads the angle through the property getter, the way other code would see it, instead of from
  // a field.
  const auto angle = [&] { return motor->classDescriptor()->findProperty("CurrentAngle")->getter(*motor).as<ValueKind::Number>(); };
  const struct {
    // An amount per step, not per second: a value of 0.1 turns the motor by 0.1 in one frame.
    double maxVelocity, desired;
    int frames;
    // The rows share one motor, so each starts from the angle the row before left. From 0 it goes
    // to 0.1, then by 0.1 and a shortened 0.05 to 0.25, then back to 0.15, where it stays.
    // Reordering the rows breaks the numbers.
    double expected;
  } cases[] = {
      {0.1, 0.25, 1, 0.1},   // one step of 0.1
      {0.1, 0.25, 2, 0.25},  // the second step stops on the target
      {0.1, -0.05, 1, 0.15}, // turning back
      {0, 1.0, 3, 0.15},     // MaxVelocity 0 holds it
  };
  for (const auto& c : cases) {
    setProperty(*motor, "MaxVelocity", Value(c.maxVelocity));
    setProperty(*motor, "DesiredAngle", Value(c.desired));
    step(c.frames);
    EXPECT_NEAR(angle(), c.expected, 1e-6) << c.maxVelocity << " " << c.desired;
  }
}

TEST_F(PlayLoopTest, TheWorldGoesWithTheFactoryAndTheQueriesAnswerNothing) {
  part("Block", {0, 5, 0}, {2, 2, 2}, true);
  // Undoes the setup of the fixture: with no factory, neither the frame nor the queries can make a
  // world.
  setWorldFactory(nullptr);
  step();
  EXPECT_EQ(worldHolder(), nullptr);
  // The ray would cross the block, so nil comes from the missing world and not from a miss. The
  // radius search below is centred on the same block and must give an empty list, not an error.
  EXPECT_EQ(answer("record(workspace:Raycast(Vector3.new(0, 20, 0), Vector3.new(0, -30, 0)))"), "nil");
  EXPECT_EQ(answer("record(#workspace:GetPartBoundsInRadius(Vector3.new(0, 5, 0), 3))"), "0");
}

}  // namespace
}  // namespace vorn::physics::test
