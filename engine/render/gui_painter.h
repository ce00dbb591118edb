// The GUI painter: the frame's GUI draw list turned into GuiQuad records in drawing order
// (boxes, borders, images, UIStroke bands, glyphs), each with its image slot and clip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "object/math.h"
#include "object/value.h"
#include "render/gpu_records.h"

namespace vorn {
class Instance;
struct GuiBuild;
struct GuiDrawEntry;
struct GuiRect;
}  // namespace vorn

namespace vorn::render {

class GlyphAtlas;
class ImageSource;
struct AtlasGlyph;

/// A number property as a float; 0 when the class lacks it or it holds no number.
float floatProperty(const Instance& object, std::string_view name);
/// The item name of an EnumItem property; empty otherwise.
std::string_view enumPropertyName(const Instance& object, std::string_view name);
/// The property's value; nil when the class lacks it.
Value propertyValue(const Instance& object, std::string_view name);

/// Paints one frame's GUI into the renderer's quad and slot lists.
class GuiPainter {
 public:
  /// Text is laid out, and rectangles taken, with `build` (whose list is being drawn).
  GuiPainter(std::vector<GuiQuad>& quads, std::vector<int32_t>& slots, GlyphAtlas& atlas,
             ImageSource& images, GuiBuild& build);

  /// Background, border, image, UIStroke bands and text of one entry, in that order.
  void drawObject(const GuiDrawEntry& entry);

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
  void addQuad(const GuiQuad& quad, int32_t slot);
  void drawImage(const Instance& object, const GuiRect& rect, float radius);
  void drawText(const Instance& object, const GuiRect& rect, const Stroke& stroke);
  void entryClip(float clip[4]) const;

  std::vector<GuiQuad>& quads_;
  std::vector<int32_t>& slots_;
  GlyphAtlas& atlas_;
  ImageSource& images_;
  GuiBuild& build_;
  std::string text_;  // a string property read through a getter of its own
  const GuiDrawEntry* entry_ = nullptr;
  uint64_t clearsSeen_ = 0;
  std::size_t staleGlyphsBefore_ = 0;
};

/// Empties `quads` and `slots` (keeping their storage) and paints the data model's GUI
/// draw list into them, built in `build` (kept by the caller from frame to frame, so a
/// steady GUI allocates nothing). When the atlas empties itself on the way, the frame is
/// painted once more, so no quad shows another glyph's texels; glyphs that still outlive a
/// second emptying are left out.
void buildGuiQuads(const Instance& game, GlyphAtlas& atlas, ImageSource& images, GuiBuild& build,
                   std::vector<GuiQuad>& quads, std::vector<int32_t>& slots);

}  // namespace vorn::render
