// The seam between the world and the rigid-body simulation: PhysicsWorld, what the simulation
// hears and answers, and the free functions that find the world and ask it. The physics area
// implements PhysicsWorld and installs its factory; nothing here needs a world to exist.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "datatypes/query_types.h"
#include "object/math.h"

namespace vorn {
class BasePart;
class Constraint;
class Instance;
}  // namespace vorn

namespace vorn::physics {

/// What a changed part property means to the simulation. The setter that made the change
/// says which; properties the simulation does not read send nothing.
enum class PartChange : uint8_t {
  Moved,     ///< CFrame: the part's body follows it
  Velocity,  ///< the assembly's linear or angular velocity: the body takes it
  Shape,     ///< Size, Shape, Anchored, Massless, Material, CustomPhysicalProperties or
             ///< RootPriority: the body is built again
  Filter,    ///< CanCollide, CanTouch or CollisionGroup: the pair filter is read again
};

/// A body of the rigid-body world: its slot in the body table and that slot's generation, so
/// a handle kept past its body's removal resolves to nothing.
struct BodyId {
  uint32_t slot = UINT32_MAX;
  uint32_t generation = 0;
  bool valid() const noexcept { return slot != UINT32_MAX; }
  bool operator==(const BodyId&) const = default;
};

/// What the simulation tells of a part's body: the body and where the part sits in it.
struct BodyRef {
  BodyId id;
  CFrame offset;  ///< the part in the body's frame
  bool isDynamic = false;
  bool isStatic = false;
};

/// The rigid-body simulation of the parts under one Workspace.
class PhysicsWorld {
 public:
  virtual ~PhysicsWorld();

  // What the world tells it; applied at the next step or query.
  /// A property of `part` changed in a way the simulation reads.
  virtual void partChanged(BasePart& part, PartChange change) = 0;
  /// The body of `part` is to be built again (its assembly or its place in the tree changed).
  virtual void queueRebuild(BasePart& part) = 0;
  /// A part is being destroyed or left the Workspace: forget every reference to it.
  virtual void forgetPart(BasePart& part) = 0;

  // What it does and answers.
  /// Motors, pending changes, humanoids, constraints and dt seconds of simulation.
  virtual void step(double dt) = 0;
  /// The roots of the bodies this client simulates, in body order.
  virtual const std::vector<BasePart*>& dynamicRootParts() const = 0;
  /// The body of `part`, when it has one.
  virtual std::optional<BodyRef> bodyRefOf(const BasePart& part) const = 0;
  /// Sets the body's velocity and the spin that turns it to `target` within dt.
  virtual void driveBody(BasePart& part, const Vector3& linear, const CFrame& target, double dt) = 0;

  // Spatial queries; each applies pending changes first.
  virtual PartRayHit castRay(const Vector3& origin, const Vector3& direction, const QueryFilter& filter) = 0;
  virtual PartRayHit blockcast(const CFrame& start, const Vector3& size, const Vector3& direction,
                               const QueryFilter& filter) = 0;
  virtual PartRayHit spherecast(const Vector3& centre, float radius, const Vector3& direction,
                                const QueryFilter& filter) = 0;
  virtual PartRayHit shapecast(BasePart& part, const Vector3& direction, const QueryFilter& filter) = 0;
  virtual std::vector<BasePart*> partsInPart(BasePart& part, const QueryFilter& filter) = 0;
  virtual std::vector<BasePart*> partBoundsInBox(const CFrame& cframe, const Vector3& size,
                                                 const QueryFilter& filter) = 0;
  virtual std::vector<BasePart*> partBoundsInRadius(const Vector3& centre, float radius,
                                                    const QueryFilter& filter) = 0;
  /// Parts within 0.02 of `part` outside its own assembly.
  virtual std::vector<BasePart*> touchingParts(BasePart& part) = 0;
};

/// How the program makes its world for a Workspace; the physics area installs it.
using WorldFactory = std::unique_ptr<PhysicsWorld> (*)(Instance& workspace);
/// Sets the factory `world()` uses.
void setWorldFactory(WorldFactory factory) noexcept;
/// The one world, empty until the factory makes it.
std::unique_ptr<PhysicsWorld>& worldHolder();
/// The world, made on the first call that finds a Workspace and a factory; null otherwise.
/// Waiting re-poses are settled first, so the world sees assemblies posed.
PhysicsWorld* world();

/// What a constraint's destruction calls so the physics area drops what it made for it,
/// whether or not a world is live; the physics area installs it.
using ConstraintDropHook = void (*)(Constraint& constraint);
void setConstraintDropHook(ConstraintDropHook hook) noexcept;

// The world side's news, passed on to the live world (none is made for them).
/// A property of `part` changed: a move drags its jointed parts along first (dragJointed),
/// then the world hears the change.
void partChanged(BasePart& part, PartChange change);
/// Queues a part for a body rebuild (null: nothing).
void queueRebuild(BasePart* part);
/// The world forgets `part`, its touches ended silently.
void forgetPart(BasePart& part);
/// Queues the parts under `root` (not `root` itself) for a body rebuild.
void rebuildSubtree(Instance& root);

// Answers of the live world; nothing without one.
/// Whether the part has a body that this client simulates.
bool hasDynamicBody(const BasePart& part);
/// Sets the body's velocity and the spin that turns it to `target` within dt.
void driveBody(BasePart& part, const Vector3& linear, const CFrame& target, double dt);
/// Root parts of the bodies this client simulates, in body order.
const std::vector<BasePart*>& dynamicRootParts();

// The world made when missing, then asked; no world answers no hit or an empty list.
/// One world step of dt seconds.
void stepWorld(double dt);
PartRayHit castRay(const Vector3& origin, const Vector3& direction, const QueryFilter& filter);
PartRayHit blockcast(const CFrame& start, const Vector3& size, const Vector3& direction,
                     const QueryFilter& filter);
PartRayHit spherecast(const Vector3& centre, float radius, const Vector3& direction,
                      const QueryFilter& filter);
PartRayHit shapecast(BasePart& part, const Vector3& direction, const QueryFilter& filter);
std::vector<BasePart*> partsInPart(BasePart& part, const QueryFilter& filter);
std::vector<BasePart*> partBoundsInBox(const CFrame& cframe, const Vector3& size,
                                       const QueryFilter& filter);
std::vector<BasePart*> partBoundsInRadius(const Vector3& centre, float radius,
                                          const QueryFilter& filter);
std::vector<BasePart*> touchingParts(BasePart& part);

}  // namespace vorn::physics
