// ContextActionService's binding list, its six script methods and the dispatch of inputs to
// the action functions.
#include "input/context_actions.h"

#include <algorithm>
#include <string_view>
#include <utility>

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
  runtime->completions.erase(thread);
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

  std::vector<Candidate> order;
  for (const BoundAction& binding : list) {
    if (!binding.function) continue;
    for (const EnumItemDesc* item : binding.inputs) {
      if (item && (item == type || item == key)) {
        order.push_back({binding.priority, &binding});
        break;
      }
    }
  }
  if (order.empty()) return false;
  // Highest priority first; among equals the newest binding first.
  std::stable_sort(order.begin(), order.end(),
                   [](const Candidate& a, const Candidate& b) { return a.priority > b.priority; });
  for (auto run = order.begin(); run != order.end();) {
    auto next = std::find_if(run, order.end(),
                             [&](const Candidate& c) { return c.priority != run->priority; });
    std::reverse(run, next);
    run = next;
  }
  // Copies before any function runs: a function may bind or unbind and so move or free the
  // list's entries.
  std::vector<BoundAction> candidates;
  candidates.reserve(order.size());
  for (const Candidate& c : order) {
    BoundAction& copy = candidates.emplace_back();
    copy.name = c.binding->name;
    copy.priority = c.binding->priority;
    copy.function = c.binding->function;
  }
  for (const BoundAction& binding : candidates) {
    if (callAction(binding, state, inputObject) != passItem()) return true;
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
