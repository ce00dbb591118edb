// One-time registration of the engine's classes. The host defines its own classes here; the
// areas above it bring theirs through the class list the program installs (engine/classes).
#pragma once

#include <vector>

#include "vuvu/vuvu.h"

namespace vorn {

/// Runs the installed class list once, then finalizes the registry; later calls return at
/// once. Throws std::logic_error when no list is installed.
void registerAllClasses();
/// Defines Instance, ServiceProvider and DataModel with their script members.
void registerInstanceClasses();
/// Defines the script, value, bindable and remote classes; the remote methods are declared
/// without a function until the network area's registration binds them.
void registerScriptClasses();

}  // namespace vorn

namespace vorn::lua {

/// What every runtime needs from the areas above the host, in the order it runs them.
struct ClassList {
  /// Class definitions, run once per process in this order before finalizeClasses.
  std::vector<void (*)()> classes;
  /// Run on every new main state after the standard libraries, before the instance
  /// metatables (the value types).
  std::vector<void (*)(lua_State*)> stateSetup;
};

/// Installs the list the runtimes use; replaces an earlier one until classes are registered.
void installClassList(ClassList list);
/// The installed list (empty until installClassList).
const ClassList& installedClassList() noexcept;

}  // namespace vorn::lua
