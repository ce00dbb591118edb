// Force movers and legacy body movers pushing real Bullet bodies.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <functional>

#include "physics/support/constraint_fixture.h"

namespace vorn::physics::test {
namespace {

// Hangs movers and constraints on boxes of the local character, steps a real Bullet world and
// compares the velocity or pose of the boxes with hand-worked numbers. A table holds the short
// checks: each case sets up its instances, then the world is made, stepped and checked, and
// finally the world and boxes are thrown away so that the next case starts fresh. The tests after
// the table need the Bullet body itself, a longer run or a damaged input. Falling boxes are judged
// by this gravity: half a second of free fall gives 196.2 * 0.5 = 98.1 downward.
constexpr float gravity = 196.2f;

// The box centres are 10 apart on X, which leaves 8 between the faces. The spring, LineForce and
// rigid AlignPosition cases take their expected numbers from that distance, so moving either box
// changes them.
class MoverTest : public ConstraintFixture {
 public:
  // A 2x2x2 box of the local character, and a second one to see what reaches it.
  void SetUp() override {
    ConstraintFixture::SetUp();
    box = part("Box", {0, 50, 0}, {2, 2, 2}, false, &character());
    other = part("Other", {10, 50, 0}, {2, 2, 2}, false, &character());
  }
  // Read back from the Bullet body, so it works only once the world is made and has a record of
  // the box. Bullet stores the inverse, which is 0 for a body that cannot move; the division would
  // then give infinity.
  float mass() const { return static_cast<float>(1.0 / world->recordOf(*box)->body->getInvMass()); }
  // The class name doubles as the instance name. Without a parent the mover goes into the box,
  // which is the part it then acts on.
  std::shared_ptr<Instance> mover(const std::string& className, Instance* parent = nullptr) {
    return make(className, className, parent ? parent : box.get());
  }
  std::shared_ptr<BasePart> box, other;
};

TEST_F(MoverTest, MoversDoWhatTheirPropertiesSay) {
  struct Case {
    const char* name;
    // Turns gravity off before the setup runs, so that the motion seen in the check comes from the
    // mover alone.
    bool weightless;
    std::function<void(MoverTest&)> setup;
    // Simulated time, turned into whole frames of 1/60 second by the loop below.
    double seconds;
    std::function<void(MoverTest&)> check;
  };
  const Vector3 start{0, 50, 0};
  const Case cases[] = {
      {"BodyVelocity without force does nothing", false,
       [](MoverTest& t) { t.setProperty(*t.mover("BodyVelocity"), "MaxForce", Value(Vector3{})); }, 0.5,
       [](MoverTest& t) { EXPECT_NEAR(t.box->assemblyLinearVelocity.y, -gravity * 0.5f, 1.0f); }},
      {"BodyVelocity on Y only sets Y, gravity included", false,
       [](MoverTest& t) {
         auto m = t.mover("BodyVelocity");
         // A limit on Y alone: the 5 asked for on X below has no force behind it and must not show
         // up.
         t.setProperty(*m, "MaxForce", Value(Vector3{0, 1e9f, 0}));
         t.setProperty(*m, "Velocity", Value(Vector3{5, 3, 0}));
       },
       0.5,
       [](MoverTest& t) {
         // Exactly 3 and not 3 less one step of falling, so the force has to make up for gravity
         // within the same step.
         EXPECT_NEAR(t.box->assemblyLinearVelocity.y, 3.0f, 0.01f);
         EXPECT_NEAR(t.box->assemblyLinearVelocity.x, 0.0f, 0.01f);
       }},
      {"BodyVelocity with a NaN velocity is ignored", false,
       [](MoverTest& t) {
         auto m = t.mover("BodyVelocity");
         t.setProperty(*m, "Velocity", Value(Vector3{std::nanf(""), 0, 0}));
       },
       0.5,
       [](MoverTest& t) {
         // The same 98.1 as a free fall: the bad velocity must neither hold the box nor reach its
         // position as NaN.
         EXPECT_NEAR(t.box->assemblyLinearVelocity.y, -gravity * 0.5f, 1.0f);
         EXPECT_TRUE(std::isfinite(t.box->cframe.x));
       }},
      {"BodyThrust off the centre pushes and turns", true,
       [](MoverTest& t) {
         auto m = t.mover("BodyThrust");
         t.setProperty(*m, "Force", Value(Vector3{0, 100, 0}));
         // The lever arm (0, 0, -1) crossed with the force (0, 100, 0) gives a torque of (100, 0,
         // 0), hence the positive spin about X that the check looks for.
         t.setProperty(*m, "Location", Value(Vector3{0, 0, -1}));
       },
       0.1,
       [](MoverTest& t) {
         EXPECT_GT(t.box->assemblyLinearVelocity.y, 0.5f);
         EXPECT_GT(t.box->assemblyAngularVelocity.x, 0.5f);
       }},
      {"BodyGyro without torque does nothing", true,
       [](MoverTest& t) {
         // Starts one radian off the gyro's goal. With no torque allowed, r00 must stay at cos(1),
         // about 0.54.
         t.set(*t.box, "CFrame", Value(CFrame::fromAxisAngle({0, 1, 0}, 1.0f) + Vector3{0, 50, 0}));
         t.setProperty(*t.mover("BodyGyro"), "MaxTorque", Value(Vector3{}));
       },
       0.5, [](MoverTest& t) { EXPECT_NEAR(t.box->cframe.r00, std::cos(1.0f), 1e-3f); }},
      {"BodyGyro turns to its CFrame and ignores its position", true,
       [](MoverTest& t) {
         t.set(*t.box, "CFrame", Value(CFrame::fromAxisAngle({0, 1, 0}, 1.0f) + Vector3{0, 50, 0}));
         auto m = t.mover("BodyGyro");
         t.setProperty(*m, "MaxTorque", Value(Vector3{1e9f, 1e9f, 1e9f}));
         // The position of 100 on X is a decoy: only the rotation part may count, so the box turns
         // back to r00 = 1 while its x stays 0.
         t.setProperty(*m, "CFrame", Value(CFrame::fromPosition({100, 0, 0})));
       },
       2,
       [](MoverTest& t) {
         EXPECT_NEAR(t.box->cframe.r00, 1.0f, 1e-3f);
         EXPECT_NEAR(t.box->cframe.x, 0.0f, 0.01f);
       }},
      {"BodyAngularVelocity spins", true,
       [](MoverTest& t) {
         auto m = t.mover("BodyAngularVelocity");
         t.setProperty(*m, "MaxTorque", Value(Vector3{1e9f, 1e9f, 1e9f}));
         t.setProperty(*m, "AngularVelocity", Value(Vector3{0, 3, 0}));
       },
       0.5, [](MoverTest& t) { EXPECT_NEAR(t.box->assemblyAngularVelocity.y, 3.0f, 0.01f); }},
      {"a BodyForce in a Model or an Attachment does nothing", false,
       [](MoverTest& t) {
         // Neither a Model nor an Attachment counts as the part to push, even though this
         // attachment belongs to the box. The box must fall as if both forces were absent.
         auto model = t.make("Model", "M", t.ws);
         t.setProperty(*t.mover("BodyForce", model.get()), "Force", Value(Vector3{0, 1e6f, 0}));
         auto a = t.attachment(*t.box);
         t.setProperty(*t.mover("BodyForce", a.get()), "Force", Value(Vector3{0, 1e6f, 0}));
       },
       0.5, [](MoverTest& t) { EXPECT_NEAR(t.box->assemblyLinearVelocity.y, -gravity * 0.5f, 1.0f); }},
      {"a BodyForce on an anchored part does nothing", false,
       [](MoverTest& t) {
         // The check is for exact equality, since an anchored part must not drift even by a
         // rounding error.
         t.set(*t.other, "Anchored", Value(true));
         t.setProperty(*t.mover("BodyForce", t.other.get()), "Force", Value(Vector3{0, 1e6f, 0}));
       },
       0.5, [](MoverTest& t) { EXPECT_EQ(t.other->cframe.position(), (Vector3{10, 50, 0})); }},
      {"AlignPosition with no responsiveness hovers", false,
       [](MoverTest& t) {
         auto c = t.constraint("AlignPosition", t.attachment(*t.box), nullptr, t.ws);
         t.setEnum(*c, "Mode", "OneAttachment");
         // The goal is 30 above the box, but a responsiveness of 0 asks for no speed toward it.
         // The force still cancels gravity, so the box stays at 50 instead of falling.
         t.setProperty(*c, "Responsiveness", Value(0.0));
         t.setProperty(*c, "Position", Value(Vector3{0, 80, 0}));
         t.setProperty(*c, "MaxForce", Value(1e9));
       },
       1, [](MoverTest& t) { EXPECT_NEAR(t.box->cframe.y, 50.0f, 0.01f); }},
      {"a rigid AlignPosition arrives in one step", false,
       [](MoverTest& t) {
         // The goal is the centre of the other box. If the two collided, contact would push them
         // apart and the box could not end at x = 10.
         t.set(*t.other, "CanCollide", Value(false));
         auto c = t.constraint("AlignPosition", t.attachment(*t.box), t.attachment(*t.other), t.ws);
         t.setProperty(*c, "RigidityEnabled", Value(true));
         // A rigid constraint has to ignore the force limit: with 0 honoured, the box would not
         // move at all.
         t.setProperty(*c, "MaxForce", Value(0.0));
         t.setProperty(*c, "ApplyAtCenterOfMass", Value(true));
       },
       1.0 / 60, [](MoverTest& t) { EXPECT_NEAR(t.box->cframe.x, 10.0f, 0.05f); }},
      {"AlignPosition per axis acts along Y only", true,
       [](MoverTest& t) {
         auto c = t.constraint("AlignPosition", t.attachment(*t.box), nullptr, t.ws);
         t.setEnum(*c, "Mode", "OneAttachment");
         t.setEnum(*c, "ForceLimitMode", "PerAxis");
         // The goal lies 20 away on X and 10 up. Only Y has force, so y reaches 60 while x stays
         // at 0.
         t.setProperty(*c, "MaxAxesForce", Value(Vector3{0, 1e9f, 0}));
         t.setProperty(*c, "Position", Value(Vector3{20, 60, 0}));
         t.setProperty(*c, "ApplyAtCenterOfMass", Value(true));
       },
       3,
       [](MoverTest& t) {
         EXPECT_NEAR(t.box->cframe.y, 60.0f, 0.1f);
         EXPECT_NEAR(t.box->cframe.x, 0.0f, 0.01f);
       }},
      {"LinearVelocity along a zero line drives X", true,
       [](MoverTest& t) {
         auto c = t.constraint("LinearVelocity", t.attachment(*t.box), nullptr, t.ws);
         t.setEnum(*c, "VelocityConstraintMode", "Line");
         // A zero direction cannot be normalised. The expected result is a fallback to the X axis,
         // with the line velocity of 4 showing up there.
         t.setProperty(*c, "LineDirection", Value(Vector3{}));
         t.setProperty(*c, "LineVelocity", Value(4.0));
         t.setProperty(*c, "MaxForce", Value(1e9));
       },
       0.5, [](MoverTest& t) { EXPECT_NEAR(t.box->assemblyLinearVelocity.x, 4.0f, 0.01f); }},
      {"LinearVelocity of zero without limits hovers", false,
       [](MoverTest& t) {
         auto c = t.constraint("LinearVelocity", t.attachment(*t.box), nullptr, t.ws);
         // No velocity is set here, so what is tested is that an unlimited force keeps the box at
         // rest against full gravity.
         t.setProperty(*c, "ForceLimitsEnabled", Value(false));
       },
       1, [](MoverTest& t) { EXPECT_NEAR(t.box->cframe.y, 50.0f, 0.01f); }},
      {"AngularVelocity spins within its torque", true,
       [](MoverTest& t) {
         auto c = t.constraint("AngularVelocity", t.attachment(*t.box), nullptr, t.ws);
         t.setProperty(*c, "AngularVelocity", Value(Vector3{2, 0, 0}));
         t.setProperty(*c, "MaxTorque", Value(1e9));
       },
       0.5, [](MoverTest& t) { EXPECT_NEAR(t.box->assemblyAngularVelocity.x, 2.0f, 0.01f); }},
      {"VectorForce and Torque never push the second body", true,
       [](MoverTest& t) {
         // Both constraints get a second attachment, yet no reaction may reach its part. The other
         // box is checked for exactly zero velocity because nothing else acts on it.
         auto a = t.attachment(*t.box), b = t.attachment(*t.other);
         t.setProperty(*t.constraint("VectorForce", a, b, t.ws), "Force", Value(Vector3{0, 1000, 0}));
         t.setProperty(*t.constraint("Torque", a, b, t.ws), "Torque", Value(Vector3{0, 1000, 0}));
       },
       0.5,
       [](MoverTest& t) {
         EXPECT_GT(t.box->assemblyLinearVelocity.y, 1.0f);
         EXPECT_GT(t.box->assemblyAngularVelocity.y, 1.0f);
         EXPECT_EQ(t.other->assemblyLinearVelocity, (Vector3{}));
         EXPECT_EQ(t.other->assemblyAngularVelocity, (Vector3{}));
       }},
      {"LineForce with the inverse square law at distance 2 uses a quarter", true,
       [](MoverTest& t) {
         t.set(*t.other, "Anchored", Value(true));
         // The attachment sits at 10 - 8 = 2 on X, 2 from the box centre. The force is then 40 /
         // 2² = 10, and 0.1 seconds of it gives a speed of 10 / mass * 0.1. The run is short
         // because the box moves toward the target and the distance shrinks.
         auto c = t.constraint("LineForce", t.attachment(*t.box),
                               t.attachment(*t.other, CFrame::fromPosition({-8, 0, 0})), t.ws);
         t.setProperty(*c, "InverseSquareLaw", Value(true));
         t.setProperty(*c, "Magnitude", Value(40.0));
         t.setProperty(*c, "ApplyAtCenterOfMass", Value(true));
       },
       0.1, [](MoverTest& t) { EXPECT_NEAR(t.box->assemblyLinearVelocity.x, 10 / t.mass() * 0.1f, 0.01f); }},
      {"AlignOrientation with opposite primary axes makes no correction", true,
       [](MoverTest& t) {
         auto c = t.constraint("AlignOrientation", t.attachment(*t.box), nullptr, t.ws);
         t.setEnum(*c, "Mode", "OneAttachment");
         t.setProperty(*c, "PrimaryAxisOnly", Value(true));
         // Half a turn makes the primary axes point opposite ways, where their cross product gives
         // no axis to turn about. A float cannot hold pi exactly, so the axes are opposite only to
         // within rounding; the check for exactly zero spin means that nearly opposite must count
         // too.
         t.setProperty(*c, "CFrame", Value(CFrame::fromAxisAngle({0, 1, 0}, 3.14159265f)));
       },
       0.5, [](MoverTest& t) { EXPECT_EQ(t.box->assemblyAngularVelocity, (Vector3{})); }},
      {"AlignOrientation turns to its CFrame", true,
       [](MoverTest& t) {
         auto c = t.constraint("AlignOrientation", t.attachment(*t.box), nullptr, t.ws);
         t.setEnum(*c, "Mode", "OneAttachment");
         // Rigid, so the whole half radian is covered in the single frame this case runs, giving
         // r00 = cos(0.5), about 0.88.
         t.setProperty(*c, "RigidityEnabled", Value(true));
         t.setProperty(*c, "CFrame", Value(CFrame::fromAxisAngle({0, 1, 0}, 0.5f)));
       },
       1.0 / 60, [](MoverTest& t) { EXPECT_NEAR(t.box->cframe.r00, std::cos(0.5f), 1e-3f); }},
      {"a spring at its free length only damps", true,
       [](MoverTest& t) {
         auto c = t.constraint("SpringConstraint", t.attachment(*t.box), t.attachment(*t.other), t.ws);
         // Equal to the distance between the box centres, so the stretch is 0. Both ends are at
         // rest, so damping adds nothing either and the position stays exact.
         t.setProperty(*c, "FreeLength", Value(10.0));
         t.setProperty(*c, "Stiffness", Value(1000.0));
         t.setProperty(*c, "Damping", Value(10.0));
       },
       0.5, [](MoverTest& t) { EXPECT_EQ(t.box->cframe.position(), (Vector3{0, 50, 0})); }},
      {"a stretched spring pulls both ends", true,
       [](MoverTest& t) {
         auto c = t.constraint("SpringConstraint", t.attachment(*t.box), t.attachment(*t.other), t.ws);
         // The spring is stretched by 10 - 4 = 6, a pull of 100 * 6 = 600 on each end: the box
         // goes toward +X and the other toward -X.
         t.setProperty(*c, "FreeLength", Value(4.0));
         t.setProperty(*c, "Stiffness", Value(100.0));
       },
       0.1,
       [](MoverTest& t) {
         EXPECT_GT(t.box->assemblyLinearVelocity.x, 0.1f);
         EXPECT_LT(t.other->assemblyLinearVelocity.x, -0.1f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.weightless) weightless();
    c.setup(*this);
    // Made after the setup, so the anchoring, collision flags and movers of the case are in place
    // before the first step.
    makeWorld();
    // Adding 0.5 before the cast rounds to the nearest frame, so 1.0 / 60 gives one step and 0.1
    // gives six even if the product lands just below a whole number.
    step(static_cast<int>(c.seconds * 60 + 0.5));
    c.check(*this);
    // Next case: fresh movers and boxes.
    worldHolder().reset();
    // The holder has just let go of the world, so this pointer must not be used again until the
    // next case has made its own.
    world = nullptr;
    for (Instance* holder : {ws, characterModel.get()}) {
      // Works on a copy, because destroying a child takes it out of the list being walked.
      const std::vector<ChildList::value_type> children = holder->children();
      for (const auto& child : children) {
        // The character model is itself a Model and must survive, since the next boxes go into it.
        // Constraints sit directly in the workspace, so they are removed by their own test here.
        if (child != characterModel && (child->isA("BasePart") || child->isA("Model") || child->isA("Constraint"))) {
          child->destroy();
        }
      }
    }
    // Undoes a weightless case; otherwise the falling cases after it would hang in the air.
    setProperty(*ws, "Gravity", Value(double(gravity)));
    box = part("Box", start, {2, 2, 2}, false, &character());
    other = part("Other", {10, 50, 0}, {2, 2, 2}, false, &character());
  }
}

TEST_F(MoverTest, ABodyForceOfItsWeightHoldsThePart) {
  // The world comes first here because mass() reads the Bullet body.
  makeWorld();
  auto force = mover("BodyForce");
  setProperty(*force, "Force", Value(Vector3{0, mass() * gravity, 0}));
  double worst = 0;
  for (int i = 0; i < 120; ++i) {
    step();
    // Keeps the largest distance from the start over the whole run, so a bounce that happens to
    // end near 50 is still caught.
    worst = std::max(worst, std::fabs(box->cframe.y - 50.0));
  }
  EXPECT_LT(worst, 0.05);
  // Bullet clears forces after each substep: a long frame's substeps all get the force.
  for (int i = 0; i < 30; ++i) {
    // Three times the usual frame length. If the force reached only the first substep, the box
    // would fall during the rest.
    world->step(1.0 / 20);
    worst = std::max(worst, std::fabs(box->cframe.y - 50.0));
  }
  EXPECT_LT(worst, 0.05);
}

TEST_F(MoverTest, ABodyPositionSagsByGravityOverItsStiffness) {
  auto hold = mover("BodyPosition");
  setProperty(*hold, "P", Value(100.0));
  setProperty(*hold, "D", Value(10.0));
  setProperty(*hold, "MaxForce", Value(Vector3{1e9f, 1e9f, 1e9f}));
  setProperty(*hold, "Position", Value(Vector3{0, 40, 0}));
  makeWorld();
  // Six seconds give the damped spring time to settle, so the check sees the resting height and
  // not a swing.
  run(6);
  // At rest the pull per unit of mass equals gravity: 196.2 / (1.39 * 100) is about 1.41, so the
  // box hangs near 38.59. The mass does not appear, so the sag is the same for heavier parts.
  EXPECT_NEAR(box->cframe.y, 40 - gravity / (1.39 * 100), 0.05);
  EXPECT_NEAR(box->cframe.x, 0.0f, 0.01f);
}

TEST_F(MoverTest, ASingularInertiaGetsNoAngularAction) {
  weightless();
  auto spin = mover("BodyAngularVelocity");
  setProperty(*spin, "MaxTorque", Value(Vector3{1e9f, 1e9f, 1e9f}));
  auto gyro = mover("BodyGyro");
  setProperty(*gyro, "CFrame", Value(CFrame::fromAxisAngle({0, 1, 0}, 1.0f)));
  makeWorld();
  btRigidBody& body = *world->recordOf(*box)->body;
  // Keeps the mass but gives zero inertia, which Bullet stores as an inverse of 0 on each axis.
  // The resulting inverse tensor cannot be inverted.
  body.setMassProps(1.0f / body.getInvMass(), btVector3(0, 0, 0));
  // Bullet keeps the world-space tensor separately; without this call the movers would still see
  // the old, usable one.
  body.updateInertiaTensor();
  run(0.5);
  // Both movers must skip their work. Dividing by the zero inverse would bring infinity or NaN
  // into the rotation, which the next check would show.
  EXPECT_EQ(box->assemblyAngularVelocity, (Vector3{}));
  EXPECT_TRUE(std::isfinite(box->cframe.r00));
}

TEST_F(MoverTest, AMoverWithAPropertyOfTheWrongKindSitsOutAlone) {
  weightless();
  auto broken = constraint("VectorForce", attachment(*box), nullptr, ws);
  // Stores a string straight into a property that normally holds a Vector3, so the mover meets the
  // wrong kind when it reads its force.
  broken->storeValue(broken->classDescriptor()->findProperty("Force"), Value(std::string("up")));
  auto brokenBody = mover("BodyForce");
  brokenBody->storeValue(brokenBody->classDescriptor()->findProperty("Force"), Value(3.0));
  // Sits on the other box, so its motion shows that one broken mover does not stop the rest from
  // being applied.
  auto fine = constraint("VectorForce", attachment(*other), nullptr, ws);
  setProperty(*fine, "Force", Value(Vector3{0, 100, 0}));
  makeWorld();
  run(0.5);
  EXPECT_FALSE(flag(*broken, "Active"));
  EXPECT_TRUE(flag(*fine, "Active"));
  // Covers both broken movers, since the constraint and the BodyForce act on the same box.
  EXPECT_EQ(box->cframe.position(), (Vector3{0, 50, 0}));
  EXPECT_GT(other->assemblyLinearVelocity.y, 1.0f);
}

}  // namespace
}  // namespace vorn::physics::test
