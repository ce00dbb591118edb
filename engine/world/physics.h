// The world side of physics: the joint registry, assemblies, carrying jointed parts along,
// the direct-move counter and the part hooks. All of it works without a physics world; the
// rigid-body world (engine/physics) fills worldHolder and overrides World's queue hooks.
#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <functional>
#include <optional>

#include "datatypes/query_types.h"
#include "object/math.h"

namespace vorn {
class BasePart;
class Constraint;
class Instance;
class Joint;
}  // namespace vorn

namespace vorn::physics {

/// The registry's record of one joint.
struct JointLink {
  BasePart* part0 = nullptr;  ///< "Part0" when it is a part, else null
  BasePart* part1 = nullptr;  ///< "Part1" when it is a part, else null
  CFrame weldOffset;          ///< part1 relative to part0 at the last refresh (WeldConstraint)
};

/// The process-wide joint tables, made on first use. Keys are non-owning pointers.
struct JointRegistry {
  /// Every registered joint and its link.
  static std::unordered_map<Joint*, JointLink>& links();
  /// The joints that name a part, in the order they were linked to it.
  static std::unordered_map<BasePart*, std::vector<Joint*>>& partJoints();
  /// Joints whose pose the next motor step re-applies, each once (Joint::poseMarked).
  static std::vector<Joint*>& pendingPose();
};

/// A body of the rigid-body world: its slot in the body table and that slot's generation, so
/// a handle kept past its body's removal resolves to nothing.
struct BodyId {
  uint32_t slot = UINT32_MAX;
  uint32_t generation = 0;
  bool valid() const noexcept { return slot != UINT32_MAX; }
  bool operator==(const BodyId&) const = default;
};

namespace constraints {

/// What the constraint code gets for a part: its body and where the part sits in it.
struct BodyRef {
  BodyId id;
  CFrame offset;  ///< the part in the body's frame
  bool isDynamic = false;
  bool isStatic = false;
};

}  // namespace constraints

/// The answer of an assembly walk.
struct Assembly {
  BasePart* root = nullptr;       ///< the root part
  std::vector<BasePart*> parts;   ///< walk order, the starting part first
  bool anchored = false;          ///< any part is Anchored
  float mass = 0.0f;              ///< mass of the parts that are not Massless, else the root's
  Vector3 centerOfMass;           ///< mass-weighted mean of the part positions
};

/// The rigid-body world. The static members need no world; the virtual hooks are where the
/// world hears about parts, joints and constraints once it exists (they do nothing here).
class World {
 public:
  virtual ~World();

  /// The assembly of `part`: the parts tied to it by active joints under the Workspace.
  static Assembly assemblyOf(BasePart& part);
  /// The same into `out`, reusing its storage (reads that run often allocate nothing).
  static void assemblyOf(BasePart& part, Assembly& out);
  /// Places the parts jointed to `part` (breadth first, the first joint found wins);
  /// anchored ones stay when `leaveAnchored`. Answers the parts reached, `part` first.
  static std::vector<BasePart*> carryJointed(BasePart& part, bool leaveAnchored);
  /// Re-places the assembly of `part` from its root at once, leaving anchored parts where
  /// they are. Answers the parts reached from the root.
  static std::vector<BasePart*> reposeAssembly(BasePart& part);
  /// A property of `part` changed: a CFrame write outside a direct move drags the jointed
  /// parts along; then the world queues the part.
  static void partChanged(BasePart& part, std::string_view name);

  /// Queues a part for the next step by the name of its changed property.
  virtual void queueChange(BasePart& part, std::string_view name);
  /// Queues a part for a body rebuild.
  virtual void queueRebuild(BasePart& part);
  /// A part is being destroyed: forget every reference to it.
  virtual void forgetPart(BasePart& part);
  /// A constraint is being destroyed: drop its physics-engine constraint.
  virtual void forgetConstraint(Constraint& constraint);

  /// Motors turn toward DesiredAngle; pending joint poses are re-applied.
  static void stepMotors(double dt);

  // Spatial queries: each gets the world (making it when a Workspace exists) and answers no
  // hit or an empty list without one.
  static PartRayHit castRay(const Vector3& origin, const Vector3& direction, const QueryFilter& filter);
  static PartRayHit blockcast(const CFrame& start, const Vector3& size, const Vector3& direction,
                              const QueryFilter& filter);
  static PartRayHit spherecast(const Vector3& centre, float radius, const Vector3& direction,
                               const QueryFilter& filter);
  static PartRayHit shapecast(BasePart& part, const Vector3& direction, const QueryFilter& filter);
  static std::vector<BasePart*> partsInPart(BasePart& part, const QueryFilter& filter);
  static std::vector<BasePart*> partBoundsInBox(const CFrame& cframe, const Vector3& size,
                                                const QueryFilter& filter);
  static std::vector<BasePart*> partBoundsInRadius(const Vector3& centre, float radius,
                                                   const QueryFilter& filter);
  /// Parts within 0.02 of `part` outside its own assembly.
  static std::vector<BasePart*> touchingParts(BasePart& part);

  /// What the rigid-body world does and answers; here, as a world without bodies.
  virtual void step(double dt);
  virtual const std::vector<BasePart*>& dynamicRoots() const;
  virtual std::optional<constraints::BodyRef> bodyRef(const BasePart& part) const;
  virtual void drive(BasePart& part, const Vector3& linear, const CFrame& target, double dt);
  virtual PartRayHit rayQuery(const Vector3& origin, const Vector3& direction, const QueryFilter& filter);
  virtual PartRayHit blockQuery(const CFrame& start, const Vector3& size, const Vector3& direction,
                                const QueryFilter& filter);
  virtual PartRayHit sphereQuery(const Vector3& centre, float radius, const Vector3& direction,
                                 const QueryFilter& filter);
  virtual PartRayHit shapeQuery(BasePart& part, const Vector3& direction, const QueryFilter& filter);
  virtual std::vector<BasePart*> partsInPartQuery(BasePart& part, const QueryFilter& filter);
  virtual std::vector<BasePart*> boxQuery(const CFrame& cframe, const Vector3& size, const QueryFilter& filter);
  virtual std::vector<BasePart*> radiusQuery(const Vector3& centre, float radius, const QueryFilter& filter);
  virtual std::vector<BasePart*> touchingQuery(BasePart& part);
};

/// How the program makes its world for a Workspace; the physics area installs it.
using WorldFactory = std::unique_ptr<World> (*)(Instance& workspace);
/// Sets the factory `world()` uses.
void setWorldFactory(WorldFactory factory) noexcept;
/// The world, made on the first call that finds a Workspace and a factory; null otherwise.
World* world();
/// Whether the part has a body that this client simulates.
bool hasDynamicBody(const BasePart& part);
/// Sets the body's velocity and the spin that turns it to `target` within dt.
void driveBody(BasePart& part, const Vector3& linear, const CFrame& target, double dt);

/// What a constraint's destruction calls so the physics area drops what it made for it,
/// whether or not a world is live; the physics area installs it.
using ConstraintDropHook = void (*)(Constraint& constraint);
void setConstraintDropHook(ConstraintDropHook hook) noexcept;

/// The one world, empty until the physics world makes it.
std::unique_ptr<World>& worldHolder();

/// One world step of dt seconds; nothing while there is no world.
void stepWorld(double dt);
/// Raises the direct-move counter: moved parts do not carry their jointed parts along.
void beginDirectMoves() noexcept;
/// Lowers the direct-move counter.
void endDirectMoves() noexcept;
/// The direct-move counter.
int directMoveDepth() noexcept;
/// Whether a carry is placing parts right now (its writes start no other carry).
bool carryRunning() noexcept;

/// Holds a direct-move scope for its lifetime, also when an exception leaves it.
class DirectMoveScope {
 public:
  DirectMoveScope() noexcept { beginDirectMoves(); }
  ~DirectMoveScope() { endDirectMoves(); }
  DirectMoveScope(const DirectMoveScope&) = delete;
  DirectMoveScope& operator=(const DirectMoveScope&) = delete;
};

/// Whether `instance` is a descendant of the current data model's Workspace.
bool inWorkspace(const Instance& instance);
/// Whether a joint ties its parts: linked, two different ends, Enabled not false, and the
/// joint and both parts under the Workspace.
bool isActiveJoint(Joint& joint);
/// Whether `candidate` takes over as root from `root`: anchored, then the higher
/// RootPriority, then not Massless, then the larger volume.
bool outranksRoot(const BasePart& candidate, const BasePart& root);
/// The mass of a part from its density and size, in single precision.
float partMass(const BasePart& part) noexcept;
/// The physical properties a part's body and contacts use.
PhysicalProperties partPhysicalProperties(const BasePart& part) noexcept;

/// Re-reads a joint's ends and relinks it; when it is active, its assembly waits to be
/// re-posed (settlePoses).
void refreshJoint(Joint& joint);

namespace detail {
/// Whether refreshed joints have left assemblies waiting to be re-posed.
extern bool posesWaiting;
void settleWaitingPoses();
void settleWaitingPosesOf(const BasePart& part);
}  // namespace detail

/// Re-poses, once each, the assemblies that joint refreshes left waiting, so that every read
/// of a part's CFrame sees them posed: a model of many joints entering the Workspace is
/// posed once, not once per joint. Readers of CFrame members call it first; it costs a test
/// when nothing waits.
inline void settlePoses() {
  if (detail::posesWaiting) detail::settleWaitingPoses();
}
/// The same, for a read of `part` alone: nothing happens when it has no joints.
inline void settlePoses(const BasePart& part) {
  if (detail::posesWaiting) detail::settleWaitingPosesOf(part);
}

/// Unregisters a joint that is being destroyed.
void forgetJoint(Joint& joint);
/// Removes `joint` from the list of `part` (null: nothing).
void unlinkJoint(Joint& joint, BasePart* part);
/// Queues the joint for re-posing at the next motor step; a joint already queued stays
/// queued once. Called for every change of Transform or CurrentAngle (an assignment of the
/// value already held is not a change and marks nothing).
void markJointPose(Joint& joint);
/// Hands the queued joints to the physics step (swapped into `out`, whose old contents are
/// dropped) and clears their marks; the two buffers trade places, so steady use allocates
/// nothing.
void takeMarkedJointPoses(std::vector<Joint*>& out);
/// part1 relative to part0 as the joint holds them: part1.CFrame = part0.CFrame * offset.
CFrame jointOffset(Joint& joint, const JointLink& link);

/// A part was destroyed: the world forgets it and its joints lose that end.
void partDestroyed(BasePart& part);
/// A part moved in the tree: both parts of each of its joints are queued for rebuild.
void partAncestryChanged(BasePart& part);

/// Queues the parts under `root` (not `root` itself) for a body rebuild; nothing while there
/// is no world.
void rebuildSubtree(Instance& root);
/// Root parts of the dynamic bodies, in body order; empty while there is no world.
const std::vector<BasePart*>& simulatedRootParts();

}  // namespace vorn::physics
