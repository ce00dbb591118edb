// Reads of GUI properties by name, for the geometry, the draw list and the text objects.
// A property the class lacks, or a value of another kind, reads as the given fallback.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "object/value.h"

namespace vorn::gui {


/// A string property, without a copy when it is a stored value: the stored text, valid
/// until the property is next written; else a copy kept in `scratch`. Empty when the class
/// lacks it or it holds no string.
inline const std::string& readText(const Instance& object, std::string_view name,
                                   std::string& scratch) {
  scratch.clear();
  const PropertyDescriptor* p = object.classDescriptor()->findProperty(name);
  if (!p) return scratch;
  if (const Value* held = define::storedValue(*p, object)) {
    const std::string* s = held->asIf<ValueKind::String>();
    return s ? *s : scratch;
  }
  const Value v = p->getter(object);
  if (const std::string* s = v.asIf<ValueKind::String>()) scratch = *s;
  return scratch;
}

/// True only for the Boolean true.
inline bool readTrue(const Instance& object, std::string_view name) {
  const Value v = readProperty(object, name);
  const bool* b = v.asIf<ValueKind::Boolean>();
  return b && *b;
}

/// A number property, or `fallback`.
inline double readNumber(const Instance& object, std::string_view name, double fallback = 0) {
  const Value v = readProperty(object, name);
  const double* d = v.asIf<ValueKind::Number>();
  return d ? *d : fallback;
}

/// A payload of kind K, or a default-constructed payload.
template <ValueKind K>
ValuePayload<K> readAs(const Instance& object, std::string_view name) {
  const Value v = readProperty(object, name);
  const ValuePayload<K>* p = v.asIf<K>();
  return p ? *p : ValuePayload<K>{};
}

/// The name of an enum property's item, or "" without one.
inline std::string_view readItemName(const Instance& object, std::string_view name) {
  const Value v = readProperty(object, name);
  const EnumItemDesc* const* item = v.asIf<ValueKind::EnumItem>();
  return item && *item ? std::string_view((*item)->name) : std::string_view();
}

/// A sort key that keeps the sort a strict weak ordering: NaN sorts after every number.
inline double sortKey(double key) noexcept {
  return std::isnan(key) ? std::numeric_limits<double>::infinity() : key;
}

/// Class tests against records looked up once the registry is complete.
struct GuiClasses {
  const ClassDescriptor* guiBase2d = nullptr;
  const ClassDescriptor* guiObject = nullptr;
  const ClassDescriptor* screenGui = nullptr;
};

/// The records of the classes that the geometry and draw list test for.
const GuiClasses& guiClasses();

/// Whether `cls` is `base` or derives from it (pointer walk, no string compares).
inline bool derives(const ClassDescriptor* cls, const ClassDescriptor* base) noexcept {
  if (!base) return false;
  for (; cls; cls = cls->base) {
    if (cls == base) return true;
  }
  return false;
}

inline bool isGuiObject(const Instance& object) {
  return derives(object.classDescriptor(), guiClasses().guiObject);
}
inline bool isGuiBase2d(const Instance& object) {
  return derives(object.classDescriptor(), guiClasses().guiBase2d);
}
inline bool isScreenGui(const Instance& object) {
  return derives(object.classDescriptor(), guiClasses().screenGui);
}

}  // namespace vorn::gui
