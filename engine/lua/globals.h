// The script global environment and the task library.
#pragma once

#include "vuvu/vuvu.h"

namespace vorn::lua {

class Runtime;

/// Installs the globals every script sees into the main state's globals table.
void installGlobals(lua_State* L, Runtime& runtime);

/// The thread to run from argument `index` (a function gets a new thread, a thread is used
/// as it is) with the arguments after `index` moved onto it; `count` receives their number.
/// A thread that is not suspended (finished, running or resuming another) takes none. The
/// thread is left on top of L's stack; anything else raises the argument error.
lua_State* prepareThread(lua_State* L, int index, int& count);

/// The text `version()` returns.
inline constexpr const char* versionText = "0.1.0.0";

}  // namespace vorn::lua
