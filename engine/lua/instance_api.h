// Script helpers of the Instance API.
#pragma once

#include <memory>
#include <span>

#include "vuvu/vuvu.h"

namespace vorn {
class Instance;
}

namespace vorn::lua {

/// Pushes a new array of the instances' script objects, in order.
void pushInstances(lua_State* L, std::span<const std::shared_ptr<Instance>> instances);

}  // namespace vorn::lua
