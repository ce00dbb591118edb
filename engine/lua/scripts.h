// Which scripts run on this client, script loading, and require with its path form. The
// Runtime members (runScript, runScripts, require, finishModule, isRequireCycle) are
// declared in runtime.h and defined in scripts.cpp.
#pragma once

#include <string_view>

#include "vuvu/vuvu.h"

namespace vorn {
class BaseScript;
class DataModel;
class LuaSourceContainer;
class ModuleScript;
}  // namespace vorn

namespace vorn::lua {

/// The run rule of this program: the client rule.
bool shouldRunScript(BaseScript& script, DataModel& game);
/// Enabled and: a Script whose RunContext is Client, or a LocalScript under ReplicatedFirst
/// or the local player's PlayerScripts, PlayerGui, Backpack or Character.
bool shouldRunOnClient(BaseScript& script, DataModel& game);
/// Compiles the container's source and loads it as the thread's main function, named
/// "=" + its full name; false with the error text on the thread.
bool loadScript(lua_State* thread, LuaSourceContainer& container);
/// The ModuleScript a require path names from the calling script; raises on failure.
ModuleScript* resolveRequirePath(lua_State* L, std::string_view path);
/// The script global `require` (install with the debug name "require").
int requireGlobal(lua_State* L);

}  // namespace vorn::lua
