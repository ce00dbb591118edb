// Registration of the engine services and the platform services.
#pragma once

namespace vorn {

/// Registers the engine service classes (RunService, Players, CollectionService, ...).
void registerServices();
/// Registers the platform-service classes and, within it, the input classes.
void registerPlatformServices();

}  // namespace vorn
