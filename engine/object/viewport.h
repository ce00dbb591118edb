// The window size as the object model knows it: the input side stores it, the current
// camera reads it.
#pragma once

namespace vorn {

/// The screen size in window units; 1280 by 720 until the window says otherwise.
void viewportSize(float size[2]) noexcept;

/// Stores a new screen size; false when it equals the stored one.
bool storeViewportSize(const float size[2]) noexcept;

}  // namespace vorn
