// Decoding image files without a window: only PNG and JPEG are read, and a file that
// claims more than it holds, or asks for more memory or time than a decode may take, is
// refused with a reason before it takes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "render/image_decode.h"
#include "support/jpeg.h"
#include "support/png.h"

namespace vorn::render {
namespace {

// Checks that rows arrive in order, and keeps them when asked to.
struct Rows final : RowSink {
  explicit Rows(int32_t width, bool keep = true) : stride(static_cast<std::size_t>(width) * 4), keep(keep) {}
  bool rows(int32_t top, int32_t count, const uint8_t* rgba) override {
    EXPECT_EQ(top, next) << "rows out of order";
    next = top + count;
    if (keep) pixels.insert(pixels.end(), rgba, rgba + stride * static_cast<std::size_t>(count));
    return true;
  }
  std::size_t stride;
  bool keep;
  int32_t next = 0;
  std::vector<uint8_t> pixels;
};

// The process's resident size and its peak since the last reset, in KiB.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}
bool resetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// `png` with its header's interlace method set to Adam7.
std::string interlaced(std::string png) {
  constexpr std::size_t kMethod = 8 + 8 + 12;  // signature, length and type, 12 bytes in
  png[kMethod] = 1;
  std::string crc;
  test::png_detail::put32(crc, test::png_detail::crc32(reinterpret_cast<const uint8_t*>(png.data()) + 12, 17));
  return png.replace(kMethod + 1, 4, crc);
}

// Reads the header as the image cache does, then decodes with the size it gave; the rows
// are kept in `rows` when given.
bool decode(const std::string& file, std::string& error, Rows* rows = nullptr) {
  ImageSize size;
  if (!readImageSize(file, size, error)) return false;
  Rows own(size.width, false);
  return decodeImage(file, size, rows ? *rows : own, error);
}

TEST(ImageDecode, FilesThatAskForMoreThanTheyMayHaveAreRefusedWithoutIt) {
  const std::string png = test::solidPng(64, 64, {10, 20, 30, 255});
  const std::string text = std::string("Comment\0\0", 9) + std::string(4000, 'x');
  // A side over the limit, decoded as if the cache had let the header pass.
  const std::string wide = test::encodePng(9000, 16, test::PngGrey, 1, std::vector<uint8_t>(9000 / 8 * 16));
  const std::string junk = "not deflate";
  struct Case {
    const char* what;
    std::string file;
    std::string error;
  } cases[] = {
      {"zTXt claiming 2 GiB", test::withChunk(png, "zTXt", text, 0x7fffffff),
       "not a PNG or JPEG image (its zTXt chunk runs past the end of the file)"},
      {"iTXt claiming 2 GiB", test::withChunk(png, "iTXt", text, 0x7fffffff),
       "not a PNG or JPEG image (its iTXt chunk runs past the end of the file)"},
      {"tEXt claiming 2 GiB", test::withChunk(png, "tEXt", text, 0x7fffffff),
       "not a PNG or JPEG image (its tEXt chunk runs past the end of the file)"},
      {"iCCP claiming 2 GiB", test::withChunk(png, "iCCP", text, 0x7fffffff),
       "not a PNG or JPEG image (its iCCP chunk runs past the end of the file)"},
      {"an unknown chunk claiming 2 GiB", test::withChunk(png, "vpAg", text, 0x7fffffff),
       "not a PNG or JPEG image (its vpAg chunk runs past the end of the file)"},
      {"IDAT claiming 2 GiB", test::withChunkLength(png, "IDAT", 0x7fffffff),
       "not a PNG or JPEG image (its IDAT chunk runs past the end of the file)"},
      {"a side over the limit", wide, "not a PNG or JPEG image (Invalid IHDR data)"},
      // An interlaced picture needs all of its rows at once: 256 MiB at 8192 x 8192.
      {"an interlaced PNG of 8192 x 8192",
       interlaced(test::encodePng(8192, 8192, test::PngGrey, 1, {}, {}, &junk)),
       "8192x8192 needs more than 134217728 bytes to decode"},
      // Every coefficient of a progressive picture is kept until its last scan: 384 MiB here.
      {"a progressive JPEG of 8192 x 8192", test::greyJpeg(8192, 8192, true),
       "8192x8192 needs more than 134217728 bytes to decode"},
      {"a JPEG of 600 scans", test::greyJpeg(256, 256, true, 1, {}, 600),
       "not a PNG or JPEG image (it has more than 500 scans)"},
      {"a JPEG Huffman table of 4080 codes",
       test::greyJpeg(16, 16, false, 3, "\xFF\xC4" + std::string("\x00\x13\x11", 3) + std::string(16, '\xFF')),
       "not a PNG or JPEG image (Bogus Huffman table definition)"},
      {"a JPEG comment claiming 64 KiB", test::greyJpeg(16, 16, false, 3, test::jpegSegment(0xFE, "hi", 0xFFFF)),
       "not a PNG or JPEG image ("},
      {"a JPEG APP1 claiming 64 KiB", test::greyJpeg(16, 16, true, 3, test::jpegSegment(0xE1, "Exif", 0xFFFF)),
       "not a PNG or JPEG image ("},
  };
  ASSERT_TRUE(resetPeak()) << "no /proc/self/clear_refs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(resetPeak());
    const long before = statusKiB("VmRSS:");
    std::string error;
    EXPECT_FALSE(decode(c.file, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_LT(statusKiB("VmHWM:") - before, 32 * 1024) << "KiB taken at the peak";
  }
}

// A baseline JPEG, like a PNG, goes to its sink a band of rows at a time: 128 MiB of
// pixels decode in a few MiB.
TEST(ImageDecode, ALargePictureDecodesABandAtATime) {
  const std::string files[] = {test::greyJpeg(8192, 4096, false), test::solidPng(8192, 4096, {1, 2, 3, 4})};
  for (const std::string& file : files) {
    ASSERT_TRUE(resetPeak()) << "no /proc/self/clear_refs";
    const long before = statusKiB("VmRSS:");
    Rows rows(8192, false);
    std::string error;
    EXPECT_TRUE(decodeImage(file, {8192, 4096}, rows, error)) << error;
    EXPECT_EQ(rows.next, 4096);
    EXPECT_LT(statusKiB("VmHWM:") - before, 32 * 1024) << "KiB taken at the peak";
  }
}

// What a picture needs is still read with everything else skipped: a palette's
// transparency, honest text and colour chunks around the data. Other formats that a
// general decoder would take are refused at the header.
TEST(ImageDecode, ThePictureStillDecodesAndOnlyPngAndJpegAreRead) {
  const std::vector<uint8_t> rgba = {1, 2, 3, 255, 4, 5, 6, 128};
  std::string palette = test::encodePng(2, 1, test::PngPalette, 8, {1, 0}, {10, 20, 30, 40, 50, 60});
  palette = test::withChunk(palette, "tRNS", std::string("\x40\x80", 2));
  std::string chatty = test::withChunk(test::rgbaPng(2, 1, rgba), "tEXt", std::string("Title\0a picture", 15));
  chatty = test::withChunk(chatty, "zTXt", std::string("Note\0\0", 6) + test::png_detail::storedZlib("words"));
  chatty = test::withChunk(chatty, "gAMA", std::string("\0\0\xB1\x8F", 4));
  chatty = test::withChunk(chatty, "prVt", std::string(100000, 'p'));
  struct Case {
    const char* what;
    std::string file;
    ImageSize size;
    std::vector<uint8_t> rgba;  // all pixels, or only the first when the picture is large
  } cases[] = {
      {"a palette with transparency", palette, {2, 1}, {40, 50, 60, 128, 10, 20, 30, 64}},
      {"text, gamma and an unknown chunk of 100 KB", chatty, {2, 1}, rgba},
      {"a baseline JPEG", test::greyJpeg(17, 9, false), {17, 9}, {128, 128, 128, 255}},
      {"a progressive grey JPEG", test::greyJpeg(40, 30, true, 1), {40, 30}, {128, 128, 128, 255}},
      // Each of R, G and B is its channel times K: 128 x 128 / 255.
      {"a CMYK JPEG", test::greyJpeg(8, 8, false, 4), {8, 8}, {64, 64, 64, 255}},
      {"a JPEG with a comment and an APP1", test::greyJpeg(8, 8, false, 3, test::jpegSegment(0xFE, "hello") + test::jpegSegment(0xE1, std::string(300, 'e'))),
       {8, 8}, {128, 128, 128, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rows rows(c.size.width);
    std::string error;
    ASSERT_TRUE(decode(c.file, error, &rows)) << error;
    ASSERT_EQ(rows.pixels.size(), static_cast<std::size_t>(c.size.width) * c.size.height * 4);
    EXPECT_EQ(std::vector<uint8_t>(rows.pixels.begin(), rows.pixels.begin() + c.rgba.size()), c.rgba);
  }

  // A 1 x 1 BMP: its header, then one pixel.
  std::string bmp = "BM";
  for (const uint32_t field : {58u, 0u, 54u, 40u, 1u, 1u, 1u | 32u << 16, 0u, 4u, 0u, 0u, 0u, 0u, 0u}) {
    for (int shift = 0; shift < 32; shift += 8) bmp.push_back(static_cast<char>(field >> shift));
  }
  const std::string others[] = {std::string("GIF89a\x02\x00\x01\x00\x00\x00\x00;", 14), bmp,
                                "just some text\n"};
  for (const std::string& file : others) {
    ImageSize size;
    std::string error;
    EXPECT_FALSE(readImageSize(file, size, error)) << file.substr(0, 3);
    EXPECT_EQ(error, "not a PNG or JPEG image (unknown image type)");
  }
}

}  // namespace
}  // namespace vorn::render
