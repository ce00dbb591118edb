// Small definition helpers shared by the service registrations.
#pragma once

#include "object/class_registry.h"

namespace vorn {

/// A Float holds single precision, so a script writing the same literal matches the default.
inline PropertyDescriptor& storedFloat(ClassDescriptor& cls, const char* name, float defaultValue) {
  return define::stored(cls, name, PropKind::Float, Value(static_cast<double>(defaultValue)));
}

inline PropertyDescriptor& storedInt(ClassDescriptor& cls, const char* name, int defaultValue) {
  return define::stored(cls, name, PropKind::Int, Value(static_cast<double>(defaultValue)));
}

inline PropertyDescriptor& storedBool(ClassDescriptor& cls, const char* name, bool defaultValue) {
  return define::stored(cls, name, PropKind::Bool, Value(defaultValue));
}

inline PropertyDescriptor& storedString(ClassDescriptor& cls, const char* name,
                                        const char* defaultValue) {
  return define::stored(cls, name, PropKind::String, Value(defaultValue));
}

}  // namespace vorn
