// The script global environment.
#pragma once

#include "vuvu/vuvu.h"

namespace vorn::lua {

class Runtime;

/// Installs the globals every script sees into the main state's globals table.
void installGlobals(lua_State* L, Runtime& runtime);

}  // namespace vorn::lua
