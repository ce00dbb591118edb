#include "object/viewport.h"

namespace vorn {

namespace {

float screen[2] = {1280.0f, 720.0f};

}  // namespace

std::function<void()> viewportHook;

void setViewportSize(const float size[2]) {
  if (size[0] == screen[0] && size[1] == screen[1]) return;
  screen[0] = size[0];
  screen[1] = size[1];
  if (viewportHook) viewportHook();
}

void viewportSize(float size[2]) noexcept {
  size[0] = screen[0];
  size[1] = screen[1];
}

}  // namespace vorn
