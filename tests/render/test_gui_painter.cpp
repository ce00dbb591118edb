// The GUI painter over GUI trees that scripts build: which quads each object gives, in
// which order, with which rectangles, radii, texture rectangles and colours.
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/draw_list.h"
#include "gui/fonts.h"
#include "gui/gui_fixture.h"
#include "render/glyph_atlas.h"
#include "render/gui_painter.h"
#include "render/image_cache.h"
#include "support/alloc_counter.h"

namespace vorn::render {
namespace {

// Images by address, as the cache would answer once they are loaded.
class FakeImages : public ImageSource {
 public:
  const CachedImage* get(const std::string& address) override {
    ++asked;
    const auto found = images.find(address);
    return found == images.end() ? nullptr : &found->second;
  }
  std::map<std::string, CachedImage> images;
  int asked = 0;
};

class GuiPainterTest : public lua::test::GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    images.images["duzezezida://1"] = {200, 100, 7, false};
  }

  // Runs a script with `gui` bound to a new ScreenGui in the PlayerGui, then paints.
  void paint(const std::string& body) {
    run("local gui = Instance.new('ScreenGui')\ngui.Parent = game.Players.LocalPlayer.PlayerGui\n" +
        body);
    repaint();
  }
  void repaint() { buildGuiQuads(*runtime->game, atlas, images, build, quads, slots); }

  // Kinds and stroke widths, e.g. "box box/2 image box/3 glyph".
  std::string kinds() const {
    std::string s;
    for (const GuiQuad& q : quads) {
      if (!s.empty()) s += ' ';
      s += q.shape[2] == 0 ? "box" : q.shape[2] == 1 ? "glyph" : "image";
      if (q.shape[2] == 0 && q.shape[1] != 0) s += "/" + std::to_string(static_cast<int>(q.shape[1]));
    }
    return s;
  }

  static std::vector<float> v4(const float* f) { return {f[0], f[1], f[2], f[3]}; }

  GlyphAtlas atlas;
  FakeImages images;
  GuiBuild build;
  std::vector<GuiQuad> quads;
  std::vector<int32_t> slots;
};

TEST_F(GuiPainterTest, EachObjectGivesBackgroundBorderImageStrokeBandsThenText) {
  paint(R"(
    local img = Instance.new("ImageLabel")
    img.Position = UDim2.new(0, 10, 0, 20)
    img.Size = UDim2.new(0, 100, 0, 50)
    img.BorderSizePixel = 2
    img.BackgroundColor3 = Color3.new(1, 0, 0)
    img.Image = "duzezezida://1"
    img.Parent = gui
    local band = Instance.new("UIStroke")
    band.Thickness = 3
    band.Parent = img
    local label = Instance.new("TextLabel")
    label.Position = UDim2.new(0, 0, 0, 100)
    label.Size = UDim2.new(0, 200, 0, 40)
    label.Text = "H i"
    label.TextStrokeTransparency = 0
    label.TextStrokeColor3 = Color3.new(0, 0, 1)
    label.BorderSizePixel = 0
    label.TextColor3 = Color3.new(1, 1, 1)
    label.Parent = gui
  )");
  std::string glyphs;
  for (int i = 0; i < 18; ++i) glyphs += " glyph";
  EXPECT_EQ(kinds(), "box box/2 image box/3 box" + glyphs)
      << "nine quads per visible character, none for the space";
  ASSERT_EQ(quads.size(), 23u);
  EXPECT_EQ(v4(quads[0].rect), (std::vector<float>{10, 78, 100, 50})) << "window units";
  EXPECT_EQ(v4(quads[0].color), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(v4(quads[0].clip), (std::vector<float>{0, 0, 1280, 720}));
  EXPECT_EQ(slots[2], 7) << "the image's texture slot";
  EXPECT_EQ(slots[0] + slots[1] + slots[3] + slots[5], 0);
  // Stroke copies first, in the stroke colour, offset by one pixel around the glyph.
  EXPECT_EQ(v4(quads[5].color), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(quads[5].rect[0] + 1, quads[13].rect[0]);
  EXPECT_EQ(quads[5].rect[1] + 1, quads[13].rect[1]);
  EXPECT_EQ(v4(quads[13].uv), v4(quads[5].uv));
  EXPECT_EQ(v4(quads[13].color), (std::vector<float>{1, 1, 1, 1})) << "the glyph in the text colour";
}

TEST_F(GuiPainterTest, CornersStrokesAndTransparencyFollowTheirRules) {
  struct Case {
    const char* label;
    const char* script;  // the frame is `f`, 100 x 40
    const char* kinds;
    float radius;  // of the first quad
  } cases[] = {
      {"corner of half the height", "local c = Instance.new('UICorner') c.CornerRadius = UDim.new(0.5, 0) c.Parent = f",
       "box", 20},
      {"corner of the whole height, clamped by the shader",
       "local c = Instance.new('UICorner') c.CornerRadius = UDim.new(1, 0) c.Parent = f", "box", 40},
      {"a corner hides the border",
       "f.BorderSizePixel = 2 local c = Instance.new('UICorner') c.CornerRadius = UDim.new(0, 6) c.Parent = f",
       "box", 6},
      {"a stroke follows the corner",
       "local c = Instance.new('UICorner') c.CornerRadius = UDim.new(0, 6) c.Parent = f "
       "local s = Instance.new('UIStroke') s.Thickness = 4 s.Parent = f",
       "box box/4", 6},
      {"transparent background: no border either", "f.BackgroundTransparency = 1 f.BorderSizePixel = 3", "",
       0},
      {"disabled and invisible strokes",
       "local a = Instance.new('UIStroke') a.Enabled = false a.Parent = f "
       "local b = Instance.new('UIStroke') b.Transparency = 1 b.Parent = f",
       "box", 0},
      {"two strokes, two bands; contextual on a frame is a band too",
       "local a = Instance.new('UIStroke') a.Thickness = 2 a.Parent = f "
       "local b = Instance.new('UIStroke') b.Thickness = 5 b.ApplyStrokeMode = Enum.ApplyStrokeMode.Contextual b.Parent = f",
       "box box/2 box/5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    playerGui->clearAllChildren();
    paint(std::string("local f = Instance.new('Frame') f.Size = UDim2.new(0, 100, 0, 40) ") +
          "f.BorderSizePixel = 0 f.Parent = gui " + c.script);
    EXPECT_EQ(kinds(), c.kinds);
    if (!quads.empty()) {
      EXPECT_EQ(quads[0].shape[0], c.radius);
    }
  }
}

// A script dividing by a size that is still 0 makes NaN rectangles. The program clips with
// min and max, which turn a NaN edge into the clip's edge, so any such quad would flood its
// clip: whatever is not finite must give no quad at all.
TEST_F(GuiPainterTest, WhatIsNotFiniteGivesNoQuad) {
  struct Case {
    const char* label;
    const char* script;  // `f` is a plain 100 x 40 frame at (0, 0), drawn before the case's objects
    const char* kinds;   // of all quads, f's box first
  } cases[] = {
      {"a frame at a NaN x", "local n = Instance.new('Frame') n.Position = UDim2.new(0/0, 0, 0, 100) "
                             "n.Size = UDim2.new(0, 50, 0, 50) n.Parent = gui",
       "box"},
      {"an image at a NaN x",
       "local n = Instance.new('ImageLabel') n.Position = UDim2.new(0/0, 0, 0, 100) "
       "n.Size = UDim2.new(0, 50, 0, 50) n.BackgroundTransparency = 1 n.Image = 'duzezezida://1' n.Parent = gui",
       "box"},
      {"a border and a stroke at a NaN y",
       "local n = Instance.new('Frame') n.Position = UDim2.new(0, 200, 0/0, 0) n.BorderSizePixel = 3 "
       "n.Size = UDim2.new(0, 50, 0, 50) n.Parent = gui "
       "local s = Instance.new('UIStroke') s.Thickness = 2 s.Parent = n",
       "box"},
      {"a NaN child of a clipping frame, and its child",
       "f.ClipsDescendants = true local n = Instance.new('Frame') n.Position = UDim2.new(0, 0, 0/0, 0) "
       "n.Size = UDim2.new(1, 0, 1, 0) n.Parent = f "
       "local m = Instance.new('Frame') m.ClipsDescendants = true m.Size = UDim2.new(0, 5, 0, 5) m.Parent = n "
       "local k = Instance.new('Frame') k.Size = UDim2.new(0, 5, 0, 5) k.Parent = m",
       "box"},
      {"an infinite size and an infinite position",
       "local a = Instance.new('Frame') a.Size = UDim2.new(math.huge, 0, 0, 10) a.Parent = gui "
       "local b = Instance.new('Frame') b.Position = UDim2.new(-math.huge, 0, 0, 0) "
       "b.Size = UDim2.new(0, 10, 0, 10) b.Parent = gui",
       "box"},
      {"text at a NaN x", "local t = Instance.new('TextLabel') t.Position = UDim2.new(0/0, 0, 0, 0) "
                          "t.Size = UDim2.new(0, 200, 0, 40) t.Text = 'hidden' t.Parent = gui",
       "box"},
      {"a list whose padding is NaN places only its first child, before any gap",
       "local l = Instance.new('UIListLayout') l.Padding = UDim.new(0/0, 0) l.Parent = f "
       "for i = 1, 200 do local c = Instance.new('Frame') c.Size = UDim2.new(0, 10, 0, 10) c.Parent = f end",
       "box box box/1"},
      {"a stroke of NaN thickness draws no band",
       "local s = Instance.new('UIStroke') s.Thickness = 0/0 s.Parent = f", "box"},
      {"a NaN corner radius draws square corners",
       "local c = Instance.new('UICorner') c.CornerRadius = UDim.new(0/0, 0) c.Parent = f", "box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    playerGui->clearAllChildren();
    paint(std::string("local f = Instance.new('Frame') f.Size = UDim2.new(0, 100, 0, 40) ") +
          "f.BorderSizePixel = 0 f.Parent = gui " + c.script);
    EXPECT_EQ(kinds(), c.kinds);
    for (const GuiQuad& q : quads) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isfinite(q.rect[i]) && std::isfinite(q.clip[i]));
      }
      EXPECT_EQ(q.shape[0], 0.0f) << "radius";
    }
  }
}

TEST_F(GuiPainterTest, ImagesFitCropTileOrStretch) {
  struct Case {
    const char* label;
    const char* script;  // the label is `i`, 100 x 100 at (0, 0) in the layer
    int count;
    std::vector<float> rect;  // of the first image quad
    std::vector<float> uv;
  } cases[] = {
      {"fit", "i.ScaleType = Enum.ScaleType.Fit", 1, {0, 58 + 25, 100, 50}, {0, 0, 1, 1}},
      {"crop", "i.ScaleType = Enum.ScaleType.Crop", 1, {0, 58, 100, 100}, {0.25f, 0, 0.75f, 1}},
      {"stretch", "i.ScaleType = Enum.ScaleType.Stretch", 1, {0, 58, 100, 100}, {0, 0, 1, 1}},
      {"part of the image", "i.ImageRectOffset = Vector2.new(50, 0) i.ImageRectSize = Vector2.new(100, 50)",
       1, {0, 58, 100, 100}, {0.25f, 0, 0.75f, 0.5f}},
      {"an empty rectangle means the whole image", "i.ImageRectOffset = Vector2.new(50, 20)", 1,
       {0, 58, 100, 100}, {0, 0, 1, 1}},
      {"4096 tiles", "i.ScaleType = Enum.ScaleType.Tile i.TileSize = UDim2.new(0.015625, 0, 0.015625, 0)",
       4096, {0, 58, 1.5625f, 1.5625f}, {0, 0, 1, 1}},
      {"more than 4096 tiles", "i.ScaleType = Enum.ScaleType.Tile i.TileSize = UDim2.new(0.015, 0, 0.015, 0)",
       0, {}, {}},
      {"tiles under a pixel", "i.ScaleType = Enum.ScaleType.Tile i.TileSize = UDim2.new(0.009, 0, 1, 0)", 0,
       {}, {}},
      {"not loaded", "i.Image = 'duzezezida://2'", 0, {}, {}},
      {"transparent", "i.ImageTransparency = 1", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    playerGui->clearAllChildren();
    paint(std::string("local i = Instance.new('ImageLabel') i.Size = UDim2.new(0, 100, 0, 100) ") +
          "i.BackgroundTransparency = 1 i.Image = 'duzezezida://1' i.Parent = gui " + c.script);
    ASSERT_EQ(static_cast<int>(quads.size()), c.count);
    if (c.count == 0) continue;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(quads[0].rect[k], c.rect[k], 1e-4) << k;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(quads[0].uv[k], c.uv[k], 1e-6) << k;
    EXPECT_EQ(slots[0], 7);
  }
  // Tiles are cut to the object: the last tile's clip ends at the object's corner.
  playerGui->clearAllChildren();
  paint("local i = Instance.new('ImageLabel') i.Size = UDim2.new(0, 100, 0, 100) "
        "i.BackgroundTransparency = 1 i.Image = 'duzezezida://1' i.Parent = gui "
        "i.ScaleType = Enum.ScaleType.Tile i.TileSize = UDim2.new(0, 30, 0, 40)");
  ASSERT_EQ(quads.size(), 12u) << "4 columns by 3 rows";
  EXPECT_EQ(v4(quads.back().clip), (std::vector<float>{0, 58, 100, 158}));
  EXPECT_EQ(v4(quads.back().rect), (std::vector<float>{90, 58 + 80, 30, 40}));
}

TEST_F(GuiPainterTest, LinesAlignLeftCentreOrRight) {
  for (const char* align : {"Left", "Center", "Right"}) {
    SCOPED_TRACE(align);
    playerGui->clearAllChildren();
    paint(std::string("local t = Instance.new('TextLabel') t.Position = UDim2.new(0, 10, 0, 0) ") +
          "t.Size = UDim2.new(0, 100, 0, 30) t.BackgroundTransparency = 1 t.Text = 'Hello' " +
          "t.TextXAlignment = Enum.TextXAlignment." + align + " t.Parent = gui");
    ASSERT_FALSE(quads.empty());
    const Instance& label = *playerGui->children()[0]->children()[0];
    const TextLayout layout = textLayoutFor(label);
    const TextRun& run = layout.lines[0].runs[0];
    const AtlasGlyph h = atlas.glyph(run.face, 'H', run.face->pixelScale(layout.size));
    const float width = layout.lines[0].width;
    const float lineX = std::string(align) == "Left"    ? 10
                        : std::string(align) == "Right" ? std::round(100 - width + 10)
                                                        : std::round((100 - width) / 2 + 10);
    EXPECT_EQ(quads[0].rect[0], lineX + h.offsetX);
  }
}

TEST_F(GuiPainterTest, ContextualStrokeOutlinesGlyphsEvenWithoutTextStroke) {
  paint(R"(
    local t = Instance.new("TextLabel")
    t.Size = UDim2.new(0, 100, 0, 30)
    t.BackgroundTransparency = 1
    t.Text = "I"
    t.TextStrokeTransparency = 1
    t.Parent = gui
    local s = Instance.new("UIStroke")
    s.ApplyStrokeMode = Enum.ApplyStrokeMode.Contextual
    s.Thickness = 2
    s.Color = Color3.new(0, 1, 0)
    s.Parent = t
  )");
  ASSERT_EQ(quads.size(), 9u);
  EXPECT_EQ(v4(quads[0].color), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(quads[0].rect[0] + 2, quads[8].rect[0]);
}

TEST_F(GuiPainterTest, ASteadyScreenRasterisesNothingAndAFullAtlasIsPaintedAgain) {
  // Most of the atlas taken by glyphs of other sizes, leaving less than a shelf of big ones.
  const FontFace& legacy = fontFace("Legacy");
  for (int k = 0; atlas.penY() < 1850; ++k) {
    const float size = atlas.penY() < 1300 ? 200.0f : 40.0f;
    atlas.glyph(&legacy, 'A' + k % 26, legacy.pixelScale(size + static_cast<float>(k) * 0.01f));
  }
  const uint64_t clearsBefore = atlas.clears();
  ASSERT_EQ(clearsBefore, 0u);

  // A small label that fits what is left, then a big one that does not.
  paint(R"(
    local small = Instance.new("TextLabel")
    small.Size = UDim2.new(0, 100, 0, 20)
    small.TextSize = 14
    small.Text = "xyz"
    small.BackgroundTransparency = 1
    small.Parent = gui
    local t = Instance.new("TextLabel")
    t.Position = UDim2.new(0, 0, 0, 100)
    t.Size = UDim2.new(0, 1200, 0, 200)
    t.TextSize = 100
    t.Text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    t.TextWrapped = true
    t.BackgroundTransparency = 1
    t.Parent = gui
  )");
  ASSERT_EQ(atlas.clears(), clearsBefore + 1) << "the frame's glyphs did not fit ";

  // Every glyph quad shows its glyph as the atlas holds it now.
  const uint64_t rasterised = atlas.rasterised();
  std::set<std::vector<float>> wanted;
  for (const auto& label : playerGui->children()[0]->children()) {
    const TextLayout layout = textLayoutFor(*label);
    for (const TextLine& line : layout.lines) {
      for (const TextRun& run : line.runs) {
        for (char32_t cp : run.text) {
          const AtlasGlyph& g = atlas.glyph(run.face, cp, run.face->pixelScale(layout.size));
          wanted.insert({g.left, g.top, g.right, g.bottom});
        }
      }
    }
  }
  EXPECT_EQ(atlas.rasterised(), rasterised) << "all of them are in the atlas";
  std::set<std::vector<float>> drawn;
  for (const GuiQuad& q : quads) drawn.insert(v4(q.uv));
  EXPECT_EQ(drawn, wanted);
  EXPECT_EQ(quads.size(), 55u);

  // The same screen again: nothing rasterised, nothing to upload.
  atlas.markUploaded();
  repaint();
  EXPECT_EQ(atlas.rasterised(), rasterised);
  EXPECT_FALSE(atlas.dirty());
  EXPECT_EQ(quads.size(), 55u);
}

// The renderer keeps one GuiBuild for all frames: a repeated frame must allocate nothing,
// and whatever changed since the last frame must paint as a fresh build would paint it.
TEST_F(GuiPainterTest, AKeptBuildAllocatesNothingForASteadyGuiAndFollowsChanges) {
  images.images["duzezezida://an-address-longer-than-a-short-string"] = {20, 10, 3, false};
  paint(R"(
    gui.ZIndexBehavior = Enum.ZIndexBehavior.Global
    local list = Instance.new("Frame")
    list.Size = UDim2.new(0, 300, 0, 400)
    list.ClipsDescendants = true
    list.Parent = gui
    local layout = Instance.new("UIListLayout")
    layout.SortOrder = Enum.SortOrder.LayoutOrder
    layout.Parent = list
    for i = 1, 40 do
      local row = Instance.new("TextLabel")
      row.Name = "Row" .. i
      row.Size = UDim2.new(1, 0, 0, 20)
      row.LayoutOrder = (i * 7) % 5
      row.ZIndex = i % 3
      row.Text = "row " .. i .. " of a list long enough to wrap <b>in bold</b> and plain"
      row.TextWrapped = i % 2 == 0
      row.RichText = i % 3 == 0
      row.Parent = list
    end
    local picture = Instance.new("ImageLabel")
    picture.Position = UDim2.new(0, 400, 0, 0)
    picture.Size = UDim2.new(0, 50, 0, 50)
    picture.Image = "duzezezida://an-address-longer-than-a-short-string"
    picture.Parent = gui
    local other = Instance.new("ScreenGui")
    other.Name = "Back"
    other.DisplayOrder = -1
    other.Parent = gui.Parent
    local label = Instance.new("TextLabel")
    label.Name = "Changing"
    label.Size = UDim2.new(0, 120, 0, 60)
    label.Text = "one line"
    label.TextWrapped = true
    label.Parent = other
  )");
  ASSERT_GT(quads.size(), 1000u);
  const std::vector<GuiQuad> first = quads;

  test::allocations = 0;
  test::countingAllocations = true;
  repaint();
  test::countingAllocations = false;
  EXPECT_EQ(test::allocations.load(), 0) << "a second build of the same GUI";
  ASSERT_EQ(quads.size(), first.size());
  EXPECT_EQ(std::memcmp(quads.data(), first.data(), quads.size() * sizeof(GuiQuad)), 0);

  // Each change, painted by the kept build, matches a build from nothing.
  const char* changes[] = {
      "label.Text = 'now a much longer text that takes several lines in its box'",
      "label.Size = UDim2.new(0, 300, 0, 60)",
      "label.Text = 'a <b>b</b> c' label.RichText = true",
      "label.Text = ''",
      "game.Players.LocalPlayer.PlayerGui.ScreenGui.Frame.Row3:Destroy()",
      "label.TextScaled = true label.Text = 'scaled to its box'",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    const std::vector<GuiQuad> before = quads;
    run(std::string("local label = game.Players.LocalPlayer.PlayerGui:FindFirstChild('Changing', true) ") +
        change);
    repaint();
    GuiBuild fresh;
    std::vector<GuiQuad> expected;
    std::vector<int32_t> expectedSlots;
    buildGuiQuads(*runtime->game, atlas, images, fresh, expected, expectedSlots);
    ASSERT_EQ(quads.size(), expected.size());
    EXPECT_EQ(std::memcmp(quads.data(), expected.data(), quads.size() * sizeof(GuiQuad)), 0);
    EXPECT_EQ(slots, expectedSlots);
    EXPECT_TRUE(quads.size() != before.size() ||
                std::memcmp(quads.data(), before.data(), quads.size() * sizeof(GuiQuad)) != 0)
        << "the change shows";
  }
}

// A kept build lays each text out once and draws that layout while nothing it was made
// from changes; any change of the text or of what lays it out (size, font, switches, its
// box, by its own Size, its parent's or the window's) lays it out again, and the frame
// then paints as a build from nothing would.
TEST_F(GuiPainterTest, ALongTextIsLaidOutOnceAndAgainWhenWhatItDependsOnChanges) {
  paint(R"(
    local holder = Instance.new("Frame")
    holder.Name = "Holder"
    holder.Size = UDim2.new(0.5, 0, 0, 300)
    holder.Parent = gui
    local label = Instance.new("TextLabel")
    label.Name = "Long"
    label.Size = UDim2.new(1, 0, 0.5, 0)
    label.Text = string.rep("words of a long text ", 200)
    label.TextWrapped = true
    label.Parent = holder
    local other = Instance.new("Frame")
    other.Name = "Other"
    other.Parent = gui
  )");
  const uint64_t first = build.textLayouts;
  ASSERT_EQ(first, 1u);

  auto expectFresh = [&] {
    GuiBuild fresh;
    std::vector<GuiQuad> expected;
    std::vector<int32_t> expectedSlots;
    buildGuiQuads(*runtime->game, atlas, images, fresh, expected, expectedSlots);
    ASSERT_EQ(quads.size(), expected.size());
    EXPECT_EQ(std::memcmp(quads.data(), expected.data(), quads.size() * sizeof(GuiQuad)), 0);
  };
  const std::string find =
      "local holder = game.Players.LocalPlayer.PlayerGui.ScreenGui.Holder local label = holder.Long ";
  struct Change {
    const char* script;
    uint64_t layouts;  // made by the next frame
  } changes[] = {
      {"", 0},
      {"game.Players.LocalPlayer.PlayerGui.ScreenGui.Other.Position = UDim2.new(0, 5, 0, 5)", 0},
      {"label.TextColor3 = Color3.new(1, 0, 0) label.TextXAlignment = Enum.TextXAlignment.Left", 0},
      {"label.Text = label.Text", 0},
      {"label.Text = string.rep('words of a long text ', 200) .. '!'", 1},
      {"label.Text = string.rep('words of a long text ', 200) .. '?'", 1},
      {"label.TextSize = 20", 1},
      {"label.Font = Enum.Font.Arial", 1},
      {"label.TextWrapped = false", 1},
      {"label.RichText = true", 1},
      {"label.TextScaled = true", 1},
      {"label.Size = UDim2.new(1, 0, 0.5, 10)", 1},
      {"holder.Size = UDim2.new(0.5, 0, 0, 200)", 1},
      {"label.Position = UDim2.new(0, 30, 0, 0)", 0},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.script);
    const uint64_t before = build.textLayouts;
    ASSERT_EQ(run(find + c.script), 0);
    repaint();
    EXPECT_EQ(build.textLayouts - before, c.layouts);
    expectFresh();
  }

  // A window of another size gives the label, sized by scale, another box.
  uint64_t before = build.textLayouts;
  lua::test::setViewport(1000, 700);
  repaint();
  EXPECT_EQ(build.textLayouts - before, 1u);
  expectFresh();

  // A label made where one was freed lays out its own text.
  ASSERT_EQ(run(find + "label:Destroy() local l = Instance.new('TextLabel') l.Size = UDim2.new(1, 0, 0.5, 10) "
                       "l.Text = 'another' l.Parent = holder"),
            0);
  repaint();
  expectFresh();
}

// A kept build keeps each text's glyph quads and puts them back while nothing they are made
// from changes: a steady frame paints what a build from nothing paints, and each change of
// what places, colours, clips or outlines the glyphs, or of what lies before them in the
// lists, paints the new quads.
TEST_F(GuiPainterTest, KeptGlyphsPaintAsAFreshBuildThroughEveryChange) {
  paint(R"(
    local holder = Instance.new("Frame")
    holder.Name = "Holder"
    holder.Position = UDim2.new(0, 20, 0, 20)
    holder.Size = UDim2.new(0, 400, 0, 300)
    holder.BackgroundTransparency = 1
    holder.Parent = gui
    local before = Instance.new("Frame")
    before.Name = "Before"
    before.Size = UDim2.new(0, 10, 0, 10)
    before.Visible = false
    before.ZIndex = 0
    before.Parent = holder
    local label = Instance.new("TextLabel")
    label.Name = "Label"
    label.Size = UDim2.new(0, 300, 0, 100)
    label.Text = string.rep("glyphs that run past their box ", 40)
    label.TextWrapped = true
    label.BackgroundTransparency = 1
    label.Parent = holder
    local after = Instance.new("TextLabel")
    after.Name = "After"
    after.Position = UDim2.new(0, 0, 0, 250)
    after.Size = UDim2.new(0, 200, 0, 30)
    after.Text = "after the long one"
    after.ZIndex = 2
    after.Parent = holder
  )");
  ASSERT_FALSE(guiTextImages(build).empty()) << "the long text is drawn from text images";

  // The same quads, slots and text images.
  auto expectFresh = [&](const std::vector<GuiQuad>& got, const std::vector<int32_t>& gotSlots) {
    GuiBuild fresh;
    std::vector<GuiQuad> expected;
    std::vector<int32_t> expectedSlots;
    buildGuiQuads(*runtime->game, atlas, images, fresh, expected, expectedSlots);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(GuiQuad)), 0);
    EXPECT_EQ(gotSlots, expectedSlots);
    const auto kept = guiTextImages(build);
    const auto made = guiTextImages(fresh);
    ASSERT_EQ(kept.size(), made.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i]->width, made[i]->width);
      EXPECT_EQ(kept[i]->height, made[i]->height);
      EXPECT_EQ(kept[i]->pixels, made[i]->pixels);
    }
  };
  // A steady frame, in the same lists and in lists that hold nothing of the last frame.
  // It says the lists hold what they held only when they do.
  auto sameAsLast = [&] { return buildGuiQuads(*runtime->game, atlas, images, build, quads, slots); };
  EXPECT_TRUE(sameAsLast());
  expectFresh(quads, slots);
  std::vector<GuiQuad> otherQuads(3);
  std::vector<int32_t> otherSlots(3, 9);
  EXPECT_FALSE(buildGuiQuads(*runtime->game, atlas, images, build, otherQuads, otherSlots));
  expectFresh(otherQuads, otherSlots);
  EXPECT_FALSE(sameAsLast()) << "another build painted since";
  expectFresh(quads, slots);
  EXPECT_TRUE(sameAsLast());

  const std::string find =
      "local holder = game.Players.LocalPlayer.PlayerGui.ScreenGui.Holder "
      "local label = holder.Label ";
  const char* changes[] = {
      "label.TextColor3 = Color3.new(1, 0, 0)",
      "label.TextTransparency = 0.5",
      "label.Position = UDim2.new(0, 7, 0, 3)",
      "holder.Position = UDim2.new(0, 30, 0, 20)",
      "label.Text = string.rep('glyphs that run past their box ', 41)",
      "holder.ClipsDescendants = true",
      "holder.Size = UDim2.new(0, 400, 0, 120)",
      "label.TextXAlignment = Enum.TextXAlignment.Right",
      "label.TextYAlignment = Enum.TextYAlignment.Top",
      "label.TextStrokeTransparency = 0",
      "label.TextStrokeColor3 = Color3.new(0, 0, 1)",
      "local s = Instance.new('UIStroke') s.ApplyStrokeMode = Enum.ApplyStrokeMode.Contextual "
      "s.Thickness = 2 s.Parent = label",
      "label.UIStroke.Color = Color3.new(0, 1, 0)",
      "holder.Before.Visible = true",
      "holder.Before.BorderSizePixel = 0 holder.Before.BackgroundTransparency = 1",
      "label.ZIndex = 3",
      "label.TextTransparency = 1 label.TextStrokeTransparency = 1 label.UIStroke.Enabled = false",
      "label.TextTransparency = 0",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    const std::vector<GuiQuad> was = quads;
    ASSERT_EQ(run(find + change), 0);
    EXPECT_FALSE(sameAsLast());
    expectFresh(quads, slots);
    EXPECT_TRUE(quads.size() != was.size() ||
                std::memcmp(quads.data(), was.data(), quads.size() * sizeof(GuiQuad)) != 0)
        << "the change shows";
    EXPECT_TRUE(sameAsLast());  // and the frame after it, from what was kept
    expectFresh(quads, slots);
  }

  // A window of another size moves the clip of everything.
  lua::test::setViewport(300, 200);
  repaint();
  expectFresh(quads, slots);
}


// Text images are held within a budget: a GUI of many window-sized long texts gets images
// for the first texts while they fit, and the glyphs of the rest one by one; a steady frame
// makes no image again.
TEST_F(GuiPainterTest, TextImagesStayWithinTheirBudgetAndTextsPastItAreDrawnGlyphByGlyph) {
  paint(R"(
    for i = 1, 100 do
      local t = Instance.new("TextLabel")
      t.Size = UDim2.new(1, 0, 1, 0)
      t.BackgroundTransparency = 1
      t.TextWrapped = true
      t.TextSize = 40
      t.Text = string.rep("budget ", 200)
      t.Parent = gui
    end
  )");
  auto bytesAndVersions = [&] {
    std::size_t bytes = 0;
    std::vector<uint64_t> versions;
    for (const GuiTextImage* image : guiTextImages(build)) {
      bytes += static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
      versions.push_back(image->version);
    }
    return std::make_pair(bytes, versions);
  };
  const auto [bytes, versions] = bytesAndVersions();
  EXPECT_LE(bytes, std::size_t{64} << 20);
  EXPECT_GE(versions.size(), 50u) << "the texts that fit are drawn from images";
  std::size_t glyphs = 0;
  for (std::size_t i = 0; i < quads.size(); ++i) glyphs += slots[i] == 0 && quads[i].shape[2] == 1;
  EXPECT_GT(glyphs, 2000u) << "the texts past the budget are drawn glyph by glyph";

  repaint();
  EXPECT_EQ(bytesAndVersions().second, versions);
}

}  // namespace
}  // namespace vorn::render
