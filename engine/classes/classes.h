// The program's class list: every area's class registration and the value types, in the order
// a runtime needs them, handed to the script host.
#pragma once

namespace vorn::classes {

/// Installs the list into the script host (lua::installClassList); safe to call again.
void install();

}  // namespace vorn::classes
