// Constraint and body-mover classes: properties, defaults, aliases and the readings worked
// out from the two attachments' world frames.
#include <cmath>
#include <limits>
#include <optional>

#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "world/define_helpers.h"
#include "world/joints.h"
#include "world/assemblies.h"
#include "world/world_classes.h"

namespace vorn {
namespace {

// Fills the class registry with the constraint and body-mover classes and works out their
// read-only angles, distances and offsets. registerConstraints does the registration in one pass,
// using the small helpers to add stored properties with their defaults, and a base class is
// defined before the classes that name it as base. The readings keep no state: on each read they
// fetch both attachments' world frames through attachmentFrame and answer 0 when either is
// missing. No force is applied here; the properties are plain stored values, and the `active` flag
// shown as "Active" is set by the step in constraint_step.cpp.
constexpr double inf = std::numeric_limits<double>::infinity();


// The world frame of the Attachment held by `property`: its CFrame on its parent part's.
std::optional<CFrame> attachmentFrame(const Instance& constraint, std::string_view property) {
  // The property is read by name, so a class without it, an unset reference and an object that is
  // not an Attachment all have to be ruled out before the frame is used; each gives nullopt.
  const Value held = readProperty(constraint, property);
  const auto* instance = held.asIf<ValueKind::Instance>();
  if (!instance || !*instance || !(*instance)->isA("Attachment")) return std::nullopt;
  const Value local = readProperty(**instance, "CFrame");
  const auto* frame = local.asIf<ValueKind::CFrame>();
  if (!frame) return std::nullopt;
  if (const auto* part = dynamic_cast<const BasePart*>((*instance)->parent())) {
    // Has to come before part->cframe is read; with the two lines swapped the result would use the
    // frame as it stood before the call. parentFrame in effect_classes.cpp keeps the same order.
    physics::settlePoses(*part);
    return part->cframe * *frame;
  }
  // With no part as parent, the attachment's own CFrame stands as its world frame, as if the
  // parent sat at the identity.
  return *frame;
}

// The signed angle in degrees, from -180 to 180, by which the second attachment's Y axis is turned
// from the first's about the first's X axis. Only the part of that Y axis lying in the first
// attachment's YZ plane counts, so a tilt towards X does not enter the result.
double currentAngle(const Instance& self) {
  const auto a0 = attachmentFrame(self, "Attachment0");
  const auto a1 = attachmentFrame(self, "Attachment1");
  if (!a0 || !a1) return 0;
  // An axis is a column of the rotation matrix: r00, r10, r20 is X and r01, r11, r21 is Y. Taking
  // rows instead would give the axes of the inverse rotation.
  const Vector3 x0{a0->r00, a0->r10, a0->r20}, y0{a0->r01, a0->r11, a0->r21};
  const Vector3 y1{a1->r01, a1->r11, a1->r21};
  // The cross product of y0 and y1. Its component along x0 is the sine term and carries the sign,
  // and y0.dot(y1) is the cosine term. With the first frame at the identity and the second turned
  // 90 degrees about X, y1 is (0, 0, 1), c is (1, 0, 0), and atan2(1, 0) gives 90.
  const Vector3 c{y0.y * y1.z - y0.z * y1.y, y0.z * y1.x - y0.x * y1.z, y0.x * y1.y - y0.y * y1.x};
  return std::atan2(static_cast<double>(c.dot(x0)), static_cast<double>(y0.dot(y1))) * 180.0 /
         3.14159265358979323846;
}

// The straight-line length between the attachments, so it carries no direction or sign. Rope and
// rod show it as "CurrentDistance", the spring as "CurrentLength".
double currentDistance(const Instance& self) {
  const auto a0 = attachmentFrame(self, "Attachment0");
  const auto a1 = attachmentFrame(self, "Attachment1");
  if (!a0 || !a1) return 0;
  return (a1->position() - a0->position()).magnitude();
}

// The signed offset of the second attachment along the first one's X axis. Sideways offset is
// dropped: with the first frame at the identity and the second at (3, 4, 0) this gives 3, where
// currentDistance gives 5. It turns negative when the second attachment lies behind the first
// along that axis.
double currentPosition(const Instance& self) {
  const auto a0 = attachmentFrame(self, "Attachment0");
  const auto a1 = attachmentFrame(self, "Attachment1");
  if (!a0 || !a1) return 0;
  return (a1->position() - a0->position()).dot(Vector3{a0->r00, a0->r10, a0->r20});
}

// For classes whose objects are C++ Constraints and which have their own default colour; `color`
// is a BrickColor number. The descriptor is returned so that the caller can go on adding
// properties.
ClassDescriptor& constraintClass(const char* name, const char* base, int color) {
  ClassDescriptor& cls = define::cls<Constraint>(name, base, true);
  define::stored(cls, "Color", PropKind::BrickColor, Value(BrickColor{color}));
  return cls;
}

// Properties are added in list order. The registrations below alternate between floats and bools
// for one class, so merging those calls would change the order in which its properties are added.
void floats(ClassDescriptor& cls, std::initializer_list<std::pair<const char*, double>> list) {
  for (const auto& [name, value] : list) define::stored(cls, name, PropKind::Float, Value(value));
}

void bools(ClassDescriptor& cls, std::initializer_list<std::pair<const char*, bool>> list) {
  for (const auto& [name, value] : list) define::stored(cls, name, PropKind::Bool, Value(value));
}

void vector(ClassDescriptor& cls, const char* name, Vector3 v) {
  define::stored(cls, name, PropKind::Vector3, Value(v));
}

}  // namespace

// The base classes Constraint, SlidingBallConstraint and BodyMover must be defined ahead of the
// classes built on them, so blocks cannot be moved freely.
void registerConstraints() {
  ClassDescriptor& constraint = defineClass("Constraint", "Instance");
  // A view of the C++ flag rather than a stored value. The getter can be handed any Instance, so
  // the cast is checked and anything but a Constraint reads as false. The null setter leaves it
  // without a write path; the constraint step assigns the flag directly.
  PropertyDescriptor& active = constraint.addProperty(
      "Active", PropKind::Bool,
      [](const Instance& self) {
        const auto* c = dynamic_cast<const Constraint*>(&self);
        return Value(c && c->active);
      },
      nullptr);
  // The flag belongs to the last step's outcome for this one object, so it is not copied along
  // with the settings.
  active.copied = false;
  // Attachment0 and Attachment1 are the names that the readings above and the constraint step look
  // up. The first is the reference end: currentAngle and currentPosition measure along its axes,
  // so swapping the two changes their results.
  define::storedObject(constraint, "Attachment0", "Attachment").nullable = true;
  define::storedObject(constraint, "Attachment1", "Attachment").nullable = true;
  bools(constraint, {{"Enabled", true}, {"Visible", false}});

  ClassDescriptor& hinge = constraintClass("HingeConstraint", "Constraint", 1009);
  define::storedEnum(hinge, "ActuatorType", "ActuatorType", "None");
  floats(hinge, {{"AngularResponsiveness", 45}, {"AngularSpeed", 0}, {"AngularVelocity", 0}});
  // The same function also serves CylindricalConstraint and TorsionSpringConstraint; a change to
  // its sign or unit reaches all three.
  reading(hinge, "CurrentAngle", currentAngle);
  bools(hinge, {{"LimitsEnabled", false}});
  floats(hinge, {{"LowerAngle", -45}, {"UpperAngle", 45}, {"MotorMaxAcceleration", 500000},
                 {"MotorMaxTorque", 0}, {"ServoMaxTorque", 0}});
  bools(hinge, {{"SoftlockServoUponReachingTarget", false}});
  floats(hinge, {{"TargetAngle", 0}, {"Radius", 0.15}, {"Restitution", 0}});

  ClassDescriptor& ball = constraintClass("BallSocketConstraint", "Constraint", 1009);
  bools(ball, {{"LimitsEnabled", false}});
  floats(ball, {{"MaxFrictionTorque", 0}, {"Radius", 0.15}, {"Restitution", 0}});
  bools(ball, {{"TwistLimitsEnabled", false}});
  floats(ball, {{"TwistLowerAngle", -45}, {"TwistUpperAngle", 45}, {"UpperAngle", 45}});

  ClassDescriptor& rope = constraintClass("RopeConstraint", "Constraint", 25);
  reading(rope, "CurrentDistance", currentDistance);
  floats(rope, {{"Length", 5}, {"Restitution", 0}, {"Thickness", 0.1}});
  bools(rope, {{"WinchEnabled", false}});
  floats(rope, {{"WinchForce", 10000}, {"WinchResponsiveness", 45}, {"WinchSpeed", 2}, {"WinchTarget", 5}});

  ClassDescriptor& rod = constraintClass("RodConstraint", "Constraint", 26);
  reading(rod, "CurrentDistance", currentDistance);
  floats(rod, {{"Length", 5}, {"LimitAngle0", 90}, {"LimitAngle1", 90}});
  bools(rod, {{"LimitsEnabled", false}});
  floats(rod, {{"Thickness", 0.1}});

  ClassDescriptor& spring = constraintClass("SpringConstraint", "Constraint", 200);
  floats(spring, {{"Coils", 3}});
  reading(spring, "CurrentLength", currentDistance);
  floats(spring, {{"Damping", 0}, {"FreeLength", 1}});
  bools(spring, {{"LimitsEnabled", false}});
  // An infinite default works as no limit, since no finite force exceeds it.
  floats(spring, {{"MaxForce", inf}, {"MaxLength", 5}, {"MinLength", 0}, {"Radius", 0.4},
                  {"Stiffness", 0}, {"Thickness", 0.1}});

  // Defined without constraintClass, so it has no Color of its own. It holds the sliding
  // properties shared by the prismatic and cylindrical classes, which each bring their own Color.
  ClassDescriptor& sliding = defineClass("SlidingBallConstraint", "Constraint");
  define::storedEnum(sliding, "ActuatorType", "ActuatorType", "None");
  reading(sliding, "CurrentPosition", currentPosition);
  bools(sliding, {{"LimitsEnabled", false}});
  floats(sliding, {{"LinearResponsiveness", 45}, {"LowerLimit", 0}, {"UpperLimit", 5},
                   {"MotorMaxForce", 0}, {"ServoMaxForce", 0}, {"Restitution", 0}, {"Size", 0.15},
                   {"Speed", 0}, {"TargetPosition", 0}, {"Velocity", 0}});

  ClassDescriptor& prismatic = constraintClass("PrismaticConstraint", "SlidingBallConstraint", 1009);
  floats(prismatic, {{"MotorMaxAcceleration", inf}});

  // Slides and turns at once. The base already has ActuatorType, LimitsEnabled, Speed and Velocity
  // for the sliding motion, so the turning counterparts carry the prefix "Angular" to keep the two
  // sets apart.
  ClassDescriptor& cylindrical = constraintClass("CylindricalConstraint", "SlidingBallConstraint", 1009);
  define::storedEnum(cylindrical, "AngularActuatorType", "ActuatorType", "None");
  bools(cylindrical, {{"AngularLimitsEnabled", false}});
  floats(cylindrical, {{"AngularResponsiveness", 45}, {"AngularRestitution", 0}, {"AngularSpeed", 0},
                       {"AngularVelocity", 0}});
  reading(cylindrical, "CurrentAngle", currentAngle);
  floats(cylindrical, {{"InclinationAngle", 0}, {"LowerAngle", -45}, {"UpperAngle", 45},
                       {"MotorMaxAngularAcceleration", 500000}, {"MotorMaxTorque", 0}});
  bools(cylindrical, {{"RotationAxisVisible", false}});
  floats(cylindrical, {{"ServoMaxTorque", 0}, {"TargetAngle", 0}});

  ClassDescriptor& universal = constraintClass("UniversalConstraint", "Constraint", 1009);
  bools(universal, {{"LimitsEnabled", false}});
  floats(universal, {{"MaxAngle", 45}, {"Radius", 0.2}, {"Restitution", 0}});

  ClassDescriptor& torsion = constraintClass("TorsionSpringConstraint", "Constraint", 200);
  floats(torsion, {{"Coils", 8}});
  reading(torsion, "CurrentAngle", currentAngle);
  floats(torsion, {{"Damping", 0.01}});
  // Two separate stored properties, not an alias pair: writing one leaves the other as it is.
  bools(torsion, {{"LimitEnabled", false}, {"LimitsEnabled", false}});
  floats(torsion, {{"MaxAngle", 45}, {"MaxTorque", inf}, {"Radius", 0.4}, {"Restitution", 0},
                   {"Stiffness", 100}});

  // These two add nothing but a colour to what they inherit from Constraint.
  constraintClass("RigidConstraint", "Constraint", 194);
  constraintClass("PlaneConstraint", "Constraint", 194);

  // The step's `single` rule covers this class: a part reached through Attachment0 is enough for
  // Active, even though Mode starts as TwoAttachment.
  ClassDescriptor& alignPosition = constraintClass("AlignPosition", "Constraint", 194);
  bools(alignPosition, {{"ApplyAtCenterOfMass", false}});
  define::storedEnum(alignPosition, "ForceLimitMode", "ForceLimitMode", "Magnitude");
  define::storedEnum(alignPosition, "ForceRelativeTo", "ActuatorRelativeTo", "World");
  vector(alignPosition, "MaxAxesForce", {10000, 10000, 10000});
  floats(alignPosition, {{"MaxForce", 10000}, {"MaxVelocity", inf}});
  define::storedEnum(alignPosition, "Mode", "PositionAlignmentMode", "TwoAttachment");
  vector(alignPosition, "Position", {});
  bools(alignPosition, {{"ReactionForceEnabled", false}});
  floats(alignPosition, {{"Responsiveness", 10}});
  bools(alignPosition, {{"RigidityEnabled", false}});

  ClassDescriptor& alignOrientation = constraintClass("AlignOrientation", "Constraint", 23);
  define::storedEnum(alignOrientation, "AlignType", "AlignType", "AllAxes");
  define::stored(alignOrientation, "CFrame", PropKind::CFrame, Value(CFrame{}));
  vector(alignOrientation, "LookAtPosition", {});
  floats(alignOrientation, {{"MaxAngularVelocity", inf}, {"MaxTorque", 10000}});
  define::storedEnum(alignOrientation, "Mode", "OrientationAlignmentMode", "TwoAttachment");
  vector(alignOrientation, "PrimaryAxis", {1, 0, 0});
  bools(alignOrientation, {{"PrimaryAxisOnly", false}, {"ReactionTorqueEnabled", false}});
  floats(alignOrientation, {{"Responsiveness", 10}});
  bools(alignOrientation, {{"RigidityEnabled", false}});
  vector(alignOrientation, "SecondaryAxis", {0, 1, 0});

  ClassDescriptor& linear = constraintClass("LinearVelocity", "Constraint", 26);
  define::storedEnum(linear, "ForceLimitMode", "ForceLimitMode", "Magnitude");
  bools(linear, {{"ForceLimitsEnabled", true}});
  // The line, plane and vector settings are all stored side by side, so changing
  // VelocityConstraintMode does not overwrite the values of the other modes.
  vector(linear, "LineDirection", {1, 0, 0});
  floats(linear, {{"LineVelocity", 0}});
  vector(linear, "MaxAxesForce", {1000, 1000, 1000});
  floats(linear, {{"MaxForce", 1000}});
  define::stored(linear, "MaxPlanarAxesForce", PropKind::Vector2, Value(Vector2{1000, 1000}));
  define::stored(linear, "PlaneVelocity", PropKind::Vector2, Value(Vector2{0, 0}));
  vector(linear, "PrimaryTangentAxis", {1, 0, 0});
  vector(linear, "SecondaryTangentAxis", {0, 1, 0});
  define::storedEnum(linear, "RelativeTo", "ActuatorRelativeTo", "World");
  vector(linear, "VectorVelocity", {});
  define::storedEnum(linear, "VelocityConstraintMode", "VelocityConstraintMode", "Vector");
  bools(linear, {{"ReactionForceEnabled", true}});

  ClassDescriptor& angular = constraintClass("AngularVelocity", "Constraint", 23);
  // A Vector3 here, while HingeConstraint and CylindricalConstraint have a float of the same name.
  // Code that reads it by name must check which kind it got.
  vector(angular, "AngularVelocity", {});
  floats(angular, {{"MaxTorque", 0}});
  bools(angular, {{"ReactionTorqueEnabled", false}});
  define::storedEnum(angular, "RelativeTo", "ActuatorRelativeTo", "World");

  ClassDescriptor& vectorForce = constraintClass("VectorForce", "Constraint", 23);
  bools(vectorForce, {{"ApplyAtCenterOfMass", false}});
  vector(vectorForce, "Force", {1000, 0, 0});
  // VectorForce and Torque start out relative to Attachment0, unlike LinearVelocity,
  // AngularVelocity and AlignPosition, which start out relative to World.
  define::storedEnum(vectorForce, "RelativeTo", "ActuatorRelativeTo", "Attachment0");

  ClassDescriptor& torque = constraintClass("Torque", "Constraint", 23);
  define::storedEnum(torque, "RelativeTo", "ActuatorRelativeTo", "Attachment0");
  vector(torque, "Torque", {});

  ClassDescriptor& lineForce = constraintClass("LineForce", "Constraint", 23);
  bools(lineForce, {{"ApplyAtCenterOfMass", false}, {"InverseSquareLaw", false}});
  floats(lineForce, {{"Magnitude", 1000}, {"MaxForce", inf}});
  bools(lineForce, {{"ReactionForceEnabled", false}});

  // A C++ Constraint, so the constraint step meets it among the live constraints, but registered
  // directly under Instance. It therefore inherits no attachments, Visible, Color or Active, and
  // needs its own Enabled.
  ClassDescriptor& noCollision = define::cls<Constraint>("NoCollisionConstraint", "Instance", true);
  bools(noCollision, {{"Enabled", true}});
  // The step looks these up by the names "Part0" and "Part1" and ignores the constraint unless
  // both hold a part.
  define::storedObject(noCollision, "Part0", "BasePart").nullable = true;
  define::storedObject(noCollision, "Part1", "BasePart").nullable = true;

  // Adds no properties; it only gives the movers below a common base class.
  defineClass("BodyMover", "Instance");
  ClassDescriptor& gyro = define::cls<BodyMover>("BodyGyro", "BodyMover", true);
  define::stored(gyro, "CFrame", PropKind::CFrame, Value(CFrame{}));
  floats(gyro, {{"D", 500}});
  // The zero in the middle means the default allows no torque about Y.
  vector(gyro, "MaxTorque", {400000, 0, 400000});
  floats(gyro, {{"P", 3000}});
  // An alias binds to a property already added to this same class, so it has to follow its target.
  // The same holds for the other movers' aliases.
  alias(gyro, "cframe", "CFrame");
  alias(gyro, "maxTorque", "MaxTorque");

  ClassDescriptor& position = define::cls<BodyMover>("BodyPosition", "BodyMover", true);
  floats(position, {{"D", 1250}});
  vector(position, "MaxForce", {4000, 4000, 4000});
  floats(position, {{"P", 10000}});
  vector(position, "Position", {0, 50, 0});
  alias(position, "position", "Position");
  alias(position, "maxForce", "MaxForce");

  ClassDescriptor& velocity = define::cls<BodyMover>("BodyVelocity", "BodyMover", true);
  vector(velocity, "MaxForce", {4000, 4000, 4000});
  floats(velocity, {{"P", 1250}});
  vector(velocity, "Velocity", {0, 2, 0});
  alias(velocity, "velocity", "Velocity");
  alias(velocity, "maxForce", "MaxForce");

  ClassDescriptor& force = define::cls<BodyMover>("BodyForce", "BodyMover", true);
  vector(force, "Force", {0, 1, 0});
  alias(force, "force", "Force");

  ClassDescriptor& thrust = define::cls<BodyMover>("BodyThrust", "BodyMover", true);
  vector(thrust, "Force", {0, 1, 0});
  vector(thrust, "Location", {});
  alias(thrust, "force", "Force");
  alias(thrust, "location", "Location");

  ClassDescriptor& spin = define::cls<BodyMover>("BodyAngularVelocity", "BodyMover", true);
  vector(spin, "AngularVelocity", {0, 2, 0});
  vector(spin, "MaxTorque", {4000, 4000, 4000});
  floats(spin, {{"P", 1250}});
  alias(spin, "maxTorque", "MaxTorque");

  ClassDescriptor& rocket = define::cls<BodyMover>("RocketPropulsion", "BodyMover", true);
  floats(rocket, {{"CartoonFactor", 0.7}, {"MaxSpeed", 30}, {"MaxThrust", 4000}});
  // As with the gyro one axis starts at zero, but here it is Z.
  vector(rocket, "MaxTorque", {400000, 400000, 0});
  define::storedObject(rocket, "Target", "BasePart").nullable = true;
  vector(rocket, "TargetOffset", {});
  floats(rocket, {{"TargetRadius", 4}, {"ThrustD", 0.001}, {"ThrustP", 5}, {"TurnD", 500},
                  {"TurnP", 3000}});
  // Fire and Abort share one handler with their lower-case twins, so the four names have no
  // behaviour of their own here.
  rocket.addMethod("Fire", lua::checkInstanceOnly);
  rocket.addMethod("Abort", lua::checkInstanceOnly);
  rocket.addMethod("fire", lua::checkInstanceOnly, true);
  rocket.addMethod("abort", lua::checkInstanceOnly, true);
  rocket.addEvent("ReachedTarget");
}

}  // namespace vorn
