// The material table: density, friction and elasticity of the materials that have a row.
#pragma once

#include <string_view>

#include "object/math.h"

namespace vorn {

struct EnumItemDesc;

/// One row of the material table.
struct MaterialPhysicsRow {
  std::string_view material;
  float density;
  float friction;
  float elasticity;
};

/// The row whose material name equals `name` byte for byte, or null.
const MaterialPhysicsRow* materialPhysicsRow(std::string_view name) noexcept;

/// Properties of a Material item: its row's three numbers with weights 1 and 1, or
/// 0.7, 0.3, 0.5, 1, 1 for a null item or a name without a row. The enum type is not looked at.
PhysicalProperties materialPhysicalProperties(const EnumItemDesc* item) noexcept;

}  // namespace vorn
