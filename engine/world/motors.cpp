// The motor step: Motors turn toward DesiredAngle, then pending joint poses are re-applied.
#include <memory>
#include <unordered_set>
#include <vector>

#include "object/class_registry.h"
#include "world/base_part.h"
#include "world/joints.h"
#include "world/assemblies.h"

namespace vorn::physics {
namespace {

double number(const Instance& instance, const PropertyDescriptor* p) {
  return p ? p->getter(instance).as<ValueKind::Number>() : 0.0;
}

}  // namespace

void stepMotors(double dt) {
  settlePoses();  // refreshes first, then this step's motors and poses
  for (auto& [joint, link] : JointRegistry::links()) {
    if (!joint->isA("Motor") || !isActiveJoint(*joint)) continue;
    const ClassDescriptor& cls = *joint->classDescriptor();
    const PropertyDescriptor* current = cls.findProperty("CurrentAngle");
    const double maxVelocity = number(*joint, cls.findProperty("MaxVelocity"));
    const double angle = number(*joint, current);
    const double desired = number(*joint, cls.findProperty("DesiredAngle"));
    if (!(maxVelocity > 0) || angle == desired) continue;
    const double step = maxVelocity * dt * 60;
    const double d = desired - angle;
    const double next = d > step ? angle + step : (d < -step ? angle - step : angle + d);
    // Written straight into the stored value: the motor's own turning fires no change.
    joint->storeValue(current, Value(next));
    markJointPose(*joint);
  }
  // Kept between steps: an animated rig marks its joints every frame.
  static std::vector<Joint*> marked;
  static std::vector<std::shared_ptr<Instance>> joints;
  // One carry from an assembly's root applies every pending pose in it: an animated rig
  // with many marked joints is re-posed once, not once per joint.
  static std::unordered_set<const BasePart*> placed;
  takeMarkedJointPoses(marked);
  if (marked.empty()) return;
  joints.clear();
  placed.clear();
  for (Joint* joint : marked) joints.push_back(joint->shared_from_this());
  marked.clear();
  for (const auto& held : joints) {
    auto& joint = static_cast<Joint&>(*held);
    if (!isActiveJoint(joint)) continue;
    const auto link = JointRegistry::links().find(&joint);
    if (link == JointRegistry::links().end() || !link->second.part0) continue;
    if (placed.count(link->second.part0)) continue;
    for (BasePart* p : reposeAssembly(*link->second.part0)) placed.insert(p);
  }
  joints.clear();
  placed.clear();
}

}  // namespace vorn::physics
