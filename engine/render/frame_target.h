// Where a frame is drawn: straight into the window's back buffer when that buffer holds
// what the offscreen targets would, else into offscreen colour and depth targets that are
// then copied to the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "object/math.h"
#include "render/window.h"

namespace vorn::render {

/// RGBA8 colour and 32-bit depth of one pixel size: offscreen (float depth, row 0 at the
/// top) until useWindow, then the window's back buffer (row 0 at the bottom, drawn with the
/// clip origin turned so the picture is the same).
class FrameTarget {
 public:
  FrameTarget() = default;
  ~FrameTarget();
  FrameTarget(const FrameTarget&) = delete;
  FrameTarget& operator=(const FrameTarget&) = delete;

  /// Whether the current context's window buffer can take a frame in place of the
  /// offscreen targets with the same pixels: 8-bit RGB (written linearly, whatever its
  /// encoding), one sample, and a depth buffer of at least 32 bits (reversed depth needs
  /// them far away). Alpha is not needed: every frame's alpha is 1.
  static bool windowCanServe();
  /// Draws into the window's back buffer from now on; any offscreen targets are released.
  void useWindow();
  /// Whether frames go straight to the window.
  bool drawsToWindow() const noexcept { return window_; }

  /// Makes the targets anew at `pixels` (for the window, takes the size); on failure holds
  /// none and sets `error`.
  bool resize(Extent pixels, std::string& error);
  /// The pixel size the targets were made for; 0 by 0 while there are none.
  Extent size() const noexcept { return size_; }
  /// Whether there is something to draw into.
  bool valid() const noexcept { return window_ ? size_.width > 0 : framebuffer_ != 0; }
  /// Binds the target for drawing over its whole size and clears colour to (sky, 1) and
  /// depth to 0, the far end of reversed depth.
  void begin(const Color3& sky);
  /// Offscreen: copies the colour onto the window's back buffer, whose row 0 is the bottom.
  /// Nothing to do when drawing to the window.
  void blitToWindow();
  /// Reads the colour as bytes R, G, B, A, rows top first, tightly packed.
  void readPixels(std::vector<uint8_t>& rgba) const;

 private:
  void release();

  uint32_t framebuffer_ = 0;
  uint32_t color_ = 0;
  uint32_t depth_ = 0;
  Extent size_;
  bool window_ = false;
};

}  // namespace vorn::render
