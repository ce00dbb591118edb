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
  PropertyDescriptor* cframe = &define::field(base, "CFrame", &BasePart::cframe, PropKind::CFrame);
  PropertyDescriptor& position = base.addProperty(
      "Position", PropKind::Vector3,
      [](const Instance& instance) -> Value {
        const BasePart* part = detail::asOwner<BasePart>(instance);
        return part ? Value(part->cframe.position()) : Value();
      },
      nullptr);
  PropertyDescriptor* positionDesc = &position;
  // Moves through the CFrame setter, so a position write notifies exactly as a CFrame write.
  position.setter = [cframe, positionDesc](Instance& instance, const Value& v) {
    positionDesc->check(v);
    const BasePart* part = detail::asOwner<BasePart>(instance);
    if (!part) detail::throwNotMemberOwner(*positionDesc, instance);
    const Vector3& p = v.as<ValueKind::Vector3>();
    CFrame moved = part->cframe;
    moved.x = p.x;
    moved.y = p.y;
    moved.z = p.z;
    cframe->setter(instance, Value(moved));
  };
  position.copied = false;  // follows from the copied CFrame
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
