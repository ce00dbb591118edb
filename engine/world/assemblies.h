// Joints and assemblies, without a rigid-body world: the joint registry, assembly walks,
// carrying jointed parts along, the direct-move counter, re-posing and the motor step. What
// changes here reaches the simulation through the free functions of world/physics_world.h.
#pragma once

#include <unordered_map>
#include <vector>

#include "object/math.h"

namespace vorn {
class BasePart;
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

/// The answer of an assembly walk.
struct Assembly {
  BasePart* root = nullptr;       ///< the root part
  std::vector<BasePart*> parts;   ///< walk order, the starting part first
  bool anchored = false;          ///< any part is Anchored
  float mass = 0.0f;              ///< mass of the parts that are not Massless, else the root's
  Vector3 centerOfMass;           ///< mass-weighted mean of the part positions
};

/// The assembly of `part`: the parts tied to it by active joints under the Workspace.
Assembly assemblyOf(BasePart& part);
/// The same into `out`, reusing its storage (reads that run often allocate nothing).
void assemblyOf(BasePart& part, Assembly& out);
/// Places the parts jointed to `part` (breadth first, the first joint found wins);
/// anchored ones stay when `leaveAnchored`. Answers the parts reached, `part` first.
std::vector<BasePart*> carryJointed(BasePart& part, bool leaveAnchored);
/// Re-places the assembly of `part` from its root at once, leaving anchored parts where
/// they are, and queues the parts reached for a body rebuild. Answers the parts reached from
/// the root.
std::vector<BasePart*> reposeAssembly(BasePart& part);
/// `part` was placed: outside a direct move its jointed parts are carried along; inside one,
/// a waiting re-pose may move it back.
void dragJointed(BasePart& part);
/// Takes the parts that direct moves placed apart from their jointed parts since the last
/// take, each once, in the order they were first placed; destroyed ones are left out.
void takePlacedApart(std::vector<BasePart*>& out);
/// Places the parts jointed to `placed` that are not among them, anchored ones included:
/// breadth first from each placed part in turn, the first joint found wins.
void carryFromPlaced(const std::vector<BasePart*>& placed);
/// Motors turn toward DesiredAngle; pending joint poses are re-applied.
void stepMotors(double dt);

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
/// A part moved in the tree: both parts of each of its joints are queued for rebuild; one
/// that left the Workspace leaves the world at once.
void partAncestryChanged(BasePart& part);

}  // namespace vorn::physics
