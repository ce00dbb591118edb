// Touched and TouchEnded from the contacts of each substep. Parts are dropped from low
// enough that they land below the restitution threshold and do not bounce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "physics/support/physics_fixture.h"

namespace vorn::physics::test {
namespace {

// Lets parts fall, rest, leave and change in a simulated world and counts the touch events that
// scripts hear. A test places its parts, calls makeWorld, connects handlers with listen, runs some
// simulated time and then compares count with the lines in the log. Handlers have to be connected
// before the first step, or the first contact goes unrecorded. Parts under character() are
// simulated here and can fall. Tests with several cases start each one from a new runtime, because
// leftover parts or log lines would change the counts.
class TouchTest : public PhysicsFixture {
 public:
  // Records "<part> touched <other>" and "<part> ended <other>" for each named part.
  void listen(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      // The search is recursive because falling parts sit inside the character model, not directly
      // in the Workspace. A name that is not found makes the script fail on nil, which the status
      // check below reports.
      std::string source = "local p = workspace:FindFirstChild('" + std::string(name) +
                           "', true)\n"
                           "p.Touched:Connect(function(o) record(p.Name .. ' touched ' .. o.Name) end)\n"
                           "p.TouchEnded:Connect(function(o) record(p.Name .. ' ended ' .. o.Name) end)\n";
      // A fatal assertion leaves only this helper; the test that called it carries on without the
      // handlers.
      ASSERT_EQ(lua::test::RuntimeFixture::run(source), 0) << name;
    }
  }
  // Whole lines are compared, so "Pad touched Faller" and "Faller touched Pad" are counted apart.
  long count(const std::string& line) const { return std::count(log.begin(), log.end(), line); }
  // A fresh runtime and world for each case of a table after the first.
  void freshCase(bool& first) {
    // The test framework has already run SetUp for the first case, so only later ones need tearing
    // down and rebuilding.
    if (!first) {
      TearDown();
      log.clear();
      // The model belongs to the runtime just torn down and must not be carried into the next
      // case.
      characterModel.reset();
      SetUp();
    }
    first = false;
  }
};

TEST_F(TouchTest, PairsAndTheirEvents) {
  const struct Case {
    const char* name;
    bool padCollides;
    bool noCollisionPair;
    bool anchoredFaller;
    int touched;  // on each part
    // Only the pad that does not collide ends a touch: the faller sinks through it and comes out
    // below, while a part at rest stays in contact.
    int ended;
    bool restsOnPad;
  } cases[] = {
      {"solid pad", true, false, false, 1, 0, true},
      {"CanCollide-false pad", false, false, false, 1, 1, false},
      {"no-collision pair", true, true, false, 0, 0, false},
      {"two anchored parts overlapping", true, false, true, 0, 0, true},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase(first);
    part("Floor", {0, -20, 0}, {40, 2, 40}, true);
    auto pad = part("Pad", {0, 0, 0}, {10, 1, 10}, true);
    // Writing the field directly is enough here, because the bodies are not built until makeWorld.
    pad->canCollide = c.padCollides;
    // The anchored faller spans y -0.5 to 1.5 and so overlaps the pad from the start, while the
    // loose one begins with its underside at 0.7, just 0.2 above the pad's top at 0.5.
    auto faller = c.anchoredFaller ? part("Faller", {0, 0.5f, 0}, {2, 2, 2}, true)
                                   : part("Faller", {0, 1.7f, 0}, {2, 2, 2}, false, &character());
    if (c.noCollisionPair) {
      auto constraint = make("NoCollisionConstraint", "Apart", ws);
      setProperty(*constraint, "Part0", Value(pad));
      setProperty(*constraint, "Part1", Value(faller));
    }
    makeWorld();
    listen({"Pad", "Faller"});
    run(2);
    EXPECT_EQ(count("Pad touched Faller"), c.touched);
    EXPECT_EQ(count("Faller touched Pad"), c.touched);
    EXPECT_EQ(count("Pad ended Faller"), c.ended);
    EXPECT_EQ(count("Faller ended Pad"), c.ended);
    if (!c.anchoredFaller) {
      // At rest the centre is at 0.5 + 1 = 1.5, and a part that fell through is far below, so 0
      // separates the two outcomes.
      EXPECT_EQ(faller->cframe.y > 0, c.restsOnPad) << faller->cframe.y;
    }
  }
}

TEST_F(TouchTest, SleepingPairKeepsTouching) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2.2f, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  listen({"Box"});
  // Long enough to drop 0.2, settle and fall asleep. The assertion after it makes sure that the
  // next second really tests a sleeping pair, whose touch must not be taken as ended.
  run(4);
  ASSERT_FALSE(world->isAwake(*box));
  run(1);
  EXPECT_EQ(count("Box touched Floor"), 1);
  EXPECT_EQ(count("Box ended Floor"), 0);
  EXPECT_EQ(world->touchingPairs(), 1u);
}

TEST_F(TouchTest, ForgottenPartEndsItsTouchesSilently) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2.2f, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  // Floor listens because it is the partner that stays in the world and could still hear an end.
  listen({"Floor"});
  run(1);
  ASSERT_EQ(count("Floor touched Box"), 1);
  world->forgetPart(*box);  // what leaving the Workspace and destruction do
  box->setParent(nullptr);
  run(1);
  EXPECT_EQ(count("Floor ended Box"), 0);
  EXPECT_EQ(world->touchingPairs(), 0u);
}

// Leaving the Workspace or being destroyed takes a part out of the world at once; neither it
// nor its partner hears a TouchEnded. A part put back touches anew.
TEST_F(TouchTest, APartLeavingTheWorldEndsItsTouchesWithoutEvents) {
  const struct Case {
    const char* name;
    const char* leave;  // script run on `box`
    bool comesBack;
  } cases[] = {
      {"destroyed", "box:Destroy()", false},
      {"parent set to nil", "box.Parent = nil", true},
      {"moved out of the Workspace", "box.Parent = game:GetService('ReplicatedStorage')", true},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase(first);
    part("Floor", {0, 0, 0}, {40, 2, 40}, true);
    // The underside is level with the floor's top at y = 1, so contact begins without a real fall.
    auto box = part("Box", {0, 2, 0}, {2, 2, 2}, false, &character());
    makeWorld();
    listen({"Floor", "Box"});
    run(0.5);
    ASSERT_EQ(count("Floor touched Box"), 1);
    // The local shared_ptr keeps the box alive after Destroy, so the checks below may still refer
    // to it.
    setGlobal("box", box.get());
    ASSERT_EQ(lua::test::RuntimeFixture::run(c.leave), 0);
    // Checked before any further step, since the body and its pairs must be gone as soon as the
    // script has run.
    EXPECT_FALSE(world->bodyRefOf(*box)) << "the body goes at once";
    EXPECT_EQ(world->touchingPairs(), 0u);
    run(0.5);
    EXPECT_EQ(count("Floor ended Box"), 0);
    EXPECT_EQ(count("Box ended Floor"), 0);
    if (!c.comesBack) continue;
    box->setParent(characterModel.get());
    EXPECT_FALSE(world->bodyRefOf(*box)) << "rebuilt by the next step, not before";
    run(0.5);
    ASSERT_TRUE(world->bodyRefOf(*box));
    // The log is not cleared in between, so 2 is the first touch plus the one after the return.
    EXPECT_EQ(count("Floor touched Box"), 2);
    EXPECT_EQ(count("Box touched Floor"), 2);
    EXPECT_EQ(count("Floor ended Box"), 0);
  }
}

// An animated rig standing on a part: its body is re-posed every frame, and the foot's
// contact with the floor lasts through it, simulated here or followed from another peer.
TEST_F(TouchTest, ARigReposedEveryFrameTouchesItsFloorOnce) {
  const struct Case {
    const char* name;
    bool local;
    bool ballFoot;
  } cases[] = {
      {"simulated here", true, false},
      {"a remote rig", false, false},
      {"a remote rig on a ball", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool local = c.local;
    // Comparing addresses finds the first case, which works only because c is a reference into the
    // array; a copy would never match.
    if (&c != cases) {
      TearDown();
      log.clear();
      characterModel.reset();
      SetUp();
    }
    part("Floor", {0, 0, 0}, {40, 2, 40}, true);
    // A model other than the character leaves the rig to be followed rather than simulated here.
    Instance* rig = local ? &character() : make("Model", "Remote", ws).get();
    auto torso = part("Torso", {0, 4, 0}, {2, 2, 1}, false, rig);
    // The foot is 1 high about y = 1.5, so its sole is level with the floor's top at y = 1. As a
    // ball it takes its smallest side as diameter, and its lowest point is still y = 1.
    auto foot = part("Foot", {0, 1.5f, 0}, {4, 1, 4}, false, rig);
    auto arm = part("Arm", {1.5f, 4, 0}, {1, 2, 1}, false, rig);
    // Each offset equals the distance between the parts as placed, for example 4 - 2.5 = 1.5 for
    // the foot, so the joints do not shift the rig on the first step.
    const auto joint = [&](const char* name, const std::shared_ptr<BasePart>& limb, Vector3 at) {
      auto made = make("Motor6D", name, torso.get());
      setProperty(*made, "Part0", Value(std::static_pointer_cast<Instance>(torso)));
      setProperty(*made, "Part1", Value(std::static_pointer_cast<Instance>(limb)));
      setProperty(*made, "C0", Value(CFrame::fromPosition(at)));
      return made;
    };
    if (c.ballFoot) {
      setGlobal("foot", foot.get());
      ASSERT_EQ(lua::test::RuntimeFixture::run("foot.Shape = Enum.PartType.Ball"), 0);
    }
    joint("Hip", foot, {0, -2.5f, 0});
    auto shoulder = joint("Shoulder", arm, {1.5f, 0, 0});
    makeWorld();
    listen({"Floor", "Foot", "Arm"});
    step();
    // Taken after the first step. A rebuilt body gets a new generation, so an equal id at the end
    // proves that the same body lasted through all the poses.
    const BodyId id = world->bodyRefOf(*foot)->id;
    for (int i = 1; i <= 120; ++i) {  // the arm swings, written every frame
      const float a = 0.5f * std::sin(i * 0.1f);
      // The matrix is a turn about X by at most 0.5 radians. The arm hangs around y = 4 and stays
      // well clear of the floor, so it must record no touch.
      setProperty(*shoulder, "Transform",
                  Value(CFrame(Vector3{}, 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a))));
      step();
    }
    EXPECT_EQ(world->bodyRefOf(*foot)->id, id) << "re-posed in place, not rebuilt";
    EXPECT_EQ(count("Floor touched Foot"), 1);
    EXPECT_EQ(count("Foot touched Floor"), 1);
    EXPECT_EQ(count("Foot ended Floor"), 0);
    EXPECT_EQ(count("Floor ended Foot"), 0);
    EXPECT_EQ(count("Arm touched Floor"), 0);
    EXPECT_NEAR(foot->cframe.y, 1.5f, 0.05f);
  }
}

TEST_F(TouchTest, RebuiltBodyKeepsItsTouchWithoutNewEvents) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  listen({"Box"});
  run(1);
  // Writing a new Size rebuilds the body. The depth goes from 2.00 to 2.09, and the 0.1 seconds
  // between writes give each new body time to meet the floor again, which must not count as a new
  // touch.
  for (int i = 0; i < 10; ++i) {
    set(*box, "Size", Value(Vector3{2, 2, 2.0f + 0.01f * i}));
    run(0.1);
  }
  EXPECT_EQ(count("Box touched Floor"), 1);
  EXPECT_EQ(count("Box ended Floor"), 0);
}

TEST_F(TouchTest, FastPartDoesNotTunnelThroughThinFloor) {
  part("Thin", {0, 0, 0}, {40, 0.2f, 40}, true);
  auto bullet = part("Bullet", {0, 50, 0}, {1, 1, 1}, false, &character());
  makeWorld();
  set(*bullet, "AssemblyLinearVelocity", Value(Vector3{0, -3000, 0}));
  run(0.5);
  EXPECT_GT(bullet->cframe.y, 0.0f);
}

TEST_F(TouchTest, CollisionGroupsKeepPairsApart) {
  // A and C have no rule of their own and so collide. The last row puts the floor in B because
  // Default and B are kept apart: the faller drops only if "Nope" is really treated as Default.
  const struct Case {
    const char* name;
    const char* floorGroup;
    const char* fallerGroup;
    bool lands;
  } cases[] = {
      {"both Default", "Default", "Default", true},
      {"collidable groups", "A", "C", true},
      {"groups kept apart", "A", "B", false},
      {"an unregistered name counts as Default", "B", "Nope", false},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase(first);
    // The rules are set again for each case, since every case has a new runtime. Switching Default
    // against itself off and on checks that a rule can be restored.
    ASSERT_EQ(lua::test::RuntimeFixture::run(
                  "local ps = game:GetService('PhysicsService')\n"
                  "for _, g in ipairs({'A', 'B', 'C'}) do ps:RegisterCollisionGroup(g) end\n"
                  "ps:CollisionGroupSetCollidable('A', 'B', false)\n"
                  "ps:CollisionGroupSetCollidable('Default', 'Default', false)\n"
                  "ps:CollisionGroupSetCollidable('Default', 'Default', true)\n"
                  "ps:CollisionGroupSetCollidable('Default', 'A', true)\n"
                  "ps:CollisionGroupSetCollidable('Default', 'B', false)\n"),
              0);
    auto floor = part("Floor", {0, 0, 0}, {40, 2, 40}, true);
    auto faller = part("Faller", {0, 2.1f, 0}, {2, 2, 2}, false, &character());
    set(*floor, "CollisionGroup", Value(std::string(c.floorGroup)));
    set(*faller, "CollisionGroup", Value(std::string(c.fallerGroup)));
    makeWorld();
    listen({"Faller"});
    run(1);
    EXPECT_EQ(count("Faller touched Floor"), c.lands ? 1 : 0);
    // A landed part rests at y = 2, so 1.5 leaves room for settling and still catches one that
    // sinks.
    EXPECT_EQ(faller->cframe.y > 1.5f, c.lands) << faller->cframe.y;
  }
}

// Registering a group moves the ids bodies hold; a collide rule changed while a pair rests
// (asleep) takes effect at the next step and ends the touch.
TEST_F(TouchTest, GroupChangesBetweenStepsReachRestingPairs) {
  auto floor = part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2.2f, 0}, {2, 2, 2}, false, &character());
  set(*floor, "CollisionGroup", Value(std::string("A")));
  set(*box, "CollisionGroup", Value(std::string("B")));  // not registered yet: Default
  makeWorld();
  listen({"Box"});
  run(4);
  ASSERT_FALSE(world->isAwake(*box));
  ASSERT_EQ(count("Box touched Floor"), 1);
  // The parts already carry these names, so registering them now must move both bodies out of
  // Default for the new rule to apply.
  ASSERT_EQ(lua::test::RuntimeFixture::run("local ps = game:GetService('PhysicsService')\n"
                                           "ps:RegisterCollisionGroup('A')\n"
                                           "ps:RegisterCollisionGroup('B')\n"
                                           "ps:CollisionGroupSetCollidable('A', 'B', false)\n"),
            0);
  // A single substep has to be enough to end the touch, although the pair was asleep.
  run(1.0 / 60);
  EXPECT_EQ(count("Box ended Floor"), 1);
  EXPECT_EQ(world->touchingPairs(), 0u);
  set(*box, "AssemblyLinearVelocity", Value(Vector3{0, -1, 0}));  // wakes it
  run(1);
  EXPECT_LT(box->cframe.y, 0.0f);  // through the floor
}

// The rules reach a pair asleep on each other: parted, the sleeper wakes and starts to fall
// through; joined again before it is gone, the two collide again and it rests where it was.
// Parted and joined between two steps, nothing happens at all.
TEST_F(TouchTest, GroupRulesJoiningARestingPairAgainMakeItCollide) {
  // Returns the script's status, where 0 means success, so callers can assert on it.
  const auto collidable = [this](bool on) {
    return lua::test::RuntimeFixture::run(
        std::string("game:GetService('PhysicsService'):CollisionGroupSetCollidable('A', 'B', ") +
        (on ? "true" : "false") + ")");
  };
  ASSERT_EQ(lua::test::RuntimeFixture::run("local ps = game:GetService('PhysicsService')\n"
                                           "ps:RegisterCollisionGroup('A')\n"
                                           "ps:RegisterCollisionGroup('B')\n"),
            0);
  auto floor = part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2.2f, 0}, {2, 2, 2}, false, &character());
  set(*floor, "CollisionGroup", Value(std::string("A")));
  set(*box, "CollisionGroup", Value(std::string("B")));
  makeWorld();
  listen({"Box"});
  run(4);
  ASSERT_FALSE(world->isAwake(*box));
  ASSERT_EQ(count("Box touched Floor"), 1);

  // Both changes come before the next step, so the rules it meets are the same as before and the
  // box must neither wake nor lose its touch.
  ASSERT_EQ(collidable(false), 0);
  ASSERT_EQ(collidable(true), 0);
  run(1.0 / 60);
  EXPECT_FALSE(world->isAwake(*box));
  EXPECT_EQ(count("Box ended Floor"), 0);

  ASSERT_EQ(collidable(false), 0);
  // Only one substep passes while the groups are apart, so the box has barely sunk when they are
  // joined again and can still be pushed back up.
  run(1.0 / 60);
  EXPECT_EQ(count("Box ended Floor"), 1);
  EXPECT_TRUE(world->isAwake(*box));
  ASSERT_EQ(collidable(true), 0);
  run(1);
  // The earlier touch ended, so meeting again counts as a new one and brings the total to 2.
  EXPECT_EQ(count("Box touched Floor"), 2);
  EXPECT_EQ(world->touchingPairs(), 1u);
  // The floor's top at 1 plus half the box's height gives 2, the same resting place as before.
  EXPECT_NEAR(box->cframe.y, 2.0f, 0.05f);
}

}  // namespace
}  // namespace vorn::physics::test
