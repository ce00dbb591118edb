// UserInputService's input-state methods and the InputObject class. Every answer comes from
// the process-wide input state as the window events last left it.
#include "input/input_classes.h"

#include <cstdio>
#include <cstdlib>

#include "enums/enum_registry.h"
#include "input/input_state.h"
#include "input/window_events.h"
#include "lua/runtime.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "vuvu/vuvu.h"

namespace vorn::input {

namespace {

const EnumDesc& enumNamed(const char* name) {
  const EnumDesc* found = findEnum(name);
  if (!found) {
    // The enum table is built in; a miss is a broken build.
    std::fprintf(stderr, "internal error: unknown enum Enum.%s\n", name);
    std::abort();
  }
  return *found;
}

// UserInputService:IsKeyDown(key)
int isKeyDown(lua_State* L) {
  lua::checkInstance(L, 1);
  static const EnumDesc& keyCode = enumNamed("KeyCode");
  const EnumItemDesc* key = lua::checkEnumItem(L, 2, keyCode);
  lua_pushboolean(L, inputState().pressedKeys.count(key) != 0);
  return 1;
}

// UserInputService:IsMouseButtonPressed(inputType)
int isMouseButtonPressed(lua_State* L) {
  lua::checkInstance(L, 1);
  static const EnumDesc& inputType = enumNamed("UserInputType");
  const EnumItemDesc* item = lua::checkEnumItem(L, 2, inputType);
  bool pressed = false;
  for (int32_t button : inputState().pressedButtons) {
    if (mouseButtonInputType(button) == item) pressed = true;
  }
  lua_pushboolean(L, pressed);
  return 1;
}

// UserInputService:GetKeysPressed()
int getKeysPressed(lua_State* L) {
  lua::checkInstance(L, 1);
  static const EnumItemDesc* const keyboard = enumItem("UserInputType", "Keyboard");
  // A copy: making a missing object cannot change the set, but the walk stays independent.
  const auto keys = inputState().pressedKeys;
  lua_createtable(L, static_cast<int>(keys.size()), 0);
  int i = 0;
  for (const EnumItemDesc* key : keys) {
    lua::pushInstance(L, inputObjectFor(key, keyboard));
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

// UserInputService:GetMouseButtonsPressed()
int getMouseButtonsPressed(lua_State* L) {
  lua::checkInstance(L, 1);
  const auto buttons = inputState().pressedButtons;
  lua_createtable(L, static_cast<int>(buttons.size()), 0);
  int i = 0;
  for (int32_t button : buttons) {
    const EnumItemDesc* type = mouseButtonInputType(button);
    lua::pushInstance(L, inputObjectFor(type, type));
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

// UserInputService:GetMouseLocation(): window coordinates, no inset.
int getMouseLocation(lua_State* L) {
  lua::checkInstance(L, 1);
  lua::pushValue(L, Value(inputState().mousePosition));
  return 1;
}

// UserInputService:GetMouseDelta(): this frame's locked-mode motion so far.
int getMouseDelta(lua_State* L) {
  lua::checkInstance(L, 1);
  lua::pushValue(L, Value(inputState().mouseDelta));
  return 1;
}

// UserInputService:GetLastInputType()
int getLastInputType(lua_State* L) {
  lua::checkInstance(L, 1);
  static const EnumItemDesc* const none = enumItem("UserInputType", "None");
  const EnumItemDesc* last = inputState().lastInputType;
  lua::pushEnumItem(L, last ? last : none);
  return 1;
}

// InputObject:IsModifierKeyDown(modifier): the keyboard now, whatever object is asked.
int isModifierKeyDown(lua_State* L) {
  lua::checkInstance(L, 1);
  static const EnumDesc& modifierKey = enumNamed("ModifierKey");
  lua_pushboolean(L, isModifierDown(lua::checkEnumItem(L, 2, modifierKey)));
  return 1;
}

}  // namespace

void registerClasses(ClassDescriptor& uis) {
  uis.addMethod("IsKeyDown", isKeyDown);
  uis.addMethod("IsMouseButtonPressed", isMouseButtonPressed);
  uis.addMethod("GetKeysPressed", getKeysPressed);
  uis.addMethod("GetMouseButtonsPressed", getMouseButtonsPressed);
  uis.addMethod("GetMouseLocation", getMouseLocation);
  uis.addMethod("GetMouseDelta", getMouseDelta);
  uis.addMethod("GetLastInputType", getLastInputType);

  ClassDescriptor& inputObject = defineClass("InputObject", "Instance");
  ClassDescriptor* self = &inputObject;
  inputObject.factory = [self] { return makeInstance(*self); };
  define::storedEnum(inputObject, "KeyCode", "KeyCode", "None");
  define::storedEnum(inputObject, "UserInputType", "UserInputType", "None");
  define::storedEnum(inputObject, "UserInputState", "UserInputState", "None");
  define::stored(inputObject, "Position", PropKind::Vector3, Value(Vector3{}));
  define::stored(inputObject, "Delta", PropKind::Vector3, Value(Vector3{}));
  inputObject.addMethod("IsModifierKeyDown", isModifierKeyDown);

  // The input state and the bindings outlive a runtime; they must let go of its objects
  // and functions before its script state closes.
  lua::Runtime::addShutdownHook(shutdownInput);
}

}  // namespace vorn::input
