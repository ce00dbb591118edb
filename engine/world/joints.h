// Attachments, joints, constraints and body movers: the world objects whose changes the
// joint registry and the constraint code must hear about.
#pragma once

#include <string_view>
#include <unordered_set>
#include <vector>

#include "object/instance.h"

namespace vorn {

class Constraint;

/// The engine type of Attachment and Bone: a frame held relative to its parent part.
class Attachment : public Instance {
 public:
  using Instance::Instance;
  /// Leaves the index of every constraint that still names it.
  ~Attachment() override;

  /// Reports the change, then marks every constraint that uses this attachment.
  void propertyChanged(std::string_view name) override;
  /// Marks every constraint that uses this attachment.
  void ancestryChanged() override;

  /// The constraints that name this attachment as Attachment0 or Attachment1, so a change
  /// marks them without walking every constraint (animated bones change every frame).
  std::vector<Constraint*> users;
};

/// The engine type of WeldConstraint, Weld, Motor and Motor6D.
class Joint : public Instance {
 public:
  using Instance::Instance;
  /// Leaves the joint registry.
  ~Joint() override;

  /// Reports the change; the ends, frames and Enabled refresh the joint, Transform and
  /// CurrentAngle re-pose it at the next motor step.
  void propertyChanged(std::string_view name) override;
  /// Refreshes the joint.
  void ancestryChanged() override;

  bool poseMarked = false;  ///< listed in JointRegistry::pendingPose
  bool tied = false;        ///< active at its last refresh
};

/// The engine type of every constraint class.
class Constraint : public Instance {
 public:
  /// Joins liveConstraints.
  explicit Constraint(const ClassDescriptor& cls);
  /// Leaves liveConstraints, then drops its physics-engine constraint.
  ~Constraint() override;

  /// Reports the change, then marks the constraint for rebuild when the name matters.
  void propertyChanged(std::string_view name) override;
  /// Marks the constraint for rebuild.
  void ancestryChanged() override;

  bool active = false;       ///< "Active"; maintained by the constraint step
  bool needsRebuild = true;  ///< the constraint step must rebuild it; the step clears it
  Attachment* indexed[2] = {nullptr, nullptr};  ///< where this constraint is in Attachment::users
};

/// The engine type of the legacy body movers.
class BodyMover : public Instance {
 public:
  /// Joins liveBodyMovers.
  explicit BodyMover(const ClassDescriptor& cls);
  /// Leaves liveBodyMovers.
  ~BodyMover() override;
};

/// Every live constraint, in the data model or not (walkers test the Workspace themselves).
std::unordered_set<Constraint*>& liveConstraints();
/// Every live body mover.
std::unordered_set<BodyMover*>& liveBodyMovers();

}  // namespace vorn

namespace vorn::physics::constraints {

/// Marks the constraint for rebuild when `name` is one of the properties its physics
/// constraint is built from.
void propertyChanged(Constraint& constraint, std::string_view name);
/// Marks every live constraint whose Attachment0 or Attachment1 is `attachment`.
void markAttachmentUsers(const Attachment& attachment);
/// Brings the constraint's entries in the attachment index up to its Attachment0 and
/// Attachment1; answers whether they changed.
bool reindexAttachments(Constraint& constraint);
/// Takes the constraint out of the attachment index.
void unindexAttachments(Constraint& constraint);
/// Drops the physics-engine constraint built for `constraint`, if any.
void forgetConstraint(Constraint& constraint);

}  // namespace vorn::physics::constraints
