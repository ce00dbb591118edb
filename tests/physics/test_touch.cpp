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

}  // namespace
}  // namespace vorn::physics::test
