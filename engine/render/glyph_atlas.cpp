/*
 * Looks up a glyph by face, code point and rounded scale, and rasterises its bitmap only on a
 * miss. Bitmaps go left to right along a shelf, and a full shelf opens another below. When the
 * height runs out, image and map are emptied together and packing restarts, so texture coordinates
 * handed out earlier go stale; the clear count reveals this.
 */
#include "render/glyph_atlas.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>

#include "gui/fonts.h"

namespace vorn::render {

namespace {

constexpr int kSize = glyphAtlasSize;

// The scale as an integer key: steps of 0.00001, halves away from zero.
int32_t scaleKey(float scale) noexcept {
  const double key = std::round(static_cast<double>(scale) * 100000.0);
  // Casting a double outside the int32_t range is undefined; the negated test also catches NaN.
  if (!(key > -2147483648.0 && key < 2147483647.0)) return 0;  // NaN or out of range
  return static_cast<int32_t>(key);
}

}  // namespace

GlyphAtlas::GlyphAtlas() : pixels_(static_cast<std::size_t>(kSize) * kSize, 0) {
  pixels_[0] = 255;
}

void GlyphAtlas::clear() {
  glyphs_.clear();
  std::fill(pixels_.begin(), pixels_.end(), uint8_t{0});
  pixels_[0] = 255;
  penX_ = 1;
  penY_ = 1;
  rowHeight_ = 0;
  dirty_ = true;
  ++clears_;
}

const AtlasGlyph& GlyphAtlas::glyph(const FontFace* face, uint32_t codePoint, float scale) {
  const Key key{face, codePoint, scaleKey(scale)};
  if (auto found = glyphs_.find(key); found != glyphs_.end()) return found->second;

  AtlasGlyph entry;
  const stbtt_fontinfo* font = face ? face->font : nullptr;
  // Beyond kMaxScale every glyph outgrows the atlas, and its box would overflow an int.
  constexpr float kMaxScale = 1000.0f;
  if (font && codePoint > 32 && scale > 0.0f && scale <= kMaxScale) {
    const int index = stbtt_FindGlyphIndex(font, static_cast<int>(codePoint));
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(font, index, scale, scale, &x0, &y0, &x1, &y1);
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (w > 0 && w < kSize && h > 0 && h < kSize) {
      if (penX_ + w + 1 > kSize) {
        penX_ = 1;
        // One empty texel separates shelves: after a first shelf 20 high, the next starts at 1 +
        // 20 + 1 = 22.
        penY_ += rowHeight_ + 1;
        rowHeight_ = 0;
      }
      // Must precede the corner computation, since it moves the pen back to (1, 1).
      if (penY_ + h + 1 > kSize) clear();
      unsigned char* corner = pixels_.data() + static_cast<std::size_t>(penY_) * kSize + penX_;
      stbtt_MakeGlyphBitmap(font, corner, w, h, kSize, scale, scale, index);
      entry = {static_cast<float>(penX_) / kSize,
               static_cast<float>(penY_) / kSize,
               static_cast<float>(penX_ + w) / kSize,
               static_cast<float>(penY_ + h) / kSize,
               static_cast<float>(x0),
               static_cast<float>(y0),
               static_cast<float>(w),
               static_cast<float>(h)};
      penX_ += w + 1;
      rowHeight_ = std::max(rowHeight_, h);
      dirty_ = true;
      ++rasterised_;
    }
  }
  // Inserted last, as clear() would drop it; entries without a bitmap are kept too, so repeats
  // skip the font.
  return glyphs_.emplace(key, entry).first->second;
}

}  // namespace vorn::render
