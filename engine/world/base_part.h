// vorn::BasePart and vorn::Humanoid: the world types whose hot state the renderer and the
// network client read as data members rather than through the registry.
#pragma once

#include "object/instance.h"
#include "object/math.h"

namespace vorn {

struct EnumItemDesc;

/// The engine type of every part class.
class BasePart : public Instance {
 public:
  using Instance::Instance;

  CFrame cframe;                                ///< "CFrame"
  Vector3 size{4.0f, 1.0f, 2.0f};               ///< "Size"
  bool anchored = false;                        ///< "Anchored"
  bool canCollide = true;                       ///< "CanCollide"
  float transparency = 0.0f;                    ///< "Transparency"
  Color3 color{0.639216f, 0.635294f, 0.647059f};  ///< "Color"
  Vector3 assemblyLinearVelocity;               ///< "AssemblyLinearVelocity"
  Vector3 assemblyAngularVelocity;              ///< "AssemblyAngularVelocity"
};

/// The engine type of class "Humanoid".
class Humanoid : public Instance {
 public:
  /// A humanoid in state None.
  explicit Humanoid(const ClassDescriptor& cls);

  const EnumItemDesc* state = nullptr;  ///< current HumanoidStateType item; never null once made
};

/// Defines BasePart and Part with their data-member properties.
void defineBasePartClasses();
/// Defines Humanoid as a creatable class of type vorn::Humanoid.
ClassDescriptor& defineHumanoidClass();

}  // namespace vorn
