// GUI images by content address: fetched through the content loader, decoded into RGBA8
// textures on a thread of the cache's own, and kept within a byte budget. Slot 0 is a
// 1 x 1 white texture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "content/loader.h"
#include "render/image_decode.h"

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

/// Bytes of decoded images the cache keeps by default: one image of the largest size.
inline constexpr std::size_t defaultImageBudget = std::size_t{256} << 20;
/// Addresses the cache remembers by default, beyond those drawn in this frame and the last.
inline constexpr std::size_t defaultImageEntries = 4096;

/// Owns one GL texture per image. Used on the main thread with the renderer's context
/// current; images are decoded, and their textures made, filled and deleted, on a decoder
/// thread with a context of its own that shares the renderer's textures, so that neither
/// the decoding nor the driver's work on a large texture stops a frame. A picture goes into
/// its texture a band of rows at a time, so that its decode holds little besides the
/// texture, and never more than maxDecodeBytes, whatever the file claims.
///
/// Every image is charged width x height x 4 bytes from the moment its decode is queued
/// until it is evicted. Room is made at the end of a frame, for the images it drew that
/// wait for it, in the order they were drawn: the images drawn least recently are evicted,
/// but never one drawn in this frame or the one before. An image that does not fit waits
/// (drawn as a missing image is) rather than push a picture on the screen out, so more
/// images than the budget holds leave those shown where they are, and nothing is decoded
/// again until something on the screen has left. An evicted image drawn again is asked of
/// the loader and decoded again.
///
/// The cache holds a file's bytes only while it decodes them: until then they are the
/// loader's, which may drop them and fetch them again. It remembers at most `maxEntries`
/// addresses (and 1 KiB of address text for each) besides those drawn in this frame or
/// the last, forgetting the least recently drawn, its texture included; a forgotten address
/// drawn again is taken as new.
class ImageCache final : public ImageSource {
 public:
  /// An empty cache with its white texture and its decoder (check `valid`); the renderer's
  /// context must be current.
  explicit ImageCache(std::size_t budget = defaultImageBudget, std::size_t maxEntries = defaultImageEntries);
  /// Stops the decoder, waiting out a decode in progress, then deletes every texture.
  ~ImageCache() override;
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  /// Whether the white texture of slot 0 and the decoder exist.
  bool valid() const noexcept { return !textures_.empty() && textures_[0] != 0 && decoder_.joinable(); }

  /// The image once its texture is complete, from the frame after the decoder made it. The
  /// first call that finds the loader's bytes reads only their header; the decode is queued
  /// when the frame ends and there is room.
  /// Problems are written to standard error once per address and loader, while the address
  /// is remembered, as "image <address>: ...". Marks the image drawn in this frame.
  const CachedImage* get(const std::string& address) override;
  /// Forgets every image, then keeps `loader`.
  void setLoader(std::shared_ptr<content::Loader> loader);
  /// Deletes every texture but slot 0's and forgets every entry; decodes under way finish
  /// and are dropped, their bytes charged until then.
  void clear();
  /// Ends the frame: the textures the decoder finished become the images of their entries,
  /// the images drawn that wait for room get it if they can, and addresses beyond the limit
  /// are forgotten. Call once per frame, after painting.
  void uploadPending();

  /// The GL texture of `slot`; slot 0's for a slot out of range.
  uint32_t texture(int32_t slot) const noexcept;
  /// Number of slots, slot 0 and free ones included.
  std::size_t textureCount() const noexcept { return textures_.size(); }
  /// Addresses remembered under the current loader.
  std::size_t entryCount() const noexcept { return entries_.size(); }
  /// Images queued for or inside the decoder, or finished and not yet taken.
  std::size_t pendingCount() const noexcept { return inFlight_; }
  /// Bytes charged against the budget.
  std::size_t bytesInUse() const noexcept { return used_; }
  /// Decodes queued since the cache was made.
  uint64_t decodesQueued() const noexcept { return decodesQueued_; }
  /// The thread of the last decode taken.
  std::thread::id lastDecodeThread() const noexcept { return lastDecodeThread_; }

 private:
  struct Entry;
  struct Job;

  enum class State : uint8_t {
    Fetching,  // waiting for the loader, or to ask it again
    Waiting,   // header read; waits for room in the budget
    Decoding,  // queued on or inside the decoder
    Shown,     // texture complete
    Failed,    // reported; never asked again under this loader
  };

  struct Entry {
    CachedImage image;
    State state = State::Fetching;
    const std::string* address = nullptr;                // the map's key
    std::weak_ptr<const content::Loader::Result> bytes;  // while waiting: what the header came from
    std::size_t charge = 0;                              // width x height x 4
    uint64_t lastDrawn = 0;
    uint64_t wanted = 0;  // the last frame that drew it while it waited for room
    uint64_t asked = 0;   // the last frame that asked for it
    std::list<Entry*>::iterator lru;  // while charged
    std::shared_ptr<Job> job;         // while decoding
    Entry* older = nullptr;           // every entry, least recently asked for first
    Entry* newer = nullptr;
  };

  // Handed to the decoder, which writes the outputs; the queue's mutex publishes them.
  struct Job {
    std::shared_ptr<const content::Loader::Result> bytes;
    int32_t width = 0;  // from the header
    int32_t height = 0;
    std::size_t charge = 0;
    Entry* owner = nullptr;  // main thread only; null once the entry is forgotten
    std::atomic<bool> cancelled{false};
    uint32_t texture = 0;  // outputs
    std::string error;     // empty when the texture alone could not be made
    std::thread::id thread;
  };

  bool startDecoder();
  void runDecoder();
  void decodeUntilStopped();
  static void decode(Job& job);
  bool reserve(std::size_t bytes);
  void startDecode(Entry& entry, std::shared_ptr<const content::Loader::Result> bytes);
  void want(Entry& entry);
  void touch(Entry& entry);
  void evict(Entry& entry);
  void ask(Entry& entry);
  void unlink(Entry& entry);
  void forget(Entry& entry);
  void settleFailed(Entry& entry, const char* format, ...);
  void deleteLater(uint32_t texture);

  std::size_t budget_;
  std::size_t maxEntries_;
  std::size_t maxAddressBytes_;
  std::size_t addressBytes_ = 0;  // of the addresses remembered
  std::size_t used_ = 0;
  std::size_t inFlight_ = 0;
  uint64_t frame_ = 1;
  int32_t maxSide_ = 0;
  uint64_t decodesQueued_ = 0;
  std::thread::id lastDecodeThread_;

  std::shared_ptr<content::Loader> loader_;
  std::unordered_map<std::string, Entry> entries_;  // nodes never move
  Entry* oldest_ = nullptr;  // the least recently asked for
  Entry* newest_ = nullptr;
  std::list<Entry*> lru_;  // charged entries, least recently drawn first
  std::vector<Entry*> wanting_;  // drawn in this frame while waiting for room, in order
  std::vector<uint32_t> textures_;
  std::vector<int32_t> freeSlots_;

  // The decoder's own context, on a hidden window.
  void* decoderWindow_ = nullptr;   // SDL_Window
  void* decoderContext_ = nullptr;  // SDL_GLContext

  // Shared with the decoder.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::shared_ptr<Job>> finished_;
  std::vector<uint32_t> toDelete_;  // textures the decoder deletes
  bool stop_ = false;
  int started_ = 0;  // 1 once the decoder's context is current, -1 when it could not be
  std::vector<std::shared_ptr<Job>> taken_;  // main thread: scratch for uploadPending
  std::thread decoder_;
};

}  // namespace vorn::render
