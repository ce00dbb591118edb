#include "render/window.h"

#include <SDL.h>

namespace vorn::render {

std::unique_ptr<Window> Window::create(const WindowOptions& options, std::string& error) {
  std::unique_ptr<Window> self(new Window());
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("cannot start video: ") + SDL_GetError();
    return nullptr;
  }
  self->videoStarted_ = true;

  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Frames are drawn straight into the window when its buffer has a 32-bit depth buffer
  // (reversed depth needs the bits); a window system without one gets a window without
  // depth, and the renderer draws offscreen and copies.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 32);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  flags |= options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  self->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                   SDL_WINDOWPOS_UNDEFINED, options.width, options.height, flags);
  if (!self->window_) {
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    self->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                     SDL_WINDOWPOS_UNDEFINED, options.width, options.height, flags);
  }
  if (!self->window_) {
    error = std::string("cannot create the window: ") + SDL_GetError();
    return nullptr;
  }
  self->context_ = SDL_GL_CreateContext(self->window_);
  if (!self->context_) {
    error = std::string("cannot create an OpenGL 3.3 core context: ") + SDL_GetError();
    return nullptr;
  }
  if (SDL_GL_MakeCurrent(self->window_, self->context_) != 0) {
    error = std::string("cannot use the OpenGL context: ") + SDL_GetError();
    return nullptr;
  }
  // The frame loop keeps its own clock; a synchronised swap is welcome but not required.
  SDL_GL_SetSwapInterval(1);
  return self;
}

Window::~Window() {
  if (context_) SDL_GL_DeleteContext(context_);
  if (window_) SDL_DestroyWindow(window_);
  if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Extent Window::size() const noexcept {
  Extent e;
  SDL_GetWindowSize(window_, &e.width, &e.height);
  return e;
}

Extent Window::pixelSize() const noexcept {
  Extent e;
  SDL_GL_GetDrawableSize(window_, &e.width, &e.height);
  return e;
}

bool Window::minimized() const noexcept {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}

void Window::present() noexcept { SDL_GL_SwapWindow(window_); }

}  // namespace vorn::render
