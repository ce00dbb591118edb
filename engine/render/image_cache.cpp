#include "render/image_cache.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace vorn::render {

namespace {

// A texture of width x height RGBA texels from `pixels` (or undefined ones), or 0.
GLuint makeTexture(int32_t width, int32_t height, const void* pixels) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // Read back rather than draining the error queue, which holds other code's errors too.
  GLint madeWidth = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &madeWidth);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (madeWidth != width) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  return texture;
}

// Fills a texture of the decoded size band by band; makes it when the first band arrives.
class TextureRows final : public RowSink {
 public:
  TextureRows(int32_t width, int32_t height) : width_(width), height_(height) {}

  bool rows(int32_t top, int32_t count, const uint8_t* rgba) override {
    if (texture == 0) texture = makeTexture(width_, height_, nullptr);
    if (texture == 0) return false;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, top, width_, count, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
  }

  GLuint texture = 0;

 private:
  int32_t width_;
  int32_t height_;
};

}  // namespace

ImageCache::ImageCache(std::size_t budget, std::size_t maxEntries)
    : budget_(budget), maxEntries_(maxEntries), maxAddressBytes_(maxEntries * 1024) {
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide_);
  // Rows of four bytes: any unpack alignment fits.
  static constexpr unsigned char white[4] = {255, 255, 255, 255};
  const GLuint texture = makeTexture(1, 1, white);
  if (texture == 0) return;
  textures_.push_back(texture);  // slot 0
  startDecoder();
}

ImageCache::~ImageCache() {
  if (decoder_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    decoder_.join();
  }
  // The renderer's context is current and shares every texture the decoder made.
  for (const auto& job : finished_) toDelete_.push_back(job->texture);
  toDelete_.insert(toDelete_.end(), textures_.begin(), textures_.end());
  for (GLuint texture : toDelete_) {
    if (texture) glDeleteTextures(1, &texture);
  }
  if (decoderContext_) SDL_GL_DeleteContext(decoderContext_);
  if (decoderWindow_) SDL_DestroyWindow(static_cast<SDL_Window*>(decoderWindow_));
}

bool ImageCache::startDecoder() {
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  SDL_GLContext context = SDL_GL_GetCurrentContext();
  if (!window || !context) return false;
  // Made on this thread with the attributes of the renderer's window, which it shares with.
  SDL_Window* hidden = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!hidden) return false;
  decoderWindow_ = hidden;
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  decoderContext_ = SDL_GL_CreateContext(hidden);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  // Making a context makes it current; the renderer's goes back.
  SDL_GL_MakeCurrent(window, context);
  if (!decoderContext_) return false;
  try {
    decoder_ = std::thread([this] { runDecoder(); });
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return started_ != 0; });
  if (started_ > 0) return true;
  lock.unlock();
  decoder_.join();
  return false;
}

void ImageCache::runDecoder() {
  SDL_Window* window = static_cast<SDL_Window*>(decoderWindow_);
  const bool current = SDL_GL_MakeCurrent(window, decoderContext_) == 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = current ? 1 : -1;
  }
  wake_.notify_all();
  if (current) {
    decodeUntilStopped();
    SDL_GL_MakeCurrent(window, nullptr);
  }
  // SDL keeps the current context per thread and frees that only for its own threads.
  SDL_TLSCleanup();
}

void ImageCache::decodeUntilStopped() {
  std::vector<uint32_t> deleting;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty() || !toDelete_.empty(); });
    if (stop_) return;
    if (!toDelete_.empty()) {
      // Freeing a large texture takes a while: never on the main thread.
      deleting.swap(toDelete_);
      lock.unlock();
      glDeleteTextures(static_cast<GLsizei>(deleting.size()), deleting.data());
      glFlush();
      deleting.clear();
      lock.lock();
      continue;
    }
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (!job->cancelled.load(std::memory_order_relaxed)) decode(*job);
    if (job->cancelled.load(std::memory_order_relaxed) && job->texture) {
      glDeleteTextures(1, &job->texture);
      job->texture = 0;
    }
    lock.lock();
    finished_.push_back(std::move(job));
  }
}

void ImageCache::decode(Job& job) {
  job.thread = std::this_thread::get_id();
  TextureRows texture(job.width, job.height);
  if (!decodeImage(job.bytes->data, {job.width, job.height}, texture, job.error)) {
    if (texture.texture) glDeleteTextures(1, &texture.texture);
    return;
  }
  // The renderer's context samples it only once it is complete.
  glFinish();
  job.texture = texture.texture;
}

void ImageCache::clear() {
  for (auto& [address, entry] : entries_) {
    if (entry.state == State::Decoding) {
      // Its bytes stay charged until the decoder hands the job back.
      entry.job->owner = nullptr;
      entry.job->cancelled.store(true, std::memory_order_relaxed);
    } else if (entry.state == State::Shown) {
      used_ -= entry.charge;
    }
  }
  for (std::size_t slot = 1; slot < textures_.size(); ++slot) deleteLater(textures_[slot]);
  if (textures_.size() > 1) textures_.resize(1);
  freeSlots_.clear();
  lru_.clear();
  wanting_.clear();
  entries_.clear();
  oldest_ = newest_ = nullptr;
  addressBytes_ = 0;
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

void ImageCache::settleFailed(Entry& entry, const char* format, ...) {
  entry.state = State::Failed;
  entry.image = {0, 0, 0, true};
  entry.bytes.reset();
  std::fprintf(stderr, "image %s: ", entry.address->c_str());
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ImageCache::deleteLater(uint32_t texture) {
  if (texture == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    toDelete_.push_back(texture);
  }
  wake_.notify_one();
}

void ImageCache::touch(Entry& entry) {
  entry.lastDrawn = frame_;
  lru_.splice(lru_.end(), lru_, entry.lru);
}

bool ImageCache::reserve(std::size_t bytes) {
  while (budget_ - used_ < bytes) {
    if (lru_.empty()) return false;
    Entry& victim = *lru_.front();
    // Drawn in this frame or the last, or still being made: nothing may go yet.
    if (victim.state != State::Shown || victim.lastDrawn + 1 >= frame_) return false;
    evict(victim);
  }
  used_ += bytes;
  return true;
}

void ImageCache::evict(Entry& entry) {
  const auto slot = static_cast<std::size_t>(entry.image.slot);
  deleteLater(textures_[slot]);
  textures_[slot] = 0;
  freeSlots_.push_back(entry.image.slot);
  entry.image.slot = 0;
  lru_.erase(entry.lru);
  used_ -= entry.charge;
  entry.state = State::Fetching;  // its bytes went with its decode
}

void ImageCache::unlink(Entry& entry) {
  (entry.older ? entry.older->newer : oldest_) = entry.newer;
  (entry.newer ? entry.newer->older : newest_) = entry.older;
  entry.older = entry.newer = nullptr;
}

void ImageCache::ask(Entry& entry) {
  entry.asked = frame_;
  if (newest_ == &entry) return;
  if (entry.older || entry.newer || oldest_ == &entry) unlink(entry);
  entry.older = newest_;
  (newest_ ? newest_->newer : oldest_) = &entry;
  newest_ = &entry;
}

void ImageCache::forget(Entry& entry) {
  if (entry.state == State::Decoding) {
    // Its bytes stay charged until the decoder hands the job back.
    entry.job->owner = nullptr;
    entry.job->cancelled.store(true, std::memory_order_relaxed);
    lru_.erase(entry.lru);
  } else if (entry.state == State::Shown) {
    evict(entry);
  }
  unlink(entry);
  addressBytes_ -= entry.address->size();
  entries_.erase(entries_.find(*entry.address));
}

void ImageCache::startDecode(Entry& entry, std::shared_ptr<const content::Loader::Result> bytes) {
  auto job = std::make_shared<Job>();
  job->bytes = std::move(bytes);
  entry.bytes.reset();
  job->width = entry.image.width;
  job->height = entry.image.height;
  job->charge = entry.charge;
  job->owner = &entry;
  entry.job = job;
  entry.state = State::Decoding;
  entry.lastDrawn = frame_;
  entry.lru = lru_.insert(lru_.end(), &entry);
  ++decodesQueued_;
  ++inFlight_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

const CachedImage* ImageCache::get(const std::string& address) {
  if (!loader_ || !valid()) return nullptr;
  auto found = entries_.find(address);
  if (found == entries_.end()) {
    found = entries_.try_emplace(address).first;
    found->second.address = &found->first;
    addressBytes_ += address.size();
  }
  Entry& entry = found->second;
  ask(entry);
  switch (entry.state) {
    case State::Shown:
      touch(entry);
      return &entry.image;
    case State::Decoding:
      touch(entry);
      return nullptr;
    case State::Waiting:
      want(entry);
      return nullptr;
    case State::Failed:
      return nullptr;
    case State::Fetching:
      break;
  }

  std::shared_ptr<const content::Loader::Result> result = loader_->request(address);
  switch (result->state) {
    case content::Loader::ResultState::Pending:
      return nullptr;
    case content::Loader::ResultState::Failed:
      settleFailed(entry, "%s", result->error.c_str());
      return nullptr;
    case content::Loader::ResultState::Ready:
      break;
  }

  // Only the header is read here: a small file declaring a huge picture is refused before
  // anything is decoded, and the decoding itself is the decoder's.
  ImageSize size;
  std::string error;
  if (!readImageSize(result->data, size, error)) {
    settleFailed(entry, "%s", error.c_str());
    return nullptr;
  }
  const int32_t width = size.width;
  const int32_t height = size.height;
  if (width > maxImageSide || height > maxImageSide) {
    settleFailed(entry, "%dx%d is larger than %d pixels", width, height, maxImageSide);
    return nullptr;
  }
  const std::size_t charge = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (charge > budget_) {
    settleFailed(entry, "%dx%d takes %zu bytes decoded, more than the %zu bytes images may use",
                 width, height, charge, budget_);
    return nullptr;
  }
  if (width > maxSide_ || height > maxSide_) {
    // Like a texture that cannot be made: nothing to report.
    entry.state = State::Failed;
    entry.image.settled = true;
    return nullptr;
  }
  entry.image = {width, height, 0, false};
  entry.bytes = result;
  entry.charge = charge;
  entry.state = State::Waiting;
  want(entry);
  return nullptr;
}

void ImageCache::want(Entry& entry) {
  if (entry.wanted == frame_) return;
  entry.wanted = frame_;
  wanting_.push_back(&entry);
}

void ImageCache::uploadPending() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_.swap(finished_);
  }
  for (const std::shared_ptr<Job>& job : taken_) {
    --inFlight_;
    if (job->thread != std::thread::id()) lastDecodeThread_ = job->thread;
    Entry* entry = job->owner;
    if (!entry) {  // forgotten by clear
      used_ -= job->charge;
      deleteLater(job->texture);
      continue;
    }
    entry->job.reset();
    if (job->texture == 0) {
      lru_.erase(entry->lru);
      used_ -= entry->charge;
      if (!job->error.empty()) {
        settleFailed(*entry, "%s", job->error.c_str());
      } else {
        entry->state = State::Failed;  // the texture could not be made: nothing to report
        entry->image = {0, 0, 0, true};
        entry->bytes.reset();
      }
      continue;
    }
    int32_t slot = 0;
    if (!freeSlots_.empty()) {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
      textures_[static_cast<std::size_t>(slot)] = job->texture;
    } else {
      slot = static_cast<int32_t>(textures_.size());
      textures_.push_back(job->texture);
    }
    entry->image.slot = slot;
    entry->state = State::Shown;
  }
  taken_.clear();
  // Room is made once the frame has said everything it draws, so that no image it draws
  // makes way for another it draws.
  for (Entry* entry : wanting_) {
    if (entry->state != State::Waiting || !reserve(entry->charge)) continue;
    std::shared_ptr<const content::Loader::Result> bytes = entry->bytes.lock();
    if (!bytes) {
      // The loader let them go while this waited: asked for again when next drawn, now
      // that there is room.
      used_ -= entry->charge;
      entry->state = State::Fetching;
      continue;
    }
    startDecode(*entry, std::move(bytes));
  }
  wanting_.clear();
  // What was drawn in this frame or the last stays, however much that is.
  while ((entries_.size() > maxEntries_ || addressBytes_ > maxAddressBytes_) && oldest_ &&
         oldest_->asked + 1 < frame_) {
    forget(*oldest_);
  }
  ++frame_;
}

}  // namespace vorn::render
