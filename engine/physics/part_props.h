// The collision group of a part and the call-in point of collision-group filtering.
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

/// The part's "CollisionGroup" string, or "Default".
std::string collisionGroupOf(const BasePart& part);

/// Whether parts of two collision groups may touch. Collision groups plug in here; until
/// they do, every pair collides.
using GroupFilter = bool (*)(std::string_view a, std::string_view b);
void setGroupFilter(GroupFilter filter) noexcept;
bool groupsCollide(std::string_view a, std::string_view b);

}  // namespace vorn::physics
