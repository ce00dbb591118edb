// Mouse input on GUI objects: which objects a mouse event reaches, the button press, click
// and release events, and hover. Every record holds weak references only, so a GUI object
// destroyed between press and release, or while hovered, drops out without a word.
#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "gui/draw_list.h"
#include "input/input_state.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::input {

void objectsUnderPointer(std::vector<Instance*>& out) {
  out.clear();
  DataModel* game = currentDataModel();
  if (!game) return;
  // One tester for every pointer event: it keeps its draw list while the GUI is unchanged.
  static GuiHitTester tester;
  for (const GuiDrawEntry& entry : tester.objectsAt(*game, inputState().mousePosition)) {
    out.push_back(entry.object);
  }
}

namespace {

bool isActive(const Instance& object) {
  const PropertyDescriptor* p = object.classDescriptor()->findProperty("Active");
  if (!p) return false;
  const Value value = p->getter(object);
  const auto* flag = value.asIf<ValueKind::Boolean>();
  return flag && *flag;
}

std::shared_ptr<Instance> shared(Instance* object) { return object->shared_from_this(); }

void fireWith(Instance& target, std::string_view event, std::initializer_list<Value> args) {
  if (target.hasListeners(event)) target.fire(event, args);
}

void firePoint(Instance& target, std::string_view event) {
  if (!target.hasListeners(event)) return;
  const Vector2 p = inputState().mousePosition;
  target.fire(event, {Value(static_cast<double>(p.x)), Value(static_cast<double>(p.y))});
}

void fireObject(Instance& target, const char* event, Instance& object) {
  if (!target.hasListeners(event)) return;
  target.fire(event, {Value(shared(&object))});
}

enum ButtonEvent { Down, Click, Up };

// Buttons 1 and 2 only; names kept whole so that firing one builds no string.
const char* buttonEvent(int button, ButtonEvent what) {
  static constexpr const char* names[2][3] = {
      {"MouseButton1Down", "MouseButton1Click", "MouseButton1Up"},
      {"MouseButton2Down", "MouseButton2Click", "MouseButton2Up"}};
  return names[button - 1][what];
}

}  // namespace

bool cutAtActive(std::vector<Instance*>& hits) {
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (isActive(*hits[i])) {
      hits.resize(i + 1);
      return true;
    }
  }
  return false;
}

bool guiObjectsUnderMouse(std::vector<Instance*>& out) {
  objectsUnderPointer(out);
  return cutAtActive(out);
}

void updateHover(const std::vector<Instance*>& current) {
  InputState& s = inputState();
  // The last list is walked from the spare one while the state's list is rebuilt; the events
  // fired here are only queued, so nothing reads either list meanwhile. Membership is a
  // binary search in lists sorted by address: a pile of overlapping objects costs n log n.
  std::vector<std::weak_ptr<Instance>>& before = s.lastHovered;
  before.clear();
  before.swap(s.hovered);
  std::vector<Instance*>& now = s.hoverSorted[0];
  std::vector<Instance*>& kept = s.hoverSorted[1];
  now.assign(current.begin(), current.end());
  std::sort(now.begin(), now.end());
  kept.clear();
  for (const std::weak_ptr<Instance>& ref : before) {
    const std::shared_ptr<Instance> object = ref.lock();
    if (!object) continue;
    if (!std::binary_search(now.begin(), now.end(), object.get())) {
      firePoint(*object, "MouseLeave");
      continue;
    }
    s.hovered.push_back(ref);
    kept.push_back(object.get());
  }
  before.clear();
  std::sort(kept.begin(), kept.end());
  for (Instance* object : current) {
    if (std::binary_search(kept.begin(), kept.end(), object)) continue;
    firePoint(*object, "MouseEnter");
    s.hovered.push_back(object->weak_from_this());
  }
}

void pressSteps(int button, Instance& object, const std::vector<Instance*>& hits,
                bool processed) {
  // Buttons are 1..3 (mouseButtonInputType); the record keeps its storage from press to press.
  if (button < 1 || button > 3) return;
  ButtonPress& press = inputState().presses[button - 1];
  press.button.reset();  // a new press replaces the last one's record
  press.began.clear();
  if (!hits.empty() && processed && (button == 1 || button == 2)) {
    Instance* target = hits.back();
    if (target->isA("GuiButton")) {
      firePoint(*target, buttonEvent(button, Down));
      press.button = target->weak_from_this();
    }
  }
  for (Instance* hit : hits) {
    fireObject(*hit, "InputBegan", object);
    press.began.push_back(hit->weak_from_this());
  }
}

void releaseSteps(int button, Instance& object, const std::vector<Instance*>& hits) {
  if (button < 1 || button > 3) return;
  // Empty without a press. The events below are only queued, so the record stays as it is
  // while they are fired and is emptied after.
  ButtonPress& press = inputState().presses[button - 1];
  if (button == 1 || button == 2) {
    if (const std::shared_ptr<Instance> target = press.button.lock();
        target && std::find(hits.begin(), hits.end(), target.get()) != hits.end()) {
      fireWith(*target, buttonEvent(button, Click), {});
      firePoint(*target, buttonEvent(button, Up));
      if (button == 1 && target->hasListeners("Activated")) {
        target->fire("Activated", {Value(shared(&object)), Value(1.0)});
      }
    }
  }
  for (const std::weak_ptr<Instance>& ref : press.began) {
    if (const std::shared_ptr<Instance> began = ref.lock()) fireObject(*began, "InputEnded", object);
  }
  press.button.reset();
  press.began.clear();
}

void motionStep(Instance& object, const std::vector<Instance*>& hits) {
  for (Instance* hit : hits) fireObject(*hit, "InputChanged", object);
}

}  // namespace vorn::input
