// The world's end of the seam: the one world and its factory, the news the world side passes
// on to it, the free functions that find it and ask, and the constraint hooks.
#include "world/physics_world.h"

#include <algorithm>

#include "object/data_model.h"
#include "object/instance.h"
#include "world/assemblies.h"
#include "world/base_part.h"
#include "world/joints.h"
#include "world/property_lookup.h"

namespace vorn::physics {
namespace {

// Passes calls from the rest of the engine to a single PhysicsWorld kept in worldHolder(), and
// tracks which constraints use which attachment. Two routes lead to that world: liveWorld() only
// looks, so news about parts never makes one, while world() settles waiting poses and makes one
// when it can. With no world, news is dropped and questions get empty answers. The constraint half
// keeps Constraint::indexed and Attachment::users in step, so that a change to an attachment can
// reach its constraints through needsRebuild.
WorldFactory worldFactory = nullptr;
ConstraintDropHook constraintDropHook = nullptr;

PhysicsWorld* liveWorld() noexcept { return worldHolder().get(); }

}  // namespace

// Destructors of derived worlds call this one, so it needs a body although the rest of the
// interface is pure virtual.
PhysicsWorld::~PhysicsWorld() = default;

// -- The one world -----------------------------------------------------------------------------

void setWorldFactory(WorldFactory factory) noexcept { worldFactory = factory; }

std::unique_ptr<PhysicsWorld>& worldHolder() {
  // Built on the first call, so it is ready however early a caller asks. Callers get the holder
  // itself, not a copy, and can replace or reset the world through it.
  static std::unique_ptr<PhysicsWorld> holder;
  return holder;
}

PhysicsWorld* world() {
  settlePoses();  // bodies, queries and steps see assemblies posed
  if (PhysicsWorld* existing = liveWorld()) return existing;
  DataModel* game = currentDataModel();
  // A null answer stores nothing, so the next call tries again and picks up a factory or Workspace
  // that arrived in between.
  if (!worldFactory || !game) return nullptr;
  Instance* ws = workspace(*game);
  if (!ws) return nullptr;
  // The holder stays empty until the factory returns, so a factory must not call world() itself:
  // that call would enter the factory again.
  worldHolder() = worldFactory(*ws);
  return liveWorld();
}

void setConstraintDropHook(ConstraintDropHook hook) noexcept { constraintDropHook = hook; }

// -- News from the world side ------------------------------------------------------------------

void partChanged(BasePart& part, PartChange change) {
  // Stands outside the live-world check, so jointed parts follow a move even before a world
  // exists.
  if (change == PartChange::Moved) dragJointed(part);
  if (PhysicsWorld* w = liveWorld()) w->partChanged(part, change);
}

void queueRebuild(BasePart* part) {
  if (!part) return;
  if (PhysicsWorld* w = liveWorld()) w->queueRebuild(*part);
}

void forgetPart(BasePart& part) {
  if (PhysicsWorld* w = liveWorld()) w->forgetPart(part);
}

void rebuildSubtree(Instance& root) {
  PhysicsWorld* w = liveWorld();
  if (!w) return;
  for (const auto& descendant : root.descendants()) {
    if (auto* part = dynamic_cast<BasePart*>(descendant.get())) w->queueRebuild(*part);
  }
}

// -- Answers of the live world -----------------------------------------------------------------

bool hasDynamicBody(const BasePart& part) {
  const PhysicsWorld* w = liveWorld();
  // No world and no body both end as an empty optional, so isDynamic is read only from a body that
  // was found.
  const auto ref = w ? w->bodyRefOf(part) : std::nullopt;
  return ref && ref->isDynamic;
}

void driveBody(BasePart& part, const Vector3& linear, const CFrame& target, double dt) {
  if (PhysicsWorld* w = liveWorld()) w->driveBody(part, linear, target, dt);
}

const std::vector<BasePart*>& dynamicRootParts() {
  // Static because the function returns a reference: a local empty list would be gone before the
  // caller could read it.
  static const std::vector<BasePart*> none;
  const PhysicsWorld* w = liveWorld();
  return w ? w->dynamicRootParts() : none;
}

// -- The world made when missing, then asked ---------------------------------------------------

void stepWorld(double dt) {
  // When no world can be made, dt is dropped and not saved up for a later step.
  if (PhysicsWorld* w = world()) w->step(dt);
}

PartRayHit castRay(const Vector3& origin, const Vector3& direction, const QueryFilter& filter) {
  PhysicsWorld* w = world();
  return w ? w->castRay(origin, direction, filter) : PartRayHit{};
}

PartRayHit blockcast(const CFrame& start, const Vector3& size, const Vector3& direction,
                     const QueryFilter& filter) {
  PhysicsWorld* w = world();
  return w ? w->blockcast(start, size, direction, filter) : PartRayHit{};
}

PartRayHit spherecast(const Vector3& centre, float radius, const Vector3& direction,
                      const QueryFilter& filter) {
  PhysicsWorld* w = world();
  return w ? w->spherecast(centre, radius, direction, filter) : PartRayHit{};
}

PartRayHit shapecast(BasePart& part, const Vector3& direction, const QueryFilter& filter) {
  PhysicsWorld* w = world();
  return w ? w->shapecast(part, direction, filter) : PartRayHit{};
}

std::vector<BasePart*> partsInPart(BasePart& part, const QueryFilter& filter) {
  PhysicsWorld* w = world();
  return w ? w->partsInPart(part, filter) : std::vector<BasePart*>{};
}

std::vector<BasePart*> partBoundsInBox(const CFrame& cframe, const Vector3& size,
                                       const QueryFilter& filter) {
  PhysicsWorld* w = world();
  return w ? w->partBoundsInBox(cframe, size, filter) : std::vector<BasePart*>{};
}

std::vector<BasePart*> partBoundsInRadius(const Vector3& centre, float radius,
                                          const QueryFilter& filter) {
  PhysicsWorld* w = world();
  return w ? w->partBoundsInRadius(centre, radius, filter) : std::vector<BasePart*>{};
}

std::vector<BasePart*> touchingParts(BasePart& part) {
  PhysicsWorld* w = world();
  return w ? w->touchingParts(part) : std::vector<BasePart*>{};
}

}  // namespace vorn::physics

namespace vorn::physics::constraints {

// An attachment change first updates the user lists, then asks for a rebuild even if
// reindexAttachments found nothing new. Length and the other listed names only set the flag; names
// not listed do nothing.
void propertyChanged(Constraint& constraint, std::string_view name) {
  if (name == "Attachment0" || name == "Attachment1") reindexAttachments(constraint);
  if (name == "Attachment0" || name == "Attachment1" || name == "Enabled" || name == "Length" ||
      name == "MinLength" || name == "MaxLength" || name == "LimitsEnabled") {
    constraint.needsRebuild = true;
  }
}

void markAttachmentUsers(const Attachment& attachment) {
  for (Constraint* constraint : attachment.users) constraint->needsRebuild = true;
}

namespace {

// The caller must overwrite its slot in `indexed` first. Otherwise the check below still finds the
// attachment there and the entry is never removed.
void leaveUsers(Constraint& constraint, Attachment* attachment) {
  if (!attachment) return;
  // Both ends may name the same attachment: the other end's entry stays.
  if (constraint.indexed[0] == attachment || constraint.indexed[1] == attachment) return;
  auto& users = attachment->users;
  // Removal moves the last entry into the gap, so order is not kept: taking B out of {A, B, C, D}
  // leaves {A, D, C}.
  const auto at = std::find(users.begin(), users.end(), &constraint);
  if (at == users.end()) return;
  *at = users.back();
  users.pop_back();
}

}  // namespace

// Compares both ends with what was indexed and returns whether either differs. If both ends go
// from X to Y, the first pass adds the constraint to Y but leaves it in X, which end 1 still
// names; the second pass removes it from X and adds no second entry to Y.
bool reindexAttachments(Constraint& constraint) {
  static const PropertyLookup ends[2] = {PropertyLookup("Attachment0"), PropertyLookup("Attachment1")};
  bool changed = false;
  for (int i = 0; i < 2; ++i) {
    const PropertyDescriptor* p = ends[i].find(constraint);
    Attachment* now = nullptr;
    if (p) {
      const Value value = p->getter(constraint);
      // A missing property, nil or an instance that is not an Attachment leaves `now` null, which
      // takes that end out of the index.
      if (const auto* held = value.asIf<ValueKind::Instance>()) now = dynamic_cast<Attachment*>(held->get());
    }
    Attachment* was = constraint.indexed[i];
    if (now == was) continue;
    changed = true;
    constraint.indexed[i] = now;
    leaveUsers(constraint, was);
    if (now && constraint.indexed[1 - i] != now) now->users.push_back(&constraint);
  }
  return changed;
}

void unindexAttachments(Constraint& constraint) {
  // Each slot is cleared before leaveUsers looks at it. When both ends name one attachment, the
  // first pass keeps the entry and the second removes it. The lists hold raw pointers, so a
  // constraint must be taken out before it is freed.
  for (Attachment*& end : constraint.indexed) {
    Attachment* was = end;
    end = nullptr;
    leaveUsers(constraint, was);
  }
}

void forgetConstraint(Constraint& constraint) {
  if (constraintDropHook) constraintDropHook(constraint);
}

}  // namespace vorn::physics::constraints
