// The constraint layer: script constraints and body movers turned into Bullet constraints,
// forces and impulses on the bodies of the rigid-body world. Private to the physics area.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "object/math.h"
#include "object/value.h"
#include "world/physics_world.h"

class btRigidBody;
class btTypedConstraint;

namespace vorn {
class BasePart;
class BodyMover;
class Constraint;
class Instance;
}  // namespace vorn

namespace vorn::physics {
class BulletWorld;
struct BodyRecord;
}  // namespace vorn::physics

namespace vorn::physics::constraints {

/// A property held a value of a kind its reader did not expect; the step skips the
/// constraint or mover for this step.
struct BadKind {};

/// The kind of each simulated constraint class (0: never simulated). A new kind goes before
/// KindCount and gets its row in the kind table (kindRow).
enum Kind : int {
  None = 0,
  Hinge = 1,
  Prismatic = 2,
  BallSocket = 3,
  Rope = 4,
  Rod = 5,
  Rigid = 6,
  Spring = 7,
  AlignPosition = 8,
  AlignOrientation = 9,
  LinearVelocity = 10,
  AngularVelocity = 11,
  VectorForce = 12,
  Torque = 13,
  LineForce = 14,
  NoCollision = 15,
  KindCount
};

/// What the step makes of a kind.
enum class Category : uint8_t {
  Unsimulated,  ///< nothing
  Joint,        ///< a Bullet constraint between the bodies of its two attachments
  Mover,        ///< forces and impulses on its bodies, every substep
  Filter,       ///< two parts that do not collide
};

/// Which ends a kind needs set before it is active.
enum class Ends : uint8_t {
  None,
  TwoAttachments,
  OneAttachment,      ///< Attachment0 alone
  AttachmentsByMode,  ///< Attachment0 alone when Mode is OneAttachment, else both
  TwoParts,           ///< Part0 and Part1
};

/// One row of the kind table.
struct KindRow {
  Kind kind = None;
  std::string_view className;  ///< the exact class name; bases are not consulted
  Category category = Category::Unsimulated;
  Ends ends = Ends::None;
  bool limitsJoint = false;  ///< a mover that is also a joint, for its limits, with LimitsEnabled
  bool actuated = false;     ///< keeps its bodies awake while its ActuatorType is not None

  /// Whether createJoint makes a Bullet constraint for it.
  bool joins() const noexcept { return category == Category::Joint || limitsJoint; }
};

/// The row of `kind`; the row of None for anything outside the table.
const KindRow& kindRow(int kind) noexcept;
/// The kind of a constraint by the exact name of its class.
int kindOf(const Instance& constraint);

/// The Bullet constraint made for one constraint instance.
struct JointRecord {
  std::unique_ptr<btTypedConstraint> constraint;
  BodyId body0;  ///< body of Attachment0's part
  BodyId body1;  ///< body of Attachment1's part
};

/// The layer's process-wide state. Main thread only.
struct Registry {
  /// The world the joints live in; null before the first step and after that world is gone.
  BulletWorld* physicsSystem = nullptr;
  std::unordered_map<const Constraint*, JointRecord> joints;
  /// Part pairs an enabled NoCollisionConstraint keeps apart, lower address first, sorted.
  std::vector<std::pair<const BasePart*, const BasePart*>> noCollisionPairs;
  /// This step's constraints, kept alive through its substeps.
  std::vector<std::shared_ptr<Instance>> snapshot;
  /// The active force and impulse movers of this step: index into snapshot and kind.
  std::vector<std::pair<uint32_t, int>> movers;
  /// This step's body movers.
  std::vector<std::shared_ptr<Instance>> bodyMovers;
  double frameDt = 1.0 / 60;
};

Registry& registry();

/// The per-frame pass, run after the world's pending changes and before the substeps:
/// decides every constraint's Active, makes, keeps, rebuilds or removes Bullet constraints,
/// drives hinge and prismatic actuators (impulse limits for substeps of `substep` seconds)
/// and refills the no-collision pairs.
void step(BulletWorld& world, double dt, double substep);
/// Forces and impulses of the movers and body movers, once per Bullet substep of dt seconds
/// (Bullet clears forces after each).
void applyForces(BulletWorld& world, double dt);
/// Lets go of the step's references once its substeps have run.
void endStep();
/// Removes the Bullet constraints on a body that is about to go; their instances rebuild.
void forgetBody(BulletWorld& world, BodyId body);
/// Removes the Bullet constraint made for `constraint`, if any.
void dropConstraint(const Constraint& constraint);
/// The world is being destroyed: every Bullet constraint leaves it and is freed, so nothing
/// made for it outlives it.
void worldGone(BulletWorld& world);
/// Whether an enabled NoCollisionConstraint named the two parts at the last step.
bool isNoCollisionPair(const BasePart* a, const BasePart* b);

// ---- shared reads

/// A Number property; BadKind for any other kind.
double readNumber(const Instance& instance, std::string_view name);
/// A Bool property; BadKind for any other kind.
bool readBool(const Instance& instance, std::string_view name);
/// A Vector3 property; BadKind for any other kind.
Vector3 readVector3(const Instance& instance, std::string_view name);
/// A CFrame property; BadKind for any other kind.
CFrame readCFrame(const Instance& instance, std::string_view name);
/// Whether the property holds the enum item of that name; never throws.
bool enumIs(const Instance& instance, std::string_view name, std::string_view item);
/// The part carrying the Attachment a property names, when that part is in the Workspace.
BasePart* attachmentPart(const Instance& constraint, std::string_view name);
/// The world frame of the Attachment a property names.
std::optional<CFrame> attachmentFrame(const Instance& constraint, std::string_view name);

/// A part's body as the movers see it.
struct Body {
  btRigidBody* body = nullptr;
  const BodyRecord* record = nullptr;
  BodyId id;
  bool dynamic = false;
  bool isStatic = false;
};
/// The body of a part through the world's handle; stale handles give nothing.
std::optional<Body> resolveBody(const BasePart* part, BulletWorld& world);

Vector3 clampMagnitude(const Vector3& v, double maximum);
Vector3 clampPerAxis(const Vector3& v, const Vector3& limits);
/// The world-space rotation vector (axis times angle) turning q0 into q1.
Vector3 rotationBetween(const CFrame& current, const CFrame& target);
/// The servo's target speed: the error times the gain (at most 1/dt), within ±speed.
float servoSpeed(double error, double responsiveness, double speed, double dt);

// ---- joints and movers

/// A new Bullet constraint of a kind that joins (KindRow::joins) between two bodies, from the
/// attachments' frames in each part; null for other kinds or unusable input.
std::unique_ptr<btTypedConstraint> createJoint(int kind, const Constraint& constraint, const Body& b0,
                                               const Body& b1, BulletWorld& world);
/// Limits and actuators of hinge and prismatic joints, read afresh every frame.
void driveJoint(int kind, const Constraint& constraint, btTypedConstraint& joint, double dt, double substep);
/// Forces and impulses of one active constraint of the Mover category.
void applyMovers(int kind, const Constraint& constraint, BulletWorld& world, double dt);
/// Forces and impulses of one legacy body mover.
void applyBodyMovers(const BodyMover& mover, BulletWorld& world, double dt);

}  // namespace vorn::physics::constraints
