// ContextActionService: named action functions bound to inputs, offered every input before
// UserInputService's event, highest priority and newest first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vuvu/vuvu.h"

namespace vorn {
class Instance;
struct ClassDescriptor;
struct EnumItemDesc;
}  // namespace vorn

namespace vorn::lua {
class ScriptRef;
}

namespace vorn::input {

/// One binding.
struct BoundAction {
  std::string name;                           ///< the action name
  std::vector<const EnumItemDesc*> inputs;    ///< items of any enum, in argument order
  bool createTouchButton = false;             ///< stored and reported only
  double priority = 2000.0;                   ///< higher goes first
  std::shared_ptr<lua::ScriptRef> function;   ///< the action function
};

/// The one binding list of the process, oldest first; a binding's stack order is its
/// position counted from 1.
std::vector<BoundAction>& boundActions() noexcept;

/// Offers an input to the bindings that list its UserInputType or KeyCode; true when one
/// of them sank it (answered anything but Pass).
bool dispatchActions(Instance& inputObject, const EnumItemDesc* state);

/// Runs one action function in a new thread with (name, state, inputObject); its answer is
/// the last value returned when that is an EnumItem and the function did not yield.
const EnumItemDesc* callAction(const BoundAction& binding, const EnumItemDesc* state,
                               Instance& inputObject);

/// Tells a binding Cancel with a fresh InputObject.
void cancelAction(const BoundAction& binding);

/// Pushes the info table of the binding at `index` of the list.
void pushBoundActionInfo(lua_State* L, std::size_t index);

/// Adds BindAction, BindActionAtPriority, UnbindAction, UnbindAllActions,
/// GetBoundActionInfo and GetAllBoundActionInfo to ContextActionService's class.
void addContextActionMethods(ClassDescriptor& contextActionService);

/// Drops every binding without calling it (the runtime is shutting down).
void clearBoundActions() noexcept;

}  // namespace vorn::input
