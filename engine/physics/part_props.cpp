#include "physics/part_props.h"

#include "datatypes/material_physics.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "object/value.h"
#include "world/base_part.h"

namespace vorn::physics {
namespace {

Value read(const BasePart& part, std::string_view name) {
  const PropertyDescriptor* p = part.classDescriptor()->findProperty(name);
  return p && p->getter ? p->getter(part) : Value();
}

bool readBool(const BasePart& part, std::string_view name, bool otherwise) {
  const Value v = read(part, name);
  const bool* b = v.asIf<ValueKind::Boolean>();
  return b ? *b : otherwise;
}

GroupFilter currentFilter = nullptr;

}  // namespace

bool partCanTouch(const BasePart& part) { return readBool(part, "CanTouch", true); }
bool partCanQuery(const BasePart& part) { return readBool(part, "CanQuery", true); }
bool partMassless(const BasePart& part) { return readBool(part, "Massless", false); }

std::string collisionGroupOf(const BasePart& part) {
  const Value v = read(part, "CollisionGroup");
  const std::string* s = v.asIf<ValueKind::String>();
  return s ? *s : std::string("Default");
}

const EnumItemDesc* partMaterial(const BasePart& part) {
  const Value v = read(part, "Material");
  const auto* item = v.asIf<ValueKind::EnumItem>();
  return item ? *item : nullptr;
}

PhysicalProperties partPhysics(const BasePart& part) {
  const Value custom = read(part, "CustomPhysicalProperties");
  if (const auto* p = custom.asIf<ValueKind::PhysicalProperties>()) return *p;
  return materialPhysicalProperties(partMaterial(part));
}

void setGroupFilter(GroupFilter filter) noexcept { currentFilter = filter; }

bool groupsCollide(std::string_view a, std::string_view b) {
  return currentFilter ? currentFilter(a, b) : true;
}

}  // namespace vorn::physics
