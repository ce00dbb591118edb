/*
 * Keeps one process-wide size pair that readers receive as a copy.
 */
#include "object/viewport.h"

namespace vorn {

namespace {

float screen[2] = {1280.0f, 720.0f};

}  // namespace

void viewportSize(float size[2]) noexcept {
  size[0] = screen[0];
  size[1] = screen[1];
}

bool storeViewportSize(const float size[2]) noexcept {
  // One differing component suffices: 1280 by 600 replaces 1280 by 720.
  if (size[0] == screen[0] && size[1] == screen[1]) return false;
  screen[0] = size[0];
  screen[1] = size[1];
  return true;
}

}  // namespace vorn
