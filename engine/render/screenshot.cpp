#include "render/screenshot.h"

#include <SDL.h>

namespace vorn::render {

bool saveScreenshotBmp(const std::string& path, const uint8_t* rgba, int width, int height,
                       std::string& error) {
  if (!rgba || width <= 0 || height <= 0 || width > (1 << 28) / height) {
    error = "no pixels to save";
    return false;
  }
  // SDL only reads through this pointer; the surface wraps the bytes without copying.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint8_t*>(rgba), width, height, 32, width * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!surface) {
    error = SDL_GetError();
    return false;
  }
  const bool saved = SDL_SaveBMP(surface, path.c_str()) == 0;
  if (!saved) error = SDL_GetError();
  SDL_FreeSurface(surface);
  return saved;
}

}  // namespace vorn::render
