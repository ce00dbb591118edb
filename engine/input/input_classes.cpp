// Input class records: UserInputService's input members and the InputObject class.
#include "input/input_classes.h"

#include <algorithm>
#include <array>
#include <vector>

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "vuvu/vuvu.h"

namespace vorn::input {

namespace {

// Keys held now, and mouse buttons 1 to 3.
struct HeldInput {
  std::vector<const EnumItemDesc*> keys;
  std::array<bool, 3> buttons{};
};

HeldInput& held() {
  static HeldInput state;
  return state;
}

// UserInputService:IsKeyDown(key)
int isKeyDown(lua_State* L) {
  lua::checkInstance(L, 1);
  const EnumDesc* keyCode = findEnum("KeyCode");
  if (!keyCode) luaL_error(L, "Invalid value for enum KeyCode");
  const EnumItemDesc* key = lua::checkEnumItem(L, 2, *keyCode);
  const auto& keys = held().keys;
  lua_pushboolean(L, std::find(keys.begin(), keys.end(), key) != keys.end());
  return 1;
}

// UserInputService:IsMouseButtonPressed(button)
int isMouseButtonPressed(lua_State* L) {
  lua::checkInstance(L, 1);
  const EnumDesc* inputType = findEnum("UserInputType");
  if (!inputType) luaL_error(L, "Invalid value for enum UserInputType");
  const EnumItemDesc* item = lua::checkEnumItem(L, 2, *inputType);
  bool pressed = false;
  static constexpr const char* names[] = {"MouseButton1", "MouseButton2", "MouseButton3"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (held().buttons[i] && item->name == names[i]) pressed = true;
  }
  lua_pushboolean(L, pressed);
  return 1;
}

}  // namespace

void registerClasses(ClassDescriptor& uis) {
  uis.addMethod("IsKeyDown", isKeyDown);
  uis.addMethod("IsMouseButtonPressed", isMouseButtonPressed);

  ClassDescriptor& inputObject = defineClass("InputObject", "Instance");
  ClassDescriptor* self = &inputObject;
  inputObject.factory = [self] { return makeInstance(*self); };
  define::storedEnum(inputObject, "KeyCode", "KeyCode", "None");
  define::storedEnum(inputObject, "UserInputType", "UserInputType", "None");
  define::storedEnum(inputObject, "UserInputState", "UserInputState", "None");
  define::stored(inputObject, "Position", PropKind::Vector3, Value(Vector3{}));
  define::stored(inputObject, "Delta", PropKind::Vector3, Value(Vector3{}));
}

void setKeyHeld(const EnumItemDesc* key, bool isHeld) {
  auto& keys = held().keys;
  auto it = std::find(keys.begin(), keys.end(), key);
  if (isHeld && it == keys.end() && key) keys.push_back(key);
  if (!isHeld && it != keys.end()) keys.erase(it);
}

void setMouseButtonHeld(int button, bool isHeld) {
  if (button >= 1 && button <= 3) held().buttons[static_cast<std::size_t>(button - 1)] = isHeld;
}

void releaseAll() {
  held().keys.clear();
  held().buttons = {};
}

}  // namespace vorn::input
