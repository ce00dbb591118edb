// The per-step constraint pass (so far: the no-collision pairs and each constraint's Active)
// and the motor step.
#include <algorithm>
#include <unordered_set>

#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "world/base_part.h"
#include "world/joints.h"
#include "world/physics.h"

namespace vorn::physics::constraints {
namespace {

// Rebuilds, on every step, the set of part pairs that must not collide, and decides for every
// other live constraint whether it is active. step is the only writer of the shared pair set, and
// isNoCollisionPair reads what the latest step left there, so a change to a NoCollisionConstraint
// shows up only after the next step. Both sides put the lower address first, which makes a pair
// match whichever way round it is asked for.
struct PairHash {
  std::size_t operator()(const std::pair<const BasePart*, const BasePart*>& p) const noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(p.first);
    const auto b = reinterpret_cast<std::uintptr_t>(p.second);
    // The two halves are mixed differently, so (a, b) and (b, a) are distinct keys. Callers must
    // order the pair before inserting or looking up.
    return std::size_t(a * 0x9E3779B97F4A7C15ull ^ (b + (a >> 6)));
  }
};

// The pointers are used only as keys and are not dereferenced through the set.
std::unordered_set<std::pair<const BasePart*, const BasePart*>, PairHash>& noCollisionPairs() {
  static std::unordered_set<std::pair<const BasePart*, const BasePart*>, PairHash> pairs;
  return pairs;
}

Value readProperty(const Instance& instance, std::string_view name) {
  const PropertyDescriptor* p = instance.classDescriptor()->findProperty(name);
  // A class without the property yields an empty Value, which the callers' asIf checks then treat
  // as nothing held.
  return p ? p->getter(instance) : Value();
}

const BasePart* partIn(const Instance& constraint, std::string_view name) {
  const Value v = readProperty(constraint, name);
  const auto* held = v.asIf<ValueKind::Instance>();
  return held && *held ? dynamic_cast<const BasePart*>(held->get()) : nullptr;
}

bool enabled(const Instance& constraint) {
  const Value v = readProperty(constraint, "Enabled");
  const bool* b = v.asIf<ValueKind::Boolean>();
  // A missing or non-boolean Enabled counts as enabled.
  return !b || *b;
}

// Matched by exact class name, so a derived class is not covered by its base's entry and has to be
// listed itself. A class not listed gets Active false.
constexpr std::string_view simulated[] = {
    "HingeConstraint", "PrismaticConstraint", "BallSocketConstraint", "RopeConstraint",
    "RodConstraint",   "RigidConstraint",     "SpringConstraint",     "AlignPosition",
    "AlignOrientation", "LinearVelocity",     "AngularVelocity",      "VectorForce",
    "Torque",          "LineForce"};

// The part an attachment property names through its Attachment, when it is in the Workspace.
const BasePart* attachedPart(const Instance& constraint, std::string_view name) {
  const Value v = readProperty(constraint, name);
  const auto* held = v.asIf<ValueKind::Instance>();
  if (!held || !*held || !(*held)->isA("Attachment")) return nullptr;
  const auto* part = dynamic_cast<const BasePart*>((*held)->parent());
  return part && inWorkspace(*part) ? part : nullptr;
}

}  // namespace

bool isNoCollisionPair(const BasePart* a, const BasePart* b) {
  const auto& pairs = noCollisionPairs();
  // Spares the hashing when no pair is set.
  if (pairs.empty()) return false;
  return pairs.count(a < b ? std::pair{a, b} : std::pair{b, a}) != 0;
}

void step(const std::function<std::optional<BodyRef>(const BasePart&)>& bodyRefOf, double) {
  auto& pairs = noCollisionPairs();
  // Starting from nothing drops pairs whose constraint has since been disabled, moved out of the
  // Workspace or destroyed.
  pairs.clear();
  for (Constraint* c : liveConstraints()) {
    const std::string& cls = c->classDescriptor()->name;
    if (cls == "NoCollisionConstraint") {
      if (!enabled(*c) || !inWorkspace(*c)) continue;
      const BasePart* a = partIn(*c, "Part0");
      const BasePart* b = partIn(*c, "Part1");
      if (a && b) pairs.insert(a < b ? std::pair{a, b} : std::pair{b, a});
      continue;
    }
    bool active = false;
    if (enabled(*c) && inWorkspace(*c) &&
        std::find(std::begin(simulated), std::end(simulated), cls) != std::end(simulated)) {
      // These need only Attachment0; the others need a part at both ends.
      const bool single = cls == "VectorForce" || cls == "Torque" || cls == "AngularVelocity" ||
                          cls == "LinearVelocity" || cls == "AlignPosition" || cls == "AlignOrientation";
      const BasePart* p0 = attachedPart(*c, "Attachment0");
      const BasePart* p1 = attachedPart(*c, "Attachment1");
      if (p0 && (p1 || single)) {
        const auto moving = [&bodyRefOf](const BasePart* p) {
          if (!p) return false;
          const auto ref = bodyRefOf(*p);
          return ref && !ref->isStatic;
        };
        // One non-static body is enough. A hinge between an anchored and a loose part is active;
        // between two anchored parts it is not. A part without a body counts as not moving.
        active = moving(p0) || moving(p1);
      }
    }
    // Written on every path for these classes, so a constraint that stops qualifying loses an
    // earlier true.
    c->active = active;
  }
}

}  // namespace vorn::physics::constraints
