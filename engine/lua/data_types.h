// Installation of the script value types (Vector3, CFrame, Color3 and the others).
#pragma once

#include "vuvu/vuvu.h"

namespace vorn::lua {

/// Installs every script value type into the main state: metatables of tags 4 to 18,
/// 22 to 26 and 28 to 30 and the global constructor tables.
void registerDataTypes(lua_State* L);

}  // namespace vorn::lua
