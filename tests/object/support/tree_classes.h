// A small set of classes for tree tests: "Instance" with Name, Parent and Archivable as
// scripts see them, "DataModel", a creatable "Folder", an "ObjectValue" with an Object
// property, a class without a factory, and "Tracked" objects that log their virtual calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "object/instance.h"

namespace vorn::test {

/// Lines written by Tracked::ancestryChanged, each "<name> ancestry@<queued deliveries>".
inline std::vector<std::string> trackedLog;
/// Deliveries queued so far, read when a Tracked object logs (set by the test).
inline std::size_t (*queuedNow)() = nullptr;

/// Logs its ancestryChanged calls.
struct Tracked : Instance {
  using Instance::Instance;
  void ancestryChanged() override {
    trackedLog.push_back(name() + " ancestry@" + std::to_string(queuedNow ? queuedNow() : 0));
  }
};

/// Defines the classes once per process and finalizes them.
inline void defineTreeClasses() {
  if (findClass("Folder")) return;
  ClassDescriptor& root = defineClass("Instance", "");
  root.addProperty(
      "Name", PropKind::String, [](const Instance& i) { return Value(i.name()); },
      [](Instance& i, const Value& v) { i.setName(v.as<ValueKind::String>()); });
  root.addProperty(
          "Parent", PropKind::Object,
          [](const Instance& i) {
            return i.parent() ? Value(i.parent()->weak_from_this().lock()) : Value();
          },
          [](Instance& i, const Value& v) {
            const auto* p = v.asIf<ValueKind::Instance>();
            i.setParent(p ? p->get() : nullptr);
          })
      .copied = false;
  root.addProperty(
      "Archivable", PropKind::Bool, [](const Instance& i) { return Value(i.archivable()); },
      [](Instance& i, const Value& v) { i.setArchivable(v.as<ValueKind::Boolean>()); });
  define::cls<Instance>("DataModel", "Instance", true);
  define::cls<Instance>("Folder", "Instance", true);
  define::cls<Tracked>("Tracked", "Instance", true);
  ClassDescriptor& ov = define::cls<Instance>("ObjectValue", "Instance", true);
  define::storedObject(ov, "Value", "");
  define::cls<Instance>("Model", "Instance", true);
  define::cls<Instance>("Uncreatable", "Instance", false);
  finalizeClasses();
}

/// A new instance of `className` named `name`, optionally placed under `parent`.
inline std::shared_ptr<Instance> make(std::string_view className, const std::string& name,
                                      const std::shared_ptr<Instance>& parent = nullptr) {
  ClassDescriptor* cls = findClass(className);
  auto i = cls->factory ? cls->factory() : makeInstance(*cls);
  i->setName(name);
  if (parent) i->setParent(parent.get());
  return i;
}

}  // namespace vorn::test
