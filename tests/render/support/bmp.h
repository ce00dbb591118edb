// Reading back the BMP screenshots the renderer writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorn::test {

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t u32(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
inline uint16_t u16(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The byte a channel value lands on in an 8-bit target.
inline uint8_t unorm8(float v) { return static_cast<uint8_t>(v * 255.0f + 0.5f); }

// A screenshot parsed into its header fields and pixels (file order: bottom row first).
struct Bmp {
  std::vector<uint8_t> bytes;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t offset = 0;

  // Channels B, G, R, A of the pixel at (x, row), row 0 being the top of the picture.
  const uint8_t* pixel(int x, int row) const {
    const int fileRow = height - 1 - row;
    return &bytes[offset + (static_cast<std::size_t>(fileRow) * width + x) * 4];
  }
};

// Checks every header field of a 32-bit BMP with alpha and returns it parsed.
inline Bmp readBmp(const std::string& path, int width, int height) {
  Bmp bmp;
  bmp.bytes = readFile(path);
  const auto& b = bmp.bytes;
  EXPECT_GE(b.size(), 122u) << path;
  if (b.size() < 122) return bmp;
  const uint32_t imageBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u;
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(u32(b, 2), 122u + imageBytes) << "file size";
  EXPECT_EQ(u32(b, 10), 122u) << "pixel data offset";
  EXPECT_EQ(u32(b, 14), 108u) << "version 4 info header";
  EXPECT_EQ(static_cast<int32_t>(u32(b, 18)), width);
  EXPECT_EQ(static_cast<int32_t>(u32(b, 22)), height) << "positive: bottom row first";
  EXPECT_EQ(u16(b, 26), 1u) << "planes";
  EXPECT_EQ(u16(b, 28), 32u) << "bits per pixel";
  EXPECT_EQ(u32(b, 30), 3u) << "bit fields";
  EXPECT_EQ(u32(b, 34), imageBytes);
  EXPECT_EQ(u32(b, 54), 0x00FF0000u) << "red mask";
  EXPECT_EQ(u32(b, 58), 0x0000FF00u) << "green mask";
  EXPECT_EQ(u32(b, 62), 0x000000FFu) << "blue mask";
  EXPECT_EQ(u32(b, 66), 0xFF000000u) << "alpha mask";
  EXPECT_EQ(b.size(), 122u + imageBytes);
  // Pixels are only handed out of a file whose size and offset fit.
  if (b.size() != 122u + imageBytes || u32(b, 10) != 122u) return bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.offset = u32(b, 10);
  return bmp;
}

}  // namespace vorn::test
