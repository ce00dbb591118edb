// The constraint registry and the per-frame constraint pass.
#include "physics/constraints.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "physics/bullet_world.h"
#include "world/assemblies.h"
#include "world/base_part.h"
#include "world/joints.h"

namespace vorn::physics::constraints {
namespace {

using C = Category;
using E = Ends;

// Indexed by kind.
constexpr KindRow kindRows[] = {
    {None, "", C::Unsimulated, E::None},
    {Hinge, "HingeConstraint", C::Joint, E::TwoAttachments, false, true},
    {Prismatic, "PrismaticConstraint", C::Joint, E::TwoAttachments, false, true},
    {BallSocket, "BallSocketConstraint", C::Joint, E::TwoAttachments},
    {Rope, "RopeConstraint", C::Joint, E::TwoAttachments},
    {Rod, "RodConstraint", C::Joint, E::TwoAttachments},
    {Rigid, "RigidConstraint", C::Joint, E::TwoAttachments},
    {Spring, "SpringConstraint", C::Mover, E::TwoAttachments, true},
    {AlignPosition, "AlignPosition", C::Mover, E::AttachmentsByMode},
    {AlignOrientation, "AlignOrientation", C::Mover, E::AttachmentsByMode},
    {LinearVelocity, "LinearVelocity", C::Mover, E::OneAttachment},
    {AngularVelocity, "AngularVelocity", C::Mover, E::OneAttachment},
    {VectorForce, "VectorForce", C::Mover, E::OneAttachment},
    {Torque, "Torque", C::Mover, E::OneAttachment},
    {LineForce, "LineForce", C::Mover, E::TwoAttachments},
    {NoCollision, "NoCollisionConstraint", C::Filter, E::TwoParts},
};
static_assert(std::size(kindRows) == KindCount, "every kind has its row");
constexpr bool rowsInKindOrder() {
  for (int i = 0; i < KindCount; ++i) {
    if (kindRows[i].kind != i) return false;
  }
  return true;
}
static_assert(rowsInKindOrder(), "the row of each kind sits at its index");

// Movers that need only Attachment0.
bool usesOneAttachment(const Constraint& c, const KindRow& row) {
  if (row.ends == Ends::AttachmentsByMode) return enumIs(c, "Mode", "OneAttachment");
  return row.ends == Ends::OneAttachment;
}

void removeRecord(Registry& reg, const Constraint& c) {
  if (reg.joints.empty()) return;
  const auto it = reg.joints.find(&c);
  if (it == reg.joints.end()) return;
  if (reg.physicsSystem) reg.physicsSystem->dynamics().removeConstraint(it->second.constraint.get());
  reg.joints.erase(it);
}

const BasePart* partHeld(const Instance& c, std::string_view name) {
  const Value v = readProperty(c, name);
  const auto* held = v.asIf<ValueKind::Instance>();
  return held && *held ? dynamic_cast<const BasePart*>(held->get()) : nullptr;
}

void stepOne(Registry& reg, BulletWorld& world, Constraint& c, uint32_t index, double dt, double substep) {
  const int kind = kindOf(c);
  const KindRow& row = kindRow(kind);
  const bool on = readBool(c, "Enabled") && inWorkspace(c);
  if (row.category == Category::Filter) {
    const BasePart* a = partHeld(c, "Part0");
    const BasePart* b = partHeld(c, "Part1");
    if (on && a && b) reg.noCollisionPairs.emplace_back(std::min(a, b), std::max(a, b));
    return;
  }
  if (!on || row.category == Category::Unsimulated) {
    c.active = false;
    removeRecord(reg, c);
    return;
  }
  const bool single = usesOneAttachment(c, row);
  BasePart* a0 = attachmentPart(c, "Attachment0");
  BasePart* a1 = single ? nullptr : attachmentPart(c, "Attachment1");
  if (!a0 || (!a1 && !single)) {
    c.active = false;
    removeRecord(reg, c);
    return;
  }
  // A kinematic body (simulated elsewhere) counts: the constraint is live, it just pushes nothing.
  bool active = false;
  for (const BasePart* p : {a0, a1}) {
    if (!p) continue;
    const auto ref = world.bodyRefOf(*p);
    if (ref && !ref->isStatic) active = true;
  }
  c.active = active;
  if (!active) {
    removeRecord(reg, c);
    return;
  }
  const bool joint = row.category == Category::Joint || (row.limitsJoint && readBool(c, "LimitsEnabled"));
  if (row.category == Category::Mover) reg.movers.emplace_back(index, kind);
  if (!joint) {
    removeRecord(reg, c);
    return;
  }

  auto record = reg.joints.find(&c);
  if (c.needsRebuild || record == reg.joints.end()) {
    removeRecord(reg, c);
    c.needsRebuild = false;
    const auto b0 = resolveBody(a0, world);
    const auto b1 = resolveBody(a1, world);
    if (!b0 || !b1 || b0->body == b1->body || !(b0->dynamic || b1->dynamic)) return;
    std::unique_ptr<btTypedConstraint> made = createJoint(kind, c, *b0, *b1, world);
    if (!made) return;
    // Constrained bodies keep colliding unless a NoCollisionConstraint says otherwise.
    world.dynamics().addConstraint(made.get(), false);
    record = reg.joints.emplace(&c, JointRecord{std::move(made), b0->id, b1->id}).first;
  }
  driveJoint(kind, c, *record->second.constraint, dt, substep);
  if (row.actuated && !enumIs(c, "ActuatorType", "None")) {
    // An actuated joint never lets its bodies sleep, even at zero speed.
    record->second.constraint->getRigidBodyA().activate(true);
    record->second.constraint->getRigidBodyB().activate(true);
  }
}

}  // namespace

Registry& registry() {
  static Registry reg;
  return reg;
}

const KindRow& kindRow(int kind) noexcept {
  return kind > None && kind < KindCount ? kindRows[kind] : kindRows[None];
}

int kindOf(const Instance& constraint) {
  // Looked up once per class: the table is by exact class name, bases are not consulted.
  static std::unordered_map<const ClassDescriptor*, int> byClass;
  const ClassDescriptor* cls = constraint.classDescriptor();
  const auto it = byClass.find(cls);
  if (it != byClass.end()) return it->second;
  int kind = None;
  for (const KindRow& row : kindRows) {
    if (row.kind != None && cls->name == row.className) kind = row.kind;
  }
  byClass.emplace(cls, kind);
  return kind;
}

void step(BulletWorld& world, double dt, double substep) {
  Registry& reg = registry();
  if (reg.physicsSystem && reg.physicsSystem != &world) worldGone(*reg.physicsSystem);
  reg.physicsSystem = &world;
  reg.frameDt = dt;
  reg.noCollisionPairs.clear();
  reg.movers.clear();
  reg.snapshot.clear();
  for (Constraint* c : liveConstraints()) {
    if (auto held = c->weak_from_this().lock()) reg.snapshot.push_back(std::move(held));
  }
  for (uint32_t i = 0; i < reg.snapshot.size(); ++i) {
    auto& c = static_cast<Constraint&>(*reg.snapshot[i]);
    try {
      stepOne(reg, world, c, i, dt, substep);
    } catch (const BadKind&) {
      // A property of an unexpected kind: this constraint sits the step out, the rest run.
      c.active = false;
      removeRecord(reg, c);
      if (!reg.movers.empty() && reg.movers.back().first == i) reg.movers.pop_back();
    }
  }
  std::sort(reg.noCollisionPairs.begin(), reg.noCollisionPairs.end());
  reg.bodyMovers.clear();
  for (BodyMover* m : liveBodyMovers()) {
    if (auto held = m->weak_from_this().lock()) reg.bodyMovers.push_back(std::move(held));
  }
}

void applyForces(BulletWorld& world, double dt) {
  Registry& reg = registry();
  if (reg.physicsSystem != &world) return;
  for (const auto& [index, kind] : reg.movers) {
    auto& c = static_cast<Constraint&>(*reg.snapshot[index]);
    try {
      applyMovers(kind, c, world, dt);
    } catch (const BadKind&) {
      c.active = false;
    }
  }
  for (const auto& m : reg.bodyMovers) {
    try {
      applyBodyMovers(static_cast<const BodyMover&>(*m), world, dt);
    } catch (const BadKind&) {
    }
  }
}

void endStep() {
  Registry& reg = registry();
  reg.movers.clear();
  reg.snapshot.clear();
  reg.bodyMovers.clear();
}

void forgetBody(BulletWorld& world, BodyId body) {
  Registry& reg = registry();
  for (auto it = reg.joints.begin(); it != reg.joints.end();) {
    if (it->second.body0 == body || it->second.body1 == body) {
      world.dynamics().removeConstraint(it->second.constraint.get());
      const_cast<Constraint*>(it->first)->needsRebuild = true;
      it = reg.joints.erase(it);
    } else {
      ++it;
    }
  }
}

void dropConstraint(const Constraint& constraint) { removeRecord(registry(), constraint); }

void worldGone(BulletWorld& world) {
  Registry& reg = registry();
  if (reg.physicsSystem != &world) return;
  for (auto& [c, record] : reg.joints) {
    world.dynamics().removeConstraint(record.constraint.get());
    const_cast<Constraint*>(c)->needsRebuild = true;
  }
  reg.joints.clear();
  reg.movers.clear();
  reg.snapshot.clear();
  reg.bodyMovers.clear();
  reg.physicsSystem = nullptr;
}

bool isNoCollisionPair(const BasePart* a, const BasePart* b) {
  const auto& pairs = registry().noCollisionPairs;
  if (pairs.empty()) return false;
  return std::binary_search(pairs.begin(), pairs.end(), std::pair{std::min(a, b), std::max(a, b)});
}

// ---- shared reads


double readNumber(const Instance& instance, std::string_view name) {
  const Value v = readProperty(instance, name);
  const double* n = v.asIf<ValueKind::Number>();
  if (!n) throw BadKind{};
  return *n;
}

bool readBool(const Instance& instance, std::string_view name) {
  const Value v = readProperty(instance, name);
  const bool* b = v.asIf<ValueKind::Boolean>();
  if (!b) throw BadKind{};
  return *b;
}

Vector3 readVector3(const Instance& instance, std::string_view name) {
  const Value v = readProperty(instance, name);
  const Vector3* x = v.asIf<ValueKind::Vector3>();
  if (!x) throw BadKind{};
  return *x;
}

CFrame readCFrame(const Instance& instance, std::string_view name) {
  const Value v = readProperty(instance, name);
  const CFrame* x = v.asIf<ValueKind::CFrame>();
  if (!x) throw BadKind{};
  return *x;
}

bool enumIs(const Instance& instance, std::string_view name, std::string_view item) {
  const Value v = readProperty(instance, name);
  const auto* held = v.asIf<ValueKind::EnumItem>();
  return held && *held && (*held)->name == item;
}

namespace {

const Instance* heldAttachment(const Value& v) {
  const auto* held = v.asIf<ValueKind::Instance>();
  if (!held || !*held || !dynamic_cast<const Attachment*>(held->get())) return nullptr;
  return held->get();
}

}  // namespace

BasePart* attachmentPart(const Instance& constraint, std::string_view name) {
  const Value v = readProperty(constraint, name);
  const Instance* attachment = heldAttachment(v);
  if (!attachment) return nullptr;
  auto* part = dynamic_cast<BasePart*>(attachment->parent());
  return part && inWorkspace(*part) ? part : nullptr;
}

std::optional<CFrame> attachmentFrame(const Instance& constraint, std::string_view name) {
  const Value v = readProperty(constraint, name);
  const Instance* attachment = heldAttachment(v);
  if (!attachment) return std::nullopt;
  const Value local = readProperty(*attachment, "CFrame");
  const CFrame* frame = local.asIf<ValueKind::CFrame>();
  if (!frame) return std::nullopt;
  if (const auto* part = dynamic_cast<const BasePart*>(attachment->parent())) return part->cframe * *frame;
  return *frame;
}

std::optional<Body> resolveBody(const BasePart* part, BulletWorld& world) {
  if (!part) return std::nullopt;
  const auto ref = world.bodyRefOf(*part);
  if (!ref) return std::nullopt;
  const BodyRecord* record = world.record(ref->id);
  if (!record || !record->body) return std::nullopt;
  return Body{record->body.get(), record, ref->id, ref->isDynamic, ref->isStatic};
}

Vector3 clampMagnitude(const Vector3& v, double maximum) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length > maximum && length > 0) return v * static_cast<float>(maximum / length);
  return v;
}

Vector3 clampPerAxis(const Vector3& v, const Vector3& limits) {
  const auto one = [](float x, float limit) { return x > limit ? limit : (x < -limit ? -limit : x); };
  return {one(v.x, limits.x), one(v.y, limits.y), one(v.z, limits.z)};
}

Vector3 rotationBetween(const CFrame& current, const CFrame& target) {
  float a[4], b[4];
  toQuat(current, a);
  toQuat(target, b);
  const btQuaternion q0(a[0], a[1], a[2], a[3]);
  const btQuaternion q1(b[0], b[1], b[2], b[3]);
  btQuaternion d = q1 * q0.inverse();
  const btScalar len = d.length();
  if (!(len > 0) || !std::isfinite(len)) return {};
  d /= len;
  if (d.w() < 0) d = btQuaternion(-d.x(), -d.y(), -d.z(), -d.w());
  if (d.w() >= 1) return {};
  const float angle = 2 * std::acos(static_cast<float>(d.w()));
  Vector3 axis{static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(d.z())};
  const float len2 = axis.dot(axis);
  if (len2 <= 1.17549435e-38f) return {};
  axis = axis * (1.0f / std::sqrt(len2));
  return angle > 1e-7f ? axis * angle : Vector3{};
}

float servoSpeed(double error, double responsiveness, double speed, double dt) {
  const double v = std::min(responsiveness, 1.0 / dt) * error;
  if (v > speed) return static_cast<float>(speed);
  if (v < -speed) return static_cast<float>(-speed);
  return static_cast<float>(v);
}

}  // namespace vorn::physics::constraints
