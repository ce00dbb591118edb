// The window's events on their way to the input service, and the mouse settings that the
// input service asks of the window at the end of each frame.
#pragma once

struct SDL_Window;

namespace vorn {
struct EnumItemDesc;
}

namespace vorn::app {

/// The KeyCode item of an SDL scancode, or null for a key the game does not know.
const EnumItemDesc* keyCodeForScancode(int scancode);

/// The game's number of an SDL mouse button: left 1, right 2, middle 3; 0 for the others.
int gameMouseButton(int sdlButton) noexcept;

/// Hands queued window events to the input service until none is left or a quit event
/// arrives; events behind a quit stay queued. Returns false exactly when a quit arrived.
bool pumpWindowEvents();

/// Passes the window's size in window units to the input service when both sides are above 0.
void updateViewport(SDL_Window* window);

/// Relative mouse mode while the mouse is locked, and the cursor shown or hidden.
void applyMouseSettings(SDL_Window* window);

}  // namespace vorn::app
