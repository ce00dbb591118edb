// Input class records; members and methods are added here.
#include "input/input_classes.h"

#include "object/class_registry.h"
#include "vuvu/vuvu.h"

namespace vorn::input {

namespace {

ClassDescriptor& service(const std::string& name) {
  ClassDescriptor& cls = defineClass(name, "Instance");
  ClassDescriptor* self = &cls;
  cls.factory = [self] { return makeInstance(*self); };
  cls.isService = true;
  return cls;
}

// No text box focus is tracked.
int getFocusedTextBox(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

}  // namespace

void registerClasses() {
  ClassDescriptor& uis = service("UserInputService");
  define::storedEnum(uis, "MouseBehavior", "MouseBehavior", "Default");
  define::stored(uis, "MouseIconEnabled", PropKind::Bool, Value(true));
  uis.addEvent("InputBegan");
  uis.addEvent("InputEnded");
  uis.addEvent("InputChanged");
  uis.addMethod("GetFocusedTextBox", getFocusedTextBox);
  service("ContextActionService");
  defineClass("InputObject", "Instance");
}

}  // namespace vorn::input
