#include "render/gui_painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "enums/enum_registry.h"
#include "gui/draw_list.h"
#include "gui/fonts.h"
#include "gui/gui_properties.h"
#include "gui/text_layout.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "render/glyph_atlas.h"
#include "render/image_cache.h"

namespace vorn::render {

namespace {

constexpr float kBox = 0.0f;
constexpr float kGlyph = 1.0f;
constexpr float kImage = 2.0f;
// More tiles than this in one image draw nothing.
constexpr double kMaxTiles = 4096.0;

template <ValueKind K>
ValuePayload<K> payload(const Instance& object, std::string_view name) {
  const Value v = propertyValue(object, name);
  const ValuePayload<K>* p = v.asIf<K>();
  return p ? *p : ValuePayload<K>{};
}

Color3 color3(const Instance& object, std::string_view name) {
  return payload<ValueKind::Color3>(object, name);
}

bool isTextObject(const Instance& object) {
  return object.isA("TextLabel") || object.isA("TextButton") || object.isA("TextBox");
}

// Nearest integer, halves away from zero.
float nearest(float v) { return std::round(v); }

bool finite4(const float v[4]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}

}  // namespace

// Everything a text's glyph quads are made from, beside the glyphs' own faces: compared as
// bytes, so that a NaN is equal to itself.
struct GlyphKey {
  uint64_t layout = 0;       // KeptTextLayout::number
  uint64_t atlasClears = 0;  // texels move when the atlas empties
  float rect[4] = {};
  float clip[4] = {};
  float color[4] = {};  // and opacity
  float stroke[5] = {};  // thickness, colour, opacity
  float align[2] = {};
  float unused = 0.0f;
};
static_assert(sizeof(GlyphKey) == 2 * 8 + 20 * 4, "no padding: keys compare as bytes");

struct KeptGlyphs {
  GlyphKey key;
  bool valid = false;
  std::vector<GuiQuad> quads;  // the quads of `images` first, one each
  std::vector<GuiTextImage> images;
  uint64_t usedIn = 0;    // build
  uint64_t placedIn = 0;  // the output that holds them at placedAt
  std::size_t placedAt = 0;
  int32_t placedSlot = 0;  // of the first image's quad there
};

namespace {

// Fewer glyphs than this that images would take are drawn one by one: a short text costs
// little either way, and an image costs memory and an upload at each change.
constexpr std::size_t kMinImageGlyphs = 128;
// Images of one text at most. Glyphs that overlap others go to later images (the first in
// which nothing they overlap lies); those that would need more are drawn one by one.
constexpr std::size_t kMaxTextImages = 12;
// Bytes of text images kept at most; texts past it are drawn glyph by glyph.
constexpr std::size_t kTextImageBudget = std::size_t{64} << 20;
// Texels of one text's visible region at most (a window of 4096 x 4096).
constexpr std::size_t kMaxImageTexels = std::size_t{4096} * 4096;

}  // namespace

/// The glyph quads of each text object lately drawn, kept with the build.
struct GlyphMemo final : GuiPaintMemo {
  std::unordered_map<const Instance*, KeptGlyphs> texts;
  const GlyphAtlas* atlas = nullptr;  // whose texels they show
  uint64_t outputs = 0;  // outputs painted so far
  // The output the last build left in its lists, and those lists; 0 when it left them so
  // that no text's quads lie where they were painted.
  uint64_t left = 0;
  const GuiQuad* leftQuads = nullptr;
  const int32_t* leftSlots = nullptr;
  std::size_t leftSize = 0;
  // The text images the last output draws, by slot.
  std::vector<const GuiTextImage*> frameImages;
  std::size_t imageBytes = 0;  // held by the images of `texts`
  uint64_t imageVersions = 0;
  // Working lists of a text being painted: its glyph quads, the image each goes to, and
  // the last image that covers each pixel of its region.
  std::vector<GuiQuad> fresh;
  std::vector<int32_t> layerOf;
  std::vector<int32_t> tops;

  void dropImages(KeptGlyphs& glyphs) {
    for (const GuiTextImage& image : glyphs.images) imageBytes -= image.pixels.capacity();
    glyphs.images = {};
  }
  void clear() {
    texts.clear();
    imageBytes = 0;
  }
};

Value propertyValue(const Instance& object, std::string_view name) {
  const PropertyDescriptor* p = object.classDescriptor()->findProperty(name);
  return p ? p->getter(object) : Value();
}

float floatProperty(const Instance& object, std::string_view name) {
  const Value v = propertyValue(object, name);
  const double* d = v.asIf<ValueKind::Number>();
  return d ? static_cast<float>(*d) : 0.0f;
}

std::string_view enumPropertyName(const Instance& object, std::string_view name) {
  const Value v = propertyValue(object, name);
  const EnumItemDesc* const* item = v.asIf<ValueKind::EnumItem>();
  return item && *item ? std::string_view((*item)->name) : std::string_view();
}

GuiPainter::GuiPainter(std::vector<GuiQuad>& quads, std::vector<int32_t>& slots,
                       GlyphAtlas& atlas, ImageSource& images, GuiBuild& build, GlyphMemo& memo,
                       uint64_t inPlace, uint64_t output)
    : quads_(quads),
      slots_(slots),
      atlas_(atlas),
      images_(images),
      build_(build),
      memo_(memo),
      inPlace_(inPlace),
      output_(output),
      same_(inPlace != 0),
      clearsSeen_(atlas.clears()) {}

void GuiPainter::finish() {
  if (count_ != quads_.size()) same_ = false;
  quads_.resize(count_);
  slots_.resize(count_);
}

void GuiPainter::entryClip(float clip[4]) const {
  clip[0] = entry_->clipMin.x;
  clip[1] = entry_->clipMin.y;
  clip[2] = entry_->clipMax.x;
  clip[3] = entry_->clipMax.y;
}

void GuiPainter::addQuad(const GuiQuad& quad, int32_t slot) {
  // The program clips with min and max, which make a NaN edge the clip's edge: a quad that
  // is not finite would flood its whole clip. It covers no pixel, so it is left out.
  if (!finite4(quad.rect) || !finite4(quad.clip) || std::isnan(quad.shape[0]) ||
      std::isnan(quad.shape[1])) {
    return;
  }
  if (count_ < quads_.size()) {
    if (same_ && (std::memcmp(&quads_[count_], &quad, sizeof quad) != 0 || slots_[count_] != slot)) {
      same_ = false;
    }
    quads_[count_] = quad;
    slots_[count_] = slot;
  } else {
    quads_.push_back(quad);
    slots_.push_back(slot);
    same_ = false;
  }
  ++count_;
}

void GuiPainter::addBox(const GuiRect& rect, const Color3& color, float opacity, float radius,
                        float stroke) {
  // Written so that NaN sizes and opacities draw nothing.
  if (!(opacity > 0.0f) || !(rect.width > 0.0f) || !(rect.height > 0.0f)) return;
  GuiQuad q{{rect.x, rect.y, rect.width, rect.height},
            {color.r, color.g, color.b, opacity},
            {0, 0, 0, 0},
            {radius, stroke, kBox, 0},
            {}};
  entryClip(q.clip);
  addQuad(q, 0);
}

void GuiPainter::addImageQuad(int32_t slot, const GuiRect& rect, const float uv[4],
                              const Color3& color, float opacity, float radius,
                              const float clip[4]) {
  if (!(rect.width > 0.0f) || !(rect.height > 0.0f)) return;
  addQuad({{rect.x, rect.y, rect.width, rect.height},
           {color.r, color.g, color.b, opacity},
           {uv[0], uv[1], uv[2], uv[3]},
           {radius, 0, kImage, 0},
           {clip[0], clip[1], clip[2], clip[3]}},
          slot);
}

void GuiPainter::addGlyph(const AtlasGlyph& g, float x, float y, const Color3& color,
                          float opacity) {
  GuiQuad q{{x, y, g.width, g.height},
            {color.r, color.g, color.b, opacity},
            {g.left, g.top, g.right, g.bottom},
            {0, 0, kGlyph, 0},
            {}};
  entryClip(q.clip);
  // As addQuad would: what is not finite covers no pixel.
  if (!finite4(q.rect) || !finite4(q.clip)) return;
  memo_.fresh.push_back(q);
}

void GuiPainter::drawObject(const GuiDrawEntry& entry) {
  entry_ = &entry;
  const Instance& object = *entry.object;
  const GuiRect& rect = entry.rect;
  // A rectangle or clip that is not finite covers no pixel, as hit testing finds: nothing
  // of the object is drawn (its text is not even laid out).
  const float bounds[4] = {rect.x, rect.y, rect.width, rect.height};
  float clip[4];
  entryClip(clip);
  if (!finite4(bounds) || !finite4(clip)) return;

  float radius = 0.0f;
  const Instance* corner = object.findFirstChildOfClass("UICorner");
  if (corner) {
    const UDim cr = payload<ValueKind::UDim>(*corner, "CornerRadius");
    radius = std::min(rect.width, rect.height) * cr.scale + static_cast<float>(cr.offset);
    if (std::isnan(radius)) radius = 0.0f;  // a corner of no size: square
  }

  const float opacity = 1.0f - floatProperty(object, "BackgroundTransparency");
  addBox(rect, color3(object, "BackgroundColor3"), opacity, radius, 0.0f);
  const float border = floatProperty(object, "BorderSizePixel");
  if (border > 0.0f && !corner) {
    addBox(rect, color3(object, "BorderColor3"), opacity, 0.0f, border);
  }

  if (object.isA("ImageLabel") || object.isA("ImageButton")) drawImage(object, rect, radius);

  const bool text = isTextObject(object);
  Stroke stroke;
  if (text) {
    stroke.opacity = 1.0f - floatProperty(object, "TextStrokeTransparency");
    stroke.color = color3(object, "TextStrokeColor3");
  }
  for (const auto& child : object.children()) {
    if (!child->isA("UIStroke")) continue;
    const Value enabled = propertyValue(*child, "Enabled");
    const bool* on = enabled.asIf<ValueKind::Boolean>();
    if (!on || !*on) continue;
    const float thickness = floatProperty(*child, "Thickness");
    const Color3 color = color3(*child, "Color");
    const float strokeOpacity = 1.0f - floatProperty(*child, "Transparency");
    if (text && enumPropertyName(*child, "ApplyStrokeMode") == "Contextual") {
      stroke = {thickness, color, strokeOpacity};
    } else {
      addBox(rect, color, strokeOpacity, radius, thickness);
    }
  }
  if (text) drawText(object, rect, stroke);
}

void GuiPainter::drawImage(const Instance& object, const GuiRect& rect, float radius) {
  const std::string& address = gui::readText(object, "Image", text_);
  if (address.empty()) return;
  const float opacity = 1.0f - floatProperty(object, "ImageTransparency");
  if (!(opacity > 0.0f) || !(rect.width > 0.0f) || !(rect.height > 0.0f)) return;
  const CachedImage* image = images_.get(address);
  if (!image || image->width <= 0 || image->height <= 0) return;

  const auto width = static_cast<float>(image->width);
  const auto height = static_cast<float>(image->height);
  Vector2 offset = payload<ValueKind::Vector2>(object, "ImageRectOffset");
  Vector2 size = payload<ValueKind::Vector2>(object, "ImageRectSize");
  if (!(size.x > 0.0f) || !(size.y > 0.0f)) {
    offset = {0, 0};
    size = {width, height};
  }
  const float uv[4] = {offset.x / width, offset.y / height, (offset.x + size.x) / width,
                       (offset.y + size.y) / height};
  const Color3 color = color3(object, "ImageColor3");
  float clip[4];
  entryClip(clip);
  const std::string_view scaleType = enumPropertyName(object, "ScaleType");
  const float x = rect.x, y = rect.y, w = rect.width, h = rect.height;

  if (scaleType == "Fit") {
    const float k = std::min(h / size.y, w / size.x);
    const GuiRect fitted{x + (w - size.x * k) / 2, y + (h - size.y * k) / 2, size.x * k,
                         size.y * k};
    addImageQuad(image->slot, fitted, uv, color, opacity, radius, clip);
  } else if (scaleType == "Crop") {
    const float k = std::max(h / size.y, w / size.x);
    const float du = (1 - w / (size.x * k)) * (uv[2] - uv[0]) / 2;
    const float dv = (1 - h / (size.y * k)) * (uv[3] - uv[1]) / 2;
    const float cropped[4] = {uv[0] + du, uv[1] + dv, uv[2] - du, uv[3] - dv};
    addImageQuad(image->slot, rect, cropped, color, opacity, radius, clip);
  } else if (scaleType == "Tile") {
    const UDim2 tile = payload<ValueKind::UDim2>(object, "TileSize");
    const float tw = tile.x.scale * w + static_cast<float>(tile.x.offset);
    const float th = tile.y.scale * h + static_cast<float>(tile.y.offset);
    if (!(tw >= 1.0f) || !(th >= 1.0f)) return;
    const double rows = std::ceil(static_cast<double>(h) / th);
    const double columns = std::ceil(static_cast<double>(w) / tw);
    if (!(rows * columns <= kMaxTiles)) return;
    // Tiles at the right and bottom edges are cut to the object's rectangle.
    const float cut[4] = {std::max(clip[0], x), std::max(clip[1], y), std::min(clip[2], x + w),
                          std::min(clip[3], y + h)};
    for (int row = 0; row < static_cast<int>(rows); ++row) {
      const float ty = y + static_cast<float>(row) * th;
      if (!(ty < y + h)) break;
      for (int column = 0; column < static_cast<int>(columns); ++column) {
        const float tx = x + static_cast<float>(column) * tw;
        if (!(tx < x + w)) break;
        addImageQuad(image->slot, {tx, ty, tw, th}, uv, color, opacity, 0.0f, cut);
      }
    }
  } else {
    addImageQuad(image->slot, rect, uv, color, opacity, radius, clip);
  }
}

void GuiPainter::drawText(const Instance& object, const GuiRect& rect, const Stroke& stroke) {
  const KeptTextLayout& kept = keptTextLayoutFor(object, build_);
  const float opacity = 1.0f - floatProperty(object, "TextTransparency");
  const Color3 color = color3(object, "TextColor3");
  const std::string_view yAlign = enumPropertyName(object, "TextYAlignment");
  const std::string_view xAlign = enumPropertyName(object, "TextXAlignment");
  const float fy = yAlign == "Top" ? 0.0f : yAlign == "Bottom" ? 1.0f : 0.5f;
  const float fx = xAlign == "Left" ? 0.0f : xAlign == "Right" ? 1.0f : 0.5f;
  float clip[4];
  entryClip(clip);

  GlyphKey key;
  key.layout = kept.number;
  key.atlasClears = atlas_.clears();
  const float rectKey[4] = {rect.x, rect.y, rect.width, rect.height};
  std::copy(rectKey, rectKey + 4, key.rect);
  std::copy(clip, clip + 4, key.clip);
  const float colorKey[4] = {color.r, color.g, color.b, opacity};
  std::copy(colorKey, colorKey + 4, key.color);
  const float strokeKey[5] = {stroke.thickness, stroke.color.r, stroke.color.g, stroke.color.b,
                              stroke.opacity};
  std::copy(strokeKey, strokeKey + 5, key.stroke);
  key.align[0] = fx;
  key.align[1] = fy;

  KeptGlyphs& glyphs = memo_.texts[&object];
  glyphs.usedIn = build_.builds;
  if (glyphs.valid && std::memcmp(&glyphs.key, &key, sizeof key) == 0) {
    putGlyphs(glyphs);
    return;
  }

  const uint64_t clears = atlas_.clears();
  memo_.fresh.clear();
  drawGlyphs(kept.layout, rect, stroke, color, opacity, fx, fy, clip);
  // Glyphs painted before the atlas emptied are of no use again.
  glyphs.valid = atlas_.clears() == clears;
  if (!glyphs.valid) {
    for (const GuiQuad& q : memo_.fresh) addQuad(q, 0);
    return;
  }
  glyphs.key = key;
  mergeGlyphs(glyphs);
  glyphs.placedIn = 0;  // not in the lists yet
  putGlyphs(glyphs);
}

void GuiPainter::putGlyphs(KeptGlyphs& glyphs) {
  const int32_t firstSlot = guiTextImageSlot(memo_.frameImages.size());
  for (const GuiTextImage& image : glyphs.images) memo_.frameImages.push_back(&image);
  const std::size_t images = glyphs.images.size();
  const std::size_t start = count_;
  const std::size_t n = glyphs.quads.size();
  const bool inPlace = inPlace_ != 0 && glyphs.placedIn == inPlace_ && glyphs.placedAt == start &&
                       (images == 0 || glyphs.placedSlot == firstSlot) && start + n <= quads_.size();
  if (!inPlace) {
    if (quads_.size() < start + n) {
      quads_.resize(start + n);
      slots_.resize(start + n);
      same_ = false;
    }
    // Written at once: no quad of the run needs the checks addQuad makes again.
    for (std::size_t i = 0; i < n; ++i) {
      const int32_t slot = i < images ? firstSlot - static_cast<int32_t>(i) : 0;
      if (same_ && (slots_[start + i] != slot ||
                    std::memcmp(&quads_[start + i], &glyphs.quads[i], sizeof(GuiQuad)) != 0)) {
        same_ = false;
      }
      quads_[start + i] = glyphs.quads[i];
      slots_[start + i] = slot;
    }
  }
  count_ = start + n;
  glyphs.placedIn = output_;
  glyphs.placedAt = start;
  glyphs.placedSlot = firstSlot;
}

void GuiPainter::mergeGlyphs(KeptGlyphs& glyphs) {
  const std::vector<GuiQuad>& fresh = memo_.fresh;
  glyphs.quads.clear();
  float clip[4];
  entryClip(clip);
  // The part of each quad the program keeps; a quad that keeps nothing covers no pixel and
  // is left out.
  auto visible = [&clip](const GuiQuad& q, float v[4]) {
    v[0] = std::max(q.rect[0], clip[0]);
    v[1] = std::max(q.rect[1], clip[1]);
    v[2] = std::min(q.rect[0] + q.rect[2], clip[2]);
    v[3] = std::min(q.rect[1] + q.rect[3], clip[3]);
    return v[0] < v[2] && v[1] < v[3];
  };
  float low[2] = {INFINITY, INFINITY};
  float high[2] = {-INFINITY, -INFINITY};
  std::size_t shown = 0;
  for (const GuiQuad& q : fresh) {
    float v[4];
    if (!visible(q, v)) continue;
    low[0] = std::min(low[0], v[0]);
    low[1] = std::min(low[1], v[1]);
    high[0] = std::max(high[0], v[2]);
    high[1] = std::max(high[1], v[3]);
    ++shown;
  }
  auto oneByOne = [&] {
    for (const GuiQuad& q : fresh) {
      float v[4];
      if (visible(q, v)) glyphs.quads.push_back(q);
    }
    memo_.dropImages(glyphs);
  };
  // Whole pixels around what shows; it lies within the clip, itself within the window.
  const double x0 = std::floor(low[0]), y0 = std::floor(low[1]);
  const double x1 = std::ceil(high[0]), y1 = std::ceil(high[1]);
  if (shown < kMinImageGlyphs || !((x1 - x0) * (y1 - y0) <= static_cast<double>(kMaxImageTexels))) {
    oneByOne();
    return;
  }
  const auto regionX = static_cast<int64_t>(x0), regionY = static_cast<int64_t>(y0);
  const auto width = static_cast<int64_t>(x1 - x0), height = static_cast<int64_t>(y1 - y0);

  // A glyph quad on whole pixels shows texel (px - x, py - y) of its bitmap at pixel
  // (px, py); a pixel whose texel is 0 it leaves as it was. Anything else (stroke copies
  // off whole pixels) counts as covering every pixel it reaches.
  const uint8_t* atlas = atlas_.pixels();
  auto onPixels = [](const GuiQuad& q) {
    return q.rect[0] == std::floor(q.rect[0]) && q.rect[1] == std::floor(q.rect[1]) &&
           std::abs(q.rect[0]) < 16777216.0f && std::abs(q.rect[1]) < 16777216.0f;
  };
  // Calls f(pixel index in the region, texel) for each pixel of the region the quad covers
  // (texel 0 where it shows nothing; 255 for a quad off whole pixels).
  auto eachPixel = [&](const GuiQuad& q, const float v[4], bool exact, auto&& f) {
    const int64_t px0 = static_cast<int64_t>(std::floor(v[0])) - regionX;
    const int64_t py0 = static_cast<int64_t>(std::floor(v[1])) - regionY;
    const int64_t px1 = static_cast<int64_t>(std::ceil(v[2])) - regionX;
    const int64_t py1 = static_cast<int64_t>(std::ceil(v[3])) - regionY;
    // The texel of region pixel (px, py) is at (tx + px, ty + py) in the atlas.
    int64_t tx = 0, ty = 0;
    if (exact) {
      tx = std::lround(q.uv[0] * glyphAtlasSize) - (static_cast<int64_t>(q.rect[0]) - regionX);
      ty = std::lround(q.uv[1] * glyphAtlasSize) - (static_cast<int64_t>(q.rect[1]) - regionY);
    }
    for (int64_t py = py0; py < py1; ++py) {
      for (int64_t px = px0; px < px1; ++px) {
        const uint8_t t = exact ? atlas[(ty + py) * glyphAtlasSize + tx + px] : uint8_t{255};
        f(static_cast<std::size_t>(py * width + px), t);
      }
    }
  };

  // Each quad goes to the first image after every image that holds a quad it overlaps
  // (both covering something) and whose colour is its own: drawn image after image, every
  // pixel then gets the quads that cover it in their order, and no image has two over one
  // pixel. What needs more images, or overlaps a quad drawn one by one, is drawn one by one
  // after the images, in its order.
  struct Layer {
    const float* color;
    int64_t box[4];  // what shows of its quads, in the region
  };
  Layer layers[kMaxTextImages];
  std::size_t layerCount = 0;
  constexpr auto kOneByOne = static_cast<int32_t>(kMaxTextImages);
  memo_.tops.assign(static_cast<std::size_t>(width * height), -1);
  memo_.layerOf.assign(fresh.size(), -1);
  std::size_t merged = 0;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const GuiQuad& q = fresh[i];
    float v[4];
    if (!visible(q, v)) continue;
    const bool exact = onPixels(q);
    int32_t layer = 0;
    eachPixel(q, v, exact, [&](std::size_t p, uint8_t t) {
      if (t != 0) layer = std::max(layer, memo_.tops[p] + 1);
    });
    if (!exact) layer = kOneByOne;
    while (layer < kOneByOne && static_cast<std::size_t>(layer) < layerCount &&
           !std::equal(q.color, q.color + 4, layers[layer].color)) {
      ++layer;
    }
    layer = std::min(layer, kOneByOne);
    if (layer < kOneByOne && static_cast<std::size_t>(layer) == layerCount) {
      layers[layerCount++] = {q.color, {width, height, 0, 0}};
    }
    memo_.layerOf[i] = layer;
    eachPixel(q, v, exact, [&](std::size_t p, uint8_t t) {
      if (t != 0) memo_.tops[p] = layer;
    });
    if (layer == kOneByOne) continue;
    Layer& l = layers[layer];
    l.box[0] = std::min(l.box[0], static_cast<int64_t>(std::floor(v[0])) - regionX);
    l.box[1] = std::min(l.box[1], static_cast<int64_t>(std::floor(v[1])) - regionY);
    l.box[2] = std::max(l.box[2], static_cast<int64_t>(std::ceil(v[2])) - regionX);
    l.box[3] = std::max(l.box[3], static_cast<int64_t>(std::ceil(v[3])) - regionY);
    ++merged;
  }
  std::size_t bytes = 0;
  for (std::size_t l = 0; l < layerCount; ++l) {
    bytes += static_cast<std::size_t>((layers[l].box[2] - layers[l].box[0]) *
                                      (layers[l].box[3] - layers[l].box[1]));
  }
  std::size_t held = 0;
  for (const GuiTextImage& image : glyphs.images) held += image.pixels.capacity();
  if (merged < kMinImageGlyphs || memo_.imageBytes - held + bytes > kTextImageBudget) {
    oneByOne();
    return;
  }

  memo_.imageBytes -= held;
  glyphs.images.resize(layerCount);
  for (std::size_t l = 0; l < layerCount; ++l) {
    const Layer& layer = layers[l];
    GuiTextImage& image = glyphs.images[l];
    image.width = static_cast<int>(layer.box[2] - layer.box[0]);
    image.height = static_cast<int>(layer.box[3] - layer.box[1]);
    image.pixels.assign(
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), 0);
    image.version = ++memo_.imageVersions;
    memo_.imageBytes += image.pixels.capacity();
    glyphs.quads.push_back({{static_cast<float>(regionX + layer.box[0]),
                             static_cast<float>(regionY + layer.box[1]),
                             static_cast<float>(image.width), static_cast<float>(image.height)},
                            {layer.color[0], layer.color[1], layer.color[2], layer.color[3]},
                            {0, 0, 1, 1},
                            {0, 0, kGlyph, 0},
                            {clip[0], clip[1], clip[2], clip[3]}});
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const int32_t layer = memo_.layerOf[i];
    if (layer < 0) continue;
    if (layer == kOneByOne) {
      glyphs.quads.push_back(fresh[i]);
      continue;
    }
    const Layer& l = layers[layer];
    GuiTextImage& image = glyphs.images[static_cast<std::size_t>(layer)];
    float v[4];
    visible(fresh[i], v);
    eachPixel(fresh[i], v, true, [&](std::size_t p, uint8_t t) {
      if (t == 0) return;
      const auto py = static_cast<int64_t>(p) / width - l.box[1];
      const auto px = static_cast<int64_t>(p) % width - l.box[0];
      image.pixels[static_cast<std::size_t>(py * image.width + px)] = t;
    });
  }
}

void GuiPainter::drawGlyphs(const TextLayout& layout, const GuiRect& rect, const Stroke& stroke,
                            const Color3& color, float opacity, float fx, float fy,
                            const float clip[4]) {
  const float top = nearest((rect.height - layout.height) * fy + rect.y);
  const float t = stroke.thickness;
  const float strokeOpacity = stroke.opacity * opacity;
  const float offsets[8][2] = {{-t, -t}, {-t, 0}, {-t, t}, {0, -t},
                               {0, t},   {t, -t}, {t, 0},  {t, t}};

  // No glyph has a bitmap at a size of 0 or less, and a size that is not finite places
  // none where it could be seen.
  if (!(layout.size > 0.0f) || !std::isfinite(layout.lineHeight) || !std::isfinite(top)) return;
  if (!(opacity > 0.0f) && !(stroke.opacity > 0.0f && strokeOpacity > 0.0f)) return;
  // Only what lies near the clip is walked, so a text far longer than its box costs what
  // shows. A glyph reaches less than a line height beyond its line box and its pen (both
  // fonts' glyph boxes lie within an em, and a line is at least an em); a stroke copy
  // reaches its thickness further.
  // (Copies at a thickness that is not finite are never drawn.)
  const float reach = 2.0f * layout.lineHeight + (std::isfinite(t) ? std::abs(t) : 0.0f) + 1.0f;
  std::size_t firstLine = 0;
  std::size_t endLine = layout.lines.size();
  if (layout.lineHeight > 0.0f) {
    const double lines = static_cast<double>(layout.lines.size());
    const double from = std::floor((clip[1] - reach - top) / layout.lineHeight);
    const double to = std::ceil((clip[3] + reach - top) / layout.lineHeight) + 1.0;
    firstLine = static_cast<std::size_t>(std::clamp(from, 0.0, lines));
    endLine = static_cast<std::size_t>(std::clamp(to, 0.0, lines));
  } else if (top + reach < clip[1] || top - reach >= clip[3]) {
    return;
  }

  for (std::size_t i = firstLine; i < endLine; ++i) {
    const TextLine& line = layout.lines[i];
    const float lineX = nearest((rect.width - line.width) * fx + rect.x);
    const float lineTop = static_cast<float>(i) * layout.lineHeight + top;
    for (const TextRun& run : line.runs) {
      const FontFace* face = run.face;
      if (!face) continue;
      float pen = lineX + run.x;
      if (pen + run.width + reach < clip[0]) continue;
      if (pen - reach >= clip[2]) break;
      const float scale = face->pixelScale(layout.size);
      const float baseline = nearest(
          (layout.lineHeight - (face->ascender - face->descender) * scale) * 0.5f + lineTop +
          face->ascender * scale);
      for (const char32_t codePoint : run.text) {
        if (pen - reach >= clip[2]) break;  // advances never go back
        if (pen + reach < clip[0]) {
          pen += face->advance(codePoint, layout.size);
          continue;
        }
        // A copy: the next glyph call may empty the atlas and drop this entry.
        const AtlasGlyph g = atlas_.glyph(face, codePoint, scale);
        if (clearsSeen_ != atlas_.clears()) {
          // Everything painted so far points at texels the atlas no longer holds.
          clearsSeen_ = atlas_.clears();
          staleGlyphsBefore_ = count_ + memo_.fresh.size();  // this text's go in one by one
        }
        if (g.width > 0.0f) {
          if (stroke.opacity > 0.0f && strokeOpacity > 0.0f) {
            for (const auto& d : offsets) {
              addGlyph(g, pen + d[0] + g.offsetX, baseline + d[1] + g.offsetY, stroke.color,
                       strokeOpacity);
            }
          }
          if (opacity > 0.0f) addGlyph(g, pen + g.offsetX, baseline + g.offsetY, color, opacity);
        }
        pen += face->advance(codePoint, layout.size);
      }
    }
  }
}

bool buildGuiQuads(const Instance& game, GlyphAtlas& atlas, ImageSource& images, GuiBuild& build,
                   std::vector<GuiQuad>& quads, std::vector<int32_t>& slots) {
  collectGuiDrawList(game, build);
  auto* memo = dynamic_cast<GlyphMemo*>(build.paintMemo.get());
  if (!memo) {
    build.paintMemo = std::make_unique<GlyphMemo>();
    memo = static_cast<GlyphMemo*>(build.paintMemo.get());
  }
  if (memo->atlas != &atlas) {
    memo->clear();
    memo->atlas = &atlas;
  } else if (build.builds % guiKeptPeriod == 0) {
    for (auto it = memo->texts.begin(); it != memo->texts.end();) {
      if (it->second.usedIn + guiKeptPeriod >= build.builds) {
        ++it;
        continue;
      }
      memo->dropImages(it->second);
      it = memo->texts.erase(it);
    }
  }
  // Texts placed in the lists by the last build are still there if these are its lists as
  // it left them.
  uint64_t inPlace = quads.data() == memo->leftQuads && slots.data() == memo->leftSlots &&
                             quads.size() == memo->leftSize && slots.size() == memo->leftSize
                         ? memo->left
                         : 0;
  memo->left = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint64_t clears = atlas.clears();
    const uint64_t output = ++memo->outputs;
    memo->frameImages.clear();
    GuiPainter painter(quads, slots, atlas, images, build, *memo, inPlace, output);
    for (const GuiDrawEntry& entry : build.list) painter.drawObject(entry);
    painter.finish();
    if (atlas.clears() == clears) {
      memo->left = output;
      memo->leftQuads = quads.data();
      memo->leftSlots = slots.data();
      memo->leftSize = quads.size();
      return painter.same();
    }
    inPlace = 0;
    if (attempt == 1) {
      // The frame's glyphs do not fit the atlas together: leave out those whose texels
      // were given away.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < quads.size(); ++i) {
        const bool stale =
            i < painter.staleGlyphsBefore() && quads[i].shape[2] == kGlyph && slots[i] == 0;
        if (stale) continue;
        quads[kept] = quads[i];
        slots[kept] = slots[i];
        ++kept;
      }
      quads.resize(kept);
      slots.resize(kept);
    }
  }
  return false;
}

std::span<const GuiTextImage* const> guiTextImages(const GuiBuild& build) {
  const auto* memo = dynamic_cast<const GlyphMemo*>(build.paintMemo.get());
  if (!memo) return {};
  return memo->frameImages;
}

}  // namespace vorn::render
