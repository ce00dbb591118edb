// Joints on a real Bullet world: what each kind holds and how hinge and prismatic actuators
// drive them, measured through the readings scripts see.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "physics/support/constraint_fixture.h"

namespace vorn::physics::test {
namespace {

class JointTest : public ConstraintFixture {
 public:
  // A wheel turning about the world X axis on an anchored axle.
  std::shared_ptr<Instance> wheelHinge() {
    // Axle and wheel are kept as members so that a test can look at them after it gets the hinge.
    // Both attachments lie at (1, 10, 0), so the hinge starts closed at angle 0. The axle ends at
    // x = 0.5 and the wheel starts at x = 1.5, so the two do not touch.
    axle = part("Axle", {0, 10, 0}, {1, 1, 1}, true);
    wheel = part("Wheel", {2, 10, 0}, {1, 4, 4}, false, &character());
    return constraint("HingeConstraint", attachment(*axle, CFrame::fromPosition({1, 0, 0})),
                      attachment(*wheel, CFrame::fromPosition({-1, 0, 0})), ws);
  }
  // Angle change over `frames`, unwrapped across ±180.
  double turn(Instance& hinge, int frames) {
    // The first reading is taken before any step, so the total covers exactly the given number of
    // frames. The function steps the world itself.
    double total = 0, last = number(hinge, "CurrentAngle");
    for (int i = 0; i < frames; ++i) {
      step();
      const double now = number(hinge, "CurrentAngle");
      // The remainder is the nearest equivalent change: from 179 to -179 the raw difference is
      // -358, which becomes +2. This holds while the wheel turns less than 180 degrees per frame.
      total += std::remainder(now - last, 360.0);
      last = now;
    }
    return total;
  }
  std::shared_ptr<BasePart> axle, wheel;
};

TEST_F(JointTest, AMotorHingeTurnsAtItsAngularVelocityWithoutStopsAtTheWrap) {
  auto hinge = wheelHinge();
  setEnum(*hinge, "ActuatorType", "Motor");
  setProperty(*hinge, "MotorMaxTorque", Value(1e9));
  // The second speed reverses the same hinge in a newly made world, so both directions are
  // covered.
  for (const double speed : {2.0, -3.0}) {
    setProperty(*hinge, "AngularVelocity", Value(speed));
    makeWorld();
    step(10);  // spin up
    const double degrees = turn(*hinge, 200);
    // The speed is in radians per second and a frame is 1/60 s: 2 * 200 / 60 is 6.67 rad, or about
    // 382 degrees. At the slower speed 200 frames thus pass a full turn even with the 5%
    // tolerance.
    const double expected = speed * 200 / 60 * 180 / 3.14159265358979;
    EXPECT_NEAR(degrees, expected, std::fabs(expected) * 0.05) << speed;
    EXPECT_GT(std::fabs(degrees), 360.0) << "past the wrap: no limit at ±180";
    EXPECT_NEAR(wheel->cframe.position().x, 2.0f, 0.05f) << "stays on its axle";
  }
}

TEST_F(JointTest, AMotorKeepsItsBodiesAwakeAtZeroSpeed) {
  auto hinge = wheelHinge();
  // Without gravity nothing but the motor can keep the wheel awake, and AngularVelocity is left at
  // its default.
  weightless();
  setEnum(*hinge, "ActuatorType", "Motor");
  makeWorld();
  run(4);
  EXPECT_TRUE(world->isAwake(*wheel));
}

TEST_F(JointTest, AServoTurnsTheShortWayAndStops) {
  auto hinge = wheelHinge();
  weightless();
  setEnum(*hinge, "ActuatorType", "Servo");
  setProperty(*hinge, "ServoMaxTorque", Value(1e9));
  setProperty(*hinge, "AngularSpeed", Value(4.0));
  setProperty(*hinge, "TargetAngle", Value(190.0));
  makeWorld();
  // The direction is checked early, while the wheel is still on its way. At the end it could not
  // be told apart, because 190 and -170 are the same angle.
  step(6);
  EXPECT_LT(number(*hinge, "CurrentAngle"), -1.0) << "190 from 0 is -170";
  run(3);
  EXPECT_NEAR(number(*hinge, "CurrentAngle"), -170.0, 1.0);
}

TEST_F(JointTest, HingeLimitsIncludeZeroAndStayWithinAHalfTurn) {
  auto hinge = wheelHinge();
  weightless();
  setProperty(*hinge, "LimitsEnabled", Value(true));
  setEnum(*hinge, "ActuatorType", "Motor");
  setProperty(*hinge, "MotorMaxTorque", Value(1e6));
  // The world is made once and the cases run on from each other, so each starts where the last one
  // stopped: 45, 0, -30, 0, 120 and finally -180. Reordering the rows changes how far the wheel
  // has to travel within its run.
  makeWorld();
  const double pi = 3.14159265358979;
  const struct Case {
    double lower, upper, speed, expected;
  } cases[] = {
      {10, 45, 3, 45}, {10, 45, -3, 0}, {-30, -5, -3, -30}, {-30, -5, 3, 0}, {-90, 120, 3, 120}, {-400, 170, -6, -180},
  };
  for (const Case& c : cases) {
    setProperty(*hinge, "LowerAngle", Value(c.lower));
    setProperty(*hinge, "UpperAngle", Value(c.upper));
    setProperty(*hinge, "AngularVelocity", Value(c.speed));
    run(1.5);
    // The lookup returns the base type, and the limits can be read only through the hinge class.
    auto* bullet = static_cast<btHingeConstraint*>(joint(*hinge));
    ASSERT_NE(bullet, nullptr);
    // The range is first widened to include 0 and then clamped to half a turn each way: 10..45
    // becomes 0..45, and -400..170 becomes -180..170.
    const double lower = std::clamp(std::min(c.lower, 0.0), -180.0, 180.0);
    const double upper = std::clamp(std::max(c.upper, 0.0), -180.0, 180.0);
    EXPECT_NEAR(bullet->getLowerLimit(), lower * pi / 180, 1e-5) << c.lower;
    EXPECT_NEAR(bullet->getUpperLimit(), upper * pi / 180, 1e-5) << c.upper;
    // The stop at -180 may read as +180, so the difference is taken modulo 360: 179.9 against -180
    // gives 359.9, which wraps to -0.1.
    EXPECT_NEAR(std::remainder(number(*hinge, "CurrentAngle") - c.expected, 360.0), 0.0, 1.0)
        << c.lower << ".." << c.upper << " at " << c.speed;
  }
  // Limits spanning a whole turn (after the clamp) leave the hinge free, not stopped at ±180.
  setProperty(*hinge, "LowerAngle", Value(-400.0));
  setProperty(*hinge, "UpperAngle", Value(400.0));
  // With no actuator the wheel coasts on the velocity set below, so a motor cannot hide a stop.
  setEnum(*hinge, "ActuatorType", "None");
  set(*wheel, "AssemblyAngularVelocity", Value(Vector3{4, 0, 0}));
  // One step lets the new settings take effect before turn() takes its first reading.
  step();
  // At 4 rad/s, 120 frames make 8 rad or about 458 degrees; the bound of 300 leaves room for
  // losses.
  EXPECT_GT(std::fabs(turn(*hinge, 120)), 300.0);
}

TEST_F(JointTest, DistanceJointsHoldTheirLengths) {
  auto anchor = part("Anchor", {0, 20, 0}, {1, 1, 1}, true);
  // Rod: starts level and swings down. Rope: starts slack 2 below the anchor, falls 3.
  auto rodBob = part("RodBob", {5, 20, 0}, {1, 1, 1}, false, &character());
  auto ropeBob = part("RopeBob", {20, 18, 0}, {1, 1, 1}, false, &character());
  auto ropeAnchor = part("RopeAnchor", {20, 20, 0}, {1, 1, 1}, true);
  // Neither Length is set, and the checks below expect 5 for both. The rod bob therefore starts at
  // its exact length and the rope bob with 3 to spare.
  auto rod = constraint("RodConstraint", attachment(*anchor), attachment(*rodBob), ws);
  auto rope = constraint("RopeConstraint", attachment(*ropeAnchor), attachment(*ropeBob), ws);
  makeWorld();
  step();
  EXPECT_LT(ropeBob->cframe.y, 18.0f) << "slack: falls freely";
  // A rod must hold its length both ways, so its largest error counts in either direction. A rope
  // limits only the far side, so its longest reading is kept.
  double rodWorst = 0, ropeLongest = 0;
  for (int i = 0; i < 120; ++i) {
    step();
    rodWorst = std::max(rodWorst, std::fabs(number(*rod, "CurrentDistance") - 5));
    ropeLongest = std::max(ropeLongest, number(*rope, "CurrentDistance"));
  }
  EXPECT_LT(rodWorst, 0.05);
  EXPECT_LE(ropeLongest, 5.05);
  EXPECT_GT(ropeLongest, 4.9) << "taut once the bob hangs";
  EXPECT_LT(rodBob->cframe.y, 17.0f) << "the rod swung";
  // The rope lets the ends come together: thrown up, the bob rises above the slack length.
  set(*ropeBob, "AssemblyLinearVelocity", Value(Vector3{0, 30, 0}));
  // At 30 per second, six frames lift the bob by at most 3, from about 5 towards 2. A rod would
  // not allow that.
  step(6);
  EXPECT_LT(number(*rope, "CurrentDistance"), 4.0);
}

TEST_F(JointTest, SpringLimitsKeepTheLengthBetweenMinAndMax) {
  const struct Case {
    double minLength, maxLength, longest;
  } cases[] = {{1, 4, 4.05}, {6, 4, 1e9}};  // min above max: no limit rows, the bob falls away
  for (const Case& c : cases) {
    auto anchor = part("Anchor", {0, 20, 0}, {1, 1, 1}, true);
    auto bob = part("Bob", {0, 18, 0}, {1, 1, 1}, false, &character());
    auto spring = constraint("SpringConstraint", attachment(*anchor), attachment(*bob), ws);
    setProperty(*spring, "LimitsEnabled", Value(true));
    setProperty(*spring, "MinLength", Value(c.minLength));
    setProperty(*spring, "MaxLength", Value(c.maxLength));
    makeWorld();
    double longest = 0;
    for (int i = 0; i < 60; ++i) {
      step();
      longest = std::max(longest, number(*spring, "CurrentLength"));
    }
    // The huge value marks the case without limits. There the bob must get beyond 10, whereas in
    // the limited case it must reach the maximum and stop there.
    if (c.longest < 1e8) {
      EXPECT_LE(longest, c.longest);
      EXPECT_GT(longest, 3.9);
    } else {
      EXPECT_GT(longest, 10.0);
    }
    // The spring goes before the world and the parts go after it. All of it must be gone before
    // the next case, which puts new parts in the same places.
    spring->destroy();
    worldHolder().reset();
    anchor->destroy();
    bob->destroy();
  }
}

TEST_F(JointTest, PointAndRigidJointsHoldTheirFrames) {
  auto anchor = part("Anchor", {0, 20, 0}, {1, 1, 1}, true);
  auto swinging = part("Swinging", {3, 20, 0}, {1, 1, 1}, false, &character());
  auto fixed = part("Fixed", {10, 20, 0}, {1, 1, 1}, false, &character());
  // The offset of -3 puts the socket at the anchor's centre, so the bob's centre stays 3 away
  // however it swings.
  auto ball = constraint("BallSocketConstraint", attachment(*anchor),
                         attachment(*swinging, CFrame::fromPosition({-3, 0, 0})), ws);
  // The two frames already meet at (10, 20, 0), so any movement of the part is the joint giving
  // way.
  auto rigid = constraint("RigidConstraint", attachment(*anchor, CFrame::fromPosition({10, 0, 0})),
                          attachment(*fixed), ws);
  makeWorld();
  run(1);
  EXPECT_NEAR((swinging->cframe.position() - anchor->cframe.position()).magnitude(), 3.0f, 0.05f);
  EXPECT_LT(swinging->cframe.y, 19.0f) << "swings about the socket";
  EXPECT_NEAR(fixed->cframe.y, 20.0f, 0.05f);
  // r00 is the world X component of the part's own X axis, and an error of 1e-3 corresponds to a
  // tilt of about 2.5 degrees.
  EXPECT_NEAR(fixed->cframe.r00, 1.0f, 1e-3f) << "does not turn";
}

TEST_F(JointTest, APrismaticMotorSlidesAtItsVelocityAlongAttachmentX) {
  auto rail = part("Rail", {0, 10, 0}, {1, 1, 1}, true);
  // Beside the rail, so the two never touch.
  auto carriage = part("Carriage", {0, 10, 3}, {1, 1, 1}, false, &character());
  // The offset of -3 along Z brings the carriage's attachment to the rail's centre, so the slider
  // starts at position 0 although the parts lie apart.
  auto slider = constraint("PrismaticConstraint", attachment(*rail),
                           attachment(*carriage, CFrame::fromPosition({0, 0, -3})), ws);
  setEnum(*slider, "ActuatorType", "Motor");
  setProperty(*slider, "MotorMaxForce", Value(1e9));
  setProperty(*slider, "Velocity", Value(3.0));
  makeWorld();
  // These frames let the motor reach its speed, so that the next 60 frames, one second, measure a
  // steady 3.
  step(6);
  const double start = number(*slider, "CurrentPosition");
  step(60);
  EXPECT_NEAR(number(*slider, "CurrentPosition") - start, 3.0, 0.15);
  EXPECT_NEAR(carriage->cframe.y, 10.0f, 0.05f) << "held on the rail against gravity";
  // Limits stop it, the lower one raised to 0.
  setProperty(*slider, "LimitsEnabled", Value(true));
  // The lower limit of 2 acts as 0, because the range must include 0. That is why the reverse run
  // below ends at 0 and not at 2.
  setProperty(*slider, "LowerLimit", Value(2.0));
  setProperty(*slider, "UpperLimit", Value(5.0));
  run(2);
  EXPECT_NEAR(number(*slider, "CurrentPosition"), 5.0, 0.05);
  setProperty(*slider, "Velocity", Value(-3.0));
  run(3);
  EXPECT_NEAR(number(*slider, "CurrentPosition"), 0.0, 0.05);
}

TEST_F(JointTest, FramesSitInTheBodyAtItsCentreOfMass) {
  // Two welded parts make one body whose centre of mass lies between them; the hinge on the
  // far part is made where its attachments already meet, so nothing may move.
  weightless();
  auto axle = part("Axle", {6, 10, 0}, {1, 1, 1}, true);
  auto near = part("Near", {0, 10, 0}, {2, 2, 2}, false, &character());
  auto far = part("Far", {4, 10, 0}, {2, 2, 2}, false, &character());
  auto weld = make("WeldConstraint", "Weld", near.get());
  setProperty(*weld, "Part0", Value(std::static_pointer_cast<Instance>(near)));
  setProperty(*weld, "Part1", Value(std::static_pointer_cast<Instance>(far)));
  // The frames meet at x = 5, which is 6 - 1 on the axle and 4 + 1 on the far part.
  auto hinge = constraint("HingeConstraint", attachment(*axle, CFrame::fromPosition({-1, 0, 0})),
                          attachment(*far, CFrame::fromPosition({1, 0, 0})), ws);
  makeWorld();
  // The offset has to be non-zero, or frames that ignore the centre of mass would pass as well.
  // Here the equal parts at x = 0 and x = 4 balance at x = 2.
  ASSERT_NE(world->recordOf(*far)->centerOfMass.position().magnitude(), 0.0f);
  run(0.5);
  // Without this check a missing joint would go unnoticed, since weightless parts at rest stay
  // where they are anyway.
  ASSERT_NE(joint(*hinge), nullptr);
  EXPECT_NEAR(far->cframe.x, 4.0f, 1e-3f);
  EXPECT_NEAR(near->cframe.x, 0.0f, 1e-3f);
  EXPECT_NEAR(near->cframe.y, 10.0f, 1e-3f);
}

TEST_F(JointTest, ConstrainedBodiesKeepColliding) {
  auto floor = part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 4, 0}, {2, 2, 2}, false, &character());
  // The rope runs from the floor's top to the box's centre. It is 3 long at the start and 1 at
  // rest, so it stays slack and the collision alone holds the box up.
  constraint("RopeConstraint", attachment(*floor, CFrame::fromPosition({0, 1, 0})), attachment(*box), ws);
  makeWorld();
  run(1);
  EXPECT_NEAR(box->cframe.y, 2.0f, 0.05f) << "rests on the floor it is tied to";
}

TEST_F(JointTest, ActuatorLimitsAreTorquesAndForcesOverTheStep) {
  // Bullet's hinge motor takes an impulse per step and its slider motor a force: either way
  // the body accelerates at limit / inertia.
  weightless();
  auto hinge = wheelHinge();
  setEnum(*hinge, "ActuatorType", "Motor");
  // The target speed is far out of reach, so the motor pushes at its full limit for the whole run.
  setProperty(*hinge, "AngularVelocity", Value(100.0));
  setProperty(*hinge, "MotorMaxTorque", Value(30.0));
  auto rail = part("Rail", {0, 30, 0}, {1, 1, 1}, true);
  auto carriage = part("Carriage", {0, 30, 3}, {1, 1, 1}, false, &character());
  auto slider = constraint("PrismaticConstraint", attachment(*rail),
                           attachment(*carriage, CFrame::fromPosition({0, 0, -3})), ws);
  setEnum(*slider, "ActuatorType", "Motor");
  setProperty(*slider, "Velocity", Value(100.0));
  setProperty(*slider, "MotorMaxForce", Value(1.4));
  makeWorld();
  run(1);
  // The density is 0.7 and the wheel's volume 1 * 4 * 4 = 16, which gives a mass of 11.2. A box
  // turning about X has inertia m * (4² + 4²) / 12, here about 29.9.
  const float wheelMass = 0.7f * 16, inertia = wheelMass * (16 + 16) / 12;
  // The run starts at rest and lasts one second, so the final speed equals the acceleration: about
  // 30 / 29.9 = 1 for the wheel and 1.4 / 0.7 = 2 for the carriage.
  EXPECT_NEAR(std::fabs(wheel->assemblyAngularVelocity.x), 30 / inertia, 30 / inertia * 0.05f);
  EXPECT_NEAR(carriage->assemblyLinearVelocity.x, 1.4f / 0.7f, 0.1f);
}

// The speed is the error times the gain, with the gain held to 1 / dt. At 60 frames per second a
// responsiveness of 100 counts as 60, which closes the error in exactly one frame; more would
// overshoot. The result is then clamped to the speed limit in both directions, so an error of -1
// with a limit of 5 gives -5, while 0.01 * 45 = 0.45 passes both caps unchanged.
TEST(ServoSpeed, GainIsCappedAtTheFrameRateAndSpeedAtTheLimit) {
  const struct Case {
    double error, responsiveness, speed, expected;
  } cases[] = {{1, 100, 1000, 60}, {1, 10, 1000, 10}, {1, 100, 5, 5}, {-1, 100, 5, -5}, {0.01, 45, 5, 0.45}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(constraints::servoSpeed(c.error, c.responsiveness, c.speed, 1.0 / 60), c.expected);
  }
}

}  // namespace
}  // namespace vorn::physics::test
