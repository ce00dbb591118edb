// Registration helpers shared by the world class tables.
#pragma once

#include "object/class_registry.h"

namespace vorn {

/// A deprecated, not copied property `name` that reads and writes the last property named
/// `target` added to the same class so far (the change is reported under the target's name).
void alias(ClassDescriptor& cls, const char* name, const char* target);

/// A read-only number property worked out by `compute` on every read.
void reading(ClassDescriptor& cls, const char* name, double (*compute)(const Instance&));

}  // namespace vorn
