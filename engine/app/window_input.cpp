/*
 * Translates SDL window events into calls on the input service and carries mouse state and window
 * size between the two. pumpWindowEvents() drains the SDL queue and passes each event other than a
 * quit or close to handle(), which maps keys through keyCodeForScancode() and buttons through
 * gameMouseButton() and drops what has no mapping. The scancode table is built once, on the first
 * key lookup, and only read afterwards. updateViewport() and applyMouseSettings() stand apart from
 * the queue: one copies the window size inward, the other applies the input service's lock and
 * icon state to SDL.
 */
#include "app/window_input.h"

#include <SDL.h>

#include <array>
#include <string>

#include "enums/enum_registry.h"
#include "input/window_events.h"
#include "object/viewport.h"

namespace vorn::app {

namespace {

// One past the highest scancode in the table: the last row starts at 224 and has 8 names, so
// RightSuper lands on 231. A new row beyond that needs a larger count, because set() doesn't check
// its index.
constexpr int kScancodeCount = 232;

using KeyTable = std::array<const EnumItemDesc*, kScancodeCount>;

// Names by scancode; the letters are filled in by rule.
KeyTable buildKeyTable() {
  // Value-initialised, so scancodes that no row below fills, such as 0 to 3, 50 and 100 to 223,
  // stay null and count as unknown keys.
  KeyTable table{};
  auto set = [&table](int scancode, const std::string& name) {
    table[static_cast<std::size_t>(scancode)] = enumItem("KeyCode", name);
  };
  // Scancodes run in alphabetical order here, so adding 61 gives the ASCII capital: 4 becomes 65
  // ('A') and 29 becomes 90 ('Z').
  for (int s = 4; s <= 29; ++s) set(s, std::string(1, static_cast<char>(s + 61)));
  static constexpr const char* digits[] = {"One", "Two",   "Three", "Four", "Five",
                                           "Six", "Seven", "Eight", "Nine", "Zero"};
  // Zero comes last because the scancodes follow the keyboard row: 30 is One, 39 is Zero.
  for (int i = 0; i < 10; ++i) set(30 + i, digits[i]);
  static constexpr const char* row40[] = {"Return", "Escape", "Backspace", "Tab", "Space",
                                          "Minus",  "Equals", "LeftBracket", "RightBracket",
                                          "BackSlash"};
  for (int i = 0; i < 10; ++i) set(40 + i, row40[i]);
  static constexpr const char* row51[] = {"Semicolon", "Quote", "Backquote", "Comma",
                                          "Period",    "Slash", "CapsLock"};
  // Starts at 51, not 50: the row before ends at 49, and 50 is left null.
  for (int i = 0; i < 7; ++i) set(51 + i, row51[i]);
  static constexpr const char* functionKeys[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                 "F7", "F8", "F9", "F10", "F11", "F12"};
  for (int i = 0; i < 12; ++i) set(58 + i, functionKeys[i]);
  static constexpr const char* row73[] = {"Insert", "Home",  "PageUp", "Delete", "End",
                                          "PageDown", "Right", "Left", "Down",   "Up"};
  for (int i = 0; i < 10; ++i) set(73 + i, row73[i]);
  static constexpr const char* row84[] = {"KeypadDivide", "KeypadMultiply", "KeypadMinus",
                                          "KeypadPlus",   "KeypadEnter",    "KeypadOne",
                                          "KeypadTwo",    "KeypadThree",    "KeypadFour",
                                          "KeypadFive",   "KeypadSix",      "KeypadSeven",
                                          "KeypadEight",  "KeypadNine",     "KeypadZero",
                                          "KeypadPeriod"};
  for (int i = 0; i < 16; ++i) set(84 + i, row84[i]);
  static constexpr const char* row224[] = {"LeftControl",  "LeftShift",  "LeftAlt",  "LeftSuper",
                                           "RightControl", "RightShift", "RightAlt", "RightSuper"};
  for (int i = 0; i < 8; ++i) set(224 + i, row224[i]);
  return table;
}

void handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) input::onWindowFocus(true);
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) input::onWindowFocus(false);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // Repeats go on like any key-down; the input service ignores a key already held.
      if (const EnumItemDesc* key = keyCodeForScancode(event.key.keysym.scancode)) {
        input::onKey(key, event.type == SDL_KEYDOWN);
      }
      break;
    case SDL_MOUSEMOTION:
      input::onMouseMotion({static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)},
                           {static_cast<float>(event.motion.xrel),
                            static_cast<float>(event.motion.yrel)});
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // A result of 0 means a button without a game number, and the event is dropped for press and
      // release alike.
      if (const int button = gameMouseButton(event.button.button)) {
        input::onMouseButton(button, event.type == SDL_MOUSEBUTTONDOWN);
      }
      break;
    case SDL_MOUSEWHEEL:
      // The amount as reported; a flipped direction is not applied.
      input::onMouseWheel(event.wheel.preciseY);
      break;
    default:
      break;
  }
}

}  // namespace

const EnumItemDesc* keyCodeForScancode(int scancode) {
  // Built on the first call, so the KeyCode enum must be available to enumItem() by then; the
  // pointers found are kept for the rest of the process.
  static const KeyTable table = buildKeyTable();
  // SDL has scancodes above this range, and the cast below would turn a negative one into a huge
  // index, so both ends are checked first.
  if (scancode < 0 || scancode >= kScancodeCount) return nullptr;
  return table[static_cast<std::size_t>(scancode)];
}

int gameMouseButton(int sdlButton) noexcept {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT:
      return 1;
    case SDL_BUTTON_RIGHT:
      return 2;
    case SDL_BUTTON_MIDDLE:
      return 3;
    default:
      return 0;
  }
}

bool pumpWindowEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    // Returns at once, so the caller learns of the quit before any later event is handled; events
    // ahead of it have already reached the input service.
    if (event.type == SDL_QUIT) return false;
    // The image decoder's hidden window outlives this one, so SDL sends no quit for its close.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) return false;
    handle(event);
  }
  return true;
}

void updateViewport(SDL_Window* window) {
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(window, &width, &height);
  // With a zero side, the viewport keeps its last usable size instead of becoming empty.
  if (width <= 0 || height <= 0) return;
  const float size[2] = {static_cast<float>(width), static_cast<float>(height)};
  setViewportSize(size);
}

void applyMouseSettings(SDL_Window* window) {
  (void)window;  // SDL2's relative mode and cursor belong to the process, not the window
  SDL_SetRelativeMouseMode(input::mouseLocked() ? SDL_TRUE : SDL_FALSE);
  SDL_ShowCursor(input::mouseIconEnabled() ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace vorn::app
