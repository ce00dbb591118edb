// The program's window with its OpenGL 3.3 core context: the one place that creates them.
#pragma once

#include <memory>
#include <string>

struct SDL_Window;

namespace vorn::render {

/// Width and height in one unit (window units or pixels, as the getter says).
struct Extent {
  int width = 0;
  int height = 0;

  bool operator==(const Extent&) const = default;
};

/// How the window is made.
struct WindowOptions {
  std::string title = "Quillet";
  int width = 1280;   ///< window units
  int height = 720;   ///< window units
  bool hidden = false;
};

/// A resizable, high-pixel-density SDL window owning a current OpenGL 3.3 core context.
/// Holds a reference on SDL's video subsystem while it lives.
class Window {
 public:
  /// The window with its context made current, or null with a text in `error`.
  static std::unique_ptr<Window> create(const WindowOptions& options, std::string& error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  /// The SDL window, for events, mouse modes and the like.
  SDL_Window* sdlWindow() const noexcept { return window_; }
  /// Size in window units, the units of the GUI and of window events.
  Extent size() const noexcept;
  /// Size of the drawable in pixels; larger than size() on high-density displays.
  Extent pixelSize() const noexcept;
  /// Whether the window is minimised (nothing can be drawn).
  bool minimized() const noexcept;
  /// Shows the frame the renderer drew; call once after Renderer::render.
  void present() noexcept;

 private:
  Window() = default;

  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  bool videoStarted_ = false;
};

}  // namespace vorn::render
