// The collision group of a part, as the pair filter and the queries read it.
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

}  // namespace vorn::physics
