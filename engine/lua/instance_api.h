// Script helpers of the Instance API.
#pragma once

#include <memory>
#include <vector>

#include "vuvu/vuvu.h"

namespace vorn {
class Instance;
}

namespace vorn::lua {

/// Pushes a new array of the instances' script objects, in order.
void pushInstances(lua_State* L, const std::vector<std::shared_ptr<Instance>>& instances);

}  // namespace vorn::lua
