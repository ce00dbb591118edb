// What the physics world reads of a part. Hot flags are data members; the rest is read
// through the class registry with the defaults a part class without them would have.
#pragma once

#include <string>
#include <string_view>

#include "object/math.h"

namespace vorn {
class BasePart;
class Instance;
struct EnumItemDesc;
}  // namespace vorn

namespace vorn::physics {

/// "CanTouch", true when the class lacks it.
bool partCanTouch(const BasePart& part);
/// "CanQuery", true when the class lacks it.
bool partCanQuery(const BasePart& part);
/// "Massless", false when the class lacks it.
bool partMassless(const BasePart& part);
/// The part's "CollisionGroup" string, or "Default".
std::string collisionGroupOf(const BasePart& part);
/// Density, friction, elasticity and weights: the custom properties when set, else the
/// material's row.
PhysicalProperties partPhysics(const BasePart& part);
/// The part's "Material" item, null when it has none.
const EnumItemDesc* partMaterial(const BasePart& part);

/// Whether parts of two collision groups may touch. Collision groups plug in here; until
/// they do, every pair collides.
using GroupFilter = bool (*)(std::string_view a, std::string_view b);
void setGroupFilter(GroupFilter filter) noexcept;
bool groupsCollide(std::string_view a, std::string_view b);

}  // namespace vorn::physics
