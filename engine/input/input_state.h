// The process-wide input state and the steps shared by the window events, the GUI button
// events and the script methods. Only the input area includes this header.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "gui/gui_geometry.h"
#include "object/math.h"

namespace vorn {
class Instance;
struct EnumItemDesc;
}  // namespace vorn

namespace vorn::input {

/// What the last press of one mouse button reached.
struct ButtonPress {
  std::vector<std::weak_ptr<Instance>> began;  ///< GUI objects told InputBegan, in order
  std::weak_ptr<Instance> button;              ///< the GuiButton told MouseButtonNDown
};

/// Held keys and buttons, the pointer, the one InputObject per key or input type, and the
/// GUI objects under the pointer or pressed. Outlives every runtime; shutdownInput empties
/// what refers to instances.
struct InputState {
  std::set<const EnumItemDesc*> pressedKeys;  ///< KeyCode items held, by address
  std::set<int32_t> pressedButtons;           ///< buttons 1..3 held, ascending
  Vector2 mousePosition;                      ///< window coordinates
  Vector2 mouseDelta;                         ///< locked-mode motion of this frame
  const EnumItemDesc* lastInputType = nullptr;  ///< last non-motion UserInputType, or null
  std::map<const EnumItemDesc*, std::shared_ptr<Instance>> inputObjects;
  std::vector<std::weak_ptr<Instance>> hovered;  ///< under the pointer at the last motion
  ButtonPress presses[3];  ///< buttons 1..3, emptied at release; each keeps its storage
  // Working lists of the pointer events, kept so that a steady GUI allocates nothing.
  std::vector<Instance*> underPointer;             ///< the hits of the event being handled
  std::vector<std::weak_ptr<Instance>> lastHovered;  ///< hovered, while it is rebuilt
  std::vector<Instance*> hoverSorted[2];           ///< by address: current, and still hovered
};

/// The one input state of the process.
InputState& inputState() noexcept;

/// The InputObject of `key` (a KeyCode item for keys, the UserInputType item otherwise),
/// made on first use with its UserInputType (and KeyCode for Keyboard) set.
Instance* inputObjectFor(const EnumItemDesc* key, const EnumItemDesc* inputType);

/// UserInputType MouseButton1..3 for button 1..3; null otherwise.
const EnumItemDesc* mouseButtonInputType(int button) noexcept;

/// Sets UserInputState from `state`, tracks the last input type, runs the bindings and fires
/// `event` ("InputBegan", "InputChanged", "InputEnded") on UserInputService.
void fireInput(Instance& object, const char* state, const char* event, bool processed);

/// Whether a key of the ModifierKey item (Shift, Ctrl, Alt, else Meta) is held.
bool isModifierDown(const EnumItemDesc* modifier) noexcept;

// -- GUI side of mouse events (gui_events.cpp) ------------------------------------------

/// Every GUI object under the pointer, topmost first (the draw list's hit test), into `out`.
void objectsUnderPointer(std::vector<Instance*>& out);
/// Cuts `hits` after the first Active object; whether there was one.
bool cutAtActive(std::vector<Instance*>& hits);
/// The GUI objects under the pointer, topmost first, cut after the first Active one, into
/// `out`; whether such an Active object was found.
bool guiObjectsUnderMouse(std::vector<Instance*>& out);
/// MouseLeave / MouseEnter for the objects that left / came under the pointer (`current`,
/// every object under it).
void updateHover(const std::vector<Instance*>& current);
/// Button n went down: MouseButtonNDown on the Active button on top, InputBegan on the hits.
void pressSteps(int button, Instance& object, const std::vector<Instance*>& hits,
                bool processed);
/// Button n went up: click, up and Activated on the pressed button when still under the
/// pointer, InputEnded on every object the press reached.
void releaseSteps(int button, Instance& object, const std::vector<Instance*>& hits);
/// InputChanged with the motion object on every hit.
void motionStep(Instance& object, const std::vector<Instance*>& hits);

}  // namespace vorn::input
