#include "render/image_decode.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vorn::render {

namespace {

// What one JPEG decode has allocated, on the thread that runs it. stb_image sizes its
// buffers from the frame header alone (a progressive picture of 8192 x 8192 takes over
// 800 MB from a file of 200 bytes), so its allocations are counted and refused past
// maxDecodeBytes, which it reports as running out of memory.
struct DecodeMemory {
  std::size_t live = 0;
  bool refused = false;
};
thread_local DecodeMemory* tDecodeMemory = nullptr;

// Every block carries its size in front, so that a free can give it back.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

bool allowed(std::size_t more) {
  DecodeMemory* memory = tDecodeMemory;
  if (!memory) return true;
  if (more > maxDecodeBytes - memory->live) {
    memory->refused = true;
    return false;
  }
  return true;
}

void* decodeAllocate(std::size_t size) {
  if (size > SIZE_MAX - kBlockHeader || !allowed(size)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  if (tDecodeMemory) tDecodeMemory->live += size;
  return block + kBlockHeader;
}

void decodeFree(void* pointer) {
  if (!pointer) return;
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  if (tDecodeMemory) tDecodeMemory->live -= std::min(size, tDecodeMemory->live);
  std::free(block);
}

void* decodeReallocate(void* pointer, std::size_t size) {
  if (!pointer) return decodeAllocate(size);
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  if (size > SIZE_MAX - kBlockHeader || (size > old && !allowed(size - old))) return nullptr;
  auto* moved = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
  if (!moved) return nullptr;
  std::memcpy(moved, &size, sizeof size);
  if (DecodeMemory* memory = tDecodeMemory) memory->live = memory->live - std::min(old, memory->live) + size;
  return moved + kBlockHeader;
}

}  // namespace

}  // namespace vorn::render

// stb_image of our own, private to this file: only the two formats the client shows, and
// every allocation counted.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG  // for the header; PNG pictures are decoded by libpng
#define STBI_NO_STDIO
#define STBI_MALLOC(size) ::vorn::render::decodeAllocate(size)
#define STBI_REALLOC(pointer, size) ::vorn::render::decodeReallocate(pointer, size)
#define STBI_FREE(pointer) ::vorn::render::decodeFree(pointer)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace vorn::render {

namespace {

std::string notAnImage(const std::string& reason) { return "not a PNG or JPEG image (" + reason + ")"; }

std::string tooLargeToDecode(ImageSize size) {
  char text[96];
  std::snprintf(text, sizeof text, "%dx%d needs more than %zu bytes to decode", size.width, size.height,
                maxDecodeBytes);
  return text;
}

// Bytes of decoded rows a PNG decode holds at a time.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;
// Largest chunk libpng may allocate for (or inflate into); the chunks it still reads
// (palette, transparency) hold at most 768 bytes.
constexpr png_alloc_size_t kPngChunkBytes = png_alloc_size_t{1} << 20;

struct PngInput {
  std::string_view data;
  std::size_t at = 0;
  std::string* error;
};

void readPng(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (count > input->data.size() - input->at) {
    // Name the chunk: a length claiming more than the file holds is the usual lie.
    if ((png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_DATA) {
      const png_uint_32 type = png_get_io_chunk_type(png);
      char name[5];
      for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(type >> (24 - 8 * i));
        name[i] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : '?';
      }
      name[4] = '\0';
      char message[64];
      std::snprintf(message, sizeof message, "its %s chunk runs past the end of the file", name);
      png_error(png, message);
    }
    png_error(png, "the file ends early");
  }
  std::memcpy(out, input->data.data() + input->at, count);
  input->at += count;
}

[[noreturn]] void failPng(png_structp png, png_const_charp message) {
  *static_cast<PngInput*>(png_get_error_ptr(png))->error = notAnImage(message);
  png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

bool decodePng(std::string_view data, ImageSize size, RowSink& sink, std::string& error) {
  PngInput input{data, 0, &error};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, failPng, ignorePngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    error = "out of memory";
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(size.width) * 4;
  std::vector<png_byte> band;  // outlives the jump back here
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &input, readPng);
  // A wrong chunk checksum alone does not keep a picture from showing.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_user_limits(png, maxImageSide, maxImageSide);
  png_set_chunk_malloc_max(png, kPngChunkBytes);
  // Only the chunks that make the picture are read (header, palette, transparency, data):
  // text, colour profiles and unknown chunks are skipped unread. libpng only warns of a
  // chunk longer than its limit and then reads it whole into a buffer of that length, so
  // a 5 KB file whose text chunk claims 2 GiB would take 2 GiB.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  if (static_cast<int64_t>(png_get_image_width(png, info)) != size.width ||
      static_cast<int64_t>(png_get_image_height(png, info)) != size.height) {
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
  // Each pass of an interlaced picture fills some pixels of every row: it needs them all.
  if (passes > 1 && stride * static_cast<std::size_t>(size.height) > maxDecodeBytes) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = tooLargeToDecode(size);
    return false;
  }
  const std::size_t rows = passes > 1 ? static_cast<std::size_t>(size.height)
                                      : std::clamp<std::size_t>(kBandBytes / stride, 1, size.height);
  try {
    band.resize(rows * stride);
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "out of memory";
    return false;
  }
  for (int32_t top = 0; top < size.height; top += static_cast<int32_t>(rows)) {
    const int32_t count = std::min(static_cast<int32_t>(rows), size.height - top);
    for (int pass = 0; pass < passes; ++pass) {
      for (int32_t y = 0; y < count; ++y) png_read_row(png, band.data() + y * stride, nullptr);
    }
    if (!sink.rows(top, count, band.data())) {
      png_destroy_read_struct(&png, &info, nullptr);
      error.clear();
      return false;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Counts what stb_image allocates on this thread while it lives.
class CountedDecode {
 public:
  CountedDecode() { tDecodeMemory = &memory_; }
  ~CountedDecode() { tDecodeMemory = nullptr; }
  CountedDecode(const CountedDecode&) = delete;
  CountedDecode& operator=(const CountedDecode&) = delete;
  bool refused() const noexcept { return memory_.refused; }

 private:
  DecodeMemory memory_;
};

bool decodeJpeg(std::string_view data, ImageSize size, RowSink& sink, std::string& error) {
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    error = notAnImage("too large");
    return false;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = nullptr;
  bool refused = false;
  {
    CountedDecode counted;
    pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()),
                                   &width, &height, &channels, 4);
    refused = counted.refused();
  }
  if (!pixels) {
    const char* reason = stbi_failure_reason();  // per thread
    error = refused ? tooLargeToDecode(size) : notAnImage(reason ? reason : "unknown");
    return false;
  }
  const std::unique_ptr<stbi_uc, void (*)(void*)> owned(pixels, stbi_image_free);
  if (width != size.width || height != size.height) {
    error = notAnImage("its size differs from its header");
    return false;
  }
  if (!sink.rows(0, height, pixels)) {
    error.clear();
    return false;
  }
  return true;
}

bool isPng(std::string_view data) {
  return data.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(data.data()), 0, 8) == 0;
}

}  // namespace

bool readImageSize(std::string_view data, ImageSize& size, std::string& error) {
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    error = notAnImage("too large");
    return false;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), static_cast<int>(data.size()),
                             &width, &height, &channels)) {
    error = notAnImage(stbi_failure_reason());
    return false;
  }
  size = {width, height};
  return true;
}

bool decodeImage(std::string_view data, ImageSize size, RowSink& sink, std::string& error) {
  return isPng(data) ? decodePng(data, size, sink, error) : decodeJpeg(data, size, sink, error);
}

}  // namespace vorn::render
