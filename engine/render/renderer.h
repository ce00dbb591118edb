// The renderer that main drives: one picture of the data model per frame, and screenshots.
#pragma once

#include <memory>
#include <string>

namespace vorn {
class DataModel;
}
namespace vorn::content {
class Loader;
}

namespace vorn::render {

class Window;

/// Draws the data model into the window; main thread only.
class Renderer {
 public:
  /// Releases every GPU object; the window's context must still exist.
  virtual ~Renderer() = default;
  /// Draws one frame into the window's back buffer; Window::present shows it.
  virtual void render(DataModel& game) = 0;
  /// The next frame that is drawn is also saved to `path` as a 32-bit BMP.
  virtual void requestScreenshot(const std::string& path) = 0;
  /// Hands the content loader to the image cache of the GUI pass.
  virtual void setLoader(std::shared_ptr<content::Loader> loader) = 0;
};

/// The OpenGL renderer on the window's context, or null with a text in `error`.
std::unique_ptr<Renderer> createGpuRenderer(Window& window, std::string& error);

}  // namespace vorn::render
