// How parts become Bullet bodies: contact materials, the centre of mass, rigs re-posed in
// place, the mass floor and values Bullet must never see.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "enums/enum_registry.h"
#include "physics/support/physics_fixture.h"

namespace vorn::physics::test {
namespace {

using BodyTest = PhysicsFixture;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The friction and restitution the solver uses for the first contact point of any manifold.
std::pair<float, float> contactMaterial(BulletWorld& world) {
  btDispatcher& dispatcher = *world.dynamics().getDispatcher();
  for (int i = 0; i < dispatcher.getNumManifolds(); ++i) {
    btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
    if (m->getNumContacts() > 0) {
      const btManifoldPoint& p = m->getContactPoint(0);
      return {p.m_combinedFriction, p.m_combinedRestitution};
    }
  }
  return {-1, -1};
}

TEST_F(BodyTest, ContactsCombineFrictionAndRestitutionByWeightedMeans) {
  using Props = std::optional<PhysicalProperties>;
  const struct Case {
    const char* name;
    const char* floorMaterial;
    Props box, floor;  // custom properties, when set
    float friction, restitution;
  } cases[] = {
      {"Plastic on Ice", "Ice", {}, {}, 0.16f, 0.325f},
      {"weights pull toward the heavier", "Plastic", PhysicalProperties{1, 0.9f, 0.1f, 3, 1}, {},
       0.75f, 0.3f},
      {"one side without weight", "Plastic", PhysicalProperties{1, 0.9f, 0.1f, 0, 0}, {}, 0.3f, 0.5f},
      {"no weight at all gives the plain mean", "Plastic", PhysicalProperties{1, 0.9f, 0.1f, 0, 0},
       PhysicalProperties{1, 0.3f, 0.5f, 0, 0}, 0.6f, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    characterModel.reset();
    SetUp();
    auto floor = part("Floor", {0, 0, 0}, {40, 2, 40}, true);
    set(*floor, "Material", Value(enumItem("Material", c.floorMaterial)));
    auto box = part("Box", {0, 2, 0}, {2, 2, 2}, false, &character());
    if (c.box) set(*box, "CustomPhysicalProperties", Value(*c.box));
    if (c.floor) set(*floor, "CustomPhysicalProperties", Value(*c.floor));
    makeWorld();
    run(0.1);
    const auto [friction, restitution] = contactMaterial(*world);
    EXPECT_NEAR(friction, c.friction, 1e-5f);
    EXPECT_NEAR(restitution, c.restitution, 1e-5f);
  }
}

TEST_F(BodyTest, BodiesSitAtTheirCentreOfMassAndPartsLandExactly) {
  setProperty(*ws, "Gravity", Value(0.0));
  auto heavy = part("Heavy", {0, 10, 0}, {2, 2, 2}, false, &character());
  auto light = part("Light", {4, 10, 0}, {2, 2, 2}, false, &character());
  set(*heavy, "CustomPhysicalProperties", Value(PhysicalProperties{3, 0.3f, 0.5f, 1, 1}));
  auto weld = make("WeldConstraint", "W", heavy.get());
  setProperty(*weld, "Part0", Value(std::static_pointer_cast<Instance>(heavy)));
  setProperty(*weld, "Part1", Value(std::static_pointer_cast<Instance>(light)));
  makeWorld();
  const BodyRecord* r = world->recordOf(*heavy);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r, world->recordOf(*light));
  // 3 against 0.7 per unit volume: the centre is 4 * 0.7 / 3.7 from the heavy part.
  const Vector3 com = (r->root->cframe * r->centerOfMass).position();
  EXPECT_NEAR(com.x, 4 * 0.7f / 3.7f, 1e-4f);
  EXPECT_NEAR(com.y, 10, 1e-4f);
  const btVector3 at = r->body->getWorldTransform().getOrigin();
  EXPECT_NEAR(at.x(), com.x, 1e-4f);

  // At rest nothing moves: the offset from the centre is undone exactly on write-back.
  run(0.5);
  EXPECT_NEAR(heavy->cframe.x, 0, 1e-4f);
  EXPECT_NEAR(light->cframe.x, 4, 1e-4f);
  EXPECT_NEAR(light->cframe.y, 10, 1e-4f);

  // Spinning, the body turns about its centre, not about the root part.
  set(*heavy, "AssemblyAngularVelocity", Value(Vector3{0, 2, 0}));
  run(0.5);
  const Vector3 mid = (heavy->cframe.position() * 3 + light->cframe.position() * 0.7f) * (1 / 3.7f);
  EXPECT_NEAR(mid.x, com.x, 1e-3f);
  EXPECT_NEAR(mid.z, 0, 1e-3f);
  EXPECT_GT(std::abs(heavy->cframe.z), 0.1f) << "it turned";
}

TEST_F(BodyTest, ARigReposedByItsJointKeepsItsBodyAndVelocity) {
  setProperty(*ws, "Gravity", Value(0.0));
  auto torso = part("Torso", {0, 10, 0}, {2, 2, 1}, false, &character());
  auto arm = part("Arm", {1.5f, 10, 0}, {1, 2, 1}, false, &character());
  auto joint = make("Motor6D", "Shoulder", torso.get());
  setProperty(*joint, "Part0", Value(std::static_pointer_cast<Instance>(torso)));
  setProperty(*joint, "Part1", Value(std::static_pointer_cast<Instance>(arm)));
  setProperty(*joint, "C0", Value(CFrame::fromPosition({1.5f, 0, 0})));
  makeWorld();
  set(*torso, "AssemblyLinearVelocity", Value(Vector3{6, 0, 0}));
  run(0.1);
  const BodyId id = world->bodyRefOf(*torso)->id;
  const float x = torso->cframe.x;
  for (int i = 1; i <= 10; ++i) {  // an animation writing the pose every frame
    setProperty(*joint, "Transform", Value(CFrame::fromPosition({0, 0.05f * i, 0})));
    step();
  }
  EXPECT_EQ(world->bodyRefOf(*torso)->id, id) << "re-posed in place, not rebuilt";
  EXPECT_NEAR(torso->cframe.x - x, 6 * 10 / 60.0f, 0.02f) << "velocity kept";
  EXPECT_NEAR(torso->assemblyLinearVelocity.x, 6, 1e-3f);
  EXPECT_NEAR(arm->cframe.y - torso->cframe.y, 0.5f, 1e-4f) << "the pose is applied";
  EXPECT_NEAR(arm->cframe.x - torso->cframe.x, 1.5f, 1e-4f);
}

TEST_F(BodyTest, DynamicMassIsNeverZeroNegativeOrNaN) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  const float densities[] = {0, -1, nan, inf};
  std::vector<std::shared_ptr<BasePart>> boxes;
  for (float d : densities) {
    auto box = part("Box", {boxes.size() * 5.0f, 5, 0}, {2, 2, 2}, false, &character());
    set(*box, "CustomPhysicalProperties", Value(PhysicalProperties{d, 0.3f, 0.5f, 1, 1}));
    boxes.push_back(box);
  }
  makeWorld();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    ASSERT_NE(world->recordOf(*boxes[i]), nullptr);
    const btRigidBody& body = *world->recordOf(*boxes[i])->body;
    const float inverse = body.getInvMass();
    EXPECT_TRUE(std::isfinite(inverse) && inverse > 0) << densities[i];
    EXPECT_TRUE(std::isfinite(body.getInvInertiaDiagLocal().x())) << densities[i];
  }
  run(3);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_NEAR(boxes[i]->cframe.y, 2, 0.1f) << densities[i] << ": it still falls and lands";
  }
}

// A lone wedge's body sits at the centroid of its solid, with the solid's mass.
TEST_F(BodyTest, WedgeBodiesSitAtTheCentroidOfTheirSolid) {
  const struct Case {
    const char* className;
    Vector3 size;
    Vector3 centroid;
    float volume;
  } cases[] = {
      {"WedgePart", {4, 2, 4}, {0, -1.0f / 3, 2.0f / 3}, 16},
      {"CornerWedgePart", {4, 2, 4}, {0.5f, -0.5f, -0.5f}, 32.0f / 3},
      {"Part", {4, 2, 4}, {0, 0, 0}, 32},
  };
  std::vector<std::shared_ptr<BasePart>> parts;
  for (const Case& c : cases) {
    parts.push_back(part(c.className, {parts.size() * 10.0f, 10, 0}, c.size, false, &character(), c.className));
  }
  makeWorld();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(cases[i].className);
    const BodyRecord* r = world->recordOf(*parts[i]);
    ASSERT_NE(r, nullptr);
    const Vector3 centre = r->centerOfMass.position();
    EXPECT_NEAR(centre.x, cases[i].centroid.x, 1e-4f);
    EXPECT_NEAR(centre.y, cases[i].centroid.y, 1e-4f);
    EXPECT_NEAR(centre.z, cases[i].centroid.z, 1e-4f);
    EXPECT_NEAR(1 / r->body->getInvMass(), 0.7f * cases[i].volume, 1e-3f);
    // The principal moments of a solid never exceed the sum of the other two.
    const btVector3 inverse = r->body->getInvInertiaDiagLocal();
    const btVector3 moments(1 / inverse.x(), 1 / inverse.y(), 1 / inverse.z());
    for (int k = 0; k < 3; ++k) EXPECT_LE(moments[k], moments[(k + 1) % 3] + moments[(k + 2) % 3] + 1e-3f);
  }
  // Unturned in the air, it falls without turning.
  run(0.3);
  EXPECT_NEAR(parts[0]->cframe.r11, 1, 1e-5f);
  EXPECT_NEAR(parts[0]->cframe.x, 0, 1e-4f);
}

// Dropped flat onto a floor without bounce, every shape comes to rest where it landed: at
// its resting height, not slid, turned, rolled or sunk, and still.
TEST_F(BodyTest, ShapesDroppedFlatComeToRestWhereTheyLand) {
  const struct Case {
    const char* className;
    const char* shape;  // the Shape of a Part, else null
    Vector3 size;
    float yaw;  // degrees about Y
    float halfHeight;  // the centre's height above the floor when resting
  } cases[] = {
      {"Part", "Block", {4, 1.2f, 2}, 0, 0.6f},
      {"Part", "Block", {2, 2, 2}, 90, 1},
      {"Part", "Ball", {2, 2, 2}, 0, 1},
      {"Part", "Ball", {3, 5, 4}, 0, 1.5f},
      {"Part", "Cylinder", {4, 2, 2}, 0, 1},
      {"Part", "Cylinder", {4, 2, 2}, 90, 1},
      {"Part", "Cylinder", {1, 3, 3}, 0, 1.5f},
      {"Part", "Cylinder", {4, 2, 2}, 30, 1},
      {"WedgePart", nullptr, {4, 2, 4}, 0, 1},
      {"WedgePart", nullptr, {4, 2, 4}, 90, 1},
      {"WedgePart", nullptr, {2, 1, 6}, 0, 0.5f},
      {"CornerWedgePart", nullptr, {4, 2, 4}, 0, 1},
      {"CornerWedgePart", nullptr, {4, 2, 4}, 90, 1},
      {"CornerWedgePart", nullptr, {2, 3, 2}, 0, 1.5f},
      {"Part", "Wedge", {4, 2, 4}, 0, 1},
      {"Part", "Wedge", {3, 1, 2}, 90, 0.5f},
  };
  const PhysicalProperties dead{0.7f, 0.3f, 0, 1, 1};
  // A baseplate far larger than the parts: a single convex pass loses wedges through it.
  auto floor = part("Floor", {0, 0, 0}, {420, 2, 420}, true);
  set(*floor, "CustomPhysicalProperties", Value(dead));
  const float top = 1;
  std::vector<std::shared_ptr<BasePart>> parts;
  std::vector<CFrame> dropped;
  for (const Case& c : cases) {
    const float x = -180 + 22.0f * static_cast<float>(parts.size());
    auto p = part(c.className, {}, c.size, false, &character(), c.className);
    if (c.shape) set(*p, "Shape", Value(enumItem("PartType", c.shape)));
    set(*p, "CustomPhysicalProperties", Value(dead));
    const CFrame at = CFrame::fromPosition({x, top + 3 + c.halfHeight, 10}) *
                      CFrame::fromEulerAnglesYXZ(0, c.yaw * 3.14159265f / 180, 0);
    set(*p, "CFrame", Value(at));
    parts.push_back(p);
    dropped.push_back(at);
  }
  makeWorld();
  run(2);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Case& c = cases[i];
    const CFrame& now = parts[i]->cframe;
    const CFrame& was = dropped[i];
    const float height = now.y - (top + c.halfHeight);
    const float drift = std::hypot(now.x - was.x, now.z - was.z);
    // The angle of the turn between the two orientations, from the trace of the relative rotation.
    const CFrame turn = was.inverse() * now;
    const float cosine = std::clamp((turn.r00 + turn.r11 + turn.r22 - 1) * 0.5f, -1.0f, 1.0f);
    const float degrees = std::acos(cosine) * 180 / 3.14159265f;
    const float speed = parts[i]->assemblyLinearVelocity.magnitude();
    const float spin = parts[i]->assemblyAngularVelocity.magnitude();
    const Vector3 up{now.r01, now.r11, now.r21};
    SCOPED_TRACE(testing::Message() << c.className << " " << (c.shape ? c.shape : "") << " " << c.size.x
                                    << "x" << c.size.y << "x" << c.size.z << " yaw " << c.yaw << ": height "
                                    << height << ", drift " << drift << ", turn " << degrees << " deg, speed "
                                    << speed << ", spin " << spin);
    EXPECT_NEAR(height, 0, 0.02f);
    EXPECT_LT(drift, 0.02f);
    EXPECT_GT(up.y, 0.99998f) << "the up vector is unchanged";
    EXPECT_LT(degrees, 0.5f);
    EXPECT_LT(speed, 0.01f);
    EXPECT_LT(spin, 0.01f);
  }
}

TEST_F(BodyTest, NonFiniteValuesNeverReachBullet) {
  part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 2, 0}, {2, 2, 2}, false, &character());
  makeWorld();
  run(0.5);
  // Velocities: the property keeps what was written, the body goes on as before.
  for (Vector3 v : {Vector3{nan, 0, 0}, Vector3{0, inf, 0}}) {
    set(*box, "AssemblyLinearVelocity", Value(v));
    set(*box, "AssemblyAngularVelocity", Value(v));
    run(0.2);
    const btRigidBody& body = *world->recordOf(*box)->body;
    EXPECT_TRUE(std::isfinite(body.getLinearVelocity().length())) << v.x << " " << v.y;
    EXPECT_TRUE(std::isfinite(body.getAngularVelocity().length()));
    EXPECT_NEAR(box->cframe.y, 2, 0.05f);
  }
  // A size that is not finite gives the part no shape, so no body; a finite one brings it back.
  set(*box, "Size", Value(Vector3{inf, 2, 2}));
  run(0.1);
  EXPECT_EQ(world->recordOf(*box), nullptr);
  set(*box, "Size", Value(Vector3{2, 2, 2}));
  run(0.5);
  ASSERT_NE(world->recordOf(*box), nullptr);
  EXPECT_NEAR(box->cframe.y, 2, 0.05f);

  // Queries with values that are not finite find nothing.
  const QueryFilter all;
  EXPECT_FALSE(world->castRay({nan, 10, 0}, {0, -20, 0}, all).hit);
  EXPECT_FALSE(world->castRay({0, 10, 0}, {0, -inf, 0}, all).hit);
  EXPECT_FALSE(world->spherecast({0, 10, 0}, nan, {0, -20, 0}, all).hit);
  EXPECT_FALSE(world->blockcast(CFrame::fromPosition({0, 10, 0}), {1, inf, 1}, {0, -20, 0}, all).hit);
  EXPECT_TRUE(world->partBoundsInRadius({0, 2, 0}, nan, all).empty());
  EXPECT_TRUE(world->partBoundsInBox(CFrame::fromPosition({0, inf, 0}), {4, 4, 4}, all).empty());
  EXPECT_TRUE(world->castRay({0, 10, 0}, {0, -20, 0}, all).hit) << "and finite ones still do";
}

}  // namespace
}  // namespace vorn::physics::test
