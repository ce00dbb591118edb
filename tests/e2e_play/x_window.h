// Asks a top-level X window to close, as a window manager's close button does.
#pragma once

#include <string>

namespace vorn::test {

/// Sends WM_DELETE_WINDOW to every top-level window titled `title` on $DISPLAY; false when
/// there is no display or no such window.
bool closeWindowTitled(const std::string& title);

}  // namespace vorn::test
