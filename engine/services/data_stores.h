// Data stores: this client validates what a script asks for and then refuses, since only a
// game server keeps persistent data. Pages objects exist but never hold pages here.
#pragma once

namespace vorn {

/// Defines DataStoreService, GlobalDataStore, DataStore, OrderedDataStore, DataStoreKeyInfo,
/// Pages and DataStorePages, in that order.
void defineDataStoreClasses();

}  // namespace vorn
