// Service class records. Only the members that the
// script host and the default player scripts rely on are declared so far.
#include "services/services.h"

#include <cstring>
#include <string>
#include <vector>

#include "input/context_actions.h"
#include "input/input_classes.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "services/lighting.h"
#include "services/player.h"

namespace vorn {

namespace {

lua::Runtime& runtimeOf(lua_State* L) {
  if (!lua::Runtime::current) luaL_error(L, "the script runtime is not running");
  return *lua::Runtime::current;
}

// RunService:BindToRenderStep(name, priority, function)
int bindToRenderStep(lua_State* L) {
  lua::checkInstance(L, 1);
  size_t len = 0;
  const char* name = luaL_checklstring(L, 2, &len);
  const double priority = luaL_checknumber(L, 3);
  luaL_checktype(L, 4, LUA_TFUNCTION);
  runtimeOf(L).bindToRenderStep(std::string(name, ::strnlen(name, len)), priority,
                                std::make_shared<lua::ScriptRef>(L, 4));
  return 0;
}

// RunService:UnbindFromRenderStep(name)
int unbindFromRenderStep(lua_State* L) {
  lua::checkInstance(L, 1);
  size_t len = 0;
  const char* name = luaL_checklstring(L, 2, &len);
  runtimeOf(L).unbindFromRenderStep(std::string(name, ::strnlen(name, len)));
  return 0;
}

// UserInputService:GetFocusedTextBox(): no text box takes keyboard focus yet.
int getFocusedTextBox(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

}  // namespace

void registerServices() {
  ClassDescriptor& runService = define::service("RunService");
  for (const char* event : {"PreAnimation", "PreSimulation", "Stepped", "PostSimulation",
                            "Heartbeat", "RenderStepped", "PreRender"}) {
    runService.addEvent(event);
  }
  runService.addMethod("BindToRenderStep", bindToRenderStep);
  runService.addMethod("UnbindFromRenderStep", unbindFromRenderStep);

  ClassDescriptor& player = definePlayerClasses();
  define::stored(player, "CameraMinZoomDistance", PropKind::Float, Value(0.5));
  define::stored(player, "CameraMaxZoomDistance", PropKind::Float, Value(128.0));

  ClassDescriptor& players = define::service("Players");
  define::storedObject(players, "LocalPlayer", "Player").scriptWritable = false;

  // The local player's drawn GUI layers live in its PlayerGui.
  defineClass("BasePlayerGui", "Instance");
  define::cls<Instance>("PlayerGui", "BasePlayerGui", true);

  for (const char* name :
       {"CollectionService", "TweenService", "Debris", "ReplicatedStorage", "ServerStorage",
        "ServerScriptService", "StarterPack", "Teams", "ProximityPromptService",
        "PathfindingService", "Stats", "SoundService", "ContentProvider", "ScriptContext",
        "ReplicatedFirst", "PhysicsService", "Lighting", "StarterGui", "StarterPlayer"}) {
    ClassDescriptor& cls = define::service(name);
    if (std::strcmp(name, "Lighting") == 0) addLightingProperties(cls);
  }
}

void registerPlatformServices() {
  for (const char* name :
       {"HttpService", "DataStoreService", "TestService", "MarketplaceService",
        "TeleportService", "BadgeService", "AnalyticsService", "LocalizationService",
        "TextChatService", "Chat", "GuiService"}) {
    define::service(name);
  }

  ClassDescriptor& userInputService = define::service("UserInputService");
  define::storedEnum(userInputService, "MouseBehavior", "MouseBehavior", "Default");
  define::stored(userInputService, "MouseIconEnabled", PropKind::Bool, Value(true));
  input::registerClasses(userInputService);
  userInputService.addMethod("GetFocusedTextBox", getFocusedTextBox);
  for (const char* event : {"InputBegan", "InputChanged", "InputEnded", "JumpRequest",
                            "LastInputTypeChanged", "WindowFocused", "WindowFocusReleased"}) {
    userInputService.addEvent(event);
  }
  input::addContextActionMethods(define::service("ContextActionService"));
}

}  // namespace vorn
