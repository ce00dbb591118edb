// Small definition helpers shared by the service registrations.
#pragma once

#include <initializer_list>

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

/// A creatable class that is not a service, made as a plain instance.
inline ClassDescriptor& plainClass(const char* name, const char* base = "Instance") {
  return define::cls<Instance>(name, base, true);
}

/// One entry of a method table.
struct MethodEntry {
  const char* name;
  ScriptFunction function;
  bool deprecated = false;
};

/// Adds the methods in table order.
inline ClassDescriptor& addMethods(ClassDescriptor& cls, std::initializer_list<MethodEntry> methods) {
  for (const MethodEntry& m : methods) cls.addMethod(m.name, m.function, m.deprecated);
  return cls;
}

/// Binds every name to one function.
inline ClassDescriptor& addMethods(ClassDescriptor& cls, std::initializer_list<const char*> names,
                                   ScriptFunction function) {
  for (const char* name : names) cls.addMethod(name, function);
  return cls;
}

/// Adds the events in order.
inline ClassDescriptor& addEvents(ClassDescriptor& cls, std::initializer_list<const char*> events) {
  for (const char* event : events) cls.addEvent(event);
  return cls;
}

/// Adds the callback members in order.
inline ClassDescriptor& addCallbacks(ClassDescriptor& cls, std::initializer_list<const char*> names) {
  for (const char* name : names) cls.addCallback(name);
  return cls;
}

/// A service whose instances are named other than the class ("Script Context").
ClassDescriptor& namedService(const char* className, const char* instanceName);

}  // namespace vorn
