// ContextActionService's binding list, its six script methods and the dispatch of inputs to
// the action functions.
#include "input/context_actions.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/instance.h"

namespace vorn::input {

namespace {

// What one dispatch holds of a binding: enough to call it even if the binding is removed or
// moved meanwhile (the shared function keeps the script function alive).
struct Candidate {
  double priority;
  const BoundAction* binding;  // valid only until the first call; copied before it
};

// Stable sort by descending priority through `buffer`; never allocates once the buffer has
// grown to the largest count seen.
void sortByPriority(std::vector<Candidate>& items, std::vector<Candidate>& buffer) {
  const std::size_t n = items.size();
  if (n < 2) return;
  buffer.resize(n);
  const auto higher = [](const Candidate& a, const Candidate& b) {
    return a.priority > b.priority;
  };
  Candidate* from = items.data();
  Candidate* to = buffer.data();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t low = 0; low < n; low += 2 * width) {
      const std::size_t mid = std::min(low + width, n);
      const std::size_t high = std::min(low + 2 * width, n);
      std::merge(from + low, from + mid, from + mid, from + high, to + low, higher);
    }
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

// The working storage of one dispatch, kept for the next: steady input allocates nothing.
struct DispatchScratch {
  std::vector<Candidate> order;
  std::vector<Candidate> merged;
  std::vector<BoundAction> copies;  // the first `used` are this dispatch's; names keep capacity
  std::size_t used = 0;

  void take(const BoundAction& binding) {
    if (used == copies.size()) copies.emplace_back();
    BoundAction& copy = copies[used++];
    copy.name = binding.name;
    copy.priority = binding.priority;
    copy.function = binding.function;
  }
  // Lets go of the functions (they must not outlive the runtime) and keeps the storage.
  void reset() noexcept {
    for (std::size_t i = 0; i < used; ++i) copies[i].function.reset();
    used = 0;
    order.clear();
    merged.clear();
  }
};

// Scratches not in use; a dispatch nested in an action function takes one of its own.
std::vector<std::unique_ptr<DispatchScratch>>& idleScratches() {
  static std::vector<std::unique_ptr<DispatchScratch>> idle;
  return idle;
}

class ScratchLease {
 public:
  ScratchLease() {
    auto& idle = idleScratches();
    if (idle.empty()) {
      scratch_ = std::make_unique<DispatchScratch>();
    } else {
      scratch_ = std::move(idle.back());
      idle.pop_back();
    }
  }
  ~ScratchLease() {
    scratch_->reset();
    auto& idle = idleScratches();
    if (idle.size() < 4) {
      try {
        idle.push_back(std::move(scratch_));
      } catch (...) {
      }
    }
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  DispatchScratch& scratch() const noexcept { return *scratch_; }

 private:
  std::unique_ptr<DispatchScratch> scratch_;
};

const EnumItemDesc* passItem() {
  static const EnumItemDesc* const pass = enumItem("ContextActionResult", "Pass");
  return pass;
}

std::string checkName(lua_State* L, int index) {
  std::size_t len = 0;
  const char* name = luaL_checklstring(L, index, &len);
  return std::string(name, len);
}

// BindAction and BindActionAtPriority: every argument is checked before the list changes.
int bind(lua_State* L, bool atPriority) {
  lua::checkInstance(L, 1);
  double priority = 2000.0;
  int firstInput = 5;
  if (atPriority) {
    priority = luaL_checknumber(L, 5);
    firstInput = 6;
  }
  luaL_checklstring(L, 2, nullptr);
  const bool touch = lua_toboolean(L, 4) != 0;
  luaL_checktype(L, 3, LUA_TFUNCTION);
  const int top = lua_gettop(L);
  for (int i = firstInput; i <= top; ++i) {
    if (!lua::toEnumItem(L, i)) luaL_argerror(L, i, "EnumItem expected");
  }

  BoundAction binding;
  binding.name = checkName(L, 2);
  binding.createTouchButton = touch;
  binding.priority = priority;
  binding.function = std::make_shared<lua::ScriptRef>(L, 3);
  for (int i = firstInput; i <= top; ++i) binding.inputs.push_back(lua::toEnumItem(L, i));

  std::vector<BoundAction>& list = boundActions();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const BoundAction& b) { return b.name == binding.name; }),
             list.end());
  std::vector<BoundAction> cancels;
  for (const BoundAction& other : list) {
    const bool shares = std::any_of(other.inputs.begin(), other.inputs.end(), [&](auto* item) {
      return std::find(binding.inputs.begin(), binding.inputs.end(), item) !=
             binding.inputs.end();
    });
    if (shares) cancels.push_back(other);
  }
  list.push_back(std::move(binding));
  for (const BoundAction& other : cancels) cancelAction(other);
  return 0;
}

int bindAction(lua_State* L) { return bind(L, false); }

int bindActionAtPriority(lua_State* L) { return bind(L, true); }

int unbindAction(lua_State* L) {
  lua::checkInstance(L, 1);
  const std::string name = checkName(L, 2);
  std::vector<BoundAction>& list = boundActions();
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const BoundAction& b) { return b.name == name; });
  if (it == list.end()) return 0;
  const BoundAction removed = std::move(*it);
  list.erase(it);
  cancelAction(removed);
  return 0;
}

int unbindAllActions(lua_State* L) {
  lua::checkInstance(L, 1);
  const std::vector<BoundAction> removed = std::move(boundActions());
  boundActions().clear();
  for (const BoundAction& binding : removed) cancelAction(binding);
  return 0;
}

int getBoundActionInfo(lua_State* L) {
  lua::checkInstance(L, 1);
  const std::string name = checkName(L, 2);
  const std::vector<BoundAction>& list = boundActions();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == name) {
      pushBoundActionInfo(L, i);
      return 1;
    }
  }
  lua_newtable(L);
  return 1;
}

int getAllBoundActionInfo(lua_State* L) {
  lua::checkInstance(L, 1);
  const std::vector<BoundAction>& list = boundActions();
  lua_createtable(L, 0, static_cast<int>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    lua_pushlstring(L, list[i].name.data(), list[i].name.size());
    pushBoundActionInfo(L, i);
    lua_rawset(L, -3);
  }
  return 1;
}

}  // namespace

std::vector<BoundAction>& boundActions() noexcept {
  static std::vector<BoundAction> list;
  return list;
}

void clearBoundActions() noexcept {
  const std::vector<BoundAction> dropped = std::move(boundActions());
  boundActions().clear();
}

const EnumItemDesc* callAction(const BoundAction& binding, const EnumItemDesc* state,
                               Instance& inputObject) {
  lua::Runtime* runtime = lua::Runtime::current;
  if (!runtime || !runtime->mainState || !binding.function) return nullptr;
  lua_State* main = runtime->mainState;
  const int top = lua_gettop(main);
  lua_State* thread = lua_newthread(main);
  // The answer is taken only while the call runs: a thread that yields has no answer, and
  // its later finish must not write here.
  const EnumItemDesc* answer = nullptr;
  runtime->setCompletion(thread, [thread, &answer](int status) {
    if (status == 0 && lua_gettop(thread) >= 1) answer = lua::toEnumItem(thread, -1);
  });
  binding.function->push(thread);
  lua_pushlstring(thread, binding.name.data(), binding.name.size());
  lua::pushEnumItem(thread, state);
  lua::pushInstance(thread, &inputObject);
  runtime->resume(thread, 3);
  runtime->dropCompletion(thread);
  lua_settop(main, top);
  return answer;
}

void cancelAction(const BoundAction& binding) {
  if (!binding.function) return;
  ClassDescriptor* cls = findClass("InputObject");
  if (!cls || !cls->factory) return;
  const std::shared_ptr<Instance> fresh = cls->factory();
  if (!fresh) return;
  static const EnumItemDesc* const cancel = enumItem("UserInputState", "Cancel");
  callAction(binding, cancel, *fresh);
}

bool dispatchActions(Instance& inputObject, const EnumItemDesc* state) {
  std::vector<BoundAction>& list = boundActions();
  if (list.empty()) return false;
  const ClassDescriptor* cls = inputObject.classDescriptor();
  static const PropertyDescriptor* const typeProperty = cls->findProperty("UserInputType");
  static const PropertyDescriptor* const keyProperty = cls->findProperty("KeyCode");
  const Value typeValue = typeProperty ? typeProperty->getter(inputObject) : Value();
  const Value keyValue = keyProperty ? keyProperty->getter(inputObject) : Value();
  const auto* typeItem = typeValue.asIf<ValueKind::EnumItem>();
  const auto* keyItem = keyValue.asIf<ValueKind::EnumItem>();
  const EnumItemDesc* type = typeItem ? *typeItem : nullptr;
  const EnumItemDesc* key = keyItem ? *keyItem : nullptr;

  const ScratchLease lease;
  DispatchScratch& scratch = lease.scratch();
  // Newest first, so that a stable sort by priority leaves the newest first among equals.
  std::vector<Candidate>& order = scratch.order;
  for (std::size_t i = list.size(); i-- > 0;) {
    const BoundAction& binding = list[i];
    if (!binding.function) continue;
    for (const EnumItemDesc* item : binding.inputs) {
      if (item && (item == type || item == key)) {
        order.push_back({binding.priority, &binding});
        break;
      }
    }
  }
  if (order.empty()) return false;
  sortByPriority(order, scratch.merged);
  // Copies before any function runs: a function may bind or unbind and so move or free the
  // list's entries.
  for (const Candidate& c : order) scratch.take(*c.binding);
  for (std::size_t i = 0; i < scratch.used; ++i) {
    if (callAction(scratch.copies[i], state, inputObject) != passItem()) return true;
  }
  return false;
}

void pushBoundActionInfo(lua_State* L, std::size_t index) {
  const BoundAction& binding = boundActions()[index];
  lua_createtable(L, 0, 4);
  if (!binding.inputs.empty()) {
    lua_createtable(L, static_cast<int>(binding.inputs.size()), 0);
    for (std::size_t i = 0; i < binding.inputs.size(); ++i) {
      lua::pushEnumItem(L, binding.inputs[i]);
      lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "inputTypes");
  }
  lua_pushnumber(L, binding.priority);
  lua_setfield(L, -2, "priorityLevel");
  lua_pushnumber(L, static_cast<double>(index + 1));
  lua_setfield(L, -2, "stackOrder");
  if (binding.createTouchButton) {
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "createTouchButton");
  }
}

void addContextActionMethods(ClassDescriptor& cls) {
  cls.addMethod("BindAction", bindAction);
  cls.addMethod("BindActionAtPriority", bindActionAtPriority);
  cls.addMethod("UnbindAction", unbindAction);
  cls.addMethod("UnbindAllActions", unbindAllActions);
  cls.addMethod("GetBoundActionInfo", getBoundActionInfo);
  cls.addMethod("GetAllBoundActionInfo", getAllBoundActionInfo);
}

}  // namespace vorn::input
