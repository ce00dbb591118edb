// Force movers and legacy body movers: forces, torques and impulses on the bodies, applied
// before every Bullet substep. Nothing non-finite ever reaches a body.
#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "object/class_registry.h"
#include "physics/bullet_convert.h"
#include "physics/bullet_world.h"
#include "physics/constraints.h"
#include "world/assemblies.h"
#include "world/base_part.h"
#include "world/joints.h"

namespace vorn::physics::constraints {
namespace {

// A missing or static body counts as standing still, so callers need no separate case for an
// anchored end. A body that is neither static nor dynamic still reports its own velocity.
Vector3 linearVelocity(const std::optional<Body>& b) {
  return b && !b->isStatic ? fromBt(b->body->getLinearVelocity()) : Vector3{};
}

Vector3 angularVelocity(const std::optional<Body>& b) {
  return b && !b->isStatic ? fromBt(b->body->getAngularVelocity()) : Vector3{};
}

// Bullet stores the inverse mass, which is 0 for a body that cannot be pushed. Returning 0 there
// avoids a division by zero, and an impulse scaled by this mass vanishes.
float massOf(const Body& b) {
  const btScalar inverse = b.body->getInvMass();
  return inverse > 0 ? 1.0f / inverse : 0.0f;
}

Vector3 centerOf(const Body& b) { return fromBt(b.body->getCenterOfMassPosition()); }

// The world inertia tensor; nothing for a singular one, which then gets no angular action.
std::optional<btMatrix3x3> worldInertia(const Body& b) {
  const btMatrix3x3& inverse = b.body->getInvInertiaTensorWorld();
  // Bullet keeps only the inverse tensor. A zero determinant means some axis cannot turn, so there
  // is no finite inertia to recover, and the callers then skip the mover.
  const btScalar det = inverse.determinant();
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  return inverse.inverse();
}

Vector3 times(const btMatrix3x3& m, const Vector3& v) { return fromBt(m * toBt(v)); }

// Forces add up in Bullet until the substep integrates them, so a mover that runs later in the
// same substep does not see them in the velocity. Activation is needed because Bullet does not
// integrate a sleeping body; it also restarts the sleep timer.
void addForce(const Body& b, const Vector3& force) {
  if (!isFinite(force)) return;
  b.body->applyCentralForce(toBt(force));
  b.body->activate(true);
}

void addForceAt(const Body& b, const Vector3& force, const Vector3& point) {
  if (!isFinite(force) || !isFinite(point)) return;
  // Bullet expects the offset from the centre of mass in world axes, not a world point. The offset
  // is what turns the force into a torque as well.
  b.body->applyForce(toBt(force), toBt(point - centerOf(b)));
  b.body->activate(true);
}

void addTorque(const Body& b, const Vector3& torque) {
  if (!isFinite(torque)) return;
  b.body->applyTorque(toBt(torque));
  b.body->activate(true);
}

// Unlike a force, an impulse changes the velocity at once. Movers that run later in the same
// substep read the changed velocity and correct from there, so their order matters.
void addImpulse(const Body& b, const Vector3& impulse) {
  if (!isFinite(impulse)) return;
  b.body->applyCentralImpulse(toBt(impulse));
  b.body->activate(true);
}

void addImpulseAt(const Body& b, const Vector3& impulse, const Vector3& point) {
  if (!isFinite(impulse) || !isFinite(point)) return;
  b.body->applyImpulse(toBt(impulse), toBt(point - centerOf(b)));
  b.body->activate(true);
}

void addAngularImpulse(const Body& b, const Vector3& impulse) {
  if (!isFinite(impulse)) return;
  b.body->applyTorqueImpulse(toBt(impulse));
  b.body->activate(true);
}

Vector3 column(const CFrame& c, int i) {
  return i == 0 ? Vector3{c.r00, c.r10, c.r20} : Vector3{c.r01, c.r11, c.r21};
}

// The rotation that vectors given relative to RelativeTo are turned by.
CFrame relativeToRotation(const Constraint& c, const std::optional<CFrame>& f0, const std::optional<CFrame>& f1) {
  // With the chosen attachment missing, the vector is taken in world axes, as it is for any other
  // RelativeTo value.
  if (enumIs(c, "RelativeTo", "Attachment1")) return f1 ? f1->rotation() : CFrame{};
  if (enumIs(c, "RelativeTo", "Attachment0")) return f0 ? f0->rotation() : CFrame{};
  return CFrame{};
}

Vector3 directionOr(const Vector3& v, const Vector3& fallback) {
  const float length2 = v.dot(v);
  // The negated comparison also catches NaN. The bound is the smallest normal float: a vector of
  // length 1e-20 squares to 1e-40 and gets the fallback instead of a badly rounded direction.
  if (!(length2 > 1.17549435e-38f) || !std::isfinite(length2)) return fallback;
  return v * (1.0f / std::sqrt(length2));
}

// The implicit spring step's target velocity: (current - k e dt) / (1 + c dt + k dt^2).
struct Gains {
  double k, c;
  // Solves v' = v - k (e + v' dt) dt - c v' dt for v', where e points from the target to the
  // current state. With k = 100, c = 20, dt = 0.01, a body at rest and e = 1, the result is -1 /
  // 1.21, about -0.83. Gains of zero or more keep the denominator at 1 or above, so a stiff spring
  // does not blow up.
  Vector3 toward(const Vector3& current, const Vector3& error, double dt) const {
    const float dtf = static_cast<float>(dt);
    const float denominator = static_cast<float>(1 + c * dt + k * dt * dt);
    return (current - error * (static_cast<float>(k) * dtf)) * (1.0f / denominator);
  }
};

Gains alignGains(const Constraint& c) {
  // Critical damping would be c = 2a; 2.12a lies slightly above it, so the approach does not
  // overshoot. Responsiveness 10 gives a = 5.2, k = 27.04 and c of about 11.02.
  const double a = 0.52 * readNumber(c, "Responsiveness");
  return {a * a, 2.12 * a};
}

double clampSymmetric(double x, double limit) { return x > limit ? limit : (x < -limit ? -limit : x); }

}  // namespace

// Reads the bodies and frames of both ends once, then acts by kind. The property readers throw
// BadKind for a value of the wrong kind, and nothing here catches it, so the caller must.
void applyMovers(int kind, const Constraint& c, BulletWorld& world, double dt) {
  if (kindRow(kind).category != Category::Mover) return;
  const float dtf = static_cast<float>(dt);
  const auto b0 = resolveBody(attachmentPart(c, "Attachment0"), world);
  const auto b1 = resolveBody(attachmentPart(c, "Attachment1"), world);
  // Only dynamic bodies are pushed. An end on any other body still supplies its frame, so it can
  // serve as an anchor or a target.
  const bool dyn0 = b0 && b0->dynamic, dyn1 = b1 && b1->dynamic;
  const auto f0 = attachmentFrame(c, "Attachment0");
  const auto f1 = attachmentFrame(c, "Attachment1");
  const Vector3 g = fromBt(world.dynamics().getGravity());
  const Vector3 v = linearVelocity(b0), w = angularVelocity(b0);

  // Spring and LineForce come first because they can act on either end, even when body 0 is not
  // dynamic. The kinds in the second switch all drive body 0 and need it dynamic.
  switch (kind) {
    case Spring:
    case LineForce: {
      if (!f0 || !f1) return;
      const Vector3 p0 = f0->position(), p1 = f1->position();
      const Vector3 d = p1 - p0;
      const float length = d.magnitude();
      // Ends that coincide give no direction to act along; the negated test also stops a NaN
      // length.
      if (!(length >= 1e-6f) || !std::isfinite(length)) return;
      const Vector3 u = d * (1.0f / length);
      if (kind == Spring) {
        const auto pointVelocity = [](const std::optional<Body>& b, const Vector3& p) {
          if (!b || b->isStatic) return Vector3{};
          return linearVelocity(b) + angularVelocity(b).cross(p - centerOf(*b));
        };
        // Positive while the ends move apart, so damping then adds to the pull. Stiffness 100,
        // FreeLength 5, length 7, Damping 10 and a separating speed of 2 give 200 + 20 = 220,
        // which a MaxForce of 150 cuts to 150.
        const double separating = (pointVelocity(b1, p1) - pointVelocity(b0, p0)).dot(u);
        const double f = clampSymmetric(readNumber(c, "Stiffness") * (length - readNumber(c, "FreeLength")) +
                                            readNumber(c, "Damping") * separating,
                                        readNumber(c, "MaxForce"));
        const Vector3 force = u * static_cast<float>(f);
        if (dyn0) addForceAt(*b0, force, p0);
        if (dyn1) addForceAt(*b1, -force, p1);
      } else {
        double m = readNumber(c, "Magnitude");
        // Divided before the clamp, so MaxForce bounds the growth at short range: Magnitude 1000
        // gives 40 at distance 5 but 100000 at distance 0.1.
        if (readBool(c, "InverseSquareLaw")) m /= double(length) * length;
        m = clampSymmetric(m, readNumber(c, "MaxForce"));
        const Vector3 force = u * static_cast<float>(m);
        const bool atCenter = readBool(c, "ApplyAtCenterOfMass");
        if (dyn0) atCenter ? addForce(*b0, force) : addForceAt(*b0, force, p0);
        // A spring always pulls both ends; here the second end is pushed only on request.
        if (dyn1 && readBool(c, "ReactionForceEnabled")) atCenter ? addForce(*b1, -force) : addForceAt(*b1, -force, p1);
      }
      return;
    }
    default:
      break;
  }
  if (!dyn0 || !f0) return;
  const Vector3 p0 = f0->position();
  const float m = massOf(*b0);

  switch (kind) {
    case AlignPosition: {
      Vector3 target;
      if (enumIs(c, "Mode", "OneAttachment")) {
        target = readVector3(c, "Position");
      } else if (f1) {
        target = f1->position();
      } else {
        return;
      }
      const Vector3 e = p0 - target;
      const bool rigid = readBool(c, "RigidityEnabled");
      // A rigid alignment asks for the speed that covers the whole error in one substep: an error
      // of 2 at dt = 0.01 asks for 200, with no MaxVelocity applied.
      const Vector3 vT = rigid ? e * (-1.0f / dtf) : clampMagnitude(alignGains(c).toward(v, e, dt), readNumber(c, "MaxVelocity"));
      // Gravity has yet to act in this substep, so its share is taken off beforehand. A body of
      // mass 2 hanging at its target under gravity -200 with dt = 0.01 gets 4 upward, and gravity
      // then brings it back to rest.
      Vector3 j = (vT - v - g * dtf) * m;
      if (!rigid) {
        // The limits are forces, so they are multiplied by dt to bound an impulse.
        j = enumIs(c, "ForceLimitMode", "PerAxis") ? clampPerAxis(j, readVector3(c, "MaxAxesForce") * dtf)
                                                    : clampMagnitude(j, readNumber(c, "MaxForce") * dt);
      }
      if (readBool(c, "ApplyAtCenterOfMass")) addImpulse(*b0, j);
      else addImpulseAt(*b0, j, p0);
      // f1 is tested again because OneAttachment mode gets here without needing it.
      if (dyn1 && f1 && readBool(c, "ReactionForceEnabled")) addImpulseAt(*b1, -j, f1->position());
      return;
    }
    case AlignOrientation: {
      CFrame target;
      if (enumIs(c, "Mode", "OneAttachment")) {
        target = readCFrame(c, "CFrame");
      } else if (f1) {
        target = *f1;
      } else {
        return;
      }
      if (!isFinite(target)) return;
      Vector3 r;
      // Only the X axes are brought together. The rotation vector has no part along the body's own
      // X axis, so no angle about that axis is aimed for.
      if (readBool(c, "PrimaryAxisOnly")) {
        const Vector3 x0 = column(*f0, 0), xt = column(target, 0);
        const Vector3 n = x0.cross(xt);
        const float s = n.magnitude();
        // The cross product has length sin and the dot product is cos, so atan2 gives the full
        // angle up to pi: perpendicular axes give pi / 2. Parallel or opposite axes leave no axis
        // to turn about and give no rotation.
        r = s > 1e-7f ? n * (std::atan2(s, x0.dot(xt)) / s) : Vector3{};
      } else {
        r = rotationBetween(*f0, target);
      }
      const auto inertia = worldInertia(*b0);
      if (!inertia) return;
      const bool rigid = readBool(c, "RigidityEnabled");
      // r points toward the target, while Gains::toward wants the error pointing away from it,
      // hence the minus sign.
      const Vector3 wT = rigid ? r * (1.0f / dtf)
                               : clampMagnitude(alignGains(c).toward(w, -r, dt), readNumber(c, "MaxAngularVelocity"));
      Vector3 h = times(*inertia, wT - w);
      if (!rigid) h = clampMagnitude(h, readNumber(c, "MaxTorque") * dt);
      addAngularImpulse(*b0, h);
      if (dyn1 && readBool(c, "ReactionTorqueEnabled")) addAngularImpulse(*b1, -h);
      return;
    }
    case LinearVelocity: {
      // The velocity the body would have once gravity has acted in this substep; correcting from
      // it lets the body end the substep at the requested speed.
      const Vector3 vp = v + g * dtf;
      const CFrame rotation = relativeToRotation(c, f0, f1);
      Vector3 dv;
      if (enumIs(c, "VelocityConstraintMode", "Line")) {
        const Vector3 dir = directionOr(rotation.vectorToWorldSpace(readVector3(c, "LineDirection")), {1, 0, 0});
        // Only the component along the line is corrected: LineVelocity 10 with a current 4 along
        // it adds 6, and motion across the line stays free.
        dv = dir * static_cast<float>(readNumber(c, "LineVelocity") - vp.dot(dir));
      } else if (enumIs(c, "VelocityConstraintMode", "Plane")) {
        const Value plane = readProperty(c, "PlaneVelocity");
        const Vector2* held = plane.asIf<ValueKind::Vector2>();
        // A PlaneVelocity of another kind counts as zero here instead of raising BadKind.
        const Vector2 pv = held ? *held : Vector2{0, 0};
        const Vector3 t1 = directionOr(rotation.vectorToWorldSpace(readVector3(c, "PrimaryTangentAxis")), {1, 0, 0});
        const Vector3 t2 = directionOr(rotation.vectorToWorldSpace(readVector3(c, "SecondaryTangentAxis")), {0, 1, 0});
        dv = t1 * (pv.x - vp.dot(t1)) + t2 * (pv.y - vp.dot(t2));
      } else {
        dv = rotation.vectorToWorldSpace(readVector3(c, "VectorVelocity")) - vp;
      }
      Vector3 j = dv * m;
      // Without limits the whole velocity change happens in a single substep, whatever force that
      // takes.
      if (readBool(c, "ForceLimitsEnabled")) {
        j = enumIs(c, "ForceLimitMode", "PerAxis") ? clampPerAxis(j, readVector3(c, "MaxAxesForce") * dtf)
                                                    : clampMagnitude(j, readNumber(c, "MaxForce") * dt);
      }
      addImpulse(*b0, j);
      if (dyn1 && readBool(c, "ReactionForceEnabled")) addImpulse(*b1, -j);
      return;
    }
    case AngularVelocity: {
      const auto inertia = worldInertia(*b0);
      if (!inertia) return;
      const Vector3 wT = relativeToRotation(c, f0, f1).vectorToWorldSpace(readVector3(c, "AngularVelocity"));
      // No gravity term is needed, since uniform gravity exerts no torque about the centre of
      // mass.
      const Vector3 h = clampMagnitude(times(*inertia, wT - w), readNumber(c, "MaxTorque") * dt);
      addAngularImpulse(*b0, h);
      if (dyn1 && readBool(c, "ReactionTorqueEnabled")) addAngularImpulse(*b1, -h);
      return;
    }
    case VectorForce: {
      const Vector3 force = relativeToRotation(c, f0, f1).vectorToWorldSpace(readVector3(c, "Force"));
      if (readBool(c, "ApplyAtCenterOfMass")) addForce(*b0, force);
      else addForceAt(*b0, force, p0);
      return;
    }
    case Torque:
      addTorque(*b0, relativeToRotation(c, f0, f1).vectorToWorldSpace(readVector3(c, "Torque")));
      return;
    default:
      return;
  }
}

// Acts on the part that is the mover's direct parent and picks the behaviour by exact class name;
// any other class does nothing.
void applyBodyMovers(const BodyMover& mover, BulletWorld& world, double dt) {
  auto* part = dynamic_cast<const BasePart*>(mover.parent());
  if (!part || !inWorkspace(*part)) return;
  const auto b = resolveBody(part, world);
  if (!b || !b->dynamic) return;
  const std::string& cls = mover.classDescriptor()->name;
  const float dtf = static_cast<float>(dt);
  const Vector3 g = fromBt(world.dynamics().getGravity());
  const Vector3 v = linearVelocity(b), w = angularVelocity(b);
  const float m = massOf(*b);
  const CFrame& frame = part->cframe;
  if (!isFinite(frame)) return;

  if (cls == "BodyForce") {
    addForce(*b, readVector3(mover, "Force"));
  } else if (cls == "BodyThrust") {
    const Vector3 force = frame.vectorToWorldSpace(readVector3(mover, "Force"));
    // Force and Location are both in the part's own space, so the push turns with the part.
    addForceAt(*b, force, frame.position() + frame.vectorToWorldSpace(readVector3(mover, "Location")));
  } else if (cls == "BodyVelocity") {
    const Vector3 j = (readVector3(mover, "Velocity") - v - g * dtf) * m;
    // Each world axis is limited on its own, so a zero in MaxForce leaves that axis free. A needed
    // impulse of 10 at dt = 0.01 with a limit of 400 is cut to 4.
    addImpulse(*b, clampPerAxis(j, readVector3(mover, "MaxForce") * dtf));
  } else if (cls == "BodyPosition") {
    // Gravity goes into the target speed and out again in the impulse, so a part held at rest
    // settles Workspace.Gravity / k below its target.
    const Gains gains{1.39 * readNumber(mover, "P"), 4.5 * readNumber(mover, "D")};
    const Vector3 e = frame.position() - readVector3(mover, "Position");
    const float denominator = static_cast<float>(1 + gains.c * dt + gains.k * dt * dt);
    // The same implicit step as Gains::toward, with gravity added to the spring's pull. At rest vT
    // must be 0, which needs k e = g: P = 10000 gives k = 13900, so gravity of 196.2 leaves the
    // part about 0.014 low.
    const Vector3 vT = (v + (g - e * static_cast<float>(gains.k)) * dtf) * (1.0f / denominator);
    const Vector3 j = (vT - v - g * dtf) * m;
    addImpulse(*b, clampPerAxis(j, readVector3(mover, "MaxForce") * dtf));
  } else if (cls == "BodyGyro") {
    const CFrame target = readCFrame(mover, "CFrame");
    if (!isFinite(target)) return;
    const auto inertia = worldInertia(*b);
    if (!inertia) return;
    const Gains gains{0.032 * readNumber(mover, "P"), 0.052 * readNumber(mover, "D")};
    const Vector3 wT = gains.toward(w, -rotationBetween(frame, target), dt);
    // Limited per world axis, unlike AlignOrientation, which limits the length of the whole
    // vector.
    addAngularImpulse(*b, clampPerAxis(times(*inertia, wT - w), readVector3(mover, "MaxTorque") * dtf));
  } else if (cls == "BodyAngularVelocity") {
    const auto inertia = worldInertia(*b);
    if (!inertia) return;
    const Vector3 h = times(*inertia, readVector3(mover, "AngularVelocity") - w);
    addAngularImpulse(*b, clampPerAxis(h, readVector3(mover, "MaxTorque") * dtf));
  }
}

}  // namespace vorn::physics::constraints
