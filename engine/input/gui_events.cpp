// Mouse input on GUI objects: which objects a mouse event reaches, the button press, click
// and release events, and hover. Every record holds weak references only, so a GUI object
// destroyed between press and release, or while hovered, drops out without a word.
#include <algorithm>
#include <string>
#include <utility>

#include "gui/draw_list.h"
#include "input/input_state.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::input {

// Every GUI object under the pointer, topmost first.
std::vector<Instance*> objectsUnderPointer() {
  std::vector<Instance*> out;
  lua::Runtime* runtime = lua::Runtime::current;
  if (!runtime || !runtime->game) return out;
  const std::vector<GuiDrawEntry> entries = guiObjectsAt(*runtime->game, inputState().mousePosition);
  out.reserve(entries.size());
  for (const GuiDrawEntry& entry : entries) out.push_back(entry.object);
  return out;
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

void fireWith(Instance& target, const std::string& event, std::vector<Value>&& args) {
  if (target.hasListeners(event)) target.fire(event, std::move(args));
}

void firePoint(Instance& target, const std::string& event) {
  if (!target.hasListeners(event)) return;
  const Vector2 p = inputState().mousePosition;
  std::vector<Value> args;
  args.reserve(2);
  args.emplace_back(static_cast<double>(p.x));
  args.emplace_back(static_cast<double>(p.y));
  target.fire(event, std::move(args));
}

void fireObject(Instance& target, const char* event, Instance& object) {
  if (!target.hasListeners(event)) return;
  std::vector<Value> args;
  args.emplace_back(shared(&object));
  target.fire(event, std::move(args));
}

std::string buttonEvent(int button, const char* what) {
  std::string name = "MouseButton";
  name += static_cast<char>('0' + button);
  name += what;
  return name;
}

}  // namespace

std::vector<Instance*> cutAtActive(std::vector<Instance*> hits, bool& processed) {
  processed = false;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (isActive(*hits[i])) {
      processed = true;
      hits.resize(i + 1);
      break;
    }
  }
  return hits;
}

std::vector<Instance*> guiObjectsUnderMouse(bool& processed) {
  return cutAtActive(objectsUnderPointer(), processed);
}

void updateHover(const std::vector<Instance*>& current) {
  InputState& s = inputState();
  // Taken out first: the state's list is rebuilt below.
  const std::vector<std::weak_ptr<Instance>> before = std::move(s.hovered);
  s.hovered.clear();
  std::vector<std::weak_ptr<Instance>> kept;
  std::vector<Instance*> keptObjects;  // the same objects, alive while this runs
  kept.reserve(current.size());
  keptObjects.reserve(current.size());
  for (const std::weak_ptr<Instance>& ref : before) {
    const std::shared_ptr<Instance> object = ref.lock();
    if (!object) continue;
    if (std::find(current.begin(), current.end(), object.get()) == current.end()) {
      firePoint(*object, "MouseLeave");
      continue;
    }
    kept.push_back(ref);
    keptObjects.push_back(object.get());
  }
  for (Instance* object : current) {
    if (std::find(keptObjects.begin(), keptObjects.end(), object) != keptObjects.end()) continue;
    firePoint(*object, "MouseEnter");
    kept.push_back(object->weak_from_this());
    keptObjects.push_back(object);
  }
  s.hovered = std::move(kept);
}

void pressSteps(int button, Instance& object, const std::vector<Instance*>& hits,
                bool processed) {
  ButtonPress press;
  if (!hits.empty() && processed && (button == 1 || button == 2)) {
    Instance* target = hits.back();
    if (target->isA("GuiButton")) {
      firePoint(*target, buttonEvent(button, "Down"));
      press.button = target->weak_from_this();
    }
  }
  press.began.reserve(hits.size());
  for (Instance* hit : hits) {
    fireObject(*hit, "InputBegan", object);
    press.began.push_back(hit->weak_from_this());
  }
  inputState().presses[button] = std::move(press);
}

void releaseSteps(int button, Instance& object, const std::vector<Instance*>& hits) {
  ButtonPress press;
  auto& presses = inputState().presses;
  if (auto it = presses.find(button); it != presses.end()) {
    press = std::move(it->second);
    presses.erase(it);
  }
  if (button == 1 || button == 2) {
    if (const std::shared_ptr<Instance> target = press.button.lock();
        target && std::find(hits.begin(), hits.end(), target.get()) != hits.end()) {
      fireWith(*target, buttonEvent(button, "Click"), {});
      firePoint(*target, buttonEvent(button, "Up"));
      if (button == 1 && target->hasListeners("Activated")) {
        std::vector<Value> args;
        args.emplace_back(shared(&object));
        args.emplace_back(1.0);
        target->fire("Activated", std::move(args));
      }
    }
  }
  for (const std::weak_ptr<Instance>& ref : press.began) {
    if (const std::shared_ptr<Instance> began = ref.lock()) fireObject(*began, "InputEnded", object);
  }
}

void motionStep(Instance& object, const std::vector<Instance*>& hits) {
  for (Instance* hit : hits) fireObject(*hit, "InputChanged", object);
}

}  // namespace vorn::input
