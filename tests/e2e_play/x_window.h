// Asks a top-level X window to close, as a window manager's close button does, or to take
// another size.
#pragma once

#include <string>

namespace vorn::test {

/// Sends WM_DELETE_WINDOW to every top-level window titled `title` on $DISPLAY; false when
/// there is no display or no such window.
bool closeWindowTitled(const std::string& title);

/// Resizes every top-level window titled `title` on $DISPLAY to `width` x `height`; without
/// a window manager nothing refuses it. False when there is no display or no such window.
bool resizeWindowTitled(const std::string& title, int width, int height);

}  // namespace vorn::test
