// The GUI, UI-component and adornment classes, and TextService. GUI objects are plain
// Instances: all their state is stored property values, read by name by the geometry, the
// draw list, the painter and the input service.
#include "gui/gui_classes.h"

#include <cstring>
#include <limits>
#include <string>

#include "enums/enum_registry.h"
#include "gui/draw_list.h"
#include "gui/gui_geometry.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"

namespace vorn {

namespace {

// Builds the property, event and method tables for the GUI, adornment and UI-component classes and
// for TextService. The small helpers at the top each add one property with its default, or one
// shared set of them, to a class descriptor, and registerGuiClasses calls them class by class.
// Each base class defined here comes before the classes that name it. Most properties are plain
// stored values, while sizes, positions and text bounds are worked out by the geometry or
// text-measuring code when read. A few flags have their own accessors because their default
// depends on the class or because they mirror another property.
Value rgb(int r, int g, int b) { return Value(Color3::fromRGB(r, g, b)); }
Value unit(float r, float g, float b) { return Value(Color3{r, g, b}); }
Value udim(float scale, int32_t offset) { return Value(UDim{scale, offset}); }
// Arguments run x scale, x offset, y scale, y offset: udim2(0, 100, 0, 100) is a square of 100
// pixels, udim2(1, 0, 1, 0) the full size of the container.
Value udim2(float xs, int32_t xo, float ys, int32_t yo) {
  return Value(UDim2{UDim{xs, xo}, UDim{ys, yo}});
}
Value v2(float x, float y) { return Value(Vector2{x, y}); }
Value v3(float x, float y, float z) { return Value(Vector3{x, y, z}); }
// Float properties hold what a script assignment would: the nearest float.
Value f(double d) { return Value(static_cast<double>(detail::roundToFloat(d))); }

void boolean(ClassDescriptor& cls, const char* name, bool value) {
  define::stored(cls, name, PropKind::Bool, Value(value));
}
// The default passes through f, so 0.15 is held as the nearest float widened back to double, about
// 0.150000006. A script that assigns 0.15 therefore finds the value unchanged.
void floating(ClassDescriptor& cls, const char* name, double value) {
  define::stored(cls, name, PropKind::Float, f(value));
}
void integer(ClassDescriptor& cls, const char* name, int32_t value) {
  define::stored(cls, name, PropKind::Int, Value(value));
}
void text(ClassDescriptor& cls, const char* name, const char* value) {
  define::stored(cls, name, PropKind::String, Value(value));
}

/// A read-only property computed at every read; never copied, never fires.
void computed(ClassDescriptor& cls, const char* name, PropKind kind, PropertyGetter getter) {
  // The null setter is what makes the property read-only.
  cls.addProperty(name, kind, std::move(getter), nullptr);
}

// -- Properties with their own getters and setters ----------------------------------------

/// Active and Selectable: a stored value, else true for the classes named.
void classDefaultBool(ClassDescriptor& cls, const char* name,
                      std::initializer_list<const char*> trueFor) {
  // The property is added with empty accessors first, because both lambdas need the descriptor's
  // address. That address has to stay the same while more properties are added to the class, since
  // the lambdas keep it.
  PropertyDescriptor* desc = &cls.addProperty(name, PropKind::Bool, nullptr, nullptr);
  // The array behind an initializer_list lasts only for this call, so the getter gets its own
  // vector. The names are still bare pointers and must be string literals or live as long.
  std::vector<const char*> classes(trueFor);
  desc->getter = [desc, classes](const Instance& instance) -> Value {
    // A stored value wins over the class rule, so a TextButton whose Active was set to false stays
    // false.
    if (const Value* held = instance.findStoredValue(desc)) return *held;
    for (const char* c : classes) {
      // isA also accepts derived classes: a TextButton matches "GuiButton" and reads true, while a
      // Frame matches nothing and falls through to false.
      if (instance.isA(c)) return Value(true);
    }
    return Value(false);
  };
  desc->setter = [desc](Instance& instance, const Value& v) {
    desc->check(v);
    // Compares with what a read gives now, default included. Writing true to Active on a new
    // TextButton therefore stores nothing and reports no change.
    if (v == desc->getter(instance)) return;
    // The value is stored before the change is reported, so a listener that reads the property
    // sees the new one.
    instance.storeValue(desc, v);
    instance.propertyChanged(desc->name);
  };
  desc->copied = false;
}

// Reads through the getter, so an instance that never had ScreenInsets written is covered by its
// default. The result points at the enum item itself, not into the local Value, and so outlives
// this call.
const EnumItemDesc* screenInsetsOf(const Instance& screenGui, const PropertyDescriptor& insets) {
  const Value v = insets.getter(screenGui);
  const auto* item = v.asIf<ValueKind::EnumItem>();
  if (!item) throw ScriptError("ScreenInsets is not an EnumItem");
  return *item;
}

/// IgnoreGuiInset: a view of ScreenInsets (DeviceSafeInsets or None read true).
void ignoreGuiInset(ClassDescriptor& cls, PropertyDescriptor& insets) {
  // Both lambdas hold this pointer, so the ScreenInsets descriptor must stay in place for as long
  // as the class is in use.
  PropertyDescriptor* in = &insets;
  PropertyDescriptor& desc = cls.addProperty(
      "IgnoreGuiInset", PropKind::Bool,
      [in](const Instance& instance) -> Value {
        const std::string& name = screenInsetsOf(instance, *in)->name;
        return Value(name == "DeviceSafeInsets" || name == "None");
      },
      [in](Instance& instance, const Value& v) {
        // The type is tested by hand here because this property has no stored slot of its own; the
        // value goes on as an enum item.
        const bool* on = v.asIf<ValueKind::Boolean>();
        if (!on) throw ScriptError("IgnoreGuiInset expects a bool");
        // The write is handed to the setter of ScreenInsets, which holds the only state. Writing
        // true always picks DeviceSafeInsets, so an earlier None is replaced although it already
        // read as true.
        in->setter(instance, Value(enumItem("ScreenInsets", *on ? "DeviceSafeInsets"
                                                                  : "CoreUISafeInsets")));
      });
  // The state travels with ScreenInsets. Copying this view as well could lose detail: None reads
  // true, and true written back becomes DeviceSafeInsets.
  desc.copied = false;
}

// -- Shared property sets ---------------------------------------------------------------

void guiObjectProperties(ClassDescriptor& cls) {
  define::stored(cls, "Size", PropKind::UDim2, udim2(0, 0, 0, 0));
  define::stored(cls, "Position", PropKind::UDim2, udim2(0, 0, 0, 0));
  define::stored(cls, "AnchorPoint", PropKind::Vector2, v2(0, 0));
  define::stored(cls, "BackgroundColor3", PropKind::Color3, rgb(163, 162, 165));
  floating(cls, "BackgroundTransparency", 0);
  define::stored(cls, "BorderColor3", PropKind::Color3, rgb(27, 42, 53));
  integer(cls, "BorderSizePixel", 1);
  boolean(cls, "Visible", true);
  integer(cls, "ZIndex", 1);
  integer(cls, "LayoutOrder", 0);
  floating(cls, "Rotation", 0);
  boolean(cls, "ClipsDescendants", false);
  // All GUI objects share this one property, yet buttons and text boxes must start active and
  // frames must not, so a single stored default would not do.
  classDefaultBool(cls, "Active", {"GuiButton", "TextBox"});
  define::storedEnum(cls, "BorderMode", "BorderMode", "Outline");
  define::storedEnum(cls, "AutomaticSize", "AutomaticSize", "None");
  define::storedEnum(cls, "SizeConstraint", "SizeConstraint", "RelativeXY");
}

void guiButtonProperties(ClassDescriptor& cls) {
  boolean(cls, "AutoButtonColor", true);
  boolean(cls, "Modal", false);
  boolean(cls, "Selected", false);
  for (const char* event : {"Activated", "MouseButton1Click", "MouseButton1Down",
                            "MouseButton1Up", "MouseButton2Click", "MouseEnter", "MouseLeave"}) {
    cls.addEvent(event);
  }
}

// The three text classes differ only in their starting text, so a property added here reaches
// TextLabel, TextButton and TextBox alike.
void textProperties(ClassDescriptor& cls, const char* defaultText) {
  text(cls, "Text", defaultText);
  floating(cls, "TextSize", 8);
  define::stored(cls, "TextColor3", PropKind::Color3, rgb(27, 42, 53));
  floating(cls, "TextTransparency", 0);
  // At 1 the stroke starts fully transparent, so its black colour does not show until a script
  // lowers this.
  floating(cls, "TextStrokeTransparency", 1);
  define::stored(cls, "TextStrokeColor3", PropKind::Color3, unit(0, 0, 0));
  boolean(cls, "TextScaled", false);
  boolean(cls, "TextWrapped", false);
  boolean(cls, "RichText", false);
  define::storedEnum(cls, "TextXAlignment", "TextXAlignment", "Center");
  define::storedEnum(cls, "TextYAlignment", "TextYAlignment", "Center");
  define::storedEnum(cls, "Font", "Font", "Legacy");
  floating(cls, "LineHeight", 1);
  define::storedEnum(cls, "TextTruncate", "TextTruncate", "None");
  // TextBounds and TextFits both come from textMeasureFor, so the two agree as long as nothing is
  // written between the reads.
  computed(cls, "TextBounds", PropKind::Vector2, [](const Instance& instance) -> Value {
    const TextMeasure measure = textMeasureFor(instance);
    return Value(Vector2{measure.width, measure.height});
  });
  computed(cls, "TextFits", PropKind::Bool,
           [](const Instance& instance) -> Value { return Value(textMeasureFor(instance).fits); });
}

void imageProperties(ClassDescriptor& cls) {
  text(cls, "Image", "");
  define::stored(cls, "ImageColor3", PropKind::Color3, unit(1, 1, 1));
  floating(cls, "ImageTransparency", 0);
  define::storedEnum(cls, "ScaleType", "ScaleType", "Stretch");
  define::stored(cls, "ImageRectOffset", PropKind::Vector2, v2(0, 0));
  define::stored(cls, "ImageRectSize", PropKind::Vector2, v2(0, 0));
  // The second name is the enum type and the third argument its default item. Here the property is
  // ResampleMode but the enum is ResamplerMode, so the two strings are not interchangeable.
  define::storedEnum(cls, "ResampleMode", "ResamplerMode", "Default");
  define::stored(cls, "SliceCenter", PropKind::Rect, Value(Rect{}));
  floating(cls, "SliceScale", 1);
  define::stored(cls, "TileSize", PropKind::UDim2, udim2(1, 0, 1, 0));
}

// -- Script methods ----------------------------------------------------------------------

int isFocused(lua_State* L) {
  lua::checkInstance(L, 1);
  lua_pushboolean(L, 0);
  return 1;
}

int doNothing(lua_State* L) {
  lua::checkInstance(L, 1);
  return 0;
}

// TextService:GetTextSize(text, size, font, frameSize); arguments checked 1, 3, 4, 5, 2.
int getTextSize(lua_State* L) {
  // The order of the checks decides which error a script sees when several arguments are wrong: a
  // bad size is reported before a bad text.
  lua::checkInstance(L, 1);
  TextLayoutParams params;
  // Rounded to float like a stored TextSize, so the same number measures alike through either
  // route.
  params.textSize = detail::roundToFloat(luaL_checknumber(L, 3));
  // Looked up on the first call and kept from then on. The result is dereferenced below, so the
  // Font enum must be registered before a script can get here.
  static const EnumDesc* const font = findEnum("Font");
  params.font = lua::checkEnumItem(L, 4, *font);
  // Only a userdata with the Vector2 tag passes; for anything else the pointer is null and the
  // next line raises the type error. The memory belongs to Lua, so the fields are copied out.
  const auto* frame = static_cast<const Vector2*>(
      lua_touserdatatagged(L, 5, lua::tagOf(lua::UserdataTag::Vector2)));
  if (!frame) luaL_typeerror(L, 5, "Vector2");
  params.boxWidth = frame->x;
  params.boxHeight = frame->y;
  size_t length = 0;
  // A number is accepted too, as Lua turns it into a string in its stack slot. The pointer stays
  // good while that slot holds the string, which covers the measuring below.
  const char* s = luaL_checklstring(L, 2, &length);
  // Wrapping is on for every call, with the x of the frame as the box width.
  params.wrapped = true;
  // The text ends at the first zero byte: a Lua string of 5 bytes with a zero in the third place
  // is measured as its first 2 characters.
  const TextMeasure measure = measureText(std::string_view(s, ::strnlen(s, length)), params);
  lua::pushValue(L, Value(Vector2{measure.width, measure.height}));
  return 1;
}

}  // namespace

void registerGuiClasses() {
  using define::stored;
  using define::storedEnum;
  using define::storedObject;
  // Shared by GuiBase3d.Color3 and SelectionBox.SurfaceColor3, so a change here moves both
  // defaults.
  const Value blue = rgb(13, 105, 172);

  // Hit testing and TextBounds keep what they computed while no GUI object or UI component
  // is written.
  defineClass("GuiBase", "Instance").countsWrites = true;

  ClassDescriptor& guiBase3d = defineClass("GuiBase3d", "GuiBase");
  stored(guiBase3d, "Color3", PropKind::Color3, blue);
  floating(guiBase3d, "Transparency", 0);
  boolean(guiBase3d, "Visible", true);

  // This Adornee is declared for PVInstance, while the one on InstanceAdornment is declared for
  // any Instance. The property therefore sits on the two branches and not on GuiBase3d.
  storedObject(defineClass("PVAdornment", "GuiBase3d"), "Adornee", "PVInstance");

  ClassDescriptor& handle = defineClass("HandleAdornment", "PVAdornment");
  boolean(handle, "AlwaysOnTop", false);
  integer(handle, "ZIndex", -1);
  stored(handle, "CFrame", PropKind::CFrame, Value(CFrame{}));
  stored(handle, "SizeRelativeOffset", PropKind::Vector3, v3(0, 0, 0));

  // Size is a Vector3 here, a Vector2 on ImageHandleAdornment and a UDim2 on GuiObject and
  // BillboardGui. Code that reads it by name has to test the kind it gets.
  stored(define::cls<Instance>("BoxHandleAdornment", "HandleAdornment", true), "Size",
         PropKind::Vector3, v3(1, 1, 1));
  floating(define::cls<Instance>("SphereHandleAdornment", "HandleAdornment", true), "Radius", 1);
  ClassDescriptor& cylinder = define::cls<Instance>("CylinderHandleAdornment", "HandleAdornment", true);
  floating(cylinder, "Radius", 1);
  floating(cylinder, "Height", 1);
  floating(cylinder, "InnerRadius", 0);
  floating(cylinder, "Angle", 360);
  ClassDescriptor& cone = define::cls<Instance>("ConeHandleAdornment", "HandleAdornment", true);
  floating(cone, "Radius", 0.5);
  floating(cone, "Height", 2);
  ClassDescriptor& line = define::cls<Instance>("LineHandleAdornment", "HandleAdornment", true);
  floating(line, "Length", 5);
  floating(line, "Thickness", 1);
  ClassDescriptor& image = define::cls<Instance>("ImageHandleAdornment", "HandleAdornment", true);
  text(image, "Image", "vornfile://textures/SurfacesDefault.png");
  stored(image, "Size", PropKind::Vector2, v2(1, 1));
  ClassDescriptor& wire = define::cls<Instance>("WireframeHandleAdornment", "HandleAdornment", true);
  stored(wire, "Scale", PropKind::Vector3, v3(1, 1, 1));
  floating(wire, "Thickness", 1);

  storedObject(defineClass("InstanceAdornment", "GuiBase3d"), "Adornee", "Instance");
  ClassDescriptor& selectionBox = define::cls<Instance>("SelectionBox", "InstanceAdornment", true);
  floating(selectionBox, "LineThickness", 0.15);
  // The faces start fully transparent, so by default only the outline of the box can show.
  floating(selectionBox, "SurfaceTransparency", 1);
  stored(selectionBox, "SurfaceColor3", PropKind::Color3, blue);

  ClassDescriptor& guiBase2d = defineClass("GuiBase2d", "GuiBase");
  // Each read walks the ancestors again through a geometry that remembers nothing. Reading
  // AbsoluteSize and AbsolutePosition of one object costs two walks.
  computed(guiBase2d, "AbsoluteSize", PropKind::Vector2, [](const Instance& instance) -> Value {
    const GuiRect r = guiAbsoluteRect(instance);
    return Value(Vector2{r.width, r.height});
  });
  computed(guiBase2d, "AbsolutePosition", PropKind::Vector2,
           [](const Instance& instance) -> Value {
             const GuiRect r = guiAbsoluteRect(instance);
             // The y can be negative: a ScreenGui that ignores the inset starts guiTopInset pixels
             // above zero.
             return Value(Vector2{r.x, r.y});
           });
  boolean(guiBase2d, "AutoLocalize", true);

  ClassDescriptor& layer = defineClass("LayerCollector", "GuiBase2d");
  boolean(layer, "Enabled", true);
  boolean(layer, "ResetOnSpawn", true);
  storedEnum(layer, "ZIndexBehavior", "ZIndexBehavior", "Global");

  ClassDescriptor& screenGui = define::cls<Instance>("ScreenGui", "LayerCollector", true);
  // The argument is evaluated first, so ScreenInsets exists by the time its view is built on it.
  // The default CoreUISafeInsets makes IgnoreGuiInset start as false.
  ignoreGuiInset(screenGui, storedEnum(screenGui, "ScreenInsets", "ScreenInsets", "CoreUISafeInsets"));
  integer(screenGui, "DisplayOrder", 0);

  ClassDescriptor& billboard = define::cls<Instance>("BillboardGui", "LayerCollector", true);
  // GuiGeometry reads this by name when a billboard tops the tree and resolves it against the
  // viewport. The zero default gives an empty rectangle, so children sized by scale alone are
  // empty too.
  stored(billboard, "Size", PropKind::UDim2, udim2(0, 0, 0, 0));
  stored(billboard, "StudsOffset", PropKind::Vector3, v3(0, 0, 0));
  boolean(billboard, "AlwaysOnTop", false);
  // No distance exceeds infinity, so by default there is no cut-off.
  floating(billboard, "MaxDistance", std::numeric_limits<double>::infinity());
  storedObject(billboard, "Adornee", "Instance");
  // Layers are not GuiObjects and do not get the class-dependent Active; each has a plain stored
  // one, false here and true on SurfaceGui.
  boolean(billboard, "Active", false);
  floating(billboard, "LightInfluence", 0);
  boolean(billboard, "ClipsDescendants", false);

  ClassDescriptor& surface = define::cls<Instance>("SurfaceGui", "LayerCollector", true);
  storedEnum(surface, "Face", "NormalId", "Front");
  storedObject(surface, "Adornee", "Instance");
  boolean(surface, "Active", true);
  storedEnum(surface, "SizingMode", "SurfaceGuiSizingMode", "FixedSize");
  floating(surface, "PixelsPerStud", 50);
  // In pixels as a Vector2, unlike the CanvasSize of ScrollingFrame, which is a UDim2. SurfaceGui
  // has no Size property of its own.
  stored(surface, "CanvasSize", PropKind::Vector2, v2(800, 600));
  boolean(surface, "AlwaysOnTop", false);
  floating(surface, "LightInfluence", 0);

  ClassDescriptor& guiObject = defineClass("GuiObject", "GuiBase2d");
  guiObjectProperties(guiObject);
  // The list is longer than the one for Active: a new ScrollingFrame is selectable but not active.
  classDefaultBool(guiObject, "Selectable", {"GuiButton", "TextBox", "ScrollingFrame"});
  for (const char* event : {"InputBegan", "InputEnded", "InputChanged", "MouseEnter", "MouseLeave"}) {
    guiObject.addEvent(event);
  }

  define::cls<Instance>("Frame", "GuiObject", true);

  ClassDescriptor& canvas = define::cls<Instance>("CanvasGroup", "GuiObject", true);
  floating(canvas, "GroupTransparency", 0);
  stored(canvas, "GroupColor3", PropKind::Color3, unit(1, 1, 1));

  ClassDescriptor& viewport = define::cls<Instance>("ViewportFrame", "GuiObject", true);
  stored(viewport, "Ambient", PropKind::Color3, rgb(200, 200, 200));
  stored(viewport, "LightColor", PropKind::Color3, rgb(140, 140, 140));
  // Not of unit length (about 1.73), so a reader that needs a pure direction must normalise it.
  stored(viewport, "LightDirection", PropKind::Vector3, v3(-1, -1, -1));
  stored(viewport, "ImageColor3", PropKind::Color3, unit(1, 1, 1));
  floating(viewport, "ImageTransparency", 0);
  storedObject(viewport, "CurrentCamera", "Camera");

  ClassDescriptor& video = define::cls<Instance>("VideoFrame", "GuiObject", true);
  text(video, "Video", "");
  boolean(video, "Looped", false);
  boolean(video, "Playing", false);
  floating(video, "Volume", 1);

  ClassDescriptor& scrolling = define::cls<Instance>("ScrollingFrame", "GuiObject", true);
  // Scale 0 across and 2 down, with no pixel part, so the default canvas takes its height from a
  // container and has no width of its own.
  stored(scrolling, "CanvasSize", PropKind::UDim2, udim2(0, 0, 2, 0));
  stored(scrolling, "CanvasPosition", PropKind::Vector2, v2(0, 0));
  integer(scrolling, "ScrollBarThickness", 12);
  boolean(scrolling, "ScrollingEnabled", true);
  storedEnum(scrolling, "ScrollingDirection", "ScrollingDirection", "XY");
  storedEnum(scrolling, "VerticalScrollBarPosition", "VerticalScrollBarPosition", "Right");
  // The vertical and horizontal insets share the ScrollBarInset enum, just as AutomaticCanvasSize
  // borrows AutomaticSize. A new item in either enum reaches every property that uses it.
  storedEnum(scrolling, "VerticalScrollBarInset", "ScrollBarInset", "None");
  storedEnum(scrolling, "HorizontalScrollBarInset", "ScrollBarInset", "None");
  storedEnum(scrolling, "AutomaticCanvasSize", "AutomaticSize", "None");
  storedEnum(scrolling, "ElasticBehavior", "ElasticBehavior", "WhenScrollable");
  stored(scrolling, "ScrollBarImageColor3", PropKind::Color3, unit(1, 1, 1));
  floating(scrolling, "ScrollBarImageTransparency", 0);
  text(scrolling, "TopImage", "vornfile://textures/ui/Scroll/scroll-top.png");
  text(scrolling, "MidImage", "vornfile://textures/ui/Scroll/scroll-middle.png");
  text(scrolling, "BottomImage", "vornfile://textures/ui/Scroll/scroll-bottom.png");

  defineClass("GuiLabel", "GuiObject");
  textProperties(define::cls<Instance>("TextLabel", "GuiLabel", true), "Label");
  imageProperties(define::cls<Instance>("ImageLabel", "GuiLabel", true));

  // Set on the base class, so TextButton and ImageButton inherit the same flags and click events
  // and add only their text or image set.
  guiButtonProperties(defineClass("GuiButton", "GuiObject"));
  textProperties(define::cls<Instance>("TextButton", "GuiButton", true), "Button");
  imageProperties(define::cls<Instance>("ImageButton", "GuiButton", true));

  ClassDescriptor& textBox = define::cls<Instance>("TextBox", "GuiObject", true);
  // TextBox derives straight from GuiObject, so it shares the text properties of the labels and
  // buttons but has none of the button events.
  textProperties(textBox, "TextBox");
  text(textBox, "PlaceholderText", "");
  boolean(textBox, "ClearTextOnFocus", true);
  boolean(textBox, "TextEditable", true);
  boolean(textBox, "MultiLine", false);
  stored(textBox, "PlaceholderColor3", PropKind::Color3, unit(0.5f, 0.5f, 0.5f));
  integer(textBox, "CursorPosition", 1);
  integer(textBox, "SelectionStart", -1);
  boolean(textBox, "ShowNativeInput", true);
  textBox.addMethod("IsFocused", isFocused)
      .addMethod("CaptureFocus", doNothing)
      .addMethod("ReleaseFocus", doNothing);
  textBox.addEvent("FocusLost").addEvent("Focused");

  // UIComponent branches off Instance beside GuiBase, so it needs the flag itself. Without it, a
  // write to a UIPadding or a UIListLayout would leave remembered rectangles in use although they
  // had moved.
  defineClass("UIComponent", "Instance").countsWrites = true;
  stored(define::cls<Instance>("UICorner", "UIComponent", true), "CornerRadius", PropKind::UDim,
         udim(0, 8));
  ClassDescriptor& padding = define::cls<Instance>("UIPadding", "UIComponent", true);
  // With all four at zero, a new UIPadding leaves its parent's content rectangle unchanged.
  for (const char* side : {"PaddingTop", "PaddingBottom", "PaddingLeft", "PaddingRight"}) {
    stored(padding, side, PropKind::UDim, udim(0, 0));
  }
  ClassDescriptor& stroke = define::cls<Instance>("UIStroke", "UIComponent", true);
  storedEnum(stroke, "ApplyStrokeMode", "ApplyStrokeMode", "Contextual");
  storedEnum(stroke, "LineJoinMode", "LineJoinMode", "Round");
  stored(stroke, "Color", PropKind::Color3, unit(0, 0, 0));
  floating(stroke, "Thickness", 1);
  floating(stroke, "Transparency", 0);
  boolean(stroke, "Enabled", true);

  ClassDescriptor& gridStyle = defineClass("UIGridStyleLayout", "UIComponent");
  storedEnum(gridStyle, "SortOrder", "SortOrder", "LayoutOrder");
  storedEnum(gridStyle, "FillDirection", "FillDirection", "Vertical");
  storedEnum(gridStyle, "HorizontalAlignment", "HorizontalAlignment", "Left");
  storedEnum(gridStyle, "VerticalAlignment", "VerticalAlignment", "Top");
  computed(gridStyle, "AbsoluteContentSize", PropKind::Vector2,
           [](const Instance& instance) -> Value {
             // layoutList returns a reference into this object, so the geometry must live until
             // contentSize has been copied into the Value.
             GuiGeometry geometry(false);
             return Value(geometry.layoutList(instance).contentSize);
           });
  stored(define::cls<Instance>("UIListLayout", "UIGridStyleLayout", true), "Padding",
         PropKind::UDim, udim(0, 0));
  ClassDescriptor& grid = define::cls<Instance>("UIGridLayout", "UIGridStyleLayout", true);
  // Declared again under the same name, so a grid starts Horizontal where the base class says
  // Vertical. A list layout keeps the base default.
  storedEnum(grid, "FillDirection", "FillDirection", "Horizontal");
  stored(grid, "CellSize", PropKind::UDim2, udim2(0, 100, 0, 100));
  stored(grid, "CellPadding", PropKind::UDim2, udim2(0, 5, 0, 5));

  floating(define::cls<Instance>("UIAspectRatioConstraint", "UIComponent", true), "AspectRatio", 1);
  floating(define::cls<Instance>("UIScale", "UIComponent", true), "Scale", 1);

  define::service("TextService").addMethod("GetTextSize", getTextSize);

  ClassDescriptor& gradient = define::cls<Instance>("UIGradient", "UIComponent", true);
  floating(gradient, "Rotation", 0);
  boolean(gradient, "Enabled", true);
}

}  // namespace vorn
