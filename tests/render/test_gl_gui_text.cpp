// Long GUI texts on the real GUI pass: what the painter submits for them (few quads, none
// that shows nothing) draws exactly the pixels of every glyph quad drawn one by one in
// order, as the text's glyphs are placed.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "gui/draw_list.h"
#include "gui/fonts.h"
#include "gui/text_layout.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "object/viewport.h"
#include "render/glyph_atlas.h"
#include "render/gui_painter.h"
#include "render/gui_pass.h"
#include "render/image_cache.h"
#include "support/gl_leak_quirks.h"
#include "support/gui_pass_target.h"

namespace vorn::render {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The class must have a property of this name, because the lookup result is used at once.
void set(Instance& object, const char* name, const Value& value) {
  object.classDescriptor()->findProperty(name)->setter(object, value);
}

// The parent keeps the object in the tree, so a caller may drop the returned pointer, as the short
// text case does.
std::shared_ptr<Instance> make(const char* cls, Instance* parent) {
  auto made = findClass(cls)->factory();
  made->setParent(parent);
  return made;
}

Value offsets(int32_t x, int32_t y) { return Value(UDim2{UDim{0, x}, UDim{0, y}}); }

// Repeats a phrase of 44 characters and cuts the end off: a length of 100 takes three copies, 132
// characters, and keeps the first 100. A length of 0 gives an empty string.
std::string prose(std::size_t length) {
  std::string s;
  while (s.size() < length) s += "the quick brown fox jumps over the lazy dog ";
  s.resize(length);
  return s;
}

// A label with a long text in colour, with no background.
std::shared_ptr<Instance> label(Instance& parent, int32_t x, int32_t y, int32_t w, int32_t h,
                                const std::string& text) {
  // The background is fully transparent because the reference picture holds glyphs alone; a
  // visible background would count as wrong pixels. Cases override these values afterwards.
  auto made = make("TextLabel", &parent);
  set(*made, "Position", offsets(x, y));
  set(*made, "Size", offsets(w, h));
  set(*made, "BackgroundTransparency", Value(1.0));
  set(*made, "TextColor3", Value(Color3{1.0f, 0.9f, 0.4f}));
  set(*made, "TextSize", Value(14.0));
  set(*made, "Text", Value(text));
  return made;
}

// The glyph quads of one draw-list entry's text, each character's eight stroke copies
// before its glyph, as a text's glyphs are placed in its box.
void glyphQuadsOf(const GuiDrawEntry& e, GlyphAtlas& atlas, std::vector<GuiQuad>& out) {
  // Works out the placement apart from the painter, so the two can be compared. Quads are appended
  // to `out` in drawing order, including those outside the clip.
  const Instance& object = *e.object;
  const TextLayout layout = textLayoutFor(object);
  const float opacity = 1.0f - floatProperty(object, "TextTransparency");
  const auto color = propertyValue(object, "TextColor3").as<ValueKind::Color3>();
  const float strokeOpacity = 1.0f - floatProperty(object, "TextStrokeTransparency");
  const auto strokeColor = propertyValue(object, "TextStrokeColor3").as<ValueKind::Color3>();
  const std::string_view yAlign = enumPropertyName(object, "TextYAlignment");
  const std::string_view xAlign = enumPropertyName(object, "TextXAlignment");
  // The fraction of the free space that goes before the text. Free space is negative when the text
  // is larger than its box: a height of 100 in a box of 40, centred, starts 30 above the box.
  const float fy = yAlign == "Top" ? 0.0f : yAlign == "Bottom" ? 1.0f : 0.5f;
  const float fx = xAlign == "Left" ? 0.0f : xAlign == "Right" ? 1.0f : 0.5f;
  const float top = std::round((e.rect.height - layout.height) * fy + e.rect.y);
  auto add = [&](const AtlasGlyph& g, float x, float y, const Color3& c, float a) {
    // The glyph's own offset moves its rectangle from the pen position. The 1 in the shape marks
    // the quad as a glyph read from the atlas.
    out.push_back({{x + g.offsetX, y + g.offsetY, g.width, g.height},
                   {c.r, c.g, c.b, a},
                   {g.left, g.top, g.right, g.bottom},
                   {0, 0, 1, 0},
                   {e.clipMin.x, e.clipMin.y, e.clipMax.x, e.clipMax.y}});
  };
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const TextLine& line = layout.lines[i];
    const float lineX = std::round((e.rect.width - line.width) * fx + e.rect.x);
    const float lineTop = static_cast<float>(i) * layout.lineHeight + top;
    for (const TextRun& run : line.runs) {
      // Rich text can change the face inside a line, so scale and baseline are worked out for each
      // run.
      const FontFace* face = run.face;
      const float scale = face->pixelScale(layout.size);
      // Centres the face's height in the line and rounds to a whole pixel. With a line height of
      // 20, ascender 800, descender -200 and scale 0.016, the face is 16 high, so the baseline is
      // 2 + 12.8 = 14.8 below the line's top, rounded to 15 when that top is 0.
      const float baseline = std::round(
          (layout.lineHeight - (face->ascender - face->descender) * scale) * 0.5f + lineTop +
          face->ascender * scale);
      float pen = lineX + run.x;
      for (const char32_t c : run.text) {
        const AtlasGlyph g = atlas.glyph(face, c, scale);
        // A glyph without width, such as a space, adds no quad, but the pen still moves on below.
        if (g.width > 0) {
          // The outline is eight copies one pixel away in each direction. They go before their own
          // glyph but after the glyph to the left, whose edge they may cover, so the order matters
          // for the pixels.
          if (strokeOpacity > 0) {
            for (const float dx : {-1.0f, 0.0f, 1.0f}) {
              for (const float dy : {-1.0f, 0.0f, 1.0f}) {
                if (dx == 0 && dy == 0) continue;
                add(g, pen + dx, baseline + dy, strokeColor, strokeOpacity * opacity);
              }
            }
          }
          add(g, pen, baseline, color, opacity);
        }
        pen += face->advance(c, layout.size);
      }
    }
  }
}

// Holds a game with a local player, whose `PlayerGui` takes the texts, and draws it in two ways.
// `paintAndDraw` must run first, since `drawEveryGlyph` reads the draw list and the atlas it
// leaves in the shared members.
class GuiTextTest : public test::GuiPassTarget {
 protected:
  GuiTextTest() : GuiPassTarget({kWidth, kHeight}) {}

  void SetUp() override {
    GuiPassTarget::SetUp();
    // The base set-up may have skipped or failed, and the GL calls below need what it prepares.
    if (IsSkipped() || HasFatalFailure()) return;
    const float size[2] = {kWidth, kHeight};
    // The viewport size is state outside the fixture, so `releaseObjects` sets it to 1280 by 720
    // again for later tests.
    setViewportSize(size);
    glGenTextures(1, &atlasTexture);
    runtime = std::make_unique<lua::Runtime>(lua::RuntimeOptions{false});
    Instance& players = *getService(*runtime->game, "Players");
    player = make("Player", &players);
    players.storeValue(players.classDescriptor()->findProperty("LocalPlayer"), Value(player));
    playerGui = make("PlayerGui", player.get());
  }

  void releaseObjects() override {
    // The name is still 0 when `SetUp` returned early. The texture goes before the base class
    // releases its own objects.
    if (atlasTexture) glDeleteTextures(1, &atlasTexture);
    GuiPassTarget::releaseObjects();
    runtime.reset();
    const float size[2] = {1280, 720};
    setViewportSize(size);
  }

  // The GUI painted and drawn as the renderer does, at one pixel a unit.
  void paintAndDraw() {
    buildGuiQuads(*runtime->game, atlas, *images, build, quads, slots);
    // The atlas is passed only when it changed, and `false` keeps the pass from taking the quads
    // as those of the last upload.
    pass->upload(quads, atlas.dirty() ? atlas.pixels() : nullptr, false, guiTextImages(build));
    // Must follow the upload: marked earlier, the atlas would no longer be dirty and its new
    // glyphs would not reach the pass.
    atlas.markUploaded();
    target->begin({0.0f, 0.0f, 0.0f});
    uniforms->updateScreen({{static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 0}});
    pass->draw(slots, *images, true);
    readFrame();
  }

  // Every glyph quad of the draw list, one by one in order, reading the atlas unfiltered.
  void drawEveryGlyph(std::vector<GuiQuad>& glyphs) {
    glyphs.clear();
    for (const GuiDrawEntry& e : build.list) {
      if (e.object->isA("TextLabel")) glyphQuadsOf(e, atlas, glyphs);
    }
    // The quads are gathered first, so glyphs that enter the atlas during the lookup are in the
    // texture too. It is a texture of its own, independent of what the pass uploaded.
    glBindTexture(GL_TEXTURE_2D, atlasTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, glyphAtlasSize, glyphAtlasSize, 0, GL_RED,
                 GL_UNSIGNED_BYTE, atlas.pixels());
    // GL's default minifying filter wants mipmaps, which this texture lacks. Nearest sampling also
    // matches the unfiltered way the pass draws at one pixel a unit.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    target->begin({0.0f, 0.0f, 0.0f});
    uniforms->updateScreen({{static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 0}});
    plain->draw(glyphs, atlasTexture);
    readFrame();
  }

  GLuint atlasTexture = 0;
  std::unique_ptr<lua::Runtime> runtime;
  std::shared_ptr<Instance> player;
  std::shared_ptr<Instance> playerGui;
  // The atlas and `build` live through all frames and cases, so later frames draw from glyphs and
  // texts kept by earlier ones.
  GlyphAtlas atlas;
  GuiBuild build;
  std::vector<GuiQuad> quads;
  std::vector<int32_t> slots;
};

// Texts that run past their boxes, the window and their clips, with overlapping lines,
// outlines and texts over texts.
TEST_F(GuiTextTest, ALongTextSubmitsOnlyWhatShowsAndDrawsEachGlyphExactly) {
  struct Case {
    const char* what;
    std::function<void(Instance& gui)> build;
    bool images;         // some glyphs are drawn from text images
    std::size_t fewer;   // the visible glyphs are more than this many times the quads
  } cases[] = {
      {"wrapped prose past its box and the window's bottom",
       [](Instance& gui) {
         auto l = label(gui, 10, 0, 200, 40, prose(20000));
         set(*l, "TextWrapped", Value(true));
       },
       true, 20},
      {"scaled down to size 1, its lines sharing pixel rows",
       [](Instance& gui) {
         auto l = label(gui, 5, 5, 300, 30, prose(30000));
         set(*l, "TextScaled", Value(true));
       },
       true, 20},
      {"outlined, each glyph under its neighbours' outlines",
       [](Instance& gui) {
         // Each visible character counts nine times in the reference list, eight outline copies
         // and the glyph.
         auto l = label(gui, 0, 0, 300, 60, prose(3000));
         set(*l, "TextWrapped", Value(true));
         set(*l, "TextStrokeTransparency", Value(0.0));
         set(*l, "TextStrokeColor3", Value(Color3{0.2f, 0.3f, 1.0f}));
       },
       true, 2},
      {"inside a frame that clips between pixels",
       [](Instance& gui) {
         // In a gui filling the 320 by 240 window, the frame starts at y = 0.13 * 240 = 31.2 and
         // is 0.83 * 320 = 265.6 wide, so its edges fall inside pixels.
         auto holder = make("Frame", &gui);
         set(*holder, "Position", Value(UDim2{UDim{0.1f, 0}, UDim{0.13f, 0}}));
         set(*holder, "Size", Value(UDim2{UDim{0.83f, 0}, UDim{0.77f, 0}}));
         set(*holder, "BackgroundTransparency", Value(1.0));
         set(*holder, "ClipsDescendants", Value(true));
         // The label starts left of and above the frame and reaches x = 360 in it, beyond its
         // right edge.
         auto l = label(*holder, -40, -30, 400, 100, prose(20000));
         set(*l, "TextWrapped", Value(true));
         set(*l, "TextSize", Value(11.0));
         set(*l, "TextXAlignment", Value(enumItem("TextXAlignment", "Left")));
       },
       true, 20},
      {"rich lines far past the window's edges, half transparent",
       [](Instance& gui) {
         std::string text;
         // Whole lines are added, so no tag or entity is cut in the middle as `prose` would do.
         // The length includes the markup.
         while (text.size() < 60000) {
           text += "<b>bold</b> and <i>italic</i> &amp; plain words that run on past the edge<br/>";
         }
         auto l = label(gui, -100, 20, 200, 30, text);
         set(*l, "RichText", Value(true));
         set(*l, "TextTransparency", Value(0.4));
       },
       true, 20},
      {"two long texts over each other",
       [](Instance& gui) {
         auto back = label(gui, 0, 0, 320, 100, prose(8000));
         set(*back, "TextWrapped", Value(true));
         // The front text lets a quarter of the back one through, so drawing them in the wrong
         // order changes the blended colour.
         auto front = label(gui, 3, 7, 300, 100, prose(8000));
         set(*front, "TextWrapped", Value(true));
         set(*front, "TextColor3", Value(Color3{0.1f, 1.0f, 0.6f}));
         set(*front, "TextTransparency", Value(0.25));
         set(*front, "TextYAlignment", Value(enumItem("TextYAlignment", "Top")));
       },
       true, 20},
      {"a short text, drawn glyph by glyph", [](Instance& gui) { label(gui, 10, 10, 100, 20, "short"); },
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto gui = make("ScreenGui", playerGui.get());
    c.build(*gui);
    for (int frame = 0; frame < 2; ++frame) {  // as made, then as kept
      SCOPED_TRACE(frame);
      paintAndDraw();
      // A copy is needed because `drawEveryGlyph` reads its frame into the same `pixels`.
      const std::vector<uint8_t> painted = pixels;
      std::vector<GuiQuad> glyphs;
      drawEveryGlyph(glyphs);
      int lit = 0, wrong = 0;
      // Pixels are four bytes; alpha is left out of both counts.
      for (std::size_t i = 0; i < pixels.size(); i += 4) {
        lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 0;
        wrong += !std::equal(&pixels[i], &pixels[i] + 3, &painted[i]);
      }
      // Two empty pictures would match as well, so the reference must show some text.
      EXPECT_GT(lit, 20);
      EXPECT_EQ(wrong, 0) << "pixels unlike those of the glyphs drawn one by one";

      // Nothing submitted lies wholly outside its clip; glyphs come one by one only where
      // they have to.
      std::size_t visible = 0;
      for (const GuiQuad& q : glyphs) {
        // Strict comparison, so touching is not overlapping: a rectangle from 10 to 18 with a clip
        // ending at 10 gives 10 < 10 and is not visible.
        visible += std::max(q.rect[0], q.clip[0]) < std::min(q.rect[0] + q.rect[2], q.clip[2]) &&
                   std::max(q.rect[1], q.clip[1]) < std::min(q.rect[1] + q.rect[3], q.clip[3]);
      }
      for (const GuiQuad& q : quads) {
        EXPECT_LT(std::max(q.rect[0], q.clip[0]), std::min(q.rect[0] + q.rect[2], q.clip[2]));
        EXPECT_LT(std::max(q.rect[1], q.clip[1]), std::min(q.rect[1] + q.rect[3], q.clip[3]));
      }
      EXPECT_EQ(!guiTextImages(build).empty(), c.images);
      if (c.images) {
        // Multiplying avoids a rounded quotient: with `fewer` at 20, 50 quads need at least 1001
        // visible glyph quads.
        EXPECT_LT(quads.size() * c.fewer, visible) << "of " << glyphs.size() << " glyphs";
      } else {
        // Without text images, each visible glyph must be submitted as exactly one quad.
        EXPECT_EQ(quads.size(), visible);
      }
    }
    // Otherwise this case's texts would still be in the draw list of the next one.
    gui->destroy();
  }
}

}  // namespace
}  // namespace vorn::render
