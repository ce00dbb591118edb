#include "render/image_cache.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <png.h>
#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

// Bytes of decoded rows a PNG decode holds at a time besides its texture.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

struct PngInput {
  const std::string* data;
  std::size_t at = 0;
  std::string* error;
};

void readPng(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (count > input->data->size() - input->at) png_error(png, "the file ends early");
  std::memcpy(out, input->data->data() + input->at, count);
  input->at += count;
}

[[noreturn]] void failPng(png_structp png, png_const_charp message) {
  *static_cast<PngInput*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

// A texture of the PNG in `data`, of the size its header gave, decoded a band of rows at
// a time and copied into the texture band by band: no copy of the whole picture is ever
// held besides the texture (only an interlaced one needs every row at once). 0 on failure,
// with `error` set unless only the texture could not be made.
GLuint pngTexture(const std::string& data, int32_t width, int32_t height, std::string& error) {
  PngInput input{&data, 0, &error};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, failPng, ignorePngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    error = "out of memory";
    return 0;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<png_byte> band;  // outlives the jump back here
  volatile GLuint texture = 0;  // set after the jump is armed, read after it
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    const GLuint made = texture;
    if (made) glDeleteTextures(1, &made);
    return 0;
  }
  png_set_read_fn(png, &input, readPng);
  // A wrong chunk checksum alone does not keep a picture from showing.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(png, info);
  if (static_cast<int64_t>(png_get_image_width(png, info)) != width ||
      static_cast<int64_t>(png_get_image_height(png, info)) != height) {
    png_error(png, "its size differs from its header");
  }
  // Every colour type as 8-bit RGBA.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row size");
  const std::size_t rows = passes > 1 ? static_cast<std::size_t>(height)
                                      : std::clamp<std::size_t>(kBandBytes / stride, 1, height);
  band.resize(rows * stride);
  texture = makeTexture(width, height, nullptr);
  if (texture == 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  for (int32_t top = 0; top < height; top += static_cast<int32_t>(rows)) {
    const int32_t count = std::min(static_cast<int32_t>(rows), height - top);
    // Each pass of an interlaced picture fills some pixels of every row.
    for (int pass = 0; pass < passes; ++pass) {
      for (int32_t y = 0; y < count; ++y) png_read_row(png, band.data() + y * stride, nullptr);
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, top, width, count, GL_RGBA, GL_UNSIGNED_BYTE,
                    band.data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  png_destroy_read_struct(&png, &info, nullptr);
  return texture;
}

}  // namespace

ImageCache::ImageCache(std::size_t budget) : budget_(budget) {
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
  const std::string& data = job.bytes->data;
  if (data.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(data.data()), 0, 8) == 0) {
    job.texture = pngTexture(data, job.width, job.height, job.error);
    // The renderer's context samples it only once it is complete.
    if (job.texture) glFinish();
    return;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()),
                                          static_cast<int>(data.size()), &width, &height,
                                          &channels, 4);
  if (!pixels) {
    const char* reason = stbi_failure_reason();  // per thread
    job.error = reason ? reason : "unknown";
    return;
  }
  if (width == job.width && height == job.height) {
    job.texture = makeTexture(width, height, pixels);
    // The renderer's context samples it only once it is complete.
    if (job.texture) glFinish();
  } else {
    job.error = "its size differs from its header";
  }
  stbi_image_free(pixels);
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
  entry.state = State::Waiting;
}

void ImageCache::startDecode(Entry& entry) {
  auto job = std::make_shared<Job>();
  job->bytes = entry.bytes;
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
  }
  Entry& entry = found->second;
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

  const std::string& data = result->data;
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    settleFailed(entry, "not a PNG or JPEG image (%s)", "too large");
    return nullptr;
  }
  // Only the header is read here: a small file declaring a huge picture is refused before
  // anything is decoded, and the decoding itself is the decoder's.
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()),
                             static_cast<int>(data.size()), &width, &height, &channels)) {
    settleFailed(entry, "not a PNG or JPEG image (%s)", stbi_failure_reason());
    return nullptr;
  }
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
  entry.bytes = std::move(result);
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
        settleFailed(*entry, "not a PNG or JPEG image (%s)", job->error.c_str());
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
    if (entry->state == State::Waiting && reserve(entry->charge)) startDecode(*entry);
  }
  wanting_.clear();
  ++frame_;
}

}  // namespace vorn::render
