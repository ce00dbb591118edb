/*
 * Looks a part's collision group up by name through its class descriptor; a missing property, a
 * missing getter or a value that is not a string each give "Default".
 */
#include "physics/part_props.h"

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

}  // namespace

std::string collisionGroupOf(const BasePart& part) {
  const Value v = read(part, "CollisionGroup");
  const std::string* s = v.asIf<ValueKind::String>();
  return s ? *s : std::string("Default");
}

}  // namespace vorn::physics
