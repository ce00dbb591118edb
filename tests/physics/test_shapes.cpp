// Leaf shapes: sizes, margins kept inside the part, hulls and the fallbacks.
#include <gtest/gtest.h>

#include <btBulletCollisionCommon.h>

#include <cmath>

#include "physics/shapes.h"
#include "physics/support/physics_fixture.h"

namespace vorn::physics::test {
namespace {

// The height at which a downward ray at (x, z) meets a shape placed at the origin.
float surfaceHeight(btCollisionShape& shape, float x, float z) {
  // A lone collision object is enough, since rayTestSingle tests one shape directly and needs no
  // world or broadphase.
  btCollisionObject object;
  object.setCollisionShape(&shape);
  btTransform identity;
  identity.setIdentity();
  object.setWorldTransform(identity);
  // The ray covers y 50 down to -50, so a surface outside that range would count as a miss.
  const btVector3 from(x, 50, z), to(x, -50, z);
  btCollisionWorld::ClosestRayResultCallback hit(from, to);
  btTransform a, b;
  a.setIdentity();
  b.setIdentity();
  a.setOrigin(from);
  b.setOrigin(to);
  btCollisionWorld::rayTestSingle(a, b, &object, &shape, identity, hit);
  // NaN makes a miss fail every EXPECT_NEAR, because no comparison with it holds; a number such as
  // 0 could pass for a real height.
  return hit.hasHit() ? hit.m_hitPointWorld.y() : NAN;
}

TEST(Shapes, SizesAndMargins) {
  // The smallest side decides the ball: 1.2 / 2 = 0.6.
  const PartShape ball = makeShape(ShapeKind::Ball, {4, 1.2f, 2}, nullptr);
  ASSERT_TRUE(ball.shape);
  EXPECT_FLOAT_EQ(static_cast<btSphereShape&>(*ball.shape).getRadius(), 0.6f);

  // The length lies along X, so 2 gives a half extent of 1, and the smaller of the other two
  // sides, 4, gives the radius 2.
  const PartShape cylinder = makeShape(ShapeKind::Cylinder, {2, 4, 6}, nullptr);
  ASSERT_TRUE(cylinder.shape);
  auto& c = static_cast<btCylinderShapeX&>(*cylinder.shape);
  EXPECT_FLOAT_EQ(c.getMargin(), 0.04f);
  EXPECT_FLOAT_EQ(c.getHalfExtentsWithMargin().x(), 1.0f);
  EXPECT_FLOAT_EQ(c.getRadius(), 2.0f);
  EXPECT_NEAR(surfaceHeight(*cylinder.shape, 0, 0), 2.0f, 1e-3f) << "axis along X";

  // Half of this thickness is 0.025, less than the 0.04 margin the cylinder keeps, so the margin
  // has to shrink to fit inside the box.
  const PartShape thin = makeShape(ShapeKind::Block, {0.05f, 10, 10}, nullptr);
  ASSERT_TRUE(thin.shape);
  auto& box = static_cast<btBoxShape&>(*thin.shape);
  EXPECT_FLOAT_EQ(box.getMargin(), 0.0125f);
  EXPECT_FLOAT_EQ(box.getHalfExtentsWithMargin().x(), 0.025f);
  EXPECT_NEAR(surfaceHeight(*thin.shape, 0, 0), 5.0f, 1e-3f) << "the margin lies inside";
}

TEST(Shapes, HullsKeepTheirMarginInside) {
  const PartShape wedge = makeShape(ShapeKind::Wedge, {4, 1, 20}, nullptr);
  ASSERT_TRUE(wedge.shape);
  EXPECT_EQ(wedge.kind, ShapeKind::Wedge);
  // The slope climbs from y = -0.5 at z = -10 to 0.5 at z = 10, so the height is z / 20: 0.25 at z
  // = 5. The volume is half the box, 4 * 1 * 20 / 2 = 40.
  EXPECT_NEAR(surfaceHeight(*wedge.shape, 0, 0), 0.0f, 0.02f);
  EXPECT_NEAR(surfaceHeight(*wedge.shape, 0, 5), 0.25f, 0.02f);
  EXPECT_NEAR(surfaceHeight(*wedge.shape, 0, 9.9f), 0.5f, 0.02f);
  EXPECT_FLOAT_EQ(wedge.volume, 40.0f);

  const PartShape corner = makeShape(ShapeKind::CornerWedge, {2, 2, 2}, nullptr);
  ASSERT_TRUE(corner.shape);
  // A pyramid over the base with its apex above (+X, -Z).
  EXPECT_NEAR(surfaceHeight(*corner.shape, 0.8f, -0.8f), 0.8f, 0.02f);
  // On this pyramid the height is the smaller of x and -z, here -0.5.
  EXPECT_NEAR(surfaceHeight(*corner.shape, -0.5f, 0.5f), -0.5f, 0.02f);
}

TEST(Shapes, BadSizesGiveNoShape) {
  const float nan = std::nanf(""), inf = INFINITY;
  // One bad side is enough to refuse a size, whether NaN, infinite, zero or negative.
  const Vector3 bad[] = {{nan, 1, 1}, {1, inf, 1}, {0, 1, 1}, {1, -1, 1}};
  for (const Vector3& size : bad) {
    for (ShapeKind kind : {ShapeKind::Block, ShapeKind::Ball, ShapeKind::Cylinder, ShapeKind::Wedge}) {
      EXPECT_FALSE(makeShape(kind, size, nullptr).shape);
    }
  }
  // A hull flat enough to degenerate still gives a shape (a box of the size if need be).
  for (float thickness : {1e-7f, 1e-30f}) {
    EXPECT_TRUE(makeShape(ShapeKind::Wedge, {4, thickness, 4}, nullptr).shape);
  }
}

using ShapeNameTest = PhysicsFixture;

TEST_F(ShapeNameTest, PartsAreBlocksUnlessTheirShapeSaysOtherwise) {
  auto p = part("P", {}, {1, 1, 1}, true);
  EXPECT_EQ(shapeName(*p), "Block");
  EXPECT_EQ(makeShape(*p).shape->getUserPointer(), p.get());
}

}  // namespace
}  // namespace vorn::physics::test
