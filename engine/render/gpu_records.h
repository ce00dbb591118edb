// Per-instance records as the part and GUI programs read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::render {

/// One drawn part (80 bytes, instance rate, locations 2 to 6 of the part pipelines).
struct PartInstance {
  float row0[4];   ///< rotation row 0, position x in w
  float row1[4];   ///< rotation row 1, position y in w
  float row2[4];   ///< rotation row 2, position z in w
  float size[4];   ///< drawn size in xyz; w 1 when the rows are a proper rotation
  float color[4];  ///< rgb and opacity
};
static_assert(sizeof(PartInstance) == 80);
static_assert(offsetof(PartInstance, color) == 64);

/// One GUI quad in window units (80 bytes: five RGBA32F texels of the quad texture).
struct GuiQuad {
  float rect[4];   ///< x, y of the top-left corner, width, height
  float color[4];  ///< rgba
  float uv[4];     ///< u, v at the top-left, u, v at the bottom-right
  float shape[4];  ///< corner radius, stroke width, kind (0 box, 1 glyph, 2 image)
  float clip[4];   ///< min x, min y, max x, max y
};
static_assert(sizeof(GuiQuad) == 80);
static_assert(offsetof(GuiQuad, clip) == 64);

/// The coverage of many glyphs of one text, drawn as one glyph quad whose texture slot is
/// guiTextImageSlot of the image's place in the frame's list (single-channel texels, rows
/// top first, each one pixel of the GUI).
struct GuiTextImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint64_t version = 0;  ///< other texels, another version
};

/// Texture slot of the frame's text image `index`: below 0, where no image slot lies.
constexpr int32_t guiTextImageSlot(std::size_t index) noexcept {
  return -1 - static_cast<int32_t>(index);
}

}  // namespace vorn::render
