// The console the program writes to.
#pragma once

namespace vorn::platform {

/// Connects standard output and error to the parent's console where the system needs that;
/// a no-op here, where a started program inherits its parent's terminal.
inline void attachParentConsole() noexcept {}

}  // namespace vorn::platform
