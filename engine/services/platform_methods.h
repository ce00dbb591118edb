// The platform-service methods that do local work: TestService's output and counters, the
// purchase prompts, teleport settings, the fixed refusals and a few GUI and input answers.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "object/value.h"

struct lua_State;

namespace vorn {

class Instance;

/// Adds 1 to a numeric property straight in the stored-value map: no events, no setter.
/// False (nothing changed) when the class lacks the property or it holds no number.
bool incrementCounterProperty(Instance& instance, std::string_view property);

/// Teleport settings shared by every TeleportService of the process.
std::map<std::string, Value, std::less<>>& teleportSettings();

int testServiceMessage(lua_State* L);  ///< Message, Checkpoint
int testServiceError(lua_State* L);    ///< Error, Fail
int testServiceCheck(lua_State* L);
int testServiceWarn(lua_State* L);
int testServiceRequire(lua_State* L);

int marketplacePromptGamePassPurchase(lua_State* L);
int marketplacePromptProductPurchase(lua_State* L);
int marketplacePromptPurchase(lua_State* L);

int teleportGetSetting(lua_State* L);
int teleportSetSetting(lua_State* L);
/// Every teleport: this client plays one place.
int teleportRefuse(lua_State* L);
/// Product info, badge info, translators: answers only the platform's servers have.
int platformServiceRefuse(lua_State* L);

int guiServiceGetGuiInset(lua_State* L);
int userInputGetStringForKeyCode(lua_State* L);
int contextActionGetCurrentLocalToolIcon(lua_State* L);

}  // namespace vorn
