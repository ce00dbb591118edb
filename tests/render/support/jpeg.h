// Writing small JPEG files for image tests: a picture of any declared size whose coded data
// is a few bytes (the decoder reads missing data as zeros: the picture comes out mid-grey),
// baseline or progressive, and markers that lie about their length.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::test {

namespace jpeg_detail {

inline void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

}  // namespace jpeg_detail

/// A JPEG of `width` x `height` with `components` (1, 3 or 4) at full resolution, every
/// coefficient zero: mid-grey. `progressive` gives it DC scans instead of a baseline one,
/// `scans` of them. `extra` goes right after the start marker (markers of the test's own).
inline std::string greyJpeg(unsigned width, unsigned height, bool progressive, unsigned components = 3,
                            const std::string& extra = {}, unsigned scans = 1) {
  using jpeg_detail::put16;
  std::string out = "\xFF\xD8";
  out += extra;
  out += "\xFF\xDB";  // a quantisation table of ones
  put16(out, 67);
  out.push_back(0);
  out.append(64, '\x01');
  out += progressive ? "\xFF\xC2" : "\xFF\xC0";
  put16(out, 8 + 3 * components);
  out.push_back(8);
  put16(out, height);
  put16(out, width);
  out.push_back(static_cast<char>(components));
  for (unsigned c = 0; c < components; ++c) out += {static_cast<char>(c + 1), 0x11, 0};
  // DC and AC tables with one code each, of one bit: difference 0, end of block.
  for (const char table : {'\x00', '\x10'}) {
    out += "\xFF\xC4";
    put16(out, 2 + 17 + 1);
    out.push_back(table);
    out.push_back(1);
    out.append(15, '\0');
    out.push_back(0);
  }
  for (unsigned scan = 0; scan < scans; ++scan) {
    out += "\xFF\xDA";
    put16(out, 6 + 2 * components);
    out.push_back(static_cast<char>(components));
    for (unsigned c = 0; c < components; ++c) out += {static_cast<char>(c + 1), 0};
    out += {0, static_cast<char>(progressive ? 0 : 63), 0};
    out.append(16, '\0');  // zero bits: every block is empty
  }
  out += "\xFF\xD9";
  return out;
}

/// A marker segment (an APPn or a comment) holding `body`, whose length field reads
/// `declared` when not 0.
inline std::string jpegSegment(uint8_t marker, const std::string& body, unsigned declared = 0) {
  std::string out = {'\xFF', static_cast<char>(marker)};
  jpeg_detail::put16(out, declared ? declared : static_cast<unsigned>(body.size() + 2));
  return out + body;
}

}  // namespace vorn::test
