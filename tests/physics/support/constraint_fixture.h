// Attachments and constraints between parts of a real Bullet world, and readers of what the
// constraint layer made of them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "enums/enum_registry.h"
#include "physics/constraints.h"
#include "physics/support/physics_fixture.h"
#include "world/joints.h"

namespace vorn::physics::test {

class ConstraintFixture : public PhysicsFixture {
 public:
  /// An Attachment at `frame` on `parent`.
  std::shared_ptr<Instance> attachment(Instance& parent, const CFrame& frame = CFrame{}) {
    auto a = make("Attachment", "A", &parent);
    setProperty(*a, "CFrame", Value(frame));
    return a;
  }
  /// A constraint of `className` between two attachments (either may be null).
  std::shared_ptr<Instance> constraint(const std::string& className, const std::shared_ptr<Instance>& a0,
                                       const std::shared_ptr<Instance>& a1, Instance* parent) {
    auto c = make(className, className, parent);
    if (a0) setProperty(*c, "Attachment0", Value(a0));
    if (a1) setProperty(*c, "Attachment1", Value(a1));
    return c;
  }
  static double number(Instance& i, const char* name) {
    return i.classDescriptor()->findProperty(name)->getter(i).as<ValueKind::Number>();
  }
  static bool flag(Instance& i, const char* name) {
    return i.classDescriptor()->findProperty(name)->getter(i).as<ValueKind::Boolean>();
  }
  static void setEnum(Instance& i, const char* name, const char* item) {
    const PropertyDescriptor* p = i.classDescriptor()->findProperty(name);
    setProperty(i, name, Value(enumItem(p->enumType->name, item)));
  }
  /// The Bullet constraint made for `c`, or null.
  static btTypedConstraint* joint(const Instance& c) {
    const auto& joints = constraints::registry().joints;
    const auto it = joints.find(static_cast<const Constraint*>(&c));
    return it == joints.end() ? nullptr : it->second.constraint.get();
  }
  static bool marked(const Instance& c) { return static_cast<const Constraint&>(c).needsRebuild; }
  /// Turns the Workspace's gravity off, so a motor or mover acts alone.
  void weightless() { setProperty(*ws, "Gravity", Value(0.0)); }
};

/// A quarter turn about X: the Y axis goes to +Z for sign 1.
inline CFrame quarterAboutX(float sign) { return CFrame(Vector3{}, 1, 0, 0, 0, 0, -sign, 0, sign, 0); }

}  // namespace vorn::physics::test
