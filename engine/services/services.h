// Registration of the engine services and the platform services, and CollectionService's
// tag signals.
#pragma once

namespace vorn {

class Instance;

/// Registers the engine service classes (RunService, Players, CollectionService, ...).
void registerServices();
/// Registers the platform-service classes and, within it, the input classes.
void registerPlatformServices();
/// Makes tagHook fire "TagAdded:"/"TagRemoved:" + tag on `collectionService`.
void installTagSignals(Instance& collectionService);
/// Fires the tag signal of every tag of `instance` on `collectionService`.
void fireTagSignals(Instance& collectionService, Instance& instance, bool added);

}  // namespace vorn
