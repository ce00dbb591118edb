// GUI rectangles and list layout: the layers and the inset band, anchored objects, padding,
// containers that are not GUI, lists in every direction and alignment, and depth.
#include "gui/gui_fixture.h"

#include <algorithm>
#include <vector>

#include "enums/enum_registry.h"
#include "gui/address_map.h"
#include "gui/draw_list.h"

namespace vorn::lua::test {
namespace {

using GuiGeometryTest = GuiFixture;

TEST_F(GuiGeometryTest, LayersObjectsPaddingAndContainers) {
  auto screen = layer("Screen");
  auto full = layer("Full", true);
  auto centred = make("Frame", "Centred", screen.get());
  set(*centred, "Position", udim2(0.5f, 0, 0.5f, 0));
  set(*centred, "AnchorPoint", Value(Vector2{0.5f, 0.5f}));
  set(*centred, "Size", offset2(100, 50));
  auto top = frame(full.get(), "Top", 0, 0, 10, 10);
  auto folder = make("Folder", "Folder", screen.get());
  auto inFolder = make("Frame", "InFolder", folder.get());
  set(*inFolder, "Position", udim2(0.5f, 0, 0.5f, 0));
  auto box = frame(screen.get(), "Box", 10, 20, 200, 100);
  auto padding = make("UIPadding", "Padding", box.get());
  set(*padding, "PaddingLeft", Value(UDim{0.1f, 5}));
  set(*padding, "PaddingTop", Value(UDim{0, 10}));
  auto secondPadding = make("UIPadding", "Second", box.get());
  set(*secondPadding, "PaddingLeft", Value(UDim{0, 100}));
  auto padded = make("Frame", "Padded", box.get());
  set(*padded, "Size", udim2(1, 0, 1, 0));
  auto negative = frame(screen.get(), "Negative", 0, 0, -10, 20);
  auto squeezed = frame(screen.get(), "Squeezed", 0, 0, 100, 100);
  auto wide = make("UIPadding", "Wide", squeezed.get());
  set(*wide, "PaddingLeft", Value(UDim{0, 80}));
  set(*wide, "PaddingRight", Value(UDim{0.5f, 0}));
  auto inside = make("Frame", "Inside", squeezed.get());
  set(*inside, "Size", udim2(1, 0, 0, 10));
  auto billboard = make("BillboardGui", "Billboard", screen.get());
  set(*billboard, "Size", udim2(0.5f, 10, 0, 20));
  auto surface = make("SurfaceGui", "Surface", playerGui.get());
  auto onSurface = frame(surface.get(), "OnSurface", 5, 5, 10, 10);

  struct Case {
    Instance* object;
    const char* rect;
  } cases[] = {
      {screen.get(), "0,0,1280,662"},
      {full.get(), "0,-58,1280,720"},
      {centred.get(), "590,306,100,50"},
      {top.get(), "0,-58,10,10"},
      {inFolder.get(), "640,360,0,0"},
      {box.get(), "10,20,200,100"},
      // Only the first UIPadding counts: 0.1 x 200 + 5 to the right, 10 down.
      {padded.get(), "35,30,175,90"},
      {negative.get(), "0,0,-10,20"},
      // Paddings wider than the parent leave a negative width for scaled children.
      {inside.get(), "80,0,-30,10"},
      {billboard.get(), "0,0,650,20"},
      {surface.get(), "0,0,1280,720"},
      {onSurface.get(), "5,5,10,10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(guiAbsoluteRect(*c.object)), c.rect) << c.object->name();
  }
  EXPECT_EQ(str(guiContentRect(*box)), "35,30,175,90");

  // Scripts read the same rectangles, computed anew at each read.
  setGlobal("centred", centred.get());
  setGlobal("full", full.get());
  setGlobal("screen", screen.get());
  ASSERT_EQ(run(R"(
    local function v(p) return p.X .. "," .. p.Y end
    record(v(centred.AbsolutePosition), v(centred.AbsoluteSize), v(full.AbsolutePosition))
    local stretched = Instance.new("Frame")
    stretched.Size = UDim2.fromScale(1, 1)
    stretched.Parent = screen
    stretched.Changed:Connect(function(name) record("changed", name) end)
    _G.stretched = stretched
    record(v(stretched.AbsoluteSize))
  )"),
            0);
  setViewport(800, 600);
  ASSERT_EQ(run("record(_G.stretched.AbsoluteSize.X .. ',' .. _G.stretched.AbsoluteSize.Y)"), 0);
  step();
  EXPECT_EQ(joined(log), "590,306 100,50 0,-58|1280,662|800,542");
}

// The container at (10, 20) sized 300 x 200 holds three children 100 x 20 and a list.
class ListLayoutTest : public GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    auto screen = layer("Screen");
    holder = frame(screen.get(), "Holder", 10, 20, 300, 200);
    list = make("UIListLayout", "List", holder.get());
    set(*list, "Padding", Value(UDim{0, 5}));
    for (int i = 0; i < 3; ++i) {
      children.push_back(frame(holder.get(), "C" + std::to_string(i), 999, 999, 100, 20));
    }
  }
  std::string placed() {
    std::string s;
    for (const auto& child : children) s += str(guiAbsoluteRect(*child)) + " ";
    const ListLayoutResult result = layoutList(*list);
    return s + "| " + std::to_string(static_cast<int>(result.contentSize.x)) + "," +
           std::to_string(static_cast<int>(result.contentSize.y));
  }
  void item(const char* property, const char* enumName, const char* name) {
    set(*list, property, Value(enumItem(enumName, name)));
  }

  std::shared_ptr<Instance> holder;
  std::shared_ptr<Instance> list;
  std::vector<std::shared_ptr<Instance>> children;
};

TEST_F(ListLayoutTest, DirectionsAlignmentsAndGaps) {
  EXPECT_EQ(placed(), "10,20,100,20 10,45,100,20 10,70,100,20 | 100,70");
  item("VerticalAlignment", "VerticalAlignment", "Center");
  EXPECT_EQ(placed(), "10,85,100,20 10,110,100,20 10,135,100,20 | 100,70");
  item("VerticalAlignment", "VerticalAlignment", "Bottom");
  EXPECT_EQ(placed(), "10,150,100,20 10,175,100,20 10,200,100,20 | 100,70");
  item("VerticalAlignment", "VerticalAlignment", "Top");
  item("HorizontalAlignment", "HorizontalAlignment", "Center");
  set(*children[1], "Size", offset2(50, 20));
  set(*children[2], "Size", offset2(80, 20));
  EXPECT_EQ(placed(), "110,20,100,20 135,45,50,20 120,70,80,20 | 100,70");
  set(*list, "Padding", Value(UDim{0.1f, 0}));
  EXPECT_EQ(placed(), "110,20,100,20 135,60,50,20 120,100,80,20 | 100,100");
  item("FillDirection", "FillDirection", "Horizontal");
  item("HorizontalAlignment", "HorizontalAlignment", "Left");
  item("VerticalAlignment", "VerticalAlignment", "Bottom");
  EXPECT_EQ(placed(), "10,200,100,20 140,200,50,20 220,200,80,20 | 290,20");
  item("HorizontalAlignment", "HorizontalAlignment", "Right");
  EXPECT_EQ(placed(), "20,200,100,20 150,200,50,20 230,200,80,20 | 290,20");

  // Scaled children are sized against the padded container, as outside a list.
  item("FillDirection", "FillDirection", "Vertical");
  item("HorizontalAlignment", "HorizontalAlignment", "Left");
  item("VerticalAlignment", "VerticalAlignment", "Top");
  set(*list, "Padding", Value(UDim{0, 0}));
  auto padding = make("UIPadding", "Padding", holder.get());
  set(*padding, "PaddingLeft", Value(UDim{0, 20}));
  set(*children[0], "Size", udim2(0.5f, 0, 0.1f, 0));
  EXPECT_EQ(str(guiAbsoluteRect(*children[0])), "30,20,140,20");
}

TEST_F(ListLayoutTest, OrderVisibilityOverflowAndGrids) {
  // An invisible child takes no place and keeps its own rectangle.
  set(*children[1], "Visible", Value(false));
  EXPECT_EQ(placed(), "10,20,100,20 1009,1019,100,20 10,45,100,20 | 100,45");
  set(*children[1], "Visible", Value(true));

  const char* names[] = {"b", "B", "a"};
  for (int i = 0; i < 3; ++i) children[i]->setName(names[i]);
  children.push_back(frame(holder.get(), "ab", 0, 0, 100, 20));
  item("SortOrder", "SortOrder", "Name");
  std::vector<std::string> order;
  for (Instance* child : listLayoutChildren(*list)) order.push_back(child->name());
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "b"}));

  item("SortOrder", "SortOrder", "LayoutOrder");
  set(*children[3], "LayoutOrder", Value(-1.0));
  order.clear();
  for (Instance* child : listLayoutChildren(*list)) order.push_back(child->name());
  EXPECT_EQ(order, (std::vector<std::string>{"ab", "b", "B", "a"})) << "equal orders keep child order";

  // Too tall for the container with "Bottom": the first child starts above its top.
  item("VerticalAlignment", "VerticalAlignment", "Bottom");
  for (const auto& child : children) set(*child, "Size", offset2(100, 60));
  EXPECT_EQ(str(guiAbsoluteRect(*children[3])), "10,-35,100,60");

  // A grid places nothing, but its content size answers: a list without gaps.
  auto grid = make("UIGridLayout", "Grid", holder.get());
  setGlobal("grid", grid.get());
  auto lonely = make("UIListLayout", "Lonely");
  setGlobal("lonely", lonely.get());
  ASSERT_EQ(run(R"(
    record(grid.AbsoluteContentSize.X, grid.AbsoluteContentSize.Y)
    record(lonely.AbsoluteContentSize.X, lonely.AbsoluteContentSize.Y)
  )"),
            0);
  EXPECT_EQ(joined(log), "400 60|0 0");
  EXPECT_EQ(str(guiAbsoluteRect(*children[3])), "10,-35,100,60") << "only a UIListLayout places";
}

// A GUI nested tens of thousands deep is walked without recursion.
TEST_F(GuiGeometryTest, DeepNestingCostsNoStack) {
  constexpr int depth = 20000;
  std::vector<std::shared_ptr<Instance>> chain;
  chain.reserve(depth);
  Instance* parent = layer("Deep", true).get();
  // Top down, so each parenting moves a single instance.
  for (int i = 0; i < depth; ++i) {
    auto f = make("Frame", "F");
    set(*f, "Position", offset2(1, 2));
    set(*f, "Size", udim2(1, 0, 1, 0));
    f->setParent(parent);
    parent = f.get();
    chain.push_back(f);
  }
  std::reverse(chain.begin(), chain.end());  // deepest first
  EXPECT_EQ(str(guiAbsoluteRect(*chain.front())), "20000,39942,1280,720");
  setGlobal("deepest", chain.front().get());
  ASSERT_EQ(run("record(deepest.AbsolutePosition.X, deepest.AbsolutePosition.Y)"), 0);
  EXPECT_EQ(joined(log), "20000 39942");
  const std::vector<GuiDrawEntry> list = collectGuiDrawList(*runtime->game);
  ASSERT_EQ(list.size(), static_cast<std::size_t>(depth));
  EXPECT_EQ(list.back().object, chain.front().get());
  EXPECT_EQ(list.back().rect.y, 39942 + 58);
  // Taken apart from the bottom: the object model recurses when it moves or frees a subtree.
  for (auto& f : chain) f->setParent(nullptr);
}

// The memo's map: entries survive its growth, a clearing forgets them all at once, and
// keys that probe past the end of the array wrap around.
TEST(AddressMap, KeepsEntriesThroughGrowthAndForgetsThemWhenCleared) {
  std::vector<int> objects(5000);
  AddressMap<int> map;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t count = round == 1 ? 100 : objects.size();  // a smaller build between
    for (std::size_t i = 0; i < count; ++i) {
      auto [value, added] = map.tryEmplace(&objects[i]);
      ASSERT_TRUE(added);
      EXPECT_EQ(*value, 0) << "a new entry starts empty";
      *value = static_cast<int>(i) + round;
    }
    EXPECT_FALSE(map.tryEmplace(&objects[0]).second);
    EXPECT_EQ(map.size(), count);
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const int* found = map.find(&objects[i]);
      if (i < count) {
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(*found, static_cast<int>(i) + round);
      } else {
        EXPECT_EQ(found, nullptr) << i;
      }
    }
    map.clear();
    EXPECT_EQ(map.find(&objects[0]), nullptr);
    EXPECT_EQ(map.size(), 0u);
  }
}

}  // namespace
}  // namespace vorn::lua::test
