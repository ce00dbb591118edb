// Ray and shape casts, overlaps and box and radius searches.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "enums/enum_registry.h"
#include "physics/support/physics_fixture.h"

namespace vorn::physics::test {
namespace {

// Asks a small fixed scene for rays, swept shapes and overlaps, and compares the answers with
// distances that can be worked out by hand. The floor's top is at 1, and the block, the ball and
// the part in a folder span heights 4 to 6, ten apart on X. The world is made once these parts
// exist, and tests that add or move parts afterwards rely on queries picking up the change without
// a step. One test also compares random rays with Bullet's own ray test.
class QueryTest : public PhysicsFixture {
 public:
  void SetUp() override {
    PhysicsFixture::SetUp();
    floor = part("Floor", {0, 0, 0}, {100, 2, 100}, true);
    block = part("Block", {0, 5, 0}, {2, 2, 2}, true);
    ball = part("Ball", {10, 5, 0}, {2, 2, 2}, true);
    // Where the class has no Shape property, the part stays a box. The expected numbers hold for
    // both, since the top is at 6 either way.
    if (ball->classDescriptor()->findProperty("Shape")) {
      setProperty(*ball, "Shape", Value(enumItem("PartType", "Ball")));
    }
    auto folder = make("Folder", "Group", ws);
    inFolder = part("InFolder", {20, 5, 0}, {2, 2, 2}, true, folder.get());
    makeWorld();
  }

  // A set forgets order and repeats, so a part listed twice would go unnoticed here; PartLists
  // checks for that separately.
  static std::set<std::string> names(const std::vector<BasePart*>& parts) {
    std::set<std::string> out;
    for (BasePart* p : parts) out.insert(p->name());
    return out;
  }

  std::shared_ptr<BasePart> floor, block, ball, inFolder;
};

TEST_F(QueryTest, Raycasts) {
  QueryFilter plain;
  QueryFilter excludeBlock;
  // The filter type is left at its default, under which the listed instances are skipped.
  excludeBlock.instances = {block.get()};
  QueryFilter includeNothing;
  // With type 1 only the listed instances and what they contain can be hit, so an empty list
  // matches nothing.
  includeNothing.filterType = 1;
  QueryFilter includeFolder;
  includeFolder.filterType = 1;
  // Lists the folder and not the part, so the filter has to accept a part through its ancestor.
  includeFolder.instances = {inFolder->parent()};
  const float nan = std::nanf("");
  const struct Case {
    const char* name;
    Vector3 origin, direction;
    const QueryFilter* filter;
    const char* hit;  // null: no hit
    float y;          // hit height
    // From the origin to the hit. A ray from 20 meets the block's top at 6 after 14 and the floor
    // at 1 after 19. A ray starting inside the block at 5 ignores it and reaches the floor after
    // 4, and one that ends exactly on a surface does not hit it.
    float distance;
  } cases[] = {
      {"down onto the block", {0, 20, 0}, {0, -30, 0}, &plain, "Block", 6, 14},
      {"starts inside the block", {0, 5, 0}, {0, -30, 0}, &plain, "Floor", 1, 4},
      {"ends exactly on the block", {0, 20, 0}, {0, -14, 0}, &plain, nullptr, 0, 0},
      {"block excluded", {0, 20, 0}, {0, -30, 0}, &excludeBlock, "Floor", 1, 19},
      {"empty include list", {0, 20, 0}, {0, -30, 0}, &includeNothing, nullptr, 0, 0},
      {"include a folder", {20, 20, 0}, {0, -30, 0}, &includeFolder, "InFolder", 6, 14},
      {"include a folder, other part", {0, 20, 0}, {0, -30, 0}, &includeFolder, nullptr, 0, 0},
      {"ball", {10, 20, 0}, {0, -30, 0}, &plain, "Ball", 6, 14},
      {"zero direction", {0, 20, 0}, {0, 0, 0}, &plain, nullptr, 0, 0},
      {"NaN direction", {0, 20, 0}, {nan, -30, 0}, &plain, nullptr, 0, 0},
      {"NaN origin", {nan, 20, 0}, {0, -30, 0}, &plain, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PartRayHit hit = world->castRay(c.origin, c.direction, *c.filter);
    if (!c.hit) {
      EXPECT_FALSE(hit.hit);
      continue;
    }
    // Stops the test here on a miss, because the lines below read the part of the hit.
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.part->name(), c.hit);
    EXPECT_NEAR(hit.position.y, c.y, 0.05f);
    EXPECT_NEAR(hit.distance, c.distance, 0.05f);
    // Holds for all the hits in the table, since those rays come straight down onto a top.
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);
  }
  // A block reports its exact box entry.
  const PartRayHit exact = world->castRay({0, 20, 0}, {0, -30, 0}, plain);
  // Exact equality, where the table allows 0.05: a block is entered at its true face, with no
  // collision margin added.
  EXPECT_EQ(exact.position.y, 6.0f);
  EXPECT_EQ(exact.distance, 14.0f);
}

// Rays enter blocks by slabs of their own. Against Bullet's convex cast (which strays by up
// to a tenth of a stud near edges and thin sides): the same rays hit, never a farther part,
// and the face reported is the one the exact entry point lies on.
TEST_F(QueryTest, BlockRaysAgreeWithBullet) {
  // A fixed seed gives the same blocks and rays on each run, so a failing index can be reproduced.
  uint32_t seed = 12345;
  auto uniform = [&seed](float low, float high) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly, so the fraction runs from 0 to just under 1. The
    // multiplication above wraps at 32 bits, which is well defined for unsigned numbers.
    return low + (high - low) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  std::vector<std::shared_ptr<BasePart>> blocks;
  for (int i = 0; i < 12; ++i) {
    auto b = part("Turned" + std::to_string(i), {0, 0, 0},
                  {uniform(0.2f, 8), uniform(0.05f, 3), uniform(0.5f, 12)}, i % 2 == 0);
    CFrame at = CFrame::fromEulerAnglesXYZ(uniform(-3, 3), uniform(-3, 3), uniform(-3, 3));
    at.x = uniform(-12, 12);
    at.y = uniform(10, 20);
    at.z = uniform(-12, 12);
    set(*b, "CFrame", Value(at));
    blocks.push_back(b);
  }
  QueryFilter plain;
  int hits = 0, grazes = 0;
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    const Vector3 origin{uniform(-40, 40), uniform(25, 40), uniform(-40, 40)};
    const BasePart& aim = *blocks[static_cast<std::size_t>(i) % blocks.size()];
    // A block reaches 0.5 of its size from its centre, so factors up to 0.6 also aim slightly past
    // the faces. That brings in the near misses and edges where the two methods may differ.
    const Vector3 target = aim.cframe.pointToWorldSpace(
        Vector3{uniform(-0.6f, 0.6f) * aim.size.x, uniform(-0.6f, 0.6f) * aim.size.y,
                uniform(-0.6f, 0.6f) * aim.size.z});
    // Twice the way to the target, so the ray runs on through the block instead of ending at or
    // inside it.
    const Vector3 direction = (target - origin) * 2.0f;
    const PartRayHit hit = world->castRay(origin, direction, plain);
    const btVector3 from(origin.x, origin.y, origin.z);
    const btVector3 to = from + btVector3(direction.x, direction.y, direction.z);
    btCollisionWorld::ClosestRayResultCallback reference(from, to);
    world->dynamics().rayTest(from, to, reference);
    // Both must agree on whether anything was hit at all, or the comparisons below would have
    // nothing to compare.
    ASSERT_EQ(hit.hit, reference.hasHit());
    if (!hit.hit) continue;
    ++hits;
    const BodyRecord* body = world->recordOf(reference.m_collisionObject);
    ASSERT_TRUE(body);
    double theirs = 0;
    // Gives the exact entry into the part Bullet chose, as a fraction of the direction. False
    // means that the ray really passes this part by.
    if (!rayBlockEntry(*body->root, origin, direction, theirs)) {
      // Bullet's cast strayed onto an edge the ray passes by.
      EXPECT_NE(hit.part, body->root);
      // Counted so that the limit after the loop keeps this exception rare.
      ++grazes;
      continue;
    }
    // Scaled from a fraction to a length. Our hit may be nearer than the part Bullet picked, but
    // not behind it.
    EXPECT_LE(hit.distance, theirs * direction.magnitude() + 1e-3);
    EXPECT_NEAR(hit.distance, reference.m_closestHitFraction * direction.magnitude(), 0.2f);
    // The normal is a face axis, outward, and the entry point lies on that face.
    const CFrame& f = hit.part->cframe;
    const Vector3 local = f.vectorToObjectSpace(hit.normal);
    const Vector3 at = f.pointToObjectSpace(hit.position);
    const float ax[3] = {std::fabs(local.x), std::fabs(local.y), std::fabs(local.z)};
    const float half[3] = {hit.part->size.x / 2, hit.part->size.y / 2, hit.part->size.z / 2};
    const float along[3] = {at.x, at.y, at.z};
    // The largest component tells which pair of faces the normal belongs to. It must be close to
    // 1, and the entry point must lie half the size away from the centre along that same axis.
    const int axis = static_cast<int>(std::max_element(ax, ax + 3) - ax);
    EXPECT_NEAR(ax[axis], 1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(along[axis]), half[axis], 2e-3f);
    // A negative product means that the normal points back against the ray, so it is the face
    // where the ray enters and not the one where it leaves.
    EXPECT_LT(hit.normal.dot(direction), 0.0f);
  }
  // Guards against a scene in which nearly all rays miss and the checks above hardly run.
  EXPECT_GT(hits, 300);
  EXPECT_LE(grazes, 4);
}

TEST_F(QueryTest, ShapeCasts) {
  QueryFilter plain;
  const PartRayHit box = world->blockcast(CFrame::fromPosition({0, 20, 0}), {1, 1, 1}, {0, -30, 0}, plain);
  ASSERT_TRUE(box.hit);
  EXPECT_EQ(box.part, block.get());
  // The box reaches 0.5 below its centre, so it stops with the centre at 6.5 after 20 - 6.5 =
  // 13.5. The reported position is the contact at 6, not that centre.
  EXPECT_NEAR(box.distance, 13.5f, 0.05f);
  EXPECT_NEAR(box.normal.y, 1.0f, 1e-3f);
  EXPECT_NEAR(box.position.y, 6.0f, 0.05f);

  const PartRayHit sphere = world->spherecast({10, 20, 0}, 1, {0, -30, 0}, plain);
  ASSERT_TRUE(sphere.hit);
  EXPECT_EQ(sphere.part, ball.get());
  EXPECT_NEAR(sphere.distance, 13.0f, 0.05f);

  // Touching at the start is not a hit: the cast reports what lies beyond.
  const PartRayHit touching = world->spherecast({0, 7, 0}, 1, {0, -30, 0}, plain);
  // The sphere starts at 7 with radius 1, just resting on the block's top at 6. Finding nothing
  // and finding another part are both accepted.
  EXPECT_TRUE(!touching.hit || touching.part != block.get());

  // A sphere without a positive radius and a cast without a direction give no hit instead of a
  // degenerate sweep.
  EXPECT_FALSE(world->spherecast({0, 20, 0}, 0, {0, -30, 0}, plain).hit);
  EXPECT_FALSE(world->spherecast({0, 20, 0}, -1, {0, -30, 0}, plain).hit);
  EXPECT_FALSE(world->blockcast(CFrame::fromPosition({0, 20, 0}), {1, 1, 1}, {0, 0, 0}, plain).hit);
  // A flat box still sweeps.
  EXPECT_TRUE(world->blockcast(CFrame::fromPosition({0, 20, 0}), {1, 0, 1}, {0, -30, 0}, plain).hit);

  const PartRayHit self = world->shapecast(*block, {0, -30, 0}, plain);
  ASSERT_TRUE(self.hit);
  EXPECT_EQ(self.part, floor.get()) << "never reports the part being cast";
  // Measured from the block's bottom at 4 to the floor's top at 1.
  EXPECT_NEAR(self.distance, 3.0f, 0.05f);
}

TEST_F(QueryTest, PartLists) {
  QueryFilter plain;
  QueryFilter one;
  one.maxParts = 1;
  const Vector3 at{0, 5, 0};
  // The box spans heights 3 to 7 and so stays clear of the floor.
  EXPECT_EQ(names(world->partBoundsInBox(CFrame::fromPosition(at), {4, 4, 4}, plain)),
            (std::set<std::string>{"Block"}));
  // Touching boxes overlap; the floor's top is at 1 and the box reaches down to 1.
  EXPECT_EQ(names(world->partBoundsInBox(CFrame::fromPosition({0, 2, 0}), {2, 2, 2}, plain)),
            (std::set<std::string>{"Floor"}));
  // A ball is found by its box.
  EXPECT_EQ(names(world->partBoundsInBox(CFrame::fromPosition({11, 6, 0}), {0.2f, 0.2f, 0.2f}, plain)),
            (std::set<std::string>{"Ball"}));
  // The box reaches the floor, the block and the ball, so the single result comes from the limit
  // and not from a lack of candidates.
  EXPECT_EQ(world->partBoundsInBox(CFrame::fromPosition({0, 4, 0}), {30, 10, 1}, one).size(), 1u);
  // Radius: inclusive at the exact distance, and radius 0 inside a box.
  EXPECT_EQ(names(world->partBoundsInRadius({0, 8, 0}, 2, plain)), (std::set<std::string>{"Block"}));
  // The nearest point of the block is its top at 6, exactly 2 below the centre at 8. A radius of 2
  // finds it and 1.99 does not.
  EXPECT_EQ(names(world->partBoundsInRadius({0, 8, 0}, 1.99f, plain)), (std::set<std::string>{}));
  EXPECT_EQ(names(world->partBoundsInRadius({0, 5, 0}, 0, plain)), (std::set<std::string>{"Block"}));
  EXPECT_TRUE(world->partBoundsInRadius({0, 5, 0}, std::nanf(""), plain).empty());
  // Overlaps never list the query part and list each part once.
  auto probe = part("Probe", {0, 1.4f, 0}, {3, 1, 3}, true);
  // The probe spans 0.9 to 1.9, so it dips 0.1 into the floor and stays well below the block.
  EXPECT_EQ(names(world->partsInPart(*probe, plain)), (std::set<std::string>{"Floor"}));
  const auto list = world->partBoundsInBox(CFrame::fromPosition({0, 3, 0}), {30, 10, 30}, plain);
  // Finds only equal neighbours, so it proves there are no repeats together with the sorted order
  // checked next. That order is by pointer, not by name or distance.
  EXPECT_TRUE(std::adjacent_find(list.begin(), list.end()) == list.end());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

TEST_F(QueryTest, TouchingPartsWithinTheGap) {
  auto resting = part("Resting", {30, 2.01f, 0}, {2, 2, 2}, true);  // 0.01 above the floor
  // Its bottom is at 1.1, a gap of 0.1 to the floor, while the resting part has 0.01. The distance
  // that still counts as touching lies between the two.
  auto hovering = part("Hovering", {40, 2.1f, 0}, {2, 2, 2}, true);
  // Sits inside the resting part but outside the workspace. It must list nothing, and the resting
  // part must not list it.
  auto outside = part("Outside", {30, 2, 0}, {2, 2, 2}, true, runtime->game.get());
  EXPECT_EQ(names(world->touchingParts(*resting)), (std::set<std::string>{"Floor"}));
  EXPECT_TRUE(world->touchingParts(*hovering).empty());
  EXPECT_TRUE(world->touchingParts(*outside).empty());
  // Two anchored parts that overlap list each other.
  EXPECT_EQ(names(world->touchingParts(*floor)).count("Resting"), 1u);
}

TEST_F(QueryTest, QueriesSeePartsMovedThisFrame) {
  set(*block, "CFrame", Value(CFrame::fromPosition({50, 5, 0})));
  QueryFilter plain;
  // No step follows the move, so the query itself has to take in the new position: the old place
  // now shows the floor, and the new one the block.
  EXPECT_EQ(world->castRay({0, 20, 0}, {0, -30, 0}, plain).part, floor.get());
  EXPECT_EQ(world->castRay({50, 20, 0}, {0, -30, 0}, plain).part, block.get());
}

}  // namespace
}  // namespace vorn::physics::test
