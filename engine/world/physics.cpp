#include "world/physics.h"

#include <utility>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "world/base_part.h"

namespace vorn::physics {
namespace {

int directMoves = 0;

std::vector<std::weak_ptr<BasePart>>& standIn() {
  static std::vector<std::weak_ptr<BasePart>> parts;
  return parts;
}

}  // namespace

void stepWorld(double) {}

void beginDirectMoves() noexcept { ++directMoves; }

void endDirectMoves() noexcept {
  if (directMoves > 0) --directMoves;
}

int directMoveDepth() noexcept { return directMoves; }

void rebuildSubtree(Instance&) {}

std::vector<BasePart*> simulatedRootParts() {
  std::vector<BasePart*> parts;
  parts.reserve(standIn().size());
  for (const auto& weak : standIn()) {
    if (auto part = weak.lock()) parts.push_back(part.get());
  }
  return parts;
}

void setSimulatedRootParts(std::vector<std::weak_ptr<BasePart>> parts) {
  standIn() = std::move(parts);
}

std::string shapeName(const Instance& part) {
  const ClassDescriptor* cls = part.classDescriptor();
  if (isA(cls, "WedgePart")) return "Wedge";
  if (isA(cls, "CornerWedgePart")) return "CornerWedge";
  if (const PropertyDescriptor* shape = cls ? cls->findProperty("Shape") : nullptr;
      shape && shape->getter) {
    const Value value = shape->getter(part);
    if (const auto* item = value.asIf<ValueKind::EnumItem>(); item && *item) return (*item)->name;
  }
  return "Block";
}

}  // namespace vorn::physics
