// The draw list and hit testing: which layers and objects are drawn, in which order, with
// which clip, and which entries a point hits.
#include "gui/gui_fixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "gui/draw_list.h"

namespace vorn::lua::test {
namespace {

using DrawListTest = GuiFixture;

std::string names(const std::vector<GuiDrawEntry>& entries) {
  std::string s;
  for (const GuiDrawEntry& e : entries) s += (s.empty() ? "" : " ") + e.object->name();
  return s;
}

TEST_F(DrawListTest, OnlyEnabledLayersDirectlyInTheLocalPlayersGuiAreDrawn) {
  auto shown = layer("Shown");
  frame(shown.get(), "Drawn", 0, 0, 10, 10);
  auto folder = make("Folder", "Folder", shown.get());
  frame(folder.get(), "InFolder", 0, 0, 10, 10);
  make("UICorner", "Corner", shown.get());
  auto hidden = frame(shown.get(), "Hidden", 0, 0, 10, 10);
  set(*hidden, "Visible", Value(false));
  frame(hidden.get(), "UnderHidden", 0, 0, 10, 10);
  auto disabled = layer("Disabled");
  set(*disabled, "Enabled", Value(false));
  frame(disabled.get(), "InDisabled", 0, 0, 10, 10);
  frame(playerGui.get(), "Loose", 0, 0, 10, 10);
  auto nested = make("ScreenGui", "Nested", make("Folder", "Holder", playerGui.get()).get());
  frame(nested.get(), "InNested", 0, 0, 10, 10);
  auto inner = make("ScreenGui", "Inner", shown.get());
  frame(inner.get(), "InInner", 0, 0, 10, 10);
  auto billboard = make("BillboardGui", "Billboard", playerGui.get());
  frame(billboard.get(), "OnBillboard", 0, 0, 10, 10);
  EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), "Drawn");

  // Another player's GUI, or a PlayerGui that arrived as a Folder, is not drawn.
  Instance& players = *findService(*runtime->game, "Players");
  auto other = make("Player", "Other", &players);
  set(players, "LocalPlayer", Value(other));
  EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), "");
  auto standIn = make("Folder", "PlayerGui", other.get());
  standIn->setAttribute("OriginalClassName", Value("PlayerGui"));
  frame(make("ScreenGui", "Screen", standIn.get()).get(), "InStandIn", 0, 0, 10, 10);
  EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), "");
  set(players, "LocalPlayer", Value());
  EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), "");
}

TEST_F(DrawListTest, LayersThenZIndexOrTheTreeDecideTheOrder) {
  struct Node {
    const char* name;
    const char* parent;  // nullptr: the layer
    double zIndex;
  };
  struct Case {
    const char* what;
    bool sibling;
    std::vector<Node> nodes;
    const char* order;
  } cases[] = {
      {"global: a child below its parent's ZIndex goes under it", false,
       {{"P", nullptr, 2}, {"C", "P", 1}}, "C P"},
      {"sibling: a parent is under its children", true, {{"P", nullptr, 2}, {"C", "P", 1}}, "P C"},
      {"sibling: subtrees stay whole", true,
       {{"A", nullptr, 2}, {"A1", "A", 0}, {"B", nullptr, 1}}, "B A A1"},
      {"global, equal ZIndex: pre-order", false,
       {{"A", nullptr, 1}, {"A1", "A", 1}, {"A2", "A1", 1}, {"B", nullptr, 1}, {"B1", "B", 1}},
       "A A1 A2 B B1"},
      {"global: NaN sorts last, the sort stays sound", false,
       {{"N", nullptr, std::nan("")}, {"A", nullptr, 5}, {"M", nullptr, std::nan("")},
        {"B", nullptr, -5}},
       "B A N M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto screen = layer("Screen");
    if (c.sibling) set(*screen, "ZIndexBehavior", Value(enumItem("ZIndexBehavior", "Sibling")));
    for (const Node& n : c.nodes) {
      Instance* parent = n.parent ? screen->findFirstChild(n.parent, true) : screen.get();
      auto f = frame(parent, n.name, 0, 0, 10, 10);
      set(*f, "ZIndex", Value(n.zIndex));
    }
    EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), c.order);
    screen->destroy();
  }

  // Layers never interleave: DisplayOrder first, then child order for equal values.
  auto a = layer("A");
  set(*a, "DisplayOrder", Value(1.0));
  set(*frame(a.get(), "InA", 0, 0, 10, 10), "ZIndex", Value(10.0));
  auto b = layer("B");
  set(*b, "DisplayOrder", Value(2.0));
  frame(b.get(), "InB", 0, 0, 10, 10);
  auto c = layer("C");
  set(*c, "DisplayOrder", Value(1.0));
  frame(c.get(), "InC", 0, 0, 10, 10);
  EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), "InA InC InB");
}

TEST_F(DrawListTest, ClipsNarrowDownTheTreeAndHitsAreHalfOpen) {
  auto screen = layer("Screen");
  auto clipper = frame(screen.get(), "Clipper", 100, 100, 200, 100);
  set(*clipper, "ClipsDescendants", Value(true));
  auto child = frame(clipper.get(), "Child", 150, 50, 100, 100);  // reaches outside
  auto inner = frame(clipper.get(), "Inner", 300, 300, 10, 10);   // outside the clipper
  set(*inner, "ClipsDescendants", Value(true));
  auto lost = frame(inner.get(), "Lost", -400, -400, 800, 800);
  const std::vector<GuiDrawEntry> list = collectGuiDrawList(*runtime->game);
  ASSERT_EQ(names(list), "Clipper Child Inner Lost");
  auto clip = [](const GuiDrawEntry& e) {
    return str(GuiRect{e.clipMin.x, e.clipMin.y, e.clipMax.x, e.clipMax.y});
  };
  EXPECT_EQ(str(list[0].rect), "100,158,200,100");
  EXPECT_EQ(clip(list[0]), "0,0,1280,720") << "an object's own ClipsDescendants clips only below";
  EXPECT_EQ(clip(list[1]), "100,158,300,258");
  EXPECT_EQ(clip(list[3]), "400,458,300,258") << "disjoint clips leave an empty clip";

  struct Hit {
    float x;
    float y;
    const char* hits;
  } hits[] = {
      {100, 158, "Clipper"},           // left and top edges are inside
      {300, 200, ""},                  // the right edge is outside
      {200, 258, ""},                  // the bottom edge is outside
      {260, 220, "Child Clipper"},     // topmost first, every overlap listed
      {320, 220, ""},                  // the child's part outside the clip is not hit
      {405, 460, ""},                  // under the empty clip nothing is hit
      {std::nanf(""), 200, ""},
  };
  for (const Hit& h : hits) {
    EXPECT_EQ(names(guiObjectsAt(*runtime->game, Vector2{h.x, h.y})), h.hits) << h.x << "," << h.y;
  }
}

TEST_F(DrawListTest, TheInsetBandIsMissedUnlessTheLayerIgnoresIt) {
  frame(layer("Below").get(), "Below", 0, 0, 100, 100);
  EXPECT_EQ(names(guiObjectsAt(*runtime->game, Vector2{50, 30})), "");
  EXPECT_EQ(names(guiObjectsAt(*runtime->game, Vector2{50, 58})), "Below");
  frame(layer("Over", true).get(), "Over", 0, 0, 100, 100);
  EXPECT_EQ(names(guiObjectsAt(*runtime->game, Vector2{50, 30})), "Over");
  EXPECT_EQ(names(guiObjectsAt(*runtime->game, Vector2{50, 60})), "Over Below");
}

// One build remembers every rectangle; what it draws is what each object reports alone.
TEST_F(DrawListTest, TheDrawListAgreesWithEachObjectsOwnRectangle) {
  auto screen = layer("Screen");
  auto root = frame(screen.get(), "Root", 20, 30, 600, 500);
  auto padding = make("UIPadding", "Padding", root.get());
  set(*padding, "PaddingTop", Value(UDim{0.1f, 3}));
  set(*padding, "PaddingLeft", Value(UDim{0, 7}));
  auto list = make("UIListLayout", "List", root.get());
  set(*list, "Padding", Value(UDim{0, 4}));
  set(*list, "HorizontalAlignment", Value(enumItem("HorizontalAlignment", "Center")));
  for (int i = 0; i < 5; ++i) {
    auto row = make("Frame", "Row" + std::to_string(i), root.get());
    set(*row, "Size", udim2(0.5f, i * 10, 0, 40));
    set(*row, "LayoutOrder", Value(static_cast<double>(5 - i)));
    if (i == 2) set(*row, "Visible", Value(false));
    auto rowList = make("UIListLayout", "RowList", row.get());
    set(*rowList, "FillDirection", Value(enumItem("FillDirection", "Horizontal")));
    for (int j = 0; j < 3; ++j) {
      auto cell = make("TextLabel", "Cell", row.get());
      set(*cell, "Size", udim2(0.25f, j, 1, -4));
    }
  }
  auto loose = frame(root.get(), "Loose", 5, 5, 20, 20);
  // Measuring a layout that places nothing leaves the remembered rectangles right.
  auto grid = make("UIGridLayout", "Grid", root.get());
  make("UIListLayout", "SecondList", root.get());
  GuiGeometry memo(true);
  memo.layoutList(*grid);
  memo.layoutList(*root->findFirstChild("SecondList"));
  EXPECT_EQ(str(memo.absoluteRect(*loose)), str(guiAbsoluteRect(*loose)));
  const std::vector<GuiDrawEntry> entries = collectGuiDrawList(*runtime->game);
  EXPECT_EQ(entries.size(), 1u + 4u + 12u + 1u);
  GuiGeometry kept(true);
  const std::vector<GuiDrawEntry> again = collectGuiDrawList(*runtime->game, kept);
  ASSERT_EQ(again.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(again[i].object, entries[i].object);
    EXPECT_EQ(str(again[i].rect), str(entries[i].rect));
  }
  for (const GuiDrawEntry& e : entries) {
    if (e.object->isA("TextLabel")) {
      EXPECT_EQ(textLayoutFor(*e.object, kept).width, textLayoutFor(*e.object).width);
    }
    GuiRect alone = guiAbsoluteRect(*e.object);
    alone.y += guiTopInset;
    EXPECT_EQ(str(e.rect), str(alone)) << e.object->getFullName();
  }
}

}  // namespace
}  // namespace vorn::lua::test
