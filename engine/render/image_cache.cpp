#include "render/image_cache.h"

#include <epoxy/gl.h>
#include <stb_image.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "content/loader.h"

namespace vorn::render {

void ImageCache::FreePixels::operator()(unsigned char* pixels) const noexcept {
  stbi_image_free(pixels);
}

ImageCache::ImageCache() {
  // stb_image frees with free(), so the white pixel comes from malloc too.
  Pixels white(static_cast<unsigned char*>(std::malloc(4)));
  if (!white) return;
  for (int i = 0; i < 4; ++i) white.get()[i] = 255;
  createTexture(1, 1, std::move(white));  // slot 0, or no texture at all: see valid()
}

ImageCache::~ImageCache() {
  for (GLuint texture : textures_) {
    if (texture) glDeleteTextures(1, &texture);
  }
}

void ImageCache::clear() {
  for (std::size_t slot = 1; slot < textures_.size(); ++slot) {
    const GLuint texture = textures_[slot];
    if (texture) glDeleteTextures(1, &texture);
  }
  if (textures_.size() > 1) textures_.resize(1);
  entries_.clear();
  // The white pixel stays queued until its first upload.
  std::erase_if(pending_, [](const PendingUpload& p) { return p.slot != 0; });
}

void ImageCache::setLoader(std::shared_ptr<content::Loader> loader) {
  clear();
  loader_ = std::move(loader);
}

uint32_t ImageCache::texture(int32_t slot) const noexcept {
  if (textures_.empty()) return 0;
  if (slot < 0 || static_cast<std::size_t>(slot) >= textures_.size()) return textures_[0];
  return textures_[static_cast<std::size_t>(slot)];
}

void ImageCache::settleFailed(CachedImage& entry, const std::string& address, const char* format,
                              ...) {
  entry.settled = true;
  std::fprintf(stderr, "image %s: ", address.c_str());
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

const CachedImage* ImageCache::get(const std::string& address) {
  if (!loader_ || !valid()) return nullptr;
  auto found = entries_.find(address);
  if (found == entries_.end()) found = entries_.try_emplace(address).first;
  CachedImage& entry = found->second;
  if (entry.slot != 0) return &entry;
  if (entry.settled) return nullptr;

  const std::shared_ptr<const content::Loader::Result> result = loader_->request(address);
  switch (result->state) {
    case content::Loader::ResultState::Pending:
      return nullptr;
    case content::Loader::ResultState::Failed:
      settleFailed(entry, address, "%s", result->error.c_str());
      return nullptr;
    case content::Loader::ResultState::Ready:
      break;
  }

  const std::string& data = result->data;
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    settleFailed(entry, address, "not a PNG or JPEG image (%s)", "too large");
    return nullptr;
  }
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int length = static_cast<int>(data.size());
  // The size comes from the header, so a small file declaring a huge picture is refused
  // before anything is decoded.
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) {
    settleFailed(entry, address, "not a PNG or JPEG image (%s)", stbi_failure_reason());
    return nullptr;
  }
  if (width > maxImageSide || height > maxImageSide) {
    settleFailed(entry, address, "%dx%d is larger than %d pixels", width, height, maxImageSide);
    return nullptr;
  }
  Pixels pixels(stbi_load_from_memory(bytes, length, &width, &height, &channels, 4));
  if (!pixels) {
    settleFailed(entry, address, "not a PNG or JPEG image (%s)", stbi_failure_reason());
    return nullptr;
  }
  entry.settled = true;
  const int32_t slot = createTexture(width, height, std::move(pixels));
  if (slot == 0) return nullptr;
  entry = {width, height, slot, false};
  return &entry;
}

int32_t ImageCache::createTexture(int32_t width, int32_t height, Pixels pixels) {
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  if (width > maxSide || height > maxSide) return 0;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Read back rather than draining the error queue, which holds other code's errors too.
  GLint madeWidth = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &madeWidth);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (madeWidth != width) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  const auto slot = static_cast<int32_t>(textures_.size());
  textures_.push_back(texture);
  pending_.push_back({slot, width, height, std::move(pixels)});
  return slot;
}

void ImageCache::uploadPending() {
  if (pending_.empty()) return;
  for (const PendingUpload& upload : pending_) {
    // Rows top first, like the atlas: v = 0 is the image's first row, so no flip.
    glBindTexture(GL_TEXTURE_2D, texture(upload.slot));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, upload.width, upload.height, GL_RGBA,
                    GL_UNSIGNED_BYTE, upload.pixels.get());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  pending_.clear();
}

}  // namespace vorn::render
