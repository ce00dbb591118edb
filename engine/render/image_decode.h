// Reading PNG (libpng) and JPEG (libjpeg) files into 8-bit RGBA rows, whatever the file
// claims: sides are limited, chunks a picture does not need are skipped unread however
// long they say they are, a JPEG may have so many scans and no more, and a decode holds
// at most maxDecodeBytes besides the band of rows it hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::render {

/// Largest width or height an image may have.
inline constexpr int32_t maxImageSide = 8192;
/// Bytes a decode may hold besides a band of rows: the coefficients of a progressive (or
/// otherwise multi-scan) JPEG, or the whole picture of an interlaced PNG.
inline constexpr std::size_t maxDecodeBytes = std::size_t{128} << 20;

struct ImageSize {
  int32_t width = 0;
  int32_t height = 0;
};

/// The size the header of the PNG or JPEG file in `data` gives, read without decoding.
/// Otherwise false, with `error` the reason ("not a PNG or JPEG image (...)").
bool readImageSize(std::string_view data, ImageSize& size, std::string& error);

/// Where decoded rows go.
class RowSink {
 public:
  virtual ~RowSink() = default;
  /// `count` rows from row `top` down, each width x 4 bytes of RGBA, tightly packed; the
  /// rows arrive in order, top first. False stops the decode.
  virtual bool rows(int32_t top, int32_t count, const uint8_t* rgba) = 0;
};

/// Decodes the file in `data`, whose header gave `size`, into `sink`, a band of rows at a
/// time. On failure false, with `error` the reason, or empty when the sink stopped it.
bool decodeImage(std::string_view data, ImageSize size, RowSink& sink, std::string& error);

}  // namespace vorn::render
