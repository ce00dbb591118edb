// Drives top-level X windows for the end-to-end tests: asks one to close, as a window
// manager's close button does, or to take another size, and feeds one synthetic pointer
// and key input with XTest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

/// Sends WM_DELETE_WINDOW to every top-level window titled `title` on $DISPLAY; false when
/// there is no display or no such window.
bool closeWindowTitled(const std::string& title);

/// Resizes every top-level window titled `title` on $DISPLAY to `width` x `height`; without
/// a window manager nothing refuses it. False when there is no display or no such window.
bool resizeWindowTitled(const std::string& title, int width, int height);

/// What a window shows, as 0..255 RGB, rows top first.
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<std::array<uint8_t, 3>> pixels;
  std::array<uint8_t, 3> at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

/// Reads what the top-level window titled `title` on $DISPLAY shows now; false when there
/// is no display, no such window or it is not on the screen.
bool readWindowTitled(const std::string& title, WindowPicture& picture);

/// Synthetic input to the top-level window titled `title` on $DISPLAY. There is no window
/// manager on the test's X server, so focus is given and taken explicitly. Every call flushes.
class XInput {
 public:
  explicit XInput(const std::string& title);
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  /// Whether the display is open and the window was found.
  bool ok() const noexcept { return window_ != 0; }
  /// Gives the window the keyboard focus.
  void focus();
  /// Maps a small window of the test's own and gives it the focus (the game window loses it).
  void focusElsewhere();
  /// Moves the pointer to (x, y) in the window's own coordinates.
  void moveTo(int x, int y);
  /// Moves the pointer by (dx, dy) from where it is.
  void moveBy(int dx, int dy);
  /// Presses or releases pointer button 1 (left), 2 (middle) or 3 (right) where the pointer is.
  void button(int x11Button, bool down);
  /// Presses or releases the key of an X keysym name ("e", "space", "Shift_L").
  void key(const std::string& keysym, bool down);
  /// The pointer's position in the window's own coordinates.
  void pointer(int& x, int& y);

 private:
  void flush();

  void* display_ = nullptr;      // Display*
  unsigned long window_ = 0;     // the game window
  unsigned long elsewhere_ = 0;  // the test's own window, made on first use
};

}  // namespace vorn::test
