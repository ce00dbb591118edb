// The process-wide input state and the steps shared by the window events, the GUI button
// events and the script methods. Only the input area includes this header.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "gui/gui_geometry.h"
#include "object/math.h"

namespace vorn {
class Instance;
struct EnumItemDesc;
}  // namespace vorn

namespace vorn::input {

/// Mouse buttons held, one bit each: pressing and releasing allocates nothing. Walked in
/// ascending order; a copy is a snapshot.
class ButtonSet {
 public:
  class iterator {
   public:
    using value_type = int32_t;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(uint32_t bits) noexcept : bits_(bits) {}
    int32_t operator*() const noexcept { return std::countr_zero(bits_); }
    iterator& operator++() noexcept {
      bits_ &= bits_ - 1;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const iterator&) const noexcept = default;

   private:
    uint32_t bits_ = 0;
  };

  /// Buttons 0..31; others are never held.
  static bool holdable(int32_t button) noexcept { return button >= 0 && button < 32; }
  std::size_t count(int32_t button) const noexcept {
    return holdable(button) && (bits_ >> button & 1u) ? 1 : 0;
  }
  void insert(int32_t button) noexcept {
    if (holdable(button)) bits_ |= 1u << button;
  }
  void erase(int32_t button) noexcept {
    if (holdable(button)) bits_ &= ~(1u << button);
  }
  bool empty() const noexcept { return bits_ == 0; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(std::popcount(bits_)); }
  iterator begin() const noexcept { return iterator(bits_); }
  iterator end() const noexcept { return iterator(0); }

 private:
  uint32_t bits_ = 0;
};

/// Keys held (KeyCode items), ascending by address: a sorted list that keeps its storage, so
/// pressing and releasing allocates nothing once a few keys have been held. A copy is a
/// snapshot.
class KeySet {
 public:
  using const_iterator = std::vector<const EnumItemDesc*>::const_iterator;

  std::size_t count(const EnumItemDesc* key) const noexcept {
    return std::binary_search(keys_.begin(), keys_.end(), key) ? 1 : 0;
  }
  void insert(const EnumItemDesc* key) {
    if (keys_.capacity() == 0) keys_.reserve(16);  // before taking a position in it
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (at != keys_.end() && *at == key) return;
    keys_.insert(at, key);
  }
  void erase(const EnumItemDesc* key) noexcept {
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (at != keys_.end() && *at == key) keys_.erase(at);
  }
  bool empty() const noexcept { return keys_.empty(); }
  std::size_t size() const noexcept { return keys_.size(); }
  const_iterator begin() const noexcept { return keys_.begin(); }
  const_iterator end() const noexcept { return keys_.end(); }

 private:
  std::vector<const EnumItemDesc*> keys_;
};

/// What the last press of one mouse button reached.
struct ButtonPress {
  std::vector<std::weak_ptr<Instance>> began;  ///< GUI objects told InputBegan, in order
  std::weak_ptr<Instance> button;              ///< the GuiButton told MouseButtonNDown
};

/// Held keys and buttons, the pointer, the one InputObject per key or input type, and the
/// GUI objects under the pointer or pressed. Outlives every runtime; shutdownInput empties
/// what refers to instances.
struct InputState {
  KeySet pressedKeys;                         ///< KeyCode items held, by address
  ButtonSet pressedButtons;                   ///< buttons 1..3 held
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
