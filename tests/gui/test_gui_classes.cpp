// The GUI classes: the class tree, defaults, the properties with getters and setters of
// their own, read-only computed properties, TextBox and TextService methods.
#include "lua/support/runtime_fixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "object/class_registry.h"

namespace vorn::lua::test {
namespace {

using GuiClassesTest = RuntimeFixture;

Value rgb(int r, int g, int b) { return Value(Color3::fromRGB(r, g, b)); }
Value item(const char* type, const char* name) { return Value(enumItem(type, name)); }
// Each axis takes scale first, then the pixel offset: udim2(0, 100, 0, 100) is 100 by 100 pixels,
// while udim2(1, 0, 1, 0) is the parent's full size.
Value udim2(float xs, int32_t xo, float ys, int32_t yo) {
  return Value(UDim2{UDim{xs, xo}, UDim{ys, yo}});
}

// Each row makes a fresh object and reads one property through its descriptor's getter, so no
// script and no earlier write can affect the result. Properties such as Active are listed for
// several classes because the default depends on the class: false for Frame, true for TextButton.
TEST_F(GuiClassesTest, NewObjectsReadTheirDefaults) {
  struct Row {
    const char* cls;
    const char* property;
    Value value;
  } rows[] = {
      {"Frame", "Size", udim2(0, 0, 0, 0)},
      {"Frame", "AnchorPoint", Value(Vector2{0, 0})},
      {"Frame", "BackgroundColor3", rgb(163, 162, 165)},
      {"Frame", "BorderColor3", rgb(27, 42, 53)},
      {"Frame", "BorderSizePixel", Value(1.0)},
      {"Frame", "Visible", Value(true)},
      {"Frame", "ZIndex", Value(1.0)},
      {"Frame", "ClipsDescendants", Value(false)},
      {"Frame", "Active", Value(false)},
      {"Frame", "Selectable", Value(false)},
      {"Frame", "BorderMode", item("BorderMode", "Outline")},
      {"Frame", "SizeConstraint", item("SizeConstraint", "RelativeXY")},
      {"Frame", "AutoLocalize", Value(true)},
      {"ScrollingFrame", "Active", Value(false)},
      {"ScrollingFrame", "Selectable", Value(true)},
      {"ScrollingFrame", "CanvasSize", udim2(0, 0, 2, 0)},
      {"ScrollingFrame", "ScrollBarThickness", Value(12.0)},
      {"ScrollingFrame", "ElasticBehavior", item("ElasticBehavior", "WhenScrollable")},
      {"TextButton", "Active", Value(true)},
      {"TextButton", "Selectable", Value(true)},
      {"TextButton", "AutoButtonColor", Value(true)},
      {"ImageButton", "Active", Value(true)},
      {"TextBox", "Active", Value(true)},
      {"TextBox", "Selectable", Value(true)},
      {"TextLabel", "Text", Value("Label")},
      {"TextButton", "Text", Value("Button")},
      {"TextBox", "Text", Value("TextBox")},
      {"TextLabel", "TextSize", Value(8.0)},
      {"TextLabel", "Font", item("Font", "Legacy")},
      {"TextLabel", "TextColor3", rgb(27, 42, 53)},
      {"TextLabel", "TextStrokeTransparency", Value(1.0)},
      {"TextLabel", "TextXAlignment", item("TextXAlignment", "Center")},
      {"TextLabel", "TextYAlignment", item("TextYAlignment", "Center")},
      {"TextLabel", "TextTruncate", item("TextTruncate", "None")},
      {"TextBox", "PlaceholderColor3", Value(Color3{0.5f, 0.5f, 0.5f})},
      {"TextBox", "CursorPosition", Value(1.0)},
      {"TextBox", "SelectionStart", Value(-1.0)},
      {"ImageLabel", "Image", Value("")},
      {"ImageLabel", "ScaleType", item("ScaleType", "Stretch")},
      {"ImageLabel", "TileSize", udim2(1, 0, 1, 0)},
      {"ImageLabel", "ImageColor3", Value(Color3{1, 1, 1})},
      {"ImageButton", "ResampleMode", item("ResamplerMode", "Default")},
      {"ScreenGui", "ScreenInsets", item("ScreenInsets", "CoreUISafeInsets")},
      {"ScreenGui", "IgnoreGuiInset", Value(false)},
      {"ScreenGui", "DisplayOrder", Value(0.0)},
      {"ScreenGui", "Enabled", Value(true)},
      {"ScreenGui", "ZIndexBehavior", item("ZIndexBehavior", "Global")},
      {"BillboardGui", "MaxDistance", Value(std::numeric_limits<double>::infinity())},
      {"SurfaceGui", "Active", Value(true)},
      {"SurfaceGui", "CanvasSize", Value(Vector2{800, 600})},
      {"UICorner", "CornerRadius", Value(UDim{0, 8})},
      {"UIPadding", "PaddingLeft", Value(UDim{0, 0})},
      {"UIStroke", "Enabled", Value(true)},
      {"UIStroke", "Thickness", Value(1.0)},
      {"UIStroke", "Color", Value(Color3{0, 0, 0})},
      {"UIStroke", "Transparency", Value(0.0)},
      {"UIListLayout", "FillDirection", item("FillDirection", "Vertical")},
      {"UIListLayout", "SortOrder", item("SortOrder", "LayoutOrder")},
      {"UIListLayout", "Padding", Value(UDim{0, 0})},
      {"UIGridLayout", "FillDirection", item("FillDirection", "Horizontal")},
      {"UIGridLayout", "CellSize", udim2(0, 100, 0, 100)},
      {"SelectionBox", "SurfaceTransparency", Value(1.0)},
      {"SelectionBox", "LineThickness", Value(static_cast<double>(0.15f))},
      {"SelectionBox", "SurfaceColor3", rgb(13, 105, 172)},
      {"ConeHandleAdornment", "Radius", Value(0.5)},
      {"ConeHandleAdornment", "Height", Value(2.0)},
      {"ImageHandleAdornment", "Image", Value("vornfile://textures/SurfacesDefault.png")},
      {"UIAspectRatioConstraint", "AspectRatio", Value(1.0)},
      {"UIGradient", "Enabled", Value(true)},
  };
  for (const Row& row : rows) {
    // All rows share the same assertions, so the trace is what tells which class and property
    // failed.
    SCOPED_TRACE(std::string(row.cls) + "." + row.property);
    const auto object = make(row.cls, row.cls);
    const PropertyDescriptor* p = object->classDescriptor()->findProperty(row.property);
    // Fatal, because the lines below dereference p; a property that is not found ends the test and
    // leaves the later rows unchecked.
    ASSERT_NE(p, nullptr);
    // Expected numbers are doubles. LineThickness is written as 0.15f widened to double, about
    // 0.150000006, which is not equal to the double 0.15.
    EXPECT_EQ(p->getter(*object), row.value);
    EXPECT_FALSE(p->deprecated);
  }
}

// One script tries every name and logs one entry per attempt, so the checks below depend on
// position: 13 refusals, then 7 creations, then one entry for the service, 21 in all. Adding a
// name to either list means changing these numbers too.
TEST_F(GuiClassesTest, TheClassTreeAndWhatScriptsCanCreate) {
  const char* abstract[] = {"GuiBase", "GuiBase3d", "PVAdornment", "HandleAdornment",
                            "InstanceAdornment", "GuiBase2d", "LayerCollector", "GuiObject",
                            "GuiLabel", "GuiButton", "UIComponent", "UIGridStyleLayout",
                            "TextService"};
  std::string script = R"(
    local function try(name)
      local ok, e = pcall(function() local made = Instance.new(name) end)
      record(ok and "made" or e)
    end
  )";
  for (const char* name : abstract) script += std::string("try(\"") + name + "\")\n";
  for (const char* name : {"Frame", "TextLabel", "UIListLayout", "SelectionBox", "UIGradient",
                           "BillboardGui", "WireframeHandleAdornment"}) {
    script += std::string("try(\"") + name + "\")\n";
  }
  // TextService is refused by Instance.new above but is reachable here. Two GetService calls must
  // give the same object, parented to game.
  script += R"(
    local service = game:GetService("TextService")
    record(service == game:GetService("TextService"), service.ClassName, service.Parent == game)
  )";
  ASSERT_EQ(run(script), 0);
  // Fatal, so that the indexing below cannot run past the end of a short log.
  ASSERT_EQ(log.size(), 21u);
  for (std::size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(log[i], std::string("test:3: Unable to create an Instance of type \"") +
                          abstract[i] + "\"");
  }
  for (std::size_t i = 13; i < 20; ++i) EXPECT_EQ(log[i], "made");
  EXPECT_EQ(log[20], "true TextService true");

  struct Base {
    const char* cls;
    const char* base;
  } bases[] = {{"TextLabel", "GuiLabel"}, {"GuiLabel", "GuiObject"}, {"TextBox", "GuiObject"},
               {"ScreenGui", "LayerCollector"}, {"UIListLayout", "UIGridStyleLayout"},
               {"UIGradient", "UIComponent"}, {"SelectionBox", "InstanceAdornment"},
               {"GuiBase2d", "GuiBase"}, {"GuiBase", "Instance"}, {"TextService", "Instance"}};
  // Only the immediate base is compared. TextBox therefore has to sit directly under GuiObject,
  // not under GuiLabel as TextLabel does.
  for (const Base& b : bases) {
    const ClassDescriptor* cls = findClass(b.cls);
    ASSERT_NE(cls, nullptr) << b.cls;
    ASSERT_NE(cls->base, nullptr) << b.cls;
    EXPECT_EQ(cls->base->name, b.base) << b.cls;
  }
}

// The two classes start from opposite defaults, so the same assignment can be a change on one and
// not on the other: Active = false fires on the button, whose default is true, and is silent on
// the frame, whose default is false.
TEST_F(GuiClassesTest, ActiveAndSelectableFireOnlyWhenTheirValueChanges) {
  const auto button = make("TextButton", "Button");
  const auto frame = make("Frame", "Frame");
  setGlobal("button", button.get());
  setGlobal("frame", frame.get());
  // Of the five assignments, two change a value: button.Active to false and frame.Selectable to
  // true. The clone is read to show that a stored false is carried over and does not fall back to
  // the class default of true.
  ASSERT_EQ(run(R"(
    button.Changed:Connect(function(name) record("button", name) end)
    button:GetPropertyChangedSignal("Active"):Connect(function() record("button Active signal") end)
    frame.Changed:Connect(function(name) record("frame", name) end)
    button.Active = true      -- the class default: nothing stored, nothing fired
    button.Selectable = true
    button.Active = false
    frame.Selectable = true
    frame.Active = false
    local copy = button:Clone()
    record(copy.Active, button.Active, frame.Selectable)
  )"),
            0);
  // The handlers' entries arrive with this step. That is why the script's own record, its last
  // statement, comes first in the expected log.
  step();
  // The one change to button.Active reaches both listeners, Changed first and then the property's
  // own signal.
  EXPECT_EQ(joined(log),
            "true false true|button Active|button Active signal|frame Selectable");
}

// Reading gives true for DeviceSafeInsets and None, and false for CoreUISafeInsets and
// TopbarSafeInsets. Writing true stores DeviceSafeInsets, even over None, which already reads as
// true.
TEST_F(GuiClassesTest, IgnoreGuiInsetIsAViewOfScreenInsets) {
  const auto screen = make("ScreenGui", "Screen");
  setGlobal("screen", screen.get());
  ASSERT_EQ(run(R"(
    screen.Changed:Connect(function(name) record("changed", name) end)
    record(screen.IgnoreGuiInset, screen.ScreenInsets.Name)
    screen.IgnoreGuiInset = true
    record(screen.IgnoreGuiInset, screen.ScreenInsets.Name)
    screen.ScreenInsets = Enum.ScreenInsets.None
    record(screen.IgnoreGuiInset)
    screen.IgnoreGuiInset = true
    record(screen.ScreenInsets.Name)
    screen.ScreenInsets = Enum.ScreenInsets.TopbarSafeInsets
    record(screen.IgnoreGuiInset)
    screen.ScreenInsets = Enum.ScreenInsets.None
    local copy = screen:Clone()
    record(copy.ScreenInsets.Name, copy.IgnoreGuiInset)
  )"),
            0);
  step();
  // The five writes each change the stored inset: DeviceSafeInsets, None, DeviceSafeInsets,
  // TopbarSafeInsets, None. Each is reported as ScreenInsets, including the two made through
  // IgnoreGuiInset.
  EXPECT_EQ(joined(log),
            "false CoreUISafeInsets|true DeviceSafeInsets|true|DeviceSafeInsets|false|None true|"
            "changed ScreenInsets|changed ScreenInsets|changed ScreenInsets|"
            "changed ScreenInsets|changed ScreenInsets");
  const PropertyDescriptor* p = screen->classDescriptor()->findProperty("IgnoreGuiInset");
  // Copying this property as well could spoil a clone: None reads as true, and writing that true
  // to the copy would turn its None into DeviceSafeInsets. The clone in the script, which must
  // still read None, guards the same rule.
  EXPECT_FALSE(p->copied);
  // The setter is called directly, with no script around it, so the error surfaces as a C++
  // exception. A number is rejected, not treated as true.
  EXPECT_THROW(p->setter(*screen, Value(1.0)), ScriptError);
}

// Setting Size and Text alters what the computed properties return, yet the log may name only Size
// and Text as changed. Code that caches a computed value cannot rely on Changed to learn that it
// is stale.
TEST_F(GuiClassesTest, ComputedPropertiesAreReadOnlyAndNeverFire) {
  const auto label = make("TextLabel", "Label");
  const auto list = make("UIListLayout", "List");
  setGlobal("label", label.get());
  setGlobal("list", list.get());
  // The loop assigns each property the value just read from it, so the type is right and the
  // refusal can only come from the property being read only. MouseButton2Down must fail on a
  // TextButton as well as on a label, whereas MouseButton2Click on the button yields a signal.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    label.Changed:Connect(function(name) record("changed", name) end)
    for _, name in {"AbsoluteSize", "AbsolutePosition", "TextBounds", "TextFits"} do
      record(err(function() label[name] = label[name] end))
    end
    record(err(function() list.AbsoluteContentSize = Vector2.new() end))
    label.Size = UDim2.fromOffset(100, 20)
    local before = label.TextBounds
    label.Text = "Hello there"
    record(label.TextBounds.X > before.X, label.TextFits)
    record(err(function() return label.MouseButton2Down end) ~= "no error")
    local ok = pcall(function() return Instance.new("TextButton").MouseButton2Down end)
    record(ok, typeof(Instance.new("TextButton").MouseButton2Click))
  )"),
            0);
  step();
  EXPECT_EQ(joined(log),
            "Unable to assign property AbsoluteSize. Property is read only|"
            "Unable to assign property AbsolutePosition. Property is read only|"
            "Unable to assign property TextBounds. Property is read only|"
            "Unable to assign property TextFits. Property is read only|"
            "Unable to assign property AbsoluteContentSize. Property is read only|"
            "true true|true|false VAZScriptSignal|changed Size|changed Text");
  // These values are derived from the object's own state, so a clone has nothing to take over.
  for (const char* name : {"AbsoluteSize", "AbsolutePosition", "TextBounds", "TextFits"}) {
    EXPECT_FALSE(label->classDescriptor()->findProperty(name)->copied) << name;
  }
}

TEST_F(GuiClassesTest, TextBoxMethodsAnswerAndDoNothing) {
  const auto box = make("TextBox", "Box");
  setGlobal("box", box.get());
  // select("#", ...) counts returned values, so 0 means that the method returns nothing at all,
  // which differs from returning nil. The last two calls use a dot to pass a wrong self and then
  // none, which gives two different messages.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(box:IsFocused(), select("#", box:CaptureFocus()), select("#", box:ReleaseFocus()))
    record(err(box.IsFocused, 5))
    record(err(box.CaptureFocus))
  )"),
            0);
  // Self counts as argument #1 in these messages. No step is needed first, as no signal is
  // connected.
  EXPECT_EQ(joined(log),
            "false 0 0|invalid argument #1 to 'IsFocused' (Instance expected, got number)|"
            "missing argument #1 to 'CaptureFocus' (Instance expected)");
}

// Since self is argument #1, the text is #2, the size #3, the font #4 and the bounds #5.
TEST_F(GuiClassesTest, GetTextSizeMeasuresWrappedTextAndChecksArgumentsInOrder) {
  // The font is accepted as an enum item, as a name or as a number. The number 2 passes as text,
  // so in the calls that use it the error comes from the later argument. A string holding a zero
  // byte must measure as wide as the part before it.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local ts = game:GetService("TextService")
    local big = Vector2.new(1000, 1000)
    local one = ts:GetTextSize("Hello World", 20, Enum.Font.Arial, big)
    record(one.X, one.Y)
    local wrapped = ts:GetTextSize("Hello World", 20, "Arial", Vector2.new(60, 1000))
    record(wrapped.X, wrapped.Y)
    record(ts:GetTextSize("Hello\0World", 20, 5, big).X == ts:GetTextSize("Hello", 20, 5, big).X)
    record(ts:GetTextSize("<b>x</b>", 20, Enum.Font.Arial, big).X > 9)
    local f = ts.GetTextSize
    record(err(f, 1, "x", 20, Enum.Font.Arial, big))
    record(err(f, ts, 2, "big", Enum.Font.Arial, big))
    record(err(f, ts, 2, 20, Enum.Material.Plastic, big))
    record(err(f, ts, 2, 20, Enum.Font.Arial, {}))
    record(err(f, ts, {}, 20, Enum.Font.Arial, big))
  )"),
            0);
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0], "93 20");
  // At a width of 60 the 93 pixel line breaks in two: the height doubles from 20 to 40, and the
  // width is that of the wider line, not the 60 allowed.
  EXPECT_EQ(log[1], "47 40");
  EXPECT_EQ(log[2], "true");
  EXPECT_EQ(log[3], "true");
  EXPECT_EQ(log[4], "invalid argument #1 to 'GetTextSize' (Instance expected, got number)");
  EXPECT_EQ(log[5], "invalid argument #3 to 'GetTextSize' (number expected, got string)");
  // An item of another enum is refused with a message that names the enum expected, without the
  // argument number or method name found in the other errors.
  EXPECT_EQ(log[6], "Invalid value for enum Font");
  EXPECT_EQ(log[7], "invalid argument #5 to 'GetTextSize' (Vector2 expected, got table)");
  EXPECT_EQ(log[8], "invalid argument #2 to 'GetTextSize' (string expected, got table)");
}

}  // namespace
}  // namespace vorn::lua::test
