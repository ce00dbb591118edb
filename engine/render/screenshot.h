// Saving a frame's pixels as a BMP file.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::render {

/// Writes `width` x `height` pixels (bytes R, G, B, A, rows top first) as a 32-bit BMP with
/// alpha: a version 4 header with bit-field masks and the rows bottom first. False with
/// SDL's error text in `error` when the file cannot be written.
bool saveScreenshotBmp(const std::string& path, const uint8_t* rgba, int width, int height,
                       std::string& error);

}  // namespace vorn::render
