// What the window tells the input service: focus, keys, mouse, wheel and the screen size,
// and what the frame end reads back (mouse lock and cursor).
#pragma once

#include "object/viewport.h"

namespace vorn {
struct EnumItemDesc;
}

namespace vorn {

/// Stores a new screen size in window units and signals "ViewportSize" on the current
/// camera; an unchanged size does nothing.
void setViewportSize(const float size[2]);

}  // namespace vorn

namespace vorn::input {

/// A window position or movement in window units.
struct WindowPoint {
  float x = 0;
  float y = 0;
};

/// Focus gained or lost; a loss first releases every key and button still held.
void onWindowFocus(bool gained);
/// A key (an item of enum KeyCode) went down or up; a repeat of the held state does nothing.
void onKey(const EnumItemDesc* keyCode, bool down);
/// Mouse button 1 left, 2 right, 3 middle went down or up; other numbers are ignored.
void onMouseButton(int button, bool down);
/// The pointer moved to `position` by `delta`.
void onMouseMotion(WindowPoint position, WindowPoint delta);
/// The wheel turned by `amount` notches.
void onMouseWheel(float amount);
/// Clears the frame's mouse movement; called at the end of every frame.
void beginFrame() noexcept;

/// The pointer's last position in window units.
WindowPoint mousePosition() noexcept;
/// Mouse movement gathered this frame while the mouse is locked.
WindowPoint mouseDelta() noexcept;
/// Whether UserInputService.MouseBehavior holds an item other than "Default".
bool mouseLocked();
/// UserInputService.MouseIconEnabled (true without the service).
bool mouseIconEnabled();

}  // namespace vorn::input
