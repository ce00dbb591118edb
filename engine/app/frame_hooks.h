// The runtime's four frame hooks as the play path installs them: window events and the
// server's messages first, the picture in the render phase, the world step, the upload and
// the mouse last.
#pragma once

#include <functional>

namespace vorn::lua {
class Runtime;
}
namespace vorn::render {
class Renderer;
class Window;
}  // namespace vorn::render

namespace vorn::app {

/// What the hooks act on. It must outlive the hooks: clear them (clearFrameHooks) before it
/// or anything it names goes away.
struct FrameContext {
  render::Window* window = nullptr;      ///< events, size and mouse modes; not owned
  render::Renderer* renderer = nullptr;  ///< draws each frame; not owned
  std::function<void()> poll;            ///< receives the server's messages; may be empty
  std::function<void()> update;          ///< sends what the frame queued; may be empty
  bool present = true;                   ///< show each frame in the window after drawing
  bool running = true;                   ///< false once a quit event arrived this frame
};

/// Sets the runtime's four frame hooks: events, viewport and poll first; drawing; the world
/// step; upload, mouse lock and cursor last.
void installFrameHooks(lua::Runtime& runtime, FrameContext& context);

/// Empties the four frame hooks.
void clearFrameHooks(lua::Runtime& runtime) noexcept;

}  // namespace vorn::app
