// Joint constraints on Bullet: hinge, slider, ball socket, fixed, and distance rows for rope,
// rod and spring limits (Bullet has no distance constraint), with their per-frame drive.
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "object/class_registry.h"
#include "physics/bullet_convert.h"
#include "physics/bullet_world.h"
#include "physics/constraints.h"
#include "world/base_part.h"
#include "world/joints.h"

namespace vorn::physics::constraints {
namespace {

constexpr double pi = 3.14159265358979323846;
// Impulse bounds stay finite: an infinite torque times dt must not reach the solver as inf.
constexpr btScalar maxImpulse = 1e20f;
// Share of a joint's position error corrected per step: Bullet's 0.2 lets a fast pendulum
// stretch its rod or socket by a fair part of a stud.
constexpr btScalar jointErp = 0.8f;

// One distance row per limit along the line between two anchor points. Each row keeps a gap
// g >= 0 (rope and spring maximum: g = max - d; spring minimum: g = d - min) and only pushes
// g up; a rod is one row held at g = 0 both ways. A one-sided row acts once the gap would
// close within the step, so a falling bob stops at the limit instead of a step's travel past.
class DistanceJoint final : public btTypedConstraint {
 public:
  enum class Mode { Rope, Rod, Spring };

  DistanceJoint(btRigidBody& a, btRigidBody& b, const btVector3& pivotA, const btVector3& pivotB, Mode mode,
                btScalar minimum, btScalar maximum)
      : btTypedConstraint(MAX_CONSTRAINT_TYPE, a, b),
        pivotA(pivotA),
        pivotB(pivotB),
        mode(mode),
        minimum(minimum),
        maximum(maximum) {}

  void getInfo1(btConstraintInfo1* info) override {
    // A spring whose minimum lies above its maximum gets no limit rows at all.
    info->m_numConstraintRows = mode == Mode::Spring ? (minimum <= maximum ? 2 : 0) : 1;
    info->nub = 6 - info->m_numConstraintRows;
  }

  void getInfo2(btConstraintInfo2* info) override {
    const btTransform& ta = m_rbA.getCenterOfMassTransform();
    const btTransform& tb = m_rbB.getCenterOfMassTransform();
    const btVector3 ra = ta.getBasis() * pivotA;
    const btVector3 rb = tb.getBasis() * pivotB;
    const btVector3 d = (tb.getOrigin() + rb) - (ta.getOrigin() + ra);
    const btScalar length = d.length();
    const int rows = mode == Mode::Spring ? 2 : 1;
    if (!(length > 1e-6f) || !std::isfinite(length)) {
      for (int i = 0; i < rows; ++i) idle(info, i);
      return;
    }
    const btVector3 u = d / length;
    const btVector3 va = m_rbA.getVelocityInLocalPoint(ra);
    const btVector3 vb = m_rbB.getVelocityInLocalPoint(rb);
    const btVector3 relative = vb - va;
    const btScalar separating = u.dot(relative);
    // Sideways motion lengthens the line by about v^2 dt^2 / 2d per step even at a constant
    // gap rate: asked for up front, a swinging rod or taut rope does not creep outward.
    const btVector3 sideways = relative - u * separating;
    const btScalar drift = sideways.length2() / (2 * length * info->fps);
    if (mode == Mode::Rod) {
      row(info, 0, u, ra, rb, -info->fps * (maximum - length) + drift, -maxImpulse, maxImpulse);
      return;
    }
    oneSided(info, 0, u, ra, rb, maximum - length, -separating, drift);
    if (mode == Mode::Spring) oneSided(info, 1, -u, ra, rb, length - minimum, separating, 0);
  }

  void setParam(int, btScalar, int) override {}
  btScalar getParam(int, int) const override { return 0; }

 private:
  static void idle(btConstraintInfo2* info, int i) {
    const int at = i * info->rowskip;
    info->m_constraintError[at] = 0;
    info->m_lowerLimit[at] = 0;
    info->m_upperLimit[at] = 0;
  }

  // J v = rate of change of the gap; the impulse pulls A toward B along `u`.
  static void row(btConstraintInfo2* info, int i, const btVector3& u, const btVector3& ra, const btVector3& rb,
                  btScalar rhs, btScalar lower, btScalar upper) {
    const int at = i * info->rowskip;
    const btVector3 angularA = ra.cross(u);
    const btVector3 angularB = -rb.cross(u);
    for (int k = 0; k < 3; ++k) {
      info->m_J1linearAxis[at + k] = u[k];
      info->m_J1angularAxis[at + k] = angularA[k];
      info->m_J2linearAxis[at + k] = -u[k];
      info->m_J2angularAxis[at + k] = angularB[k];
    }
    info->m_constraintError[at] = rhs;
    info->m_lowerLimit[at] = lower;
    info->m_upperLimit[at] = upper;
  }

  static void oneSided(btConstraintInfo2* info, int i, const btVector3& u, const btVector3& ra,
                       const btVector3& rb, btScalar gap, btScalar gapRate, btScalar drift) {
    if (gap > 0 && gap + (gapRate - drift) / info->fps > 0) {
      idle(info, i);
      return;
    }
    // Open: let it close exactly to zero this step; closed past zero: pull back.
    const btScalar rhs = (gap >= 0 ? -info->fps * gap : -jointErp * info->fps * gap) + drift;
    row(info, i, u, ra, rb, rhs, 0, maxImpulse);
  }

  btVector3 pivotA, pivotB;
  Mode mode;
  btScalar minimum, maximum;
};

// The attachment a constraint property names and the part carrying it.
const Attachment* attachmentIn(const Constraint& c, std::string_view name) {
  const Value v = readProperty(c, name);
  const auto* held = v.asIf<ValueKind::Instance>();
  return held && *held ? dynamic_cast<const Attachment*>(held->get()) : nullptr;
}

// The attachment's frame relative to its body's centre of mass: Bullet bodies sit at the
// centre of mass, not at their root part.
std::optional<btTransform> frameInBody(const Constraint& c, std::string_view name, BulletWorld& world,
                                       const Body& body) {
  const Attachment* attachment = attachmentIn(c, name);
  if (!attachment) return std::nullopt;
  const auto* part = dynamic_cast<const BasePart*>(attachment->parent());
  if (!part) return std::nullopt;
  const auto ref = world.bodyRefOf(*part);
  if (!ref || !(ref->id == body.id)) return std::nullopt;
  const Value local = readProperty(*attachment, "CFrame");
  const CFrame* frame = local.asIf<ValueKind::CFrame>();
  if (!frame) return std::nullopt;
  const CFrame inBody = body.record->centerOfMass.inverse() * ref->offset * *frame;
  float f[12];
  inBody.components(f);
  for (float x : f) {
    if (!std::isfinite(x)) return std::nullopt;
  }
  return toBt(inBody);
}

// Hinge frames: Bullet turns about the frame's Z axis and measures from its X axis, the
// attachment turns about its X axis and measures from its Y axis.
btTransform hingeFrame(const btTransform& attachment) {
  const btMatrix3x3& m = attachment.getBasis();
  const btVector3 x = m.getColumn(0), y = m.getColumn(1), z = m.getColumn(2);
  btMatrix3x3 basis(y.x(), z.x(), x.x(), y.y(), z.y(), x.y(), y.z(), z.z(), x.z());
  return btTransform(basis, attachment.getOrigin());
}

double radians(double degrees) { return degrees * pi / 180.0; }

// Degrees within [-180, 180]; NaN counts as 0.
double clampAngle(double degrees) { return std::isnan(degrees) ? 0.0 : std::clamp(degrees, -180.0, 180.0); }

btScalar impulseOf(double perSecond, double substep) {
  const double v = std::fabs(perSecond) * substep;
  return std::isfinite(v) ? static_cast<btScalar>(std::min<double>(v, maxImpulse)) : (std::isnan(v) ? 0 : maxImpulse);
}

float finiteOr0(double v) { return std::isfinite(v) ? static_cast<float>(v) : 0.0f; }

double hingeAngle(const Constraint& c) {
  const auto f0 = attachmentFrame(c, "Attachment0");
  const auto f1 = attachmentFrame(c, "Attachment1");
  if (!f0 || !f1) return 0;
  const Vector3 x0{f0->r00, f0->r10, f0->r20}, y0{f0->r01, f0->r11, f0->r21};
  const Vector3 y1{f1->r01, f1->r11, f1->r21};
  return std::atan2(static_cast<double>(y0.cross(y1).dot(x0)), static_cast<double>(y0.dot(y1))) * 180.0 / pi;
}

double sliderPosition(const Constraint& c) {
  const auto f0 = attachmentFrame(c, "Attachment0");
  const auto f1 = attachmentFrame(c, "Attachment1");
  if (!f0 || !f1) return 0;
  return (f1->position() - f0->position()).dot(Vector3{f0->r00, f0->r10, f0->r20});
}

}  // namespace

std::unique_ptr<btTypedConstraint> createJoint(int kind, const Constraint& c, const Body& b0, const Body& b1,
                                               BulletWorld& world) {
  if (!kindRow(kind).joins()) return nullptr;
  const auto f0 = frameInBody(c, "Attachment0", world, b0);
  const auto f1 = frameInBody(c, "Attachment1", world, b1);
  if (!f0 || !f1) return nullptr;
  btRigidBody& a = *b0.body;
  btRigidBody& b = *b1.body;
  switch (kind) {
    case Hinge: {
      // Measured from A's frame, so Bullet's angle and motor speed have CurrentAngle's sign.
      auto hinge = std::make_unique<btHingeConstraint>(a, b, hingeFrame(*f0), hingeFrame(*f1), true);
      hinge->setLimit(1, -1);
      hinge->setParam(BT_CONSTRAINT_ERP, jointErp);
      return hinge;
    }
    case Prismatic: {
      auto slider = std::make_unique<btSliderConstraint>(a, b, *f0, *f1, true);
      slider->setLowerAngLimit(0);
      slider->setUpperAngLimit(0);
      slider->setLowerLinLimit(1);  // lower above upper: free
      slider->setUpperLinLimit(-1);
      return slider;
    }
    case BallSocket: {
      auto ball = std::make_unique<btPoint2PointConstraint>(a, b, f0->getOrigin(), f1->getOrigin());
      ball->setParam(BT_CONSTRAINT_ERP, jointErp);
      return ball;
    }
    case Rigid:
      return std::make_unique<btFixedConstraint>(a, b, *f0, *f1);
    case Rope:
    case Rod: {
      const float length = static_cast<float>(readNumber(c, "Length"));
      if (!std::isfinite(length)) return nullptr;
      return std::make_unique<DistanceJoint>(a, b, f0->getOrigin(), f1->getOrigin(),
                                             kind == Rope ? DistanceJoint::Mode::Rope : DistanceJoint::Mode::Rod,
                                             0.0f, length);
    }
    case Spring: {
      const float lo = static_cast<float>(readNumber(c, "MinLength"));
      const float hi = static_cast<float>(readNumber(c, "MaxLength"));
      if (std::isnan(lo) || std::isnan(hi)) return nullptr;
      return std::make_unique<DistanceJoint>(a, b, f0->getOrigin(), f1->getOrigin(), DistanceJoint::Mode::Spring,
                                             lo, hi);
    }
    default:
      return nullptr;
  }
}

void driveJoint(int kind, const Constraint& c, btTypedConstraint& joint, double dt, double substep) {
  if (kind == Hinge) {
    auto& hinge = static_cast<btHingeConstraint&>(joint);
    if (readBool(c, "LimitsEnabled")) {
      const double lower = std::min(clampAngle(readNumber(c, "LowerAngle")), 0.0);
      const double upper = std::max(clampAngle(readNumber(c, "UpperAngle")), 0.0);
      if (upper - lower >= 360.0) {
        hinge.setLimit(1, -1);  // a whole turn: Bullet would read -180..180 as a stop at the wrap
      } else {
        hinge.setLimit(static_cast<float>(radians(lower)), static_cast<float>(radians(upper)), 0.9f, 0.3f,
                       0.0f);  // a hard stop: no bounce
      }
    } else {
      hinge.setLimit(1, -1);  // never (-pi, pi): Bullet treats that as a real stop at the wrap
    }
    if (enumIs(c, "ActuatorType", "Motor")) {
      hinge.enableAngularMotor(true, finiteOr0(readNumber(c, "AngularVelocity")),
                               impulseOf(readNumber(c, "MotorMaxTorque"), substep));
    } else if (enumIs(c, "ActuatorType", "Servo")) {
      const double error = std::remainder(radians(readNumber(c, "TargetAngle") - hingeAngle(c)), 2 * pi);
      const float speed = servoSpeed(error, readNumber(c, "AngularResponsiveness"), readNumber(c, "AngularSpeed"), dt);
      hinge.enableAngularMotor(true, std::isfinite(speed) ? speed : 0.0f,
                               impulseOf(readNumber(c, "ServoMaxTorque"), substep));
    } else {
      hinge.enableAngularMotor(false, 0, 0);
    }
  } else if (kind == Prismatic) {
    auto& slider = static_cast<btSliderConstraint&>(joint);
    if (readBool(c, "LimitsEnabled")) {
      const double lower = readNumber(c, "LowerLimit"), upper = readNumber(c, "UpperLimit");
      slider.setLowerLinLimit(std::isnan(lower) ? 0.0f : static_cast<float>(std::max(std::min(lower, 0.0), -1e30)));
      slider.setUpperLinLimit(std::isnan(upper) ? 0.0f : static_cast<float>(std::min(std::max(upper, 0.0), 1e30)));
    } else {
      slider.setLowerLinLimit(1);
      slider.setUpperLinLimit(-1);
    }
    const auto force = [](double f) {
      return std::isfinite(f) ? static_cast<float>(std::min(std::fabs(f), 1e30)) : (std::isnan(f) ? 0.0f : 1e30f);
    };
    if (enumIs(c, "ActuatorType", "Motor")) {
      slider.setPoweredLinMotor(true);
      slider.setTargetLinMotorVelocity(finiteOr0(readNumber(c, "Velocity")));
      slider.setMaxLinMotorForce(force(readNumber(c, "MotorMaxForce")));  // a force, unlike the hinge
    } else if (enumIs(c, "ActuatorType", "Servo")) {
      const float speed = servoSpeed(readNumber(c, "TargetPosition") - sliderPosition(c),
                                     readNumber(c, "LinearResponsiveness"), readNumber(c, "Speed"), dt);
      slider.setPoweredLinMotor(true);
      slider.setTargetLinMotorVelocity(std::isfinite(speed) ? speed : 0.0f);
      slider.setMaxLinMotorForce(force(readNumber(c, "ServoMaxForce")));
    } else {
      slider.setPoweredLinMotor(false);
    }
  }
}

}  // namespace vorn::physics::constraints
