// InputObject's members and UserInputService's events, as registered and as the window
// events hand them to scripts.
#include "lua/support/runtime_fixture.h"

#include <string>

#include "enums/enum_registry.h"
#include "input/input_classes.h"
#include "input/window_events.h"
#include "object/class_registry.h"

namespace vorn::lua::test {

namespace {

using InputClassesTest = RuntimeFixture;

}  // namespace

TEST_F(InputClassesTest, InputObjectMembersHaveTheirKindsAndDefaults) {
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
  ASSERT_TRUE(cls->factory);
  const std::shared_ptr<Instance> object = cls->factory();
  EXPECT_EQ(object->className(), "InputObject");
  ASSERT_EQ(cls->properties.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const PropertyDescriptor& p = *cls->properties[i];
    EXPECT_EQ(p.name, row.name) << "registration order";
    EXPECT_EQ(p.kind, row.kind);
    EXPECT_TRUE(p.scriptable && p.scriptWritable && p.setter);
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

  ClassDescriptor* uis = findClass("UserInputService");
  ASSERT_NE(uis, nullptr);
  for (const char* event : {"InputBegan", "InputChanged", "InputEnded", "JumpRequest",
                            "LastInputTypeChanged", "WindowFocused", "WindowFocusReleased"}) {
    EXPECT_NE(uis->findEvent(event), nullptr) << event;
  }
}

TEST_F(InputClassesTest, ScriptsReadTheMembersOfTheEnginesInputObjects) {
  ASSERT_EQ(run(R"(
    local uis = game:GetService("UserInputService")
    local function show(kind, input, processed)
      local d = input.Delta
      record(kind, input.ClassName, input.UserInputType.Name, input.KeyCode.Name,
             input.UserInputState.Name, d.X, d.Y, d.Z, processed)
      if input.UserInputType == Enum.UserInputType.Keyboard then
        local p = input.Position
        record("at", p.X, p.Y, p.Z)
      end
    end
    uis.InputBegan:Connect(function(...) show("began", ...) end)
    uis.InputChanged:Connect(function(...) show("changed", ...) end)
    uis.InputEnded:Connect(function(...) show("ended", ...) end)
    uis.JumpRequest:Connect(function() record("jump") end)
    uis.WindowFocused:Connect(function() record("focused") end)
    uis.WindowFocusReleased:Connect(function() record("released") end)
  )"),
            0);
  input::onWindowFocus(true);
  input::onMouseMotion({100, 200}, {3, -4});
  step();
  input::onKey(enumItem("KeyCode", "Space"), true);
  step();
  input::onWindowFocus(false);  // releases Space
  step();
  EXPECT_EQ(joined(log),
            "focused|changed InputObject MouseMovement None Change 3 -4 0 false|"
            "began InputObject Keyboard Space Begin 0 0 0 false|at 100 200 0|jump|"
            "ended InputObject Keyboard Space End 0 0 0 false|at 100 200 0|released");
}

}  // namespace vorn::lua::test
