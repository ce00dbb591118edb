// Sanitizer builds only: keeps the leak checker to this program's own memory.
#pragma once

namespace vorn::app {

/// Keeps Mesa's software driver mapped until exit, so the blocks its globals hold are not
/// taken for leaks; does nothing outside sanitizer builds.
void prepareLeakCheck() noexcept;

}  // namespace vorn::app
