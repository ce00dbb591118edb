// Bodies, the step and the write-back on a real Bullet world.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "physics/bullet_world.h"
#include "physics/support/physics_fixture.h"
#include "world/assemblies.h"

namespace vorn::physics::test {
namespace {

using WorldTest = PhysicsFixture;

TEST_F(WorldTest, LocalPartRestsOnFloorWhileRemotePartStaysPut) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto local = part("Local", {0, 10, 0}, {2, 2, 2}, false, &character());
  auto remote = part("Remote", {10, 10, 0}, {2, 2, 2}, false);
  makeWorld();
  EXPECT_TRUE(hasDynamicBody(*local));
  EXPECT_FALSE(hasDynamicBody(*remote));
  run(2);
  EXPECT_NEAR(local->cframe.y, 2.0f, 0.05f);
  EXPECT_NEAR(local->cframe.x, 0.0f, 0.25f);
  EXPECT_EQ(remote->cframe, CFrame::fromPosition({10, 10, 0}));
  EXPECT_EQ(world->dynamicRootParts(), std::vector<BasePart*>{local.get()});
}

TEST_F(WorldTest, SubstepsFollowTheFrameTime) {
  makeWorld();
  int substeps = 0;
  world->applyMovers = [&substeps] { ++substeps; };
  const struct {
    double dt;
    int substeps;
  } cases[] = {{1.0 / 60, 1}, {1.0 / 30, 2}, {0.05, 3}, {0, 0}};
  for (const auto& c : cases) {
    substeps = 0;
    world->step(c.dt);
    EXPECT_EQ(substeps, c.substeps) << c.dt;
  }
}

TEST_F(WorldTest, StaleBodyHandlesResolveToNothing) {
  auto a = part("A", {0, 5, 0}, {2, 2, 2}, true);
  makeWorld();
  const BodyId first = world->bodyRefOf(*a)->id;
  EXPECT_NE(world->record(first), nullptr);
  set(*a, "Size", Value(Vector3{3, 3, 3}));  // rebuilds into the same slot
  world->sync();
  const BodyId second = world->bodyRefOf(*a)->id;
  EXPECT_EQ(second.slot, first.slot);
  EXPECT_NE(second.generation, first.generation);
  EXPECT_EQ(world->record(first), nullptr);
  EXPECT_FALSE(world->bodyRefOf(*part("Outside", {}, {1, 1, 1}, true, runtime->game.get())));
}

TEST_F(WorldTest, NonFiniteCFrameParksTheBodyUntilFinite) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto p = part("P", {0, 10, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  const float nan = std::nanf("");
  set(*p, "CFrame", Value(CFrame::fromPosition({nan, 5, 0})));
  run(0.5);
  EXPECT_TRUE(std::isnan(p->cframe.x)) << "the property keeps what was written";
  set(*p, "CFrame", Value(CFrame::fromPosition({0, 5, 0})));
  run(1.5);
  EXPECT_NEAR(p->cframe.y, 2.0f, 0.05f);
}

TEST_F(WorldTest, SpeedsAreClampedBeforeEachSubstep) {
  auto p = part("P", {0, 100, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  set(*p, "AssemblyLinearVelocity", Value(Vector3{1e6f, 0, 0}));
  set(*p, "AssemblyAngularVelocity", Value(Vector3{0, 1e4f, 0}));
  world->step(1.0 / 60);
  EXPECT_LE(p->assemblyLinearVelocity.magnitude(), 10000.5f);
  EXPECT_LE(p->assemblyAngularVelocity.magnitude(), 0.25f * 3.1416f * 60 + 0.01f);
  set(*p, "AssemblyLinearVelocity", Value(Vector3{std::nanf(""), 0, 0}));
  world->step(1.0 / 60);
  EXPECT_TRUE(std::isfinite(p->cframe.x));
}

TEST_F(WorldTest, VelocityWritesReachOnlyDynamicBodies) {
  auto anchored = part("Anchored", {0, 0, 0}, {4, 1, 4}, true);
  auto remote = part("Remote", {10, 0, 0}, {2, 2, 2}, false);
  makeWorld();
  for (BasePart* p : {anchored.get(), remote.get()}) {
    set(*p, "AssemblyLinearVelocity", Value(Vector3{5, 0, 0}));
  }
  run(0.5);
  EXPECT_EQ(anchored->assemblyLinearVelocity, (Vector3{5, 0, 0}));
  EXPECT_EQ(remote->assemblyLinearVelocity, (Vector3{5, 0, 0}));
  EXPECT_EQ(anchored->cframe.position(), (Vector3{0, 0, 0}));
  EXPECT_EQ(remote->cframe.position(), (Vector3{10, 0, 0}));
}

TEST_F(WorldTest, CanCollideChangeWakesSleepersResting) {
  auto floor = part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  run(3);
  ASSERT_FALSE(world->isAwake(*box)) << "settled on the floor";
  set(*floor, "CanCollide", Value(false));
  world->sync();
  EXPECT_TRUE(world->isAwake(*box));
  run(0.5);
  EXPECT_LT(box->cframe.y, 0.0f) << "falls through the floor";
}

TEST_F(WorldTest, GravityFollowsWorkspaceAndReachesSleepers) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  run(3);
  setProperty(*ws, "Gravity", Value(-50.0));  // upward
  set(*box, "AssemblyLinearVelocity", Value(Vector3{0, 0.01f, 0}));
  run(1);
  EXPECT_GT(box->cframe.y, 5.0f);
}

// Whether the 12 numbers of two frames agree within `tolerance`.
::testing::AssertionResult near(const CFrame& a, const CFrame& b, float tolerance = 1e-4f) {
  float x[12], y[12];
  a.components(x);
  b.components(y);
  for (int i = 0; i < 12; ++i) {
    if (!(std::abs(x[i] - y[i]) <= tolerance)) {
      return ::testing::AssertionFailure() << "component " << i << ": " << x[i] << " vs " << y[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// A pivot or a server's message moves one part of a welded body without dragging the part
// welded to it from outside; the body, that part included, follows at the next step, and a
// later script move drags it by the joint's offset from there. The same holds when the move
// comes before the world exists or in the frame the body is built again: the body is then
// made from where the parts stand, so the partner must have caught up before.
TEST_F(WorldTest, ADirectMoveOfOnePartMovesItsWholeBodyAtTheNextStep) {
  const CFrame turned = CFrame::fromPosition({0, 20, 0}) * CFrame::fromEulerAnglesXYZ(0, 1.5707964f, 0);
  const struct {
    const char* joint;
    bool pivot;  // else a set under a direct-move scope, as the client applies a message
  } cases[] = {{"WeldConstraint", true}, {"Weld", true}, {"WeldConstraint", false}, {"Weld", false}};
  enum class When { AfterAStep, BeforeTheWorld, WithARebuild };
  const std::pair<When, const char*> whens[] = {{When::AfterAStep, " after a step"},
                                                {When::BeforeTheWorld, " before the world"},
                                                {When::WithARebuild, " with a rebuild"}};
  for (const auto& c : cases) {
    for (const auto& [when, whenName] : whens) {
      SCOPED_TRACE(std::string(c.joint) + (c.pivot ? " pivot" : " message") + whenName);
      world = nullptr;
      worldHolder().reset();
      auto model = make("Model", "M", ws);
      auto a = part("A", {0, 10, 0}, {2, 2, 2}, false, model.get());
      auto b = part("B", {0, 10, 3}, {2, 2, 2}, false);
      auto joint = make(c.joint, "J", a.get());
      setProperty(*joint, "Part0", Value(std::static_pointer_cast<Instance>(a)));
      setProperty(*joint, "Part1", Value(std::static_pointer_cast<Instance>(b)));
      if (std::string(c.joint) == "Weld") setProperty(*joint, "C0", Value(CFrame::fromPosition({0, 0, 3})));
      setProperty(*model, "PrimaryPart", Value(std::static_pointer_cast<Instance>(a)));
      if (when != When::BeforeTheWorld) {
        makeWorld();
        step();
      }
      settlePoses();  // as a script's read of the parts does before the message comes
      const CFrame before = b->cframe;
      if (c.pivot) {
        static_cast<Model&>(*model).pivotTo(turned);
      } else {
        DirectMoveScope message;
        set(*a, "CFrame", Value(turned));
      }
      if (when == When::WithARebuild) set(*b, "Size", Value(Vector3{2, 2, 1}));
      EXPECT_TRUE(near(a->cframe, turned));
      EXPECT_EQ(b->cframe, before) << "not dragged at once";
      if (when == When::BeforeTheWorld) makeWorld();
      step();
      EXPECT_TRUE(near(a->cframe, turned));
      EXPECT_TRUE(near(b->cframe, turned * CFrame::fromPosition({0, 0, 3}))) << "the body followed";
      EXPECT_NEAR(b->cframe.x, 3, 1e-4f) << "a quarter turn about Y takes +Z to +X";
      set(*a, "CFrame", Value(CFrame::fromPosition({0, 40, 0})));
      EXPECT_TRUE(near(b->cframe, CFrame::fromPosition({0, 40, 3}))) << "dragged by the offset, no snap";
      step();
      EXPECT_TRUE(near(b->cframe, CFrame::fromPosition({0, 40, 3})));
      model->destroy();
      b->destroy();
    }
  }
}

TEST_F(WorldTest, RebuildSubtreeRebuildsThePartsBelowItsRoot) {
  auto model = make("Model", "M", ws);
  auto outer = part("Outer", {0, 5, 0}, {2, 2, 2}, true, model.get());
  auto inner = part("Inner", {5, 5, 0}, {2, 2, 2}, true, outer.get());
  auto elsewhere = part("Elsewhere", {10, 5, 0}, {2, 2, 2}, true);
  makeWorld();
  const struct {
    Instance* root;
    bool outer, inner;  // rebuilt
  } cases[] = {{model.get(), true, true}, {outer.get(), false, true}, {inner.get(), false, false}};
  for (const auto& c : cases) {
    const BodyId before[] = {world->bodyRefOf(*outer)->id, world->bodyRefOf(*inner)->id,
                             world->bodyRefOf(*elsewhere)->id};
    rebuildSubtree(*c.root);
    world->sync();
    EXPECT_EQ(!(world->bodyRefOf(*outer)->id == before[0]), c.outer) << c.root->name();
    EXPECT_EQ(!(world->bodyRefOf(*inner)->id == before[1]), c.inner) << c.root->name();
    EXPECT_EQ(world->bodyRefOf(*elsewhere)->id, before[2]);
  }
}

// The broadphase builds its tree of resting proxies by insertion: anchored parts placed in
// rows would make it a chain that every insertion and query walks. And Bullet, left to
// itself, re-inserts 1 % of that tree each step for 100 steps whenever one proxy comes to
// rest: one door opening would cost every step of the next two seconds.
TEST_F(WorldTest, AnchoredPartsMakeAShallowTreeThatOneMoveBarelyTouches) {
  const struct {
    const char* name;
    bool reversed;
  } cases[] = {{"in rows", false}, {"in rows, last first", true}};
  constexpr int kParts = 3000, kRow = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws->clearAllChildren();
    std::vector<std::shared_ptr<BasePart>> parts;
    for (int k = 0; k < kParts; ++k) {
      const int i = c.reversed ? kParts - 1 - k : k;
      parts.push_back(part("P", {static_cast<float>(i % kRow) * 3, 0, static_cast<float>(i / kRow) * 3}, {2, 2, 2}, true));
    }
    makeWorld();
    run(1);
    BulletWorld::AnchoredTree tree = world->anchoredTree();
    EXPECT_EQ(tree.leaves, kParts);
    EXPECT_LE(tree.depth, 3 * 12);  // three times a balanced tree's
    run(2);  // what the arrivals bought is spent
    tree = world->anchoredTree();
    EXPECT_LE(tree.passes, 1024u) << "a whole batch costs a few steps' upkeep, not one per part";

    set(*parts[kParts / 2], "CFrame", Value(CFrame::fromPosition(91.5f, 1, 76.5f)));
    run(3);
    const BulletWorld::AnchoredTree after = world->anchoredTree();
    EXPECT_EQ(after.leaves, kParts);
    EXPECT_LE(after.passes - tree.passes, 16u);
    EXPECT_TRUE(world->partBoundsInBox(CFrame::fromPosition(91.5f, 1, 76.5f), {0.5f, 0.5f, 0.5f}, {}).size() == 1);
  }
}

}  // namespace
}  // namespace vorn::physics::test
