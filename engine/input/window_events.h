// What the window tells the input service: focus, keys, mouse and wheel (the screen size is
// object/viewport.h), and what the frame end reads back (mouse lock and cursor).
#pragma once

#include "object/math.h"

namespace vorn {
struct EnumItemDesc;
}

namespace vorn::input {

/// Focus gained or lost; a loss first releases every held key and button through the
/// ordinary release paths.
void onWindowFocus(bool gained);
/// A key (an item of enum KeyCode) went down or up; a repeat of the held state does nothing.
void onKey(const EnumItemDesc* keyCode, bool down);
/// Mouse button 1 left, 2 right, 3 middle went down or up at the last pointer position;
/// other numbers are ignored.
void onMouseButton(int button, bool down);
/// The pointer moved to `position` (window coordinates) by `delta`.
void onMouseMotion(const Vector2& position, const Vector2& delta);
/// The vertical wheel turned by `amount`.
void onMouseWheel(float amount);
/// Clears the frame's mouse movement; called at the end of every frame.
void beginFrame() noexcept;

/// The pointer's last position in window coordinates.
Vector2 mousePosition() noexcept;
/// Mouse movement gathered this frame while the mouse is locked.
Vector2 mouseDelta() noexcept;
/// Whether UserInputService.MouseBehavior holds an item other than "Default".
bool mouseLocked();
/// UserInputService.MouseIconEnabled (true without the service).
bool mouseIconEnabled();

/// Drops the InputObjects, hover and press records and the action bindings, and forgets
/// what is held; runs while a runtime shuts down, before its script state closes.
void shutdownInput() noexcept;

}  // namespace vorn::input
