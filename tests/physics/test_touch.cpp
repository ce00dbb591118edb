// Touched and TouchEnded from the contacts of each substep. Parts are dropped from low
// enough that they land below the restitution threshold and do not bounce.
#include <gtest/gtest.h>

#include <algorithm>

#include "physics/support/physics_fixture.h"

namespace vorn::physics::test {
namespace {

class TouchTest : public PhysicsFixture {
 public:
  // Records "<part> touched <other>" and "<part> ended <other>" for each named part.
  void listen(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::string source = "local p = workspace:FindFirstChild('" + std::string(name) +
                           "', true)\n"
                           "p.Touched:Connect(function(o) record(p.Name .. ' touched ' .. o.Name) end)\n"
                           "p.TouchEnded:Connect(function(o) record(p.Name .. ' ended ' .. o.Name) end)\n";
      ASSERT_EQ(lua::test::RuntimeFixture::run(source), 0) << name;
    }
  }
  long count(const std::string& line) const { return std::count(log.begin(), log.end(), line); }
};

TEST_F(TouchTest, PairsAndTheirEvents) {
  const struct Case {
    const char* name;
    bool padCollides;
    bool noCollisionPair;
    bool anchoredFaller;
    int touched;  // on each part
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
    if (!first) {  // a fresh runtime and world per case
      TearDown();
      log.clear();
      characterModel.reset();
      SetUp();
    }
    first = false;
    part("Floor", {0, -20, 0}, {40, 2, 40}, true);
    auto pad = part("Pad", {0, 0, 0}, {10, 1, 10}, true);
    pad->canCollide = c.padCollides;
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
      EXPECT_EQ(faller->cframe.y > 0, c.restsOnPad) << faller->cframe.y;
    }
  }
}

TEST_F(TouchTest, SleepingPairKeepsTouching) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2.2f, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  listen({"Box"});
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
  listen({"Floor"});
  run(1);
  ASSERT_EQ(count("Floor touched Box"), 1);
  world->forgetPart(*box);  // what leaving the Workspace and destruction do
  box->setParent(nullptr);
  run(1);
  EXPECT_EQ(count("Floor ended Box"), 0);
  EXPECT_EQ(world->touchingPairs(), 0u);
}

TEST_F(TouchTest, RebuiltBodyKeepsItsTouchWithoutNewEvents) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  listen({"Box"});
  run(1);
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
    if (!first) {
      TearDown();
      log.clear();
      characterModel.reset();
      SetUp();
    }
    first = false;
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
  ASSERT_EQ(lua::test::RuntimeFixture::run("local ps = game:GetService('PhysicsService')\n"
                                           "ps:RegisterCollisionGroup('A')\n"
                                           "ps:RegisterCollisionGroup('B')\n"
                                           "ps:CollisionGroupSetCollidable('A', 'B', false)\n"),
            0);
  run(1.0 / 60);
  EXPECT_EQ(count("Box ended Floor"), 1);
  EXPECT_EQ(world->touchingPairs(), 0u);
  set(*box, "AssemblyLinearVelocity", Value(Vector3{0, -1, 0}));  // wakes it
  run(1);
  EXPECT_LT(box->cframe.y, 0.0f);  // through the floor
}

}  // namespace
}  // namespace vorn::physics::test
