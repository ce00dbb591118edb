// GUI images by content address: fetched through the content loader, decoded once into
// RGBA8 textures, uploaded with the next frame. Slot 0 is a 1 x 1 white texture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::content {
class Loader;
}

namespace vorn::render {

/// The answer for one address.
struct CachedImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t slot = 0;      ///< texture slot; 0 while the address has no texture
  bool settled = false;  ///< the loader answered and no texture came of it: never asked again
};

/// Where the painter gets its images.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  /// The image at `address`, or null while it loads, after a failure or without a loader.
  virtual const CachedImage* get(const std::string& address) = 0;
};

/// Largest width or height an image may have.
inline constexpr int32_t maxImageSide = 8192;

/// Owns one GL texture per image; main thread, with the renderer's context current.
class ImageCache final : public ImageSource {
 public:
  /// An empty cache with its white texture (check `valid`).
  ImageCache();
  /// Deletes every texture and drops the loader.
  ~ImageCache() override;
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  /// Whether the white texture of slot 0 exists.
  bool valid() const noexcept { return !textures_.empty() && textures_[0] != 0; }

  /// Asks the loader at most once per frame and address until it answers; problems are
  /// written to standard error once per address and loader as "image <address>: ...".
  const CachedImage* get(const std::string& address) override;
  /// Forgets every image, then keeps `loader`.
  void setLoader(std::shared_ptr<content::Loader> loader);
  /// Deletes every texture but slot 0's and forgets every entry and pending upload.
  void clear();
  /// Fills the textures made since the last call; call before drawing with them.
  void uploadPending();

  /// The GL texture of `slot`; slot 0's for a slot out of range.
  uint32_t texture(int32_t slot) const noexcept;
  /// Number of slots, slot 0 included.
  std::size_t textureCount() const noexcept { return textures_.size(); }
  /// Addresses asked for under the current loader.
  std::size_t entryCount() const noexcept { return entries_.size(); }
  /// Textures waiting for their pixels.
  std::size_t pendingCount() const noexcept { return pending_.size(); }

 private:
  struct FreePixels {
    void operator()(unsigned char* pixels) const noexcept;
  };
  using Pixels = std::unique_ptr<unsigned char, FreePixels>;
  struct PendingUpload {
    int32_t slot = 0;
    int32_t width = 0;
    int32_t height = 0;
    Pixels pixels;
  };

  int32_t createTexture(int32_t width, int32_t height, Pixels pixels);
  void settleFailed(CachedImage& entry, const std::string& address, const char* format, ...);

  std::shared_ptr<content::Loader> loader_;
  std::unordered_map<std::string, CachedImage> entries_;  // nodes never move
  std::vector<uint32_t> textures_;
  std::vector<PendingUpload> pending_;
};

}  // namespace vorn::render
