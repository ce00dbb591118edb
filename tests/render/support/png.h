// Writing small PNG files for image tests: every colour type the decoder has to turn into
// RGBA, uncompressed (stored deflate blocks), headers that lie about the size, chunks that
// lie about their length, and large one-colour pictures packed into small files.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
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

// Bits of a deflate stream, first bit in the lowest place.
struct BitWriter {
  std::string out;
  uint32_t bits = 0;
  int count = 0;

  void put(uint32_t value, int n) {
    bits |= value << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  }
  // Huffman codes go most significant bit first.
  void code(uint32_t value, int n) {
    uint32_t reversed = 0;
    for (int i = 0; i < n; ++i) reversed |= ((value >> i) & 1u) << (n - 1 - i);
    put(reversed, n);
  }
  void literal(unsigned symbol) {  // the fixed code of a literal/length symbol
    if (symbol < 144) code(0x30 + symbol, 8);
    else if (symbol < 256) code(0x190 + symbol - 144, 9);
    else if (symbol < 280) code(symbol - 256, 7);
    else code(0xC0 + symbol - 280, 8);
  }
  // A copy of the byte before, `length` times (3 to 258).
  void repeat(unsigned length) {
    static constexpr uint16_t base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned i = 28;
    while (base[i] > length) --i;
    literal(257 + i);
    put(length - base[i], extra[i]);
    code(0, 5);  // distance 1
  }
  void flush() {
    if (count > 0) put(0, 8 - count);
  }
};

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

/// An 8-bit RGBA PNG of `width` x `height` pixels all of colour `rgba`: each row is one
/// pixel and its repeats, so the file is about 1/150 of the decoded size (an 8192 x 8192
/// picture of 256 MiB fits in under 2 MB). Distinct colours give distinct files.
inline std::string solidPng(uint32_t width, uint32_t height, const std::array<uint8_t, 4>& rgba) {
  using namespace png_detail;
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, width);
  put32(header, height);
  header += {8, static_cast<char>(PngRgba), 0, 0, 0};
  chunk(out, "IHDR", header);

  // Each row: the Sub filter, the pixel, then zeros (each byte equals the one 4 before).
  BitWriter w;
  w.out = "\x78\x01";
  w.put(1, 1);  // the last block
  w.put(1, 2);  // fixed codes
  uint32_t a = 1, b = 0;
  auto sum = [&](uint8_t byte) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  };
  const uint64_t zeros = (static_cast<uint64_t>(width) - 1) * 4;
  for (uint32_t y = 0; y < height && width > 0; ++y) {
    const uint8_t lead[] = {1, rgba[0], rgba[1], rgba[2], rgba[3]};
    for (uint8_t byte : lead) {
      w.literal(byte);
      sum(byte);
    }
    if (zeros == 0) continue;
    w.literal(0);
    uint64_t left = zeros - 1;
    while (left >= 3) {
      unsigned length = static_cast<unsigned>(std::min<uint64_t>(left, 258));
      if (left - length > 0 && left - length < 3) length -= 3;
      w.repeat(length);
      left -= length;
    }
    while (left-- > 0) w.literal(0);
    // A run of zeros leaves `a` as it is and adds it to `b` once per byte.
    b = static_cast<uint32_t>((b + zeros % 65521 * a) % 65521);
  }
  w.literal(256);
  w.flush();
  put32(w.out, (b << 16) | a);
  chunk(out, "IDAT", w.out);
  chunk(out, "IEND", "");
  return out;
}

/// RGBA pixels, rows top first, as an interlaced (Adam7) 8-bit RGBA PNG.
inline std::string interlacedRgbaPng(uint32_t width, uint32_t height,
                                     const std::vector<uint8_t>& rgba) {
  using namespace png_detail;
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, width);
  put32(header, height);
  header += {8, static_cast<char>(PngRgba), 0, 0, 1};
  chunk(out, "IHDR", header);
  // Each pass: its first column and row, then its steps across and down.
  constexpr uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::string raw;
  for (const auto& p : passes) {
    if (p[0] >= width || p[1] >= height) continue;  // a pass with no pixels has no rows
    for (uint32_t y = p[1]; y < height; y += p[3]) {
      raw.push_back(0);
      for (uint32_t x = p[0]; x < width; x += p[2]) {
        raw.append(reinterpret_cast<const char*>(rgba.data()) + (y * width + x) * 4, 4);
      }
    }
  }
  chunk(out, "IDAT", storedZlib(raw));
  chunk(out, "IEND", "");
  return out;
}

/// RGBA pixels, rows top first, as an 8-bit RGBA PNG.
inline std::string rgbaPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  return encodePng(width, height, PngRgba, 8, rgba);
}

/// `png` with a chunk of `type` holding `body` put before its first IDAT. Its length field
/// reads `declared` when given (a lie, say); its checksum is over the bytes written.
inline std::string withChunk(const std::string& png, const char type[4], const std::string& body,
                             std::optional<uint32_t> declared = std::nullopt) {
  using namespace png_detail;
  std::string chunk;
  png_detail::chunk(chunk, type, body);
  if (declared) {
    std::string length;
    put32(length, *declared);
    chunk.replace(0, 4, length);
  }
  const std::size_t at = png.find("IDAT") - 4;
  return png.substr(0, at) + chunk + png.substr(at);
}

/// `png` with the length field of its first chunk of `type` reading `declared`.
inline std::string withChunkLength(std::string png, const char type[4], uint32_t declared) {
  std::string length;
  png_detail::put32(length, declared);
  png.replace(png.find(std::string(type, 4)) - 4, 4, length);
  return png;
}

}  // namespace vorn::test
