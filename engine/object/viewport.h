// The screen size every area reads (the camera, the GUI), fed by the window.
#pragma once

#include <functional>

namespace vorn {

/// Stores a new screen size in window units and calls viewportHook; an unchanged size does
/// nothing.
void setViewportSize(const float size[2]);

/// The screen size in window units; 1280 by 720 until the window says otherwise.
void viewportSize(float size[2]) noexcept;

/// Called after the screen size changed; the script host signals the camera through it.
extern std::function<void()> viewportHook;

}  // namespace vorn
