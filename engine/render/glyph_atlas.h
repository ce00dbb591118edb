// The glyph atlas: one 2048 x 2048 coverage image into which glyph bitmaps are rasterised on
// first use and packed in shelves, keyed by face, code point and scale.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "render/gui_pass.h"

namespace vorn {
struct FontFace;
}

namespace vorn::render {

/// Where one glyph's bitmap sits in the atlas and how it sits on the pen; all zero for a
/// glyph without a bitmap.
struct AtlasGlyph {
  float left = 0, top = 0;       ///< texture coordinates of the bitmap's top-left corner
  float right = 0, bottom = 0;   ///< texture coordinates of its bottom-right corner
  float offsetX = 0, offsetY = 0;  ///< bitmap corner relative to the pen on the baseline, y down
  float width = 0, height = 0;   ///< bitmap size in pixels

  bool operator==(const AtlasGlyph&) const = default;
};

/// Glyph bitmaps of the GUI's text; main thread only.
class GlyphAtlas {
 public:
  /// An empty atlas: every texel 0 but (0, 0), which stays 255; the pen at (1, 1).
  GlyphAtlas();

  /// The glyph of `codePoint` in `face` at `scale` (font units to pixels), rasterised on
  /// first use. The reference is valid until the atlas next fills up and empties itself:
  /// callers copy what they keep.
  const AtlasGlyph& glyph(const FontFace* face, uint32_t codePoint, float scale);

  /// glyphAtlasSize squared bytes of coverage, rows top first.
  const uint8_t* pixels() const noexcept { return pixels_.data(); }
  /// Whether the pixels changed since the last `markUploaded`.
  bool dirty() const noexcept { return dirty_; }
  void markUploaded() noexcept { dirty_ = false; }

  /// How often the atlas has filled up and emptied itself.
  uint64_t clears() const noexcept { return clears_; }
  /// Glyph bitmaps rasterised so far.
  uint64_t rasterised() const noexcept { return rasterised_; }
  /// Entries (with or without a bitmap) since the last clearing.
  std::size_t size() const noexcept { return glyphs_.size(); }
  /// Pen position and shelf height, for tests of the packing.
  int penX() const noexcept { return penX_; }
  int penY() const noexcept { return penY_; }
  int rowHeight() const noexcept { return rowHeight_; }

 private:
  using Key = std::tuple<const FontFace*, uint32_t, int32_t>;

  void clear();

  std::vector<uint8_t> pixels_;
  bool dirty_ = true;
  std::map<Key, AtlasGlyph> glyphs_;
  int penX_ = 1;
  int penY_ = 1;
  int rowHeight_ = 0;
  uint64_t clears_ = 0;
  uint64_t rasterised_ = 0;
};

}  // namespace vorn::render
