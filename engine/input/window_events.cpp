// Window events into the input state: one InputObject per key or input type, rewritten in
// place at every event, the GUI steps of mouse events, the bindings, and UserInputService's
// events.
#include "input/window_events.h"

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "enums/enum_registry.h"
#include "input/context_actions.h"
#include "input/input_state.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::input {

namespace {

// Turns raw key, button, motion, wheel and focus notifications into script-visible input. A
// handler first brings the process-wide state up to date, then rewrites the shared InputObject,
// lets the GUI steps run for buttons and motion, and ends in fireInput, which offers the object to
// the bindings before the service event. Since the state changes first, a binding that asks about
// held keys or the pointer already sees the new values. Without a data model the service events go
// nowhere, yet held keys, held buttons and the pointer stay current.
Instance* game() noexcept { return currentDataModel(); }


// Items the input paths name; looked up once (the enum table never changes).
struct Items {
  const EnumItemDesc* keyboard = enumItem("UserInputType", "Keyboard");
  const EnumItemDesc* mouseMovement = enumItem("UserInputType", "MouseMovement");
  const EnumItemDesc* mouseWheel = enumItem("UserInputType", "MouseWheel");
  const EnumItemDesc* buttons[3] = {enumItem("UserInputType", "MouseButton1"),
                                    enumItem("UserInputType", "MouseButton2"),
                                    enumItem("UserInputType", "MouseButton3")};
  const EnumItemDesc* begin = enumItem("UserInputState", "Begin");
  const EnumItemDesc* change = enumItem("UserInputState", "Change");
  const EnumItemDesc* end = enumItem("UserInputState", "End");
  const EnumItemDesc* space = enumItem("KeyCode", "Space");
  // Row order is a contract with isModifierDown: Shift, Ctrl, Alt, Meta. The first three rows name
  // two keys, so their last two slots are null.
  const EnumItemDesc* keys[4][4] = {
      {enumItem("KeyCode", "LeftShift"), enumItem("KeyCode", "RightShift")},
      {enumItem("KeyCode", "LeftControl"), enumItem("KeyCode", "RightControl")},
      {enumItem("KeyCode", "LeftAlt"), enumItem("KeyCode", "RightAlt")},
      {enumItem("KeyCode", "LeftMeta"), enumItem("KeyCode", "RightMeta"),
       enumItem("KeyCode", "LeftSuper"), enumItem("KeyCode", "RightSuper")},
  };
};

const Items& items() {
  static const Items table;
  return table;
}

// InputObject's property records; the class is registered once per process before any input.
struct Fields {
  const ClassDescriptor* cls = nullptr;
  const PropertyDescriptor* keyCode = nullptr;
  const PropertyDescriptor* userInputType = nullptr;
  const PropertyDescriptor* userInputState = nullptr;
  const PropertyDescriptor* position = nullptr;
  const PropertyDescriptor* delta = nullptr;
};

// Looked up until the class exists: input may arrive before the first runtime registered it.
const Fields* fields() {
  static Fields table;
  if (!table.cls) {
    const ClassDescriptor* cls = findClass("InputObject");
    if (!cls) return nullptr;
    table.keyCode = cls->findProperty("KeyCode");
    table.userInputType = cls->findProperty("UserInputType");
    table.userInputState = cls->findProperty("UserInputState");
    table.position = cls->findProperty("Position");
    table.delta = cls->findProperty("Delta");
    // Assigned last because a non-null cls marks the whole table as filled; until then each call
    // searches for the class again.
    table.cls = cls;
  }
  return &table;
}

// A property that is missing or has no setter is skipped silently, so callers need no checks of
// their own.
void set(Instance& object, const PropertyDescriptor* property, const Value& value) {
  if (property && property->setter) property->setter(object, value);
}

// Events go to the service of the live data model, made when missing.
Instance* userInputService() {
  Instance* root = game();
  return root ? getService(*root, "UserInputService") : nullptr;
}

// Reading never makes the service.
Instance* existingUserInputService() noexcept {
  Instance* root = game();
  return root ? findService(*root, "UserInputService") : nullptr;
}

void fireService(const char* event, std::initializer_list<Value> args) {
  Instance* uis = userInputService();
  if (uis && uis->hasListeners(event)) uis->fire(event, args);
}

// The three states used by the handlers here come from the cached table; other names fall back to
// a lookup by name.
const EnumItemDesc* stateItem(std::string_view state) {
  const Items& it = items();
  if (state == "Begin") return it.begin;
  if (state == "End") return it.end;
  if (state == "Change") return it.change;
  return enumItem("UserInputState", state);
}

// Shifts the window position up by the top inset, so a pointer at y = guiTopInset gives 0 and one
// above it gives a negative y. The z slot is free for the wheel amount.
Vector3 guiPoint(float z = 0.0f) noexcept {
  const Vector2 p = inputState().mousePosition;
  return Vector3{p.x, p.y - guiTopInset, z};
}

}  // namespace

InputState& inputState() noexcept {
  static InputState state;
  return state;
}

const EnumItemDesc* mouseButtonInputType(int button) noexcept {
  if (button < 1 || button > 3) return nullptr;
  return items().buttons[button - 1];
}

// The map owns the object and the caller gets a plain pointer, valid until shutdownInput empties
// the map. Failure returns null and is not remembered, so a later event tries again once the class
// is registered.
Instance* inputObjectFor(const EnumItemDesc* key, const EnumItemDesc* inputType) {
  auto& objects = inputState().inputObjects;
  if (auto it = objects.find(key); it != objects.end()) return it->second.get();
  const Fields* f = fields();
  if (!f || !f->cls->factory) return nullptr;
  std::shared_ptr<Instance> object = f->cls->factory();
  if (!object) return nullptr;
  Instance* raw = object.get();
  objects.emplace(key, std::move(object));
  set(*raw, f->userInputType, Value(inputType));
  // For mouse types the map key is a UserInputType item, not a KeyCode, so KeyCode keeps its
  // default of None.
  if (inputType == items().keyboard) set(*raw, f->keyCode, Value(key));
  return raw;
}

void fireInput(Instance& object, const char* state, const char* event, bool processed) {
  const Fields* f = fields();
  if (!f) return;
  const EnumItemDesc* stateValue = stateItem(state);
  set(object, f->userInputState, Value(stateValue));

  const Value typeValue = f->userInputType->getter(object);
  const auto* type = typeValue.asIf<ValueKind::EnumItem>();
  InputState& s = inputState();
  // Fires only on a change of type: a click followed by two key presses gives one change to
  // MouseButton1 and one to Keyboard. Motion is left out, or moving the mouse between key presses
  // would flip the type back and forth.
  if (type && *type && *type != s.lastInputType && *type != items().mouseMovement) {
    s.lastInputType = *type;
    fireService("LastInputTypeChanged", {Value(*type)});
  }

  // Runs even when nobody listens to the service event. A binding that sinks the input does not
  // suppress that event; it only makes its second argument true.
  const bool sunk = dispatchActions(object, stateValue);
  Instance* uis = userInputService();
  if (!uis || !uis->hasListeners(event)) return;
  uis->fire(event, {Value(object.shared_from_this()), Value(sunk || processed)});
}

bool isModifierDown(const EnumItemDesc* modifier) noexcept {
  if (!modifier) return false;
  const std::string& name = modifier->name;
  const std::size_t row = name == "Shift" ? 0 : name == "Ctrl" ? 1 : name == "Alt" ? 2 : 3;
  const auto& held = inputState().pressedKeys;
  for (const EnumItemDesc* key : items().keys[row]) {
    // The null test passes over the unused slots of the shorter rows.
    if (key && held.count(key)) return true;
  }
  return false;
}

void onKey(const EnumItemDesc* key, bool down) {
  if (!key) return;
  InputState& s = inputState();
  if (s.pressedKeys.count(key) == (down ? 1u : 0u)) return;  // repeat or stray up
  Instance* object = inputObjectFor(key, items().keyboard);
  // Done before the null check below, so the held set stays right even when no InputObject can be
  // made.
  if (down) s.pressedKeys.insert(key);
  else s.pressedKeys.erase(key);
  if (!object) return;
  // Keys keep window coordinates; the mouse inputs are in GUI coordinates.
  set(*object, fields()->position, Value(Vector3{s.mousePosition.x, s.mousePosition.y, 0.0f}));
  fireInput(*object, down ? "Begin" : "End", down ? "InputBegan" : "InputEnded", false);
  // Repeats were dropped above, so holding Space asks for one jump. The request goes out even if a
  // binding sank the key.
  if (down && key == items().space) fireService("JumpRequest", {});
}

void onMouseButton(int button, bool down) {
  const EnumItemDesc* type = mouseButtonInputType(button);
  if (!type) return;
  InputState& s = inputState();
  if ((s.pressedButtons.count(button) != 0) == down) return;
  Instance* object = inputObjectFor(type, type);
  if (down) s.pressedButtons.insert(button);
  else s.pressedButtons.erase(button);
  if (!object) return;
  // Not null here: an InputObject exists only if fields() had already found the class. The
  // properties are written before the GUI steps because those pass this same object to their
  // listeners.
  const Fields* f = fields();
  set(*object, f->position, Value(guiPoint()));
  set(*object, f->delta,
      Value(down ? Vector3{s.mousePosition.x, s.mousePosition.y, 0.0f} : Vector3{}));
  set(*object, f->userInputState, Value(down ? items().begin : items().end));
  std::vector<Instance*>& hits = s.underPointer;
  // With hits A, B (Active), C the list becomes A, B and processed is true; pressSteps relies on
  // this cut, taking the last hit as the button candidate.
  const bool processed = guiObjectsUnderMouse(hits);
  if (down) pressSteps(button, *object, hits, processed);
  else releaseSteps(button, *object, hits);
  fireInput(*object, down ? "Begin" : "End", down ? "InputBegan" : "InputEnded", processed);
}

void onMouseMotion(const Vector2& position, const Vector2& delta) {
  InputState& s = inputState();
  s.mousePosition = position;
  // Several motions in one frame add up: x steps of 3 and 4 give 7. Unlocked motion leaves the sum
  // alone, though the InputObject's Delta still carries it.
  if (mouseLocked()) {
    s.mouseDelta.x += delta.x;
    s.mouseDelta.y += delta.y;
  }
  const EnumItemDesc* type = items().mouseMovement;
  Instance* object = inputObjectFor(type, type);
  if (!object) return;
  const Fields* f = fields();
  set(*object, f->position, Value(guiPoint()));
  set(*object, f->delta, Value(Vector3{delta.x, delta.y, 0.0f}));
  // One hit test serves hover and the hit list: nothing between them can change the GUI
  // (the events they fire are only queued).
  std::vector<Instance*>& hits = s.underPointer;
  objectsUnderPointer(hits);
  // Must come before cutAtActive: hover covers every object under the pointer, while InputChanged
  // stops at the first Active one.
  updateHover(hits);
  const bool processed = cutAtActive(hits);
  motionStep(*object, hits);
  fireInput(*object, "Change", "InputChanged", processed);
}

// The amount travels in Position's z. No GUI hit test is made, so only a binding can mark a wheel
// event as processed.
void onMouseWheel(float amount) {
  const EnumItemDesc* type = items().mouseWheel;
  Instance* object = inputObjectFor(type, type);
  if (!object) return;
  set(*object, fields()->position, Value(guiPoint(amount)));
  fireInput(*object, "Change", "InputChanged", false);
}

void onWindowFocus(bool gained) {
  if (!gained) {
    InputState& s = inputState();
    // Copies: each release edits the set being walked.
    const KeySet keys = s.pressedKeys;
    // Releases go through the normal handlers, so bindings and listeners see an End for everything
    // held before WindowFocusReleased fires. A key-up arriving later finds the key already gone
    // and is ignored.
    for (const EnumItemDesc* key : keys) onKey(key, false);
    const ButtonSet buttons = s.pressedButtons;
    for (int32_t button : buttons) onMouseButton(button, false);
  }
  fireService(gained ? "WindowFocused" : "WindowFocusReleased", {});
}

// Has to run before a frame's motion events; otherwise the locked-mode sum would carry over from
// earlier frames.
void beginFrame() noexcept { inputState().mouseDelta = {}; }

Vector2 mousePosition() noexcept { return inputState().mousePosition; }

Vector2 mouseDelta() noexcept { return inputState().mouseDelta; }

bool mouseLocked() {
  Instance* uis = existingUserInputService();
  if (!uis) return false;
  const Value behaviour = readProperty(*uis, "MouseBehavior");
  const auto* item = behaviour.asIf<ValueKind::EnumItem>();
  // Any behaviour other than Default counts as locked. A missing service means unlocked, and
  // asking does not create it.
  return item && *item && (*item)->name != "Default";
}

bool mouseIconEnabled() {
  Instance* uis = existingUserInputService();
  if (!uis) return true;
  const Value enabled = readProperty(*uis, "MouseIconEnabled");
  const auto* flag = enabled.asIf<ValueKind::Boolean>();
  return flag ? *flag : true;
}

void shutdownInput() noexcept {
  // Moved out first: dropping an object may release script references that reach back here.
  InputState old = std::move(inputState());
  // A move only copies plain members such as the pointer position and the held buttons, so a fresh
  // state is assigned to reset them. The old objects are released on return, after the bindings
  // are cleared too.
  inputState() = InputState{};
  clearBoundActions();
}

}  // namespace vorn::input
