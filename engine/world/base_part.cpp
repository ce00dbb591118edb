// The world engine types: defaults and what each override tells the physics side.
#include "world/base_part.h"

#include <unordered_set>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "world/assemblies.h"
#include "world/joints.h"
#include "world/physics_world.h"

namespace vorn {

// -- PVInstance ------------------------------------------------------------------------------

CFrame PVInstance::pivot() const { return CFrame(); }

void PVInstance::pivotTo(const CFrame&) {}

// -- BasePart --------------------------------------------------------------------------------

namespace {

// The log is built on first use, so a part constructed during static initialization still finds it
// ready. The const accessor below hands out the same object for reading, and logPartChange is its
// writer.
PartChangeLog& changeLog() noexcept {
  static PartChangeLog log;
  return log;
}

}  // namespace

const PartChangeLog& partChangeLog() noexcept { return changeLog(); }

void logPartChange(const BasePart& part) noexcept {
  PartChangeLog& log = changeLog();
  // Just the newest report is compared, so reports of A, A, B, A are stored as A, B, A. The count
  // test keeps count - 1 from wrapping around while the log is empty.
  if (log.count > 0 && log.at(log.count - 1) == &part) return;
  // Once the ring is full the oldest report is overwritten: report 8192 lands in slot 0, where
  // report 0 was. The count itself is not reduced, which lets readers measure how far behind they
  // are.
  log.parts[log.count % PartChangeLog::ringSize] = &part;
  ++log.count;
}

BasePart::BasePart(const ClassDescriptor& cls) : PVInstance(cls) {
  // The lookup runs once, for the first part made, and later parts reuse the pointer. The Material
  // enum must therefore be registered before any part is constructed.
  static const EnumItemDesc* const plastic = enumItem("Material", "Plastic");
  material = plastic;
}

// The members are still intact while this body runs, so the physics side can read them as it drops
// the part.
BasePart::~BasePart() { physics::partDestroyed(*this); }

void BasePart::propertyChanged(std::string_view name) {
  logPartChange(*this);
  Instance::propertyChanged(name);
}

// Logging comes first, then scripts, then the simulation. The member must already hold its new
// value when this is called.
void BasePart::propertyChanged(std::string_view name, physics::PartChange change) {
  logPartChange(*this);
  Instance::propertyChanged(name);
  physics::partChanged(*this, change);
}

void BasePart::ancestryChanged() { physics::partAncestryChanged(*this); }

CFrame BasePart::pivot() const {
  physics::settlePoses(*this);
  return cframe * pivotOffset;
}

// The offset is undone so that pivot() gives back the target: with a pivotOffset of one unit up
// and a target at height 10, cframe goes to height 9.
void BasePart::pivotTo(const CFrame& target) { setCFrame(target * pivotOffset.inverse()); }

void BasePart::setCFrame(const CFrame& next) {
  // Poses are settled before the comparison, because a stale cframe that happened to equal the new
  // value would make the write return early and be lost.
  physics::settlePoses(*this);
  if (next == cframe) return;
  cframe = next;
  announceMove();
}

void BasePart::announceMove() {
  propertyChanged("CFrame", physics::PartChange::Moved);
  // A carry of jointed parts logs them in between: this part is logged again after them.
  logPartChange(*this);
  // These names go straight to Instance, past the logging and physics overloads, so one move does
  // not reach the simulation five times.
  for (const char* name : {"Position", "AssemblyCenterOfMass", "Orientation", "Rotation"}) {
    Instance::propertyChanged(name);
  }
}

// -- Model -----------------------------------------------------------------------------------

CFrame Model::pivot() const {
  // The cast gives null both for an empty primaryPart and for one that is not a part, so either
  // case falls back to worldPivot.
  if (const auto* part = dynamic_cast<const BasePart*>(primaryPart.get())) return part->pivot();
  return worldPivot;
}

void Model::pivotTo(const CFrame& target) {
  physics::settlePoses();
  // The delta is taken once, before any part moves, since moving the primary part changes what
  // pivot() returns. With the pivot at x = 2 and a target at x = 5, each part shifts by 3 and the
  // layout is kept.
  const CFrame delta = target * pivot().inverse();
  // The model's own parts are placed here one by one; none may drag the others twice.
  physics::DirectMoveScope scope;
  for (const auto& descendant : descendants()) {
    auto* part = dynamic_cast<BasePart*>(descendant.get());
    if (!part) continue;
    const CFrame moved = delta * part->cframe;
    if (moved == part->cframe) continue;
    // The member is written directly instead of through setCFrame, as poses were settled once for
    // the whole call.
    part->cframe = moved;
    part->announceMove();
  }
  // Without a primary part nothing else carries the pivot, so it takes the same delta and ends on
  // the target. Otherwise the next pivotTo would start from the old place.
  if (!primaryPart) worldPivot = delta * worldPivot;
}

// -- Humanoid --------------------------------------------------------------------------------

std::unordered_set<Humanoid*>& liveHumanoids() {
  static std::unordered_set<Humanoid*> set;
  return set;
}

Humanoid::Humanoid(const ClassDescriptor& cls) : Instance(cls) {
  static const EnumItemDesc* const none = enumItem("HumanoidStateType", "None");
  state = none;
  liveHumanoids().insert(this);
}

Humanoid::~Humanoid() { liveHumanoids().erase(this); }

void Humanoid::ancestryChanged() {
  // This also runs on ordinary reparenting, which must leave the seat alone.
  if (!destroyed()) return;
  const PropertyDescriptor* seatPart = classDescriptor()->findProperty("SeatPart");
  if (const Value* held = seatPart ? findStoredValue(seatPart) : nullptr; held && !held->isNil()) {
    storeValue(seatPart, Value());
  }
}

namespace {
uint32_t stateBit(const EnumItemDesc* item) noexcept {
  // The unsigned cast and the modulo keep the shift within 0 to 31. A value of 35 uses bit 3, the
  // same bit as value 3.
  return uint32_t{1} << (static_cast<uint32_t>(item->value) % 32u);
}
}  // namespace

void Humanoid::setStateEnabled(const EnumItemDesc* item, bool enabled) noexcept {
  if (enabled) {
    disabledStates &= ~stateBit(item);
  } else {
    disabledStates |= stateBit(item);
  }
}

bool Humanoid::isStateEnabled(const EnumItemDesc* item) const noexcept {
  return (disabledStates & stateBit(item)) == 0;
}

ClassDescriptor& defineHumanoidClass() { return define::cls<Humanoid>("Humanoid", "Instance", true); }

// -- Attachment ------------------------------------------------------------------------------

void Attachment::propertyChanged(std::string_view name) {
  Instance::propertyChanged(name);
  physics::constraints::markAttachmentUsers(*this);
}

void Attachment::ancestryChanged() { physics::constraints::markAttachmentUsers(*this); }

Attachment::~Attachment() {
  for (Constraint* c : users) {
    // Each end is checked without stopping at the first match, since both ends may name this
    // attachment. The references let the constraint's own pointers be cleared before they dangle.
    for (Attachment*& end : c->indexed) {
      if (end == this) end = nullptr;
    }
  }
}

// -- Joint -----------------------------------------------------------------------------------

Joint::~Joint() { physics::forgetJoint(*this); }

void Joint::propertyChanged(std::string_view name) {
  Instance::propertyChanged(name);
  // Changes to the joined parts, the offsets or Enabled refresh the joint itself, while Transform
  // and CurrentAngle just mark its pose. Other properties need neither.
  if (name == "Part0" || name == "Part1" || name == "C0" || name == "C1" || name == "Enabled") {
    physics::refreshJoint(*this);
  } else if (name == "Transform" || name == "CurrentAngle") {
    physics::markJointPose(*this);
  }
}

void Joint::ancestryChanged() { physics::refreshJoint(*this); }

// -- Constraint and BodyMover ----------------------------------------------------------------

std::unordered_set<Constraint*>& liveConstraints() {
  static std::unordered_set<Constraint*> set;
  return set;
}

std::unordered_set<BodyMover*>& liveBodyMovers() {
  static std::unordered_set<BodyMover*> set;
  return set;
}

Constraint::Constraint(const ClassDescriptor& cls) : Instance(cls) {
  liveConstraints().insert(this);
}

Constraint::~Constraint() {
  liveConstraints().erase(this);
  physics::constraints::unindexAttachments(*this);
  physics::constraints::forgetConstraint(*this);
}

void Constraint::propertyChanged(std::string_view name) {
  Instance::propertyChanged(name);
  physics::constraints::propertyChanged(*this, name);
}

// Only a flag is set here, so several moves in the tree before the next rebuild cost no more than
// one.
void Constraint::ancestryChanged() { needsRebuild = true; }

BodyMover::BodyMover(const ClassDescriptor& cls) : Instance(cls) { liveBodyMovers().insert(this); }

BodyMover::~BodyMover() { liveBodyMovers().erase(this); }

}  // namespace vorn
