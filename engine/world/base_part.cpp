#include "world/base_part.h"

#include "enums/enum_registry.h"
#include "object/class_registry.h"

namespace vorn {

Humanoid::Humanoid(const ClassDescriptor& cls) : Instance(cls) {
  static const EnumItemDesc* const none = enumItem("HumanoidStateType", "None");
  state = none;
}

void defineBasePartClasses() {
  ClassDescriptor& base = define::cls<BasePart>("BasePart", "PVInstance", false);
  define::field(base, "CFrame", &BasePart::cframe, PropKind::CFrame);
  define::field(base, "Size", &BasePart::size, PropKind::Vector3);
  define::field(base, "Anchored", &BasePart::anchored, PropKind::Bool);
  define::field(base, "CanCollide", &BasePart::canCollide, PropKind::Bool);
  define::field(base, "Transparency", &BasePart::transparency, PropKind::Float);
  define::field(base, "Color", &BasePart::color, PropKind::Color3);
  define::field(base, "AssemblyLinearVelocity", &BasePart::assemblyLinearVelocity,
                PropKind::Vector3);
  define::field(base, "AssemblyAngularVelocity", &BasePart::assemblyAngularVelocity,
                PropKind::Vector3);
  define::cls<BasePart>("Part", "BasePart", true);
}

ClassDescriptor& defineHumanoidClass() { return define::cls<Humanoid>("Humanoid", "Instance", true); }

}  // namespace vorn
