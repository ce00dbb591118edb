// The draw list and hit testing: which layers and objects are drawn, in which order, with
// which clip, and which entries a point hits.
#include "gui/gui_fixture.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "gui/draw_list.h"

namespace vorn::lua::test {
namespace {

using DrawListTest = GuiFixture;

// Joins the names with single spaces in list order, so one string comparison checks both which
// objects are present and their order. An empty list gives an empty string.
std::string names(const std::vector<GuiDrawEntry>& entries) {
  std::string s;
  for (const GuiDrawEntry& e : entries) s += (s.empty() ? "" : " ") + e.object->name();
  return s;
}

// One frame that must be drawn sits among many that must not, and a single comparison covers them:
// a wrongly drawn object would add its name to the string. The frames share one position and size,
// so geometry can't be what leaves one out.
TEST_F(DrawListTest, OnlyEnabledLayersDirectlyInTheLocalPlayersGuiAreDrawn) {
  auto shown = layer("Shown");
  frame(shown.get(), "Drawn", 0, 0, 10, 10);
  // A Folder is neither drawn nor looked through: InFolder is missing although its layer is
  // enabled.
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
  // A ScreenGui counts as a layer when its parent is the PlayerGui itself. Nested sits in a Folder
  // and Inner in another ScreenGui, so neither they nor their frames appear.
  auto nested = make("ScreenGui", "Nested", make("Folder", "Holder", playerGui.get()).get());
  frame(nested.get(), "InNested", 0, 0, 10, 10);
  auto inner = make("ScreenGui", "Inner", shown.get());
  frame(inner.get(), "InInner", 0, 0, 10, 10);
  auto billboard = make("BillboardGui", "Billboard", playerGui.get());
  frame(billboard.get(), "OnBillboard", 0, 0, 10, 10);
  EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), "Drawn");

  // Another player's GUI, or a PlayerGui that arrived as a Folder, is not drawn.
  Instance& players = *findService(*runtime->game, "Players");
  // The first player's PlayerGui still holds Shown when LocalPlayer moves to Other, so the empty
  // result comes from following LocalPlayer and not from an empty tree.
  auto other = make("Player", "Other", &players);
  set(players, "LocalPlayer", Value(other));
  EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), "");
  // The class decides here, not the name or the attribute.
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
  // Global sorts the whole layer by ZIndex and keeps tree order for ties; Sibling sorts the
  // children of one parent and keeps subtrees together. With A at 2, A1 under it at 0 and B at 1,
  // Sibling gives B A A1, where Global would give A1 B A. With a plain less-than, NaN would seem
  // equal to both 5 and -5, which breaks the ordering std::sort requires.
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
      // Parents are found by name, so they must be listed before their children. The search is
      // recursive because A1, the parent of A2, is not a direct child of the layer.
      Instance* parent = n.parent ? screen->findFirstChild(n.parent, true) : screen.get();
      auto f = frame(parent, n.name, 0, 0, 10, 10);
      set(*f, "ZIndex", Value(n.zIndex));
    }
    EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), c.order);
    // Without this the next case would list these objects too.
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
  // InA has ZIndex 10 but stays under InC, because ZIndex is compared within a layer. A and C
  // share DisplayOrder 1 and follow child order; B has 2 and comes last.
  EXPECT_EQ(names(collectGuiDrawList(*runtime->game)), "InA InC InB");
}

TEST_F(DrawListTest, ClipsNarrowDownTheTreeAndHitsAreHalfOpen) {
  auto screen = layer("Screen");
  // In window coordinates, 58 below the layer's own, Clipper spans 100 to 300 across and 158 to
  // 258 down. Child spans 250 to 350 and 208 to 308, so it can be hit from 250 to 300 and 208 to
  // 258.
  auto clipper = frame(screen.get(), "Clipper", 100, 100, 200, 100);
  set(*clipper, "ClipsDescendants", Value(true));
  auto child = frame(clipper.get(), "Child", 150, 50, 100, 100);  // reaches outside
  auto inner = frame(clipper.get(), "Inner", 300, 300, 10, 10);   // outside the clipper
  set(*inner, "ClipsDescendants", Value(true));
  // Lost spans 0 to 800 across and 58 to 858 down, which contains every numeric test point below,
  // so its clip alone keeps it out of the hits.
  auto lost = frame(inner.get(), "Lost", -400, -400, 800, 800);
  const std::vector<GuiDrawEntry> list = collectGuiDrawList(*runtime->game);
  // The indexing below relies on four entries. Inner and Lost stay in the list although their
  // clips hide them: a clip is recorded with the entry, not used to drop it.
  ASSERT_EQ(names(list), "Clipper Child Inner Lost");
  // The corners go into a GuiRect just to reuse str, so these strings read left, top, right,
  // bottom.
  auto clip = [](const GuiDrawEntry& e) {
    return str(GuiRect{e.clipMin.x, e.clipMin.y, e.clipMax.x, e.clipMax.y});
  };
  EXPECT_EQ(str(list[0].rect), "100,158,200,100");
  EXPECT_EQ(clip(list[0]), "0,0,1280,720") << "an object's own ClipsDescendants clips only below";
  EXPECT_EQ(clip(list[1]), "100,158,300,258");
  // Lost gets the overlap of Clipper's box with Inner's, which is 400 to 410 by 458 to 468. The
  // larger minimum is 400,458 and the smaller maximum 300,258; the crossed corners are kept as
  // they are and contain no point.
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
  // Below starts at 0 in its layer, which is 58 in the window, so 30 falls in the band above it
  // and 58 is its first row.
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
  // The layouts chain: a cell's rectangle depends on its row's list, and the row's on Root's
  // padding and list. LayoutOrder runs from 5 down to 1, against child order.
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
  // The order matters: both layouts are measured before Loose is read through the same memo. Had
  // measuring them stored rectangles for Root's children, that read would return those instead of
  // what guiAbsoluteRect works out by itself.
  memo.layoutList(*grid);
  memo.layoutList(*root->findFirstChild("SecondList"));
  EXPECT_EQ(str(memo.absoluteRect(*loose)), str(guiAbsoluteRect(*loose)));
  const std::vector<GuiDrawEntry> entries = collectGuiDrawList(*runtime->game);
  // Root, four visible rows, three cells in each of them, and Loose. Row2 is hidden and takes its
  // cells along; layouts and padding have no entries.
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
    // guiAbsoluteRect counts from below the inset and the entries from the top of the window, so
    // Root at y 30 is an entry at y 88. This holds because the layer does not ignore the inset.
    alone.y += guiTopInset;
    EXPECT_EQ(str(e.rect), str(alone)) << e.object->getFullName();
  }
}

// A tester kept across events must answer as a fresh build would after any change to what
// the draw list reads, and must not build again when nothing it reads changed.
TEST_F(DrawListTest, AKeptHitTesterSeesEveryChangeToTheGui) {
  struct Gui {
    std::shared_ptr<Instance> screen, a, b, list, x, y, padding, other;
  };
  struct Case {
    const char* what;
    Vector2 point;
    const char* before;
    std::function<void(Gui&)> change;
    const char* after;
  };
  // A (0,0,100,100) under B (50,50,100,100) in one layer; a list L at (300,0) placing X then
  // Y by Name; window coordinates are 58 lower.
  const Vector2 overlap{75, 133};
  const Vector2 onlyB{120, 178};
  const Vector2 firstRow{310, 63};
  // AnchorPoint 1,1 moves B to -50 to 50, off the point at 75. PaddingLeft 40 moves A to 40 to 140
  // and B to 90 to 190, which leaves A. IgnoreGuiInset lifts the layer by 58, so window y 133 is
  // past A's end at 100 but still in B, which ends at 150. List padding 30 moves Y from 20 to 40
  // down to 50 to 70, leaving L alone at y 25.
  const Case cases[] = {
      {"Visible", overlap, "B A", [](Gui& g) { set(*g.b, "Visible", Value(false)); }, "A"},
      {"ZIndex", overlap, "B A", [](Gui& g) { set(*g.a, "ZIndex", Value(2.0)); }, "A B"},
      {"Position", overlap, "B A", [](Gui& g) { set(*g.b, "Position", offset2(200, 200)); }, "A"},
      {"Size", overlap, "B A", [](Gui& g) { set(*g.a, "Size", offset2(10, 10)); }, "B"},
      {"AnchorPoint", overlap, "B A",
       [](Gui& g) { set(*g.b, "AnchorPoint", Value(Vector2{1, 1})); }, "A"},
      {"moved under a clipping frame", onlyB, "B",
       [](Gui& g) {
         set(*g.a, "ClipsDescendants", Value(true));
         g.b->setParent(g.a.get());
       },
       ""},
      {"destroyed", overlap, "B A", [](Gui& g) { g.b->destroy(); }, "A"},
      {"layer Enabled", overlap, "B A", [](Gui& g) { set(*g.screen, "Enabled", Value(false)); }, ""},
      {"layer IgnoreGuiInset", overlap, "B A",
       [](Gui& g) { set(*g.screen, "IgnoreGuiInset", Value(true)); }, "B"},
      {"layer DisplayOrder", overlap, "B A",
       [this](Gui& g) {
         auto over = make("ScreenGui", "Over", g.screen->parent());
         set(*over, "DisplayOrder", Value(-1.0));
         g.b->setParent(over.get());
       },
       "A B"},
      {"UIPadding", overlap, "B A",
       [](Gui& g) { set(*g.padding, "PaddingLeft", Value(UDim{0, 40})); }, "A"},
      {"renamed in a list sorted by Name", firstRow, "X L", [](Gui& g) { g.x->setName("Z"); },
       "Y L"},
      {"list layout Padding", Vector2{310, 83}, "Y L",
       [](Gui& g) {
         set(*g.list->findFirstChildOfClass("UIListLayout"), "Padding", Value(UDim{0, 30}));
       },
       "L"},
      // The window clips every layer: the point is below a 100 x 100 window.
      {"window size", overlap, "B A", [](Gui&) { setViewport(100, 100); }, ""},
      {"another local player", overlap, "B A",
       [](Gui& g) {
         set(*g.other->parent(), "LocalPlayer", Value(g.other));
       },
       ""},
  };
  auto other = make("Player", "Other", findService(*runtime->game, "Players"));
  // One tester serves the whole table, so an answer kept from an earlier case, whose objects are
  // destroyed by then, would show up in a later one.
  GuiHitTester tester;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gui g;
    g.screen = layer("Screen");
    g.a = frame(g.screen.get(), "A", 0, 0, 100, 100);
    g.b = frame(g.screen.get(), "B", 50, 50, 100, 100);
    g.list = frame(g.screen.get(), "L", 300, 0, 100, 200);
    auto layout = make("UIListLayout", "Layout", g.list.get());
    set(*layout, "SortOrder", Value(enumItem("SortOrder", "Name")));
    // Y is made before X, so X in the first row shows that names decide and not child order.
    g.y = frame(g.list.get(), "Y", 0, 0, 100, 20);
    g.x = frame(g.list.get(), "X", 0, 0, 100, 20);
    g.padding = make("UIPadding", "Padding", g.screen.get());
    g.other = other;
    // This query makes the tester build its list before the change. Without it the second query
    // would be a first build and could not show a stale answer.
    EXPECT_EQ(names(tester.objectsAt(*runtime->game, c.point)), c.before);
    c.change(g);
    EXPECT_EQ(names(tester.objectsAt(*runtime->game, c.point)), c.after);
    // Clears whatever layers are left, since one case adds a second one. The next lines undo the
    // cases that change the local player and the window size.
    for (auto& child : playerGui->children()) child->destroy();
    set(*findService(*runtime->game, "Players"), "LocalPlayer", Value(player));
    setViewport(1280, 720);
  }

  // Writes to anything the list does not read, and reads, build nothing.
  auto screen = layer("Screen");
  frame(screen.get(), "A", 0, 0, 100, 100);
  auto part = make("Part", "Part", runtime->game->findFirstChildOfClass("Workspace"));
  ASSERT_EQ(names(tester.objectsAt(*runtime->game, overlap)), "A");
  // Taken right after a query, when the tester is up to date. The BackgroundColor3 write counts as
  // a GUI write although it moves nothing. The later query at (5,5) reuses that build, and finds
  // nothing because window y 5 lies in the inset band.
  const std::size_t builds = tester.builds();
  set(*part, "Transparency", Value(0.5));
  part->setName("Renamed");
  set(*screen->findFirstChild("A"), "BackgroundColor3", Value(Color3{1, 0, 0}));
  EXPECT_EQ(names(tester.objectsAt(*runtime->game, overlap)), "A");
  EXPECT_EQ(names(tester.objectsAt(*runtime->game, Vector2{5, 5})), "");
  EXPECT_EQ(tester.builds(), builds + 1) << "only the GUI write builds again";
}

// TextBounds and TextFits are remembered by text and layout parameters (a long text by its
// object, across writes elsewhere): each input of the layout must reach the next read.
TEST_F(DrawListTest, TextBoundsFollowEveryInputOfTheLayout) {
  struct Case {
    const char* what;
    std::function<void(Instance& label, Instance& parent, Instance& wide)> change;
  };
  const Case cases[] = {
      {"Text", [](Instance& l, Instance&, Instance&) { set(l, "Text", Value("Hi")); }},
      {"Font", [](Instance& l, Instance&, Instance&) { set(l, "Font", Value(enumItem("Font", "SourceSans"))); }},
      {"TextSize", [](Instance& l, Instance&, Instance&) { set(l, "TextSize", Value(14.0)); }},
      {"TextWrapped", [](Instance& l, Instance&, Instance&) { set(l, "TextWrapped", Value(false)); }},
      {"TextScaled", [](Instance& l, Instance&, Instance&) { set(l, "TextScaled", Value(true)); }},
      {"RichText", [](Instance& l, Instance&, Instance&) {
         set(l, "Text", Value("<b>The quick brown fox jumps</b>"));
         set(l, "RichText", Value(true));
       }},
      {"Size", [](Instance& l, Instance&, Instance&) { set(l, "Size", udim2(1, 0, 0, 40)); }},
      {"parent's Size", [](Instance&, Instance& p, Instance&) { set(p, "Size", udim2(0.5f, 0, 0, 100)); }},
      {"window size", [](Instance&, Instance&, Instance&) { setViewport(3840, 720); }},
      {"moved to a wider parent", [](Instance& l, Instance&, Instance& w) { l.setParent(&w); }},
  };
  // A value that is not a Vector2 becomes "?", which cannot equal the string from fresh, so the
  // first assertion in the loop would stop the test.
  auto bounds = [](const Instance& label) {
    const Value v = get(label, "TextBounds");
    const Vector2* b = v.asIf<ValueKind::Vector2>();
    return b ? std::to_string(b->x) + "x" + std::to_string(b->y) : std::string("?");
  };
  auto fresh = [](const Instance& label) {
    const TextLayout layout = textLayoutFor(label);
    return std::to_string(layout.width) + "x" + std::to_string(layout.height);
  };
  std::string longText;
  while (longText.size() < 3000) longText += "The quick brown fox jumps ";
  for (const std::string& text : {std::string("The quick brown fox jumps"), longText})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + std::string(text.size() > 100 ? " of a long text" : ""));
    // The window size case leaves the window 3840 wide for the next round.
    setViewport(1280, 720);
    auto screen = layer("Screen");
    // 200 wide in a 1280 window; the label is half of it, too narrow for one line.
    auto parent = frame(screen.get(), "Parent", 0, 0, 0, 100);
    set(*parent, "Size", udim2(0.15625f, 0, 0, 100));
    // The label is half its parent: 100 wide at first, 300 in the 3840 window, 320 when the parent
    // takes half the window, and 300 under Wide.
    auto wide = frame(screen.get(), "Wide", 0, 200, 600, 100);
    auto label = make("TextLabel", "Label", parent.get());
    set(*label, "Size", udim2(0.5f, 0, 0, 40));
    set(*label, "Text", Value(text));
    set(*label, "Font", Value(enumItem("Font", "Arial")));
    set(*label, "TextSize", Value(10.0));
    set(*label, "TextWrapped", Value(true));
    const std::string before = bounds(*label);
    ASSERT_EQ(before, fresh(*label));
    set(*wide, "Position", udim2(0, 1, 0, 200));  // a write elsewhere
    ASSERT_EQ(bounds(*label), before);
    c.change(*label, *parent, *wide);
    EXPECT_EQ(bounds(*label), fresh(*label));
    // If a change left the bounds as they were, a stale remembered value would pass the line
    // above, so the case must also make a difference.
    EXPECT_NE(bounds(*label), before);
    EXPECT_EQ(get(*label, "TextFits"), Value(textLayoutFor(*label).fits));
    screen->destroy();
  }
}

}  // namespace
}  // namespace vorn::lua::test
