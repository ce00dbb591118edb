// One-time registration of the engine's classes.
#pragma once

namespace vorn {

/// Registers every engine class, then finalizes the registry; later calls return at once.
void registerAllClasses();
/// Defines Instance, ServiceProvider and DataModel with their script members.
void registerInstanceClasses();
/// Defines the script, value, bindable and remote classes (not filled in yet).
void registerScriptClasses();

}  // namespace vorn
