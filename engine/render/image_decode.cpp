#include "render/image_decode.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

namespace vorn::render {

namespace {

std::string notAnImage(const std::string& reason) { return "not a PNG or JPEG image (" + reason + ")"; }

std::string tooLargeToDecode(ImageSize size) {
  char text[96];
  std::snprintf(text, sizeof text, "%dx%d needs more than %zu bytes to decode", size.width, size.height,
                maxDecodeBytes);
  return text;
}

// Bytes of decoded rows a decode holds at a time.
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

// A progressive JPEG of a few kilobytes can hold thousands of scans, each a pass over the
// whole picture: more than this many is refused rather than decoded for minutes.
constexpr int kMaxJpegScans = 500;

struct JpegErrors {
  jpeg_error_mgr manager;  // first: the library's pointer to it is a pointer to this
  jmp_buf jump;
  bool tooManyScans;
};

[[noreturn]] void failJpeg(j_common_ptr jpeg) {
  longjmp(reinterpret_cast<JpegErrors*>(jpeg->err)->jump, 1);
}

// Warnings (corrupt data that decodes anyway) are not errors.
void ignoreJpegWarning(j_common_ptr, int) {}

void countScans(j_common_ptr common) {
  if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kMaxJpegScans) {
    reinterpret_cast<JpegErrors*>(common->err)->tooManyScans = true;
    failJpeg(common);
  }
}

// The reason for the error that ended a JPEG read.
std::string jpegError(j_decompress_ptr jpeg, ImageSize size) {
  jpeg_error_mgr& errors = *jpeg->err;
  if (reinterpret_cast<JpegErrors&>(errors).tooManyScans) {
    return notAnImage("it has more than " + std::to_string(kMaxJpegScans) + " scans");
  }
  // Whole-picture buffers past max_memory_to_use ask for a backing store, which there is not.
  if (errors.msg_code == JERR_NO_BACKING_STORE || errors.msg_code == JERR_OUT_OF_MEMORY) {
    return tooLargeToDecode(size);
  }
  char text[JMSG_LENGTH_MAX];
  errors.format_message(reinterpret_cast<j_common_ptr>(jpeg), text);
  return notAnImage(text);
}

// A JPEG decompressor whose errors jump to the caller's setjmp.
class JpegReader {
 public:
  JpegReader() {
    jpeg_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = failJpeg;
    errors_.manager.emit_message = ignoreJpegWarning;
    progress_.progress_monitor = countScans;
  }
  ~JpegReader() {
    if (created_) jpeg_destroy_decompress(&jpeg_);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  jmp_buf& jump() { return errors_.jump; }
  // Call once the jump is armed: creating the decompressor may fail too.
  void start(std::string_view data) {
    jpeg_create_decompress(&jpeg_);
    created_ = true;
    // Progressive and multi-scan pictures keep all their coefficients while they are read;
    // with no backing store, more than this ends the read.
    jpeg_.mem->max_memory_to_use = static_cast<long>(maxDecodeBytes);
    jpeg_.progress = &progress_;
    jpeg_mem_src(&jpeg_, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&jpeg_, TRUE);
  }
  jpeg_decompress_struct& jpeg() { return jpeg_; }

 private:
  jpeg_decompress_struct jpeg_{};
  JpegErrors errors_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
};

bool isJpeg(std::string_view data) {
  return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
         static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[2]) == 0xFF;
}

bool decodeJpeg(std::string_view data, ImageSize size, RowSink& sink, std::string& error) {
  JpegReader reader;
  jpeg_decompress_struct& jpeg = reader.jpeg();
  const std::size_t stride = static_cast<std::size_t>(size.width) * 4;
  std::vector<unsigned char> band;  // outlives the jump back here
  if (setjmp(reader.jump())) {
    error = jpegError(&jpeg, size);
    return false;
  }
  reader.start(data);
  if (static_cast<int64_t>(jpeg.image_width) != size.width || static_cast<int64_t>(jpeg.image_height) != size.height) {
    error = notAnImage("its size differs from its header");
    return false;
  }
  // Four-channel pictures are CMYK (or YCCK, which the library turns into CMYK), stored
  // inverted as Adobe writes them: each of R, G, B is its channel times K.
  const bool cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
  jpeg.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&jpeg);
  if (jpeg.output_components != 4) {
    error = notAnImage("unexpected row size");
    return false;
  }
  const std::size_t rows = std::clamp<std::size_t>(kBandBytes / stride, 1, size.height);
  try {
    band.resize(rows * stride);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  for (int32_t top = 0; top < size.height;) {
    const int32_t count = std::min(static_cast<int32_t>(rows), size.height - top);
    for (int32_t y = 0; y < count; ++y) {
      JSAMPROW row = band.data() + static_cast<std::size_t>(y) * stride;
      // Data that ends early reads as grey, with a warning: a row always comes.
      if (jpeg_read_scanlines(&jpeg, &row, 1) != 1) {
        error = notAnImage("the file ends early");
        return false;
      }
    }
    if (cmyk) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(count) * stride; i += 4) {
        unsigned char* p = band.data() + i;
        const unsigned k = p[3];
        for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>((p[c] * k + 127) / 255);
        p[3] = 255;
      }
    }
    if (!sink.rows(top, count, band.data())) {
      error.clear();
      return false;
    }
    top += count;
  }
  return true;
}

bool isPng(std::string_view data) {
  return data.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(data.data()), 0, 8) == 0;
}

}  // namespace

bool readImageSize(std::string_view data, ImageSize& size, std::string& error) {
  if (isPng(data)) {
    // The header chunk comes first: its length, its type, then the width and height.
    const auto word = [&data](std::size_t at) {
      uint32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
      return value;
    };
    if (data.size() < 8 + 8 + 13 || word(8) != 13 || data.substr(12, 4) != "IHDR") {
      error = notAnImage("its header is missing");
      return false;
    }
    const uint32_t width = word(16);
    const uint32_t height = word(20);
    if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
      error = notAnImage("its header gives no size");
      return false;
    }
    size = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return true;
  }
  if (!isJpeg(data)) {
    error = notAnImage("unknown image type");
    return false;
  }
  JpegReader reader;
  if (setjmp(reader.jump())) {
    error = jpegError(&reader.jpeg(), {});
    return false;
  }
  reader.start(data);
  size = {static_cast<int32_t>(reader.jpeg().image_width), static_cast<int32_t>(reader.jpeg().image_height)};
  return true;
}

bool decodeImage(std::string_view data, ImageSize size, RowSink& sink, std::string& error) {
  if (isPng(data)) return decodePng(data, size, sink, error);
  if (isJpeg(data)) return decodeJpeg(data, size, sink, error);
  error = notAnImage("unknown image type");
  return false;
}

}  // namespace vorn::render
