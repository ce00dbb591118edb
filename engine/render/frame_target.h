// The offscreen colour and depth targets a frame is drawn into before it reaches the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "object/math.h"
#include "render/window.h"

namespace vorn::render {

/// RGBA8 colour and 32-bit float depth of one pixel size, with row 0 at the top.
class FrameTarget {
 public:
  FrameTarget() = default;
  ~FrameTarget();
  FrameTarget(const FrameTarget&) = delete;
  FrameTarget& operator=(const FrameTarget&) = delete;

  /// Makes the targets anew at `pixels`; on failure holds none and sets `error`.
  bool resize(Extent pixels, std::string& error);
  /// The pixel size the targets were made for; 0 by 0 while there are none.
  Extent size() const noexcept { return size_; }
  /// Whether the targets exist.
  bool valid() const noexcept { return framebuffer_ != 0; }
  /// Binds the targets for drawing over their whole size and clears colour to (sky, 1)
  /// and depth to 0, the far end of reversed depth.
  void begin(const Color3& sky);
  /// Copies the colour onto the window's back buffer, whose row 0 is the bottom.
  void blitToWindow();
  /// Reads the colour as bytes R, G, B, A, rows top first, tightly packed.
  void readPixels(std::vector<uint8_t>& rgba) const;

 private:
  void release();

  uint32_t framebuffer_ = 0;
  uint32_t color_ = 0;
  uint32_t depth_ = 0;
  Extent size_;
};

}  // namespace vorn::render
