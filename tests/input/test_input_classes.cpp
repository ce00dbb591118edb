// InputObject's members and UserInputService's input-state methods.
#include "lua/support/runtime_fixture.h"

#include <string>

#include "enums/enum_registry.h"
#include "input/window_events.h"
#include "object/class_registry.h"

namespace vorn::lua::test {

namespace {

using InputClassesTest = RuntimeFixture;

const EnumItemDesc* key(const char* name) { return enumItem("KeyCode", name); }

// Runs `source` with `uis` bound and returns what it recorded.
std::string ask(RuntimeFixture& f, const std::string& source) {
  // Clearing first drops lines recorded earlier. Nothing is drained here, so the answer holds what
  // the script itself recorded, and a test that wants queued events must drain them on its own.
  f.log.clear();
  EXPECT_EQ(f.run(std::string(errHelper) + "local uis = game:GetService('UserInputService')\n" +
                  source),
            0)
      << source;
  return joined(f.log);
}

}  // namespace

TEST_F(InputClassesTest, InputObjectMembersHaveTheirKindsAndDefaults) {
  // The rows stand in registration order, since the loop compares row i with property i. A new
  // property needs its row at the same place.
  struct Row {
    const char* name;
    PropKind kind;
    const char* enumName;  // null for a Vector3
  } rows[] = {
      {"KeyCode", PropKind::Enum, "KeyCode"},
      {"UserInputType", PropKind::Enum, "UserInputType"},
      {"UserInputState", PropKind::Enum, "UserInputState"},
      {"Position", PropKind::Vector3, nullptr},
      {"Delta", PropKind::Vector3, nullptr},
  };
  ClassDescriptor* cls = findClass("InputObject");
  ASSERT_NE(cls, nullptr);
  // Checked with ASSERT because the next line calls it.
  ASSERT_TRUE(cls->factory);
  const std::shared_ptr<Instance> object = cls->factory();
  EXPECT_EQ(object->className(), "InputObject");
  // The sizes must agree before the loop indexes `properties` by row number.
  ASSERT_EQ(cls->properties.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const PropertyDescriptor& p = *cls->properties[i];
    EXPECT_EQ(p.name, row.name) << "registration order";
    EXPECT_EQ(p.kind, row.kind);
    EXPECT_TRUE(p.scriptable && p.scriptWritable && p.setter);
    // The getter is read on an object fresh from the factory, so these are the defaults: the
    // `None` item of the property's own enum, or a zero vector.
    const Value value = p.getter(*object);
    if (row.enumName) {
      EXPECT_EQ(p.enumType, findEnum(row.enumName));
      EXPECT_EQ(value, Value(enumItem(row.enumName, "None")));
    } else {
      EXPECT_EQ(value, Value(Vector3{}));
    }
    // An item of another enum is refused.
    EXPECT_THROW(p.setter(*object, Value(enumItem("Technology", "Future"))), ScriptError);
  }

  // Only the presence of these names is checked here.
  ClassDescriptor* uis = findClass("UserInputService");
  ASSERT_NE(uis, nullptr);
  for (const char* event : {"InputBegan", "InputChanged", "InputEnded", "JumpRequest",
                            "LastInputTypeChanged", "WindowFocused", "WindowFocusReleased"}) {
    EXPECT_NE(uis->findEvent(event), nullptr) << event;
  }
  for (const char* method : {"IsKeyDown", "IsMouseButtonPressed", "GetKeysPressed",
                             "GetMouseButtonsPressed", "GetMouseLocation", "GetMouseDelta",
                             "GetLastInputType"}) {
    EXPECT_NE(uis->findMethod(method), nullptr) << method;
  }
  EXPECT_NE(cls->findMethod("IsModifierKeyDown"), nullptr);
}

TEST_F(InputClassesTest, HeldKeysAndButtonsByItemNameOrNumber) {
  EXPECT_EQ(ask(*this, "record(uis:GetLastInputType().Name, #uis:GetKeysPressed())"), "None 0");
  // Motion is an input too, yet it leaves the last input type alone, so the answer stays None.
  input::onMouseMotion({100, 200}, {1, 1});
  EXPECT_EQ(ask(*this, "record(uis:GetLastInputType().Name)"), "None") << "motion only";

  input::onKey(key("E"), true);
  input::onKey(key("LeftShift"), true);
  input::onKey(key("RightShift"), true);
  // Button 3 goes down before button 1 on purpose: GetMouseButtonsPressed must list them in
  // ascending order, while GetLastInputType must name the later press, MouseButton1.
  input::onMouseButton(3, true);
  input::onMouseButton(1, true);
  // An item, its name and its number are all accepted, and 101 stands for E here. For buttons the
  // number is the item's value and not the button's: 2 answers true because MouseButton3 is held,
  // though MouseButton2 is not. Types that are not buttons answer false without an error. The keys
  // are gathered by name, so their order in the list is not tested.
  EXPECT_EQ(ask(*this, R"(
    record(uis:IsKeyDown(Enum.KeyCode.E), uis:IsKeyDown("E"), uis:IsKeyDown(101), uis:IsKeyDown("F"))
    record(err(function() return uis:IsKeyDown("NoSuchKey") end))
    record(err(function() return uis.IsKeyDown(nil, Enum.KeyCode.E) end))
    local held = {}
    for _, o in ipairs(uis:GetKeysPressed()) do held[o.KeyCode.Name] = o.UserInputState.Name end
    record(held.E, held.LeftShift, held.RightShift, #uis:GetKeysPressed())
    local buttons = {}
    for _, o in ipairs(uis:GetMouseButtonsPressed()) do buttons[#buttons + 1] = o.UserInputType.Name end
    record(table.concat(buttons, " "))
    record(uis:IsMouseButtonPressed(Enum.UserInputType.MouseButton1),
           uis:IsMouseButtonPressed("MouseButton2"), uis:IsMouseButtonPressed(2),
           uis:IsMouseButtonPressed(Enum.UserInputType.MouseWheel),
           uis:IsMouseButtonPressed(Enum.UserInputType.Keyboard))
    record(uis:GetLastInputType().Name)
  )"),
            "true true true false|Invalid value for enum KeyCode|"
            "invalid argument #1 to 'IsKeyDown' (Instance expected, got nil)|"
            "Begin Begin Begin 3|MouseButton1 MouseButton3|true false true false false|"
            "MouseButton1");

  // One Shift released: Shift is still down, from any InputObject.
  ASSERT_EQ(run(R"(
    local uis = game:GetService("UserInputService")
    _G.modifiers = function()
      local o = uis:GetKeysPressed()[1] or Instance.new("InputObject")
      record(o:IsModifierKeyDown(Enum.ModifierKey.Shift), o:IsModifierKeyDown("Ctrl"),
             o:IsModifierKeyDown(2), o:IsModifierKeyDown(Enum.ModifierKey.Meta))
    end
  )"), 0);
  // RightShift is still held, so Shift must stay true. `modifiers` was stored in `_G` because each
  // ask() runs a separate chunk that cannot see another's locals.
  input::onKey(key("LeftShift"), false);
  EXPECT_EQ(ask(*this, "_G.modifiers()"), "true false false false");
  input::onKey(key("RightShift"), false);
  // Keys from either side count for their modifier: the right Control, the left Alt and the left
  // Super turn on Ctrl, the number 2 and Meta, while Shift drops out with its last key.
  input::onKey(key("RightControl"), true);
  input::onKey(key("LeftAlt"), true);
  input::onKey(key("LeftSuper"), true);
  EXPECT_EQ(ask(*this, "_G.modifiers()"), "false true true true");
  // Asked of a newly made InputObject that no input produced; an unknown name is an error here and
  // not a plain false.
  EXPECT_NE(ask(*this, "record(err(function() return Instance.new('InputObject'):IsModifierKeyDown('Hyper') end))")
                .find("Invalid value for enum ModifierKey"),
            std::string::npos);
}

TEST_F(InputClassesTest, MouseLocationIsInWindowUnitsAndPositionsInGuiUnits) {
  ASSERT_EQ(run(R"(
    game:GetService("UserInputService").InputChanged:Connect(function(o)
      record("position", o.Position.X, o.Position.Y, o.Position.Z)
    end)
  )"), 0);
  input::onMouseMotion({100, 200}, {4, 5});
  // The listener is deferred, so its line is in the log only after this drain.
  runtime->drainDeferred();
  // The InputObject's y has the inset taken off, 200 - 58 = 142, while GetMouseLocation below
  // still gives 200. GetMouseDelta gives zero although the motion carried (4, 5), since the mouse
  // is not locked.
  EXPECT_EQ(joined(log), "position 100 142 0");
  EXPECT_EQ(ask(*this, R"(
    local at, delta = uis:GetMouseLocation(), uis:GetMouseDelta()
    record(typeof(at), at.X, at.Y, typeof(delta), delta.X, delta.Y)
  )"),
            "Vector2 100 200 Vector2 0 0");
}

}  // namespace vorn::lua::test
