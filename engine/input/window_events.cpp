// The input service's side of window events. Held keys and buttons are kept here and
// mirrored into the held-input record that IsKeyDown and IsMouseButtonPressed read.
#include "input/window_events.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "enums/enum_registry.h"
#include "input/input_classes.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn {

namespace {

struct InputState {
  std::vector<const EnumItemDesc*> keys;
  std::array<bool, 3> buttons{};
  input::WindowPoint position;
  input::WindowPoint delta;
};

InputState& state() {
  static InputState s;
  return s;
}

Instance* game() noexcept {
  lua::Runtime* runtime = lua::Runtime::current;
  return runtime && runtime->game ? runtime->game.get() : nullptr;
}

// The service if it exists; reading input never creates it.
Instance* userInputService() noexcept {
  Instance* root = game();
  return root ? findService(*root, "UserInputService") : nullptr;
}

Value readProperty(const Instance& instance, std::string_view name) {
  const PropertyDescriptor* p = instance.classDescriptor()->findProperty(name);
  return p ? p->getter(instance) : Value();
}

// Input objects carry what their class defines so far; the rest is left out.
void setIfDefined(Instance& instance, std::string_view name, const Value& value) {
  const PropertyDescriptor* p = instance.classDescriptor()->findProperty(name);
  if (!p || !p->setter) return;
  try {
    p->setter(instance, value);
  } catch (const std::exception&) {
    // A property that refuses the value is left at its default.
  }
}

struct InputFields {
  std::string_view type;   // UserInputType item
  std::string_view state;  // UserInputState item
  const EnumItemDesc* keyCode = nullptr;
  Vector3 position;
  Vector3 delta;
};

const EnumItemDesc* item(std::string_view enumName, std::string_view itemName) {
  const EnumDesc* type = findEnum(enumName);
  return type ? type->itemByName(itemName) : nullptr;
}

std::shared_ptr<Instance> makeInputObject(const InputFields& f) {
  ClassDescriptor* cls = findClass("InputObject");
  if (!cls) return nullptr;
  std::shared_ptr<Instance> object = cls->factory ? cls->factory() : makeInstance(*cls);
  if (!object) return nullptr;
  setIfDefined(*object, "UserInputType", Value(item("UserInputType", f.type)));
  setIfDefined(*object, "UserInputState", Value(item("UserInputState", f.state)));
  if (f.keyCode) setIfDefined(*object, "KeyCode", Value(f.keyCode));
  setIfDefined(*object, "Position", Value(f.position));
  setIfDefined(*object, "Delta", Value(f.delta));
  return object;
}

// Fires `event` on UserInputService with a new input object; nothing is built without a
// listener.
void fireInput(std::string_view event, const InputFields& fields) {
  Instance* uis = userInputService();
  if (!uis || !uis->hasListeners(event)) return;
  std::shared_ptr<Instance> object = makeInputObject(fields);
  if (!object) return;
  std::vector<Value> args;
  args.reserve(2);
  args.emplace_back(std::move(object));
  args.emplace_back(false);  // gameProcessedEvent: no GUI takes input yet
  uis->fire(event, std::move(args));
}

void fireSimple(std::string_view event) {
  Instance* uis = userInputService();
  if (!uis || !uis->hasListeners(event)) return;
  uis->fire(event, {});
}

Vector3 here() noexcept {
  const input::WindowPoint p = state().position;
  return Vector3{p.x, p.y, 0.0f};
}

}  // namespace

void setViewportSize(const float size[2]) {
  if (!storeViewportSize(size)) return;
  Instance* root = game();
  if (!root) return;
  Instance* ws = findService(*root, "Workspace");
  if (!ws) return;
  const Value camera = readProperty(*ws, "CurrentCamera");
  if (const auto* cam = camera.asIf<ValueKind::Instance>(); cam && *cam) {
    (*cam)->propertyChanged("ViewportSize");
  }
}

}  // namespace vorn

namespace vorn::input {

void onWindowFocus(bool gained) {
  if (!gained) {
    InputState& s = state();
    // Copies: each release edits the list being walked.
    const std::vector<const EnumItemDesc*> keys = s.keys;
    for (const EnumItemDesc* key : keys) onKey(key, false);
    for (int button = 1; button <= 3; ++button) {
      if (s.buttons[static_cast<std::size_t>(button - 1)]) onMouseButton(button, false);
    }
  }
  fireSimple(gained ? "WindowFocused" : "WindowFocusReleased");
}

void onKey(const EnumItemDesc* keyCode, bool down) {
  if (!keyCode) return;
  auto& keys = state().keys;
  const auto it = std::find(keys.begin(), keys.end(), keyCode);
  if ((it != keys.end()) == down) return;
  if (down) keys.push_back(keyCode);
  else keys.erase(it);
  setKeyHeld(keyCode, down);
  fireInput(down ? "InputBegan" : "InputEnded",
            {"Keyboard", down ? "Begin" : "End", keyCode, here(), Vector3{}});
  if (down && keyCode->name == "Space") fireSimple("JumpRequest");
}

void onMouseButton(int button, bool down) {
  static constexpr std::string_view types[] = {"MouseButton1", "MouseButton2", "MouseButton3"};
  if (button < 1 || button > 3) return;
  const auto index = static_cast<std::size_t>(button - 1);
  state().buttons[index] = down;
  setMouseButtonHeld(button, down);
  fireInput(down ? "InputBegan" : "InputEnded",
            {types[index], down ? "Begin" : "End", nullptr, here(), Vector3{}});
}

void onMouseMotion(WindowPoint position, WindowPoint delta) {
  InputState& s = state();
  s.position = position;
  if (mouseLocked()) {
    s.delta.x += delta.x;
    s.delta.y += delta.y;
  }
  fireInput("InputChanged",
            {"MouseMovement", "Change", nullptr, here(), Vector3{delta.x, delta.y, 0.0f}});
}

void onMouseWheel(float amount) {
  const WindowPoint p = state().position;
  fireInput("InputChanged",
            {"MouseWheel", "Change", nullptr, Vector3{p.x, p.y, amount}, Vector3{}});
}

void beginFrame() noexcept { state().delta = {}; }

WindowPoint mousePosition() noexcept { return state().position; }

WindowPoint mouseDelta() noexcept { return state().delta; }

bool mouseLocked() {
  Instance* uis = userInputService();
  if (!uis) return false;
  const Value behaviour = readProperty(*uis, "MouseBehavior");
  const auto* item = behaviour.asIf<ValueKind::EnumItem>();
  return item && *item && (*item)->name != "Default";
}

bool mouseIconEnabled() {
  Instance* uis = userInputService();
  if (!uis) return true;
  const Value enabled = readProperty(*uis, "MouseIconEnabled");
  const auto* flag = enabled.asIf<ValueKind::Boolean>();
  return flag ? *flag : true;
}

}  // namespace vorn::input
