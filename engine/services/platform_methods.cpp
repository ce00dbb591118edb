/*
 * Functions that scripts call on several service classes, each taking its arguments from the
 * script stack and either returning its number of results or raising an error. The TestService
 * group moves counters in the instance's stored values and writes lines to the runtime's output.
 * The purchase prompts answer themselves by firing their finished event, and the teleport settings
 * live in one map that outlasts any single call.
 */
#include "services/platform_methods.h"

#include <cstring>
#include <vector>

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "object/math.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

// The counting methods write the counters of a TestService; any other receiver would have
// no counter to write.
Instance& testServiceReceiver(lua_State* L) {
  Instance* service = lua::checkInstance(L, 1);
  if (!service->isA("TestService")) luaL_argerror(L, 1, "unexpected class");
  return *service;
}

// The script text of the argument (absent arguments read "no value: 0x..."), with its zeros.
std::string_view textOf(lua_State* L, int index) {
  size_t len = 0;
  // luaL_tolstring leaves its string on the stack, which keeps the returned view valid until the
  // calling function returns to the script.
  const char* s = luaL_tolstring(L, index, &len);
  return {s, len};
}

void writeLine(std::string_view prefix, std::string_view text, bool error) {
  std::string line;
  line.reserve(prefix.size() + text.size());
  line.append(prefix).append(text);
  lua::Runtime::output(line, error);
}

// A script string up to its first zero byte.
std::string_view checkName(lua_State* L, int index) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, index, &len);
  return {s, ::strnlen(s, len)};
}

// Shared by the three prompts. The event carries the player or its UserId, the id passed in, and
// false as the last argument. The arguments are checked before the fire, so a bad call raises an
// error and fires nothing.
int firePromptFinished(lua_State* L, const char* event, bool byUserId) {
  Instance* service = lua::checkInstance(L, 1);
  Instance* player = lua::checkInstance(L, 2);
  const double id = luaL_checknumber(L, 3);
  Value first;
  if (byUserId) {
    const PropertyDescriptor* userId = player->classDescriptor()->findProperty("UserId");
    if (!userId || !userId->getter) luaL_argerror(L, 2, "unexpected class");
    first = userId->getter(*player);
  } else {
    first = Value(player->shared_from_this());
  }
  service->fire(event, {std::move(first), Value(id), Value(false)});
  return 0;
}

}  // namespace

// Reads through the getter but writes with storeValue, so it also works on properties that scripts
// see as read-only. A property holding 2 ends up holding 3.
bool incrementCounterProperty(Instance& instance, std::string_view property) {
  const PropertyDescriptor* desc = instance.classDescriptor()->findProperty(property);
  if (!desc || !desc->getter) return false;
  const Value current = desc->getter(instance);
  const double* count = current.asIf<ValueKind::Number>();
  if (!count) return false;
  instance.storeValue(desc, Value(*count + 1));
  return true;
}

std::map<std::string, Value, std::less<>>& teleportSettings() {
  // Built on the first call. std::less<> lets find take a string_view without making a
  // std::string.
  static std::map<std::string, Value, std::less<>> settings;
  return settings;
}

int testServiceMessage(lua_State* L) {
  lua::checkInstance(L, 1);
  writeLine({}, textOf(L, 2), false);
  return 0;
}

int testServiceError(lua_State* L) {
  Instance& service = testServiceReceiver(L);
  // Counted before the text is converted, so the error still counts if a __tostring in the
  // argument raises.
  incrementCounterProperty(service, "ErrorCount");
  writeLine({}, textOf(L, 2), true);
  return 0;
}

// Each call counts as a test, and a false, nil or absent condition counts as an error as well:
// Check(false, "x") adds 1 to TestCount and to ErrorCount and writes "Check failed: x" as error
// output.
int testServiceCheck(lua_State* L) {
  Instance& service = testServiceReceiver(L);
  incrementCounterProperty(service, "TestCount");
  const bool passed = lua_toboolean(L, 2);
  if (!passed) incrementCounterProperty(service, "ErrorCount");
  writeLine(passed ? "Check passed: " : "Check failed: ", textOf(L, 3), !passed);
  return 0;
}

int testServiceWarn(lua_State* L) {
  Instance& service = testServiceReceiver(L);
  // A true condition is silent and leaves WarnCount alone.
  if (lua_toboolean(L, 2)) return 0;
  incrementCounterProperty(service, "WarnCount");
  writeLine("Warning: ", textOf(L, 3), true);
  return 0;
}

// Where a failed Check lets the script go on, a failed Require raises once ErrorCount has gone up.
// luaL_error does not return, so no result count follows it.
int testServiceRequire(lua_State* L) {
  Instance& service = testServiceReceiver(L);
  if (lua_toboolean(L, 2)) return 0;
  incrementCounterProperty(service, "ErrorCount");
  const std::string_view text = textOf(L, 3);
  luaL_error(L, "Require failed: %.*s", static_cast<int>(text.size()), text.data());
}

int marketplacePromptGamePassPurchase(lua_State* L) {
  return firePromptFinished(L, "PromptGamePassPurchaseFinished", false);
}

int marketplacePromptProductPurchase(lua_State* L) {
  return firePromptFinished(L, "PromptProductPurchaseFinished", true);
}

int marketplacePromptPurchase(lua_State* L) {
  return firePromptFinished(L, "PromptPurchaseFinished", false);
}

int teleportGetSetting(lua_State* L) {
  lua::checkInstance(L, 1);
  const std::string_view name = checkName(L, 2);
  const auto& settings = teleportSettings();
  const auto it = settings.find(name);
  if (it == settings.end()) {
    lua_pushnil(L);
  } else {
    lua::pushValue(L, it->second);
  }
  return 1;
}

int teleportSetSetting(lua_State* L) {
  lua::checkInstance(L, 1);
  Value value = lua::toValue(L, 3);  // converted now: later changes to a table are not seen
  const std::string_view name = checkName(L, 2);
  auto& settings = teleportSettings();
  const auto it = settings.find(name);
  if (it == settings.end()) {
    // The name is a view into the script's string, so a new key needs its own copy. An existing
    // entry keeps its key and only its value is replaced.
    settings.emplace(std::string(name), std::move(value));
  } else {
    it->second = std::move(value);
  }
  return 0;
}

int teleportRefuse(lua_State* L) {
  luaL_error(L, "Teleport is not available: vorn runs a single place");
}

int platformServiceRefuse(lua_State* L) {
  luaL_error(L, "this platform service is not available in vorn");
}

int guiServiceGetGuiInset(lua_State* L) {
  lua::checkInstance(L, 1);
  // The top bar's height: GUI with IgnoreGuiInset off starts below it.
  lua::pushValue(L, Value(Vector2{0, 58}));
  lua::pushValue(L, Value(Vector2{0, 0}));
  return 2;
}

int userInputGetStringForKeyCode(lua_State* L) {
  lua::checkInstance(L, 1);
  static const EnumDesc* const keyCode = findEnum("KeyCode");
  const EnumItemDesc* item = lua::checkEnumItem(L, 2, *keyCode);
  // Only one-character names count as text: an item named A gives "A", one named Space gives "".
  if (item->name.size() == 1) {
    lua_pushlstring(L, item->name.data(), 1);
  } else {
    lua_pushliteral(L, "");
  }
  return 1;
}

int contextActionGetCurrentLocalToolIcon(lua_State* L) {
  lua_pushliteral(L, "");
  return 1;
}

}  // namespace vorn
