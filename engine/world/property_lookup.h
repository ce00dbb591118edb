// A by-name property lookup that remembers the last class it answered for, for the engine
// paths that read another object's property by name on every call.
#pragma once

#include <string_view>

#include "object/class_registry.h"
#include "object/instance.h"

namespace vorn {

/// One call site's lookup of a property name. Main thread only.
class PropertyLookup {
 public:
  explicit constexpr PropertyLookup(std::string_view name) noexcept : name_(name) {}

  /// The property of that name on the instance's class, or null.
  const PropertyDescriptor* find(const Instance& instance) const noexcept {
    const ClassDescriptor* cls = instance.classDescriptor();
    if (cls != class_) {
      property_ = cls->findProperty(name_);
      // A class not yet finalized answers null for now; ask again next time.
      class_ = cls->propertyMap.empty() ? nullptr : cls;
    }
    return property_;
  }

  /// The property's value, or nil when the class lacks it.
  Value read(const Instance& instance) const {
    const PropertyDescriptor* property = find(instance);
    return property ? property->getter(instance) : Value();
  }

 private:
  std::string_view name_;
  mutable const ClassDescriptor* class_ = nullptr;
  mutable const PropertyDescriptor* property_ = nullptr;
};

}  // namespace vorn
