// Writing small PNG files for image tests: every colour type the decoder has to turn into
// RGBA, uncompressed (stored deflate blocks), and headers that lie about the size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

namespace png_detail {

inline uint32_t crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

inline void chunk(std::string& out, const char type[4], const std::string& body) {
  put32(out, static_cast<uint32_t>(body.size()));
  std::string typed(type, 4);
  typed += body;
  out += typed;
  put32(out, crc32(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()));
}

// A zlib stream of stored blocks.
inline std::string storedZlib(const std::string& raw) {
  std::string out = "\x78\x01";
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  put32(out, (b << 16) | a);
  return out;
}

}  // namespace png_detail

/// PNG colour types.
enum PngColor : uint8_t { PngGrey = 0, PngRgb = 2, PngPalette = 3, PngRgba = 6 };

/// A PNG of `width` x `height` whose rows (packed at `bitDepth`, without filter bytes) are
/// `rows`; `palette` holds RGB triples for PngPalette. `idat` replaces the image data when
/// given (a corrupt stream, say).
inline std::string encodePng(uint32_t width, uint32_t height, PngColor color, uint8_t bitDepth,
                             const std::vector<uint8_t>& rows,
                             const std::vector<uint8_t>& palette = {},
                             const std::string* idat = nullptr) {
  using namespace png_detail;
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, width);
  put32(header, height);
  header += {static_cast<char>(bitDepth), static_cast<char>(color), 0, 0, 0};
  chunk(out, "IHDR", header);
  if (!palette.empty()) chunk(out, "PLTE", std::string(palette.begin(), palette.end()));
  if (idat) {
    chunk(out, "IDAT", *idat);
  } else {
    const std::size_t stride = height ? rows.size() / height : 0;
    std::string raw;
    raw.reserve(rows.size() + height);
    for (uint32_t y = 0; y < height; ++y) {
      raw.push_back(0);  // no filter
      raw.append(reinterpret_cast<const char*>(rows.data()) + y * stride, stride);
    }
    chunk(out, "IDAT", storedZlib(raw));
  }
  chunk(out, "IEND", "");
  return out;
}

/// RGBA pixels, rows top first, as an 8-bit RGBA PNG.
inline std::string rgbaPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  return encodePng(width, height, PngRgba, 8, rgba);
}

}  // namespace vorn::test
