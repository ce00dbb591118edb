// The GUI painter: the frame's GUI draw list turned into GuiQuad records in drawing order
// (boxes, borders, images, UIStroke bands, glyphs), each with its image slot and clip.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "object/math.h"
#include "object/value.h"
#include "render/gpu_records.h"

namespace vorn {
class Instance;
struct GuiBuild;
struct TextLayout;
struct GuiDrawEntry;
struct GuiRect;
}  // namespace vorn

namespace vorn::render {

class GlyphAtlas;
class ImageSource;
struct AtlasGlyph;
struct GlyphMemo;
struct KeptGlyphs;

/// A number property as a float; 0 when the class lacks it or it holds no number.
float floatProperty(const Instance& object, std::string_view name);
/// The item name of an EnumItem property; empty otherwise.
std::string_view enumPropertyName(const Instance& object, std::string_view name);
/// The property's value; nil when the class lacks it.
Value propertyValue(const Instance& object, std::string_view name);

/// Paints one frame's GUI into the renderer's quad and slot lists.
class GuiPainter {
 public:
  /// Text is laid out, and rectangles taken, with `build` (whose list is being drawn). Quads
  /// are written from the start of `quads` and `slots` over what they hold; `finish` cuts
  /// them to what was painted. A text's glyphs are kept in `memo` and appended again while
  /// nothing they were made from changes; a text whose glyphs output `inPlace` (0: none)
  /// left where it would write them now is not written again. This output is `output`.
  GuiPainter(std::vector<GuiQuad>& quads, std::vector<int32_t>& slots, GlyphAtlas& atlas,
             ImageSource& images, GuiBuild& build, GlyphMemo& memo, uint64_t inPlace,
             uint64_t output);

  /// Background, border, image, UIStroke bands and text of one entry, in that order.
  void drawObject(const GuiDrawEntry& entry);
  /// Cuts the lists to the quads painted.
  void finish();
  /// After `finish`: whether the lists hold just what they held before, as output `inPlace`.
  bool same() const noexcept { return same_; }

  /// Quads appended before the atlas last emptied itself while this painter worked; their
  /// glyphs point at texels that now hold other glyphs. 0 when the atlas never emptied.
  std::size_t staleGlyphsBefore() const noexcept { return staleGlyphsBefore_; }

 private:
  struct Stroke {
    float thickness = 1.0f;
    Color3 color;
    float opacity = 0.0f;
  };

  void addBox(const GuiRect& rect, const Color3& color, float opacity, float radius,
              float stroke);
  void addImageQuad(int32_t slot, const GuiRect& rect, const float uv[4], const Color3& color,
                    float opacity, float radius, const float clip[4]);
  void addGlyph(const AtlasGlyph& glyph, float x, float y, const Color3& color, float opacity);
  void mergeGlyphs(KeptGlyphs& glyphs);
  void putGlyphs(KeptGlyphs& glyphs);
  void addQuad(const GuiQuad& quad, int32_t slot);
  void drawImage(const Instance& object, const GuiRect& rect, float radius);
  void drawText(const Instance& object, const GuiRect& rect, const Stroke& stroke);
  void drawGlyphs(const TextLayout& layout, const GuiRect& rect, const Stroke& stroke,
                  const Color3& color, float opacity, float fx, float fy, const float clip[4]);
  void entryClip(float clip[4]) const;

  std::vector<GuiQuad>& quads_;
  std::vector<int32_t>& slots_;
  GlyphAtlas& atlas_;
  ImageSource& images_;
  GuiBuild& build_;
  std::string text_;  // a string property read through a getter of its own
  const GuiDrawEntry* entry_ = nullptr;
  GlyphMemo& memo_;
  uint64_t inPlace_;
  uint64_t output_;
  std::size_t count_ = 0;  // quads painted
  bool same_;              // every quad painted so far is the one that was there
  uint64_t clearsSeen_ = 0;
  std::size_t staleGlyphsBefore_ = 0;
};

/// Paints the data model's GUI draw list into `quads` and `slots` in place of what they hold
/// (keeping their storage), built in `build` (kept by the caller from frame to frame, so a
/// steady GUI allocates nothing, and with it each text's glyph quads, so a steady text costs
/// no glyph work; while the lists hold what the last build left in them, those quads stay
/// where they are). When the atlas empties itself on the way, the frame is painted once
/// more, so no quad shows another glyph's texels; glyphs that still outlive a second
/// emptying are left out. True when the lists hold just what the last build with `build`
/// left in them (a caller that uploads them has them uploaded already).
bool buildGuiQuads(const Instance& game, GlyphAtlas& atlas, ImageSource& images, GuiBuild& build,
                   std::vector<GuiQuad>& quads, std::vector<int32_t>& slots);

/// The text images the quads of the last buildGuiQuads with `build` draw, image i at slot
/// guiTextImageSlot(i); valid until the next build with it. A long text whose glyphs lie
/// side by side, no one over another, is painted as one glyph quad over such an image of
/// exactly the texels its glyph quads would draw, and the glyphs that do overlap are
/// painted after it one by one: the same pixels at a per-glyph cost paid only when the
/// text changes.
std::span<const GuiTextImage* const> guiTextImages(const GuiBuild& build);

}  // namespace vorn::render
