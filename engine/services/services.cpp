// The engine's service classes and the classes that live under them, in one fixed order.
#include "services/services.h"

#include <memory>
#include <string>

#include "input/context_actions.h"
#include "input/input_classes.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "services/collection_service.h"
#include "services/collision_groups.h"
#include "services/easing.h"
#include "services/http_service.h"
#include "services/lighting.h"
#include "services/player.h"
#include "services/run_service.h"
#include "services/stored_helpers.h"
#include "services/tween.h"

namespace vorn {

namespace {

using lua::returnFalse;
using lua::returnNil;
using lua::returnNothing;
using lua::returnTrue;

// A creatable class that is not a service, made as a plain instance.
ClassDescriptor& plainClass(const char* name, const char* base = "Instance") {
  return define::cls<Instance>(name, base, true);
}

void defineRunService() {
  ClassDescriptor& cls = define::service("RunService");
  cls.addMethod("IsServer", runServiceIsServer);
  cls.addMethod("IsClient", runServiceIsClient);
  cls.addMethod("IsRunning", returnTrue);
  cls.addMethod("IsRunMode", returnFalse);
  cls.addMethod("IsStudio", returnFalse);
  cls.addMethod("IsEdit", returnFalse);
  cls.addMethod("BindToRenderStep", runServiceBindToRenderStep);
  cls.addMethod("UnbindFromRenderStep", runServiceUnbindFromRenderStep);
  for (const char* event : {"PreAnimation", "PreSimulation", "Stepped", "PostSimulation",
                            "Heartbeat", "PreRender", "RenderStepped"}) {
    cls.addEvent(event);
  }
}

void definePlayers() {
  ClassDescriptor& cls = define::service("Players");
  define::readOnly(storedInt(cls, "MaxPlayers", 50));
  storedFloat(cls, "RespawnTime", 5.0f);
  storedBool(cls, "CharacterAutoLoads", true);
  define::readOnly(define::storedObject(cls, "LocalPlayer", "Player"));
  cls.addMethod("GetPlayers", playersGetPlayers);
  cls.addMethod("GetChildren", playersGetPlayers);
  cls.addMethod("GetPlayerFromCharacter", playersGetPlayerFromCharacter);
  cls.addMethod("GetPlayerByUserId", playersGetPlayerByUserId);
  cls.addMethod("GetUserThumbnailAsync", playersGetUserThumbnailAsync);
  cls.addEvent("PlayerAdded");
  cls.addEvent("PlayerRemoving");
}

// The camera and movement settings that Player and StarterPlayer share; the movement-mode
// pair carries other names on Player.
void addCameraSettings(ClassDescriptor& cls, bool onPlayer) {
  storedFloat(cls, "CameraMinZoomDistance", 0.5f);
  storedFloat(cls, "CameraMaxZoomDistance", 128.0f);
  define::storedEnum(cls, "CameraMode", "CameraMode", "Classic");
  define::storedEnum(cls, onPlayer ? "DevComputerCameraMode" : "DevComputerCameraMovementMode",
                     "DevComputerCameraMovementMode", "UserChoice");
  define::storedEnum(cls, "DevComputerMovementMode", "DevComputerMovementMode", "UserChoice");
  define::storedEnum(cls, onPlayer ? "DevTouchCameraMode" : "DevTouchCameraMovementMode",
                     "DevTouchCameraMovementMode", "UserChoice");
  define::storedEnum(cls, "DevTouchMovementMode", "DevTouchMovementMode", "UserChoice");
  define::storedEnum(cls, "DevCameraOcclusionMode", "DevCameraOcclusionMode", "Zoom");
}

void definePlayer() {
  // Creatable so that the server's players replicate as vorn::Player.
  ClassDescriptor& cls = define::cls<Player>("Player", "Instance", true);
  storedInt(cls, "UserId", 0);
  storedString(cls, "DisplayName", "");
  define::storedObject(cls, "Character", "Model");
  addPlayerProperties(cls);  // TeamColor, Neutral, Team
  storedInt(cls, "AccountAge", 0);
  addCameraSettings(cls, true);
  storedBool(cls, "DevEnableMouseLock", true);
  define::storedEnum(cls, "MembershipType", "MembershipType", "None");
  storedInt(cls, "CharacterAppearanceId", 0);
  define::storedObject(cls, "RespawnLocation", "SpawnLocation");
  PropertyDescriptor& userId = cls.addProperty(
      "userId", PropKind::Int,
      [](const Instance& player) -> Value {
        const PropertyDescriptor* p = player.classDescriptor()->findProperty("UserId");
        return p ? p->getter(player) : Value();
      },
      nullptr);
  userId.deprecated = true;
  cls.addMethod("Kick", nullptr);  // bound by the network area's registration
  cls.addMethod("GetMouse", returnNil);
  cls.addMethod("LoadCharacter", playerLoadCharacter);
  cls.addMethod("HasAppearanceLoaded", returnTrue);
  for (const char* event : {"CharacterAdded", "CharacterRemoving", "CharacterAppearanceLoaded",
                            "Chatted"}) {
    cls.addEvent(event);
  }
}

void defineCollectionService() {
  ClassDescriptor& cls = define::service("CollectionService");
  cls.addMethod("GetTagged", collectionGetTagged);
  cls.addMethod("GetAllTags", collectionGetAllTags);
  cls.addMethod("GetInstanceAddedSignal", collectionGetInstanceAddedSignal);
  cls.addMethod("GetInstanceRemovedSignal", collectionGetInstanceRemovedSignal);
  cls.addMethod("AddTag", collectionAddTag);
  cls.addMethod("RemoveTag", collectionRemoveTag);
  cls.addMethod("HasTag", collectionHasTag);
  cls.addMethod("GetTags", collectionGetTags);
  cls.addEvent("TagAdded");
  cls.addEvent("TagRemoved");
}

void definePhysicsService() {
  ClassDescriptor& cls = define::service<PhysicsServiceObject>("PhysicsService");
  cls.addMethod("RegisterCollisionGroup", physicsRegisterCollisionGroup);
  cls.addMethod("CreateCollisionGroup", physicsCreateCollisionGroup, true);
  cls.addMethod("UnregisterCollisionGroup", physicsUnregisterCollisionGroup);
  cls.addMethod("RemoveCollisionGroup", physicsUnregisterCollisionGroup, true);
  cls.addMethod("RenameCollisionGroup", physicsRenameCollisionGroup);
  cls.addMethod("IsCollisionGroupRegistered", physicsIsCollisionGroupRegistered);
  cls.addMethod("CollisionGroupSetCollidable", physicsCollisionGroupSetCollidable);
  cls.addMethod("CollisionGroupsAreCollidable", physicsCollisionGroupsAreCollidable);
  cls.addMethod("GetCollisionGroupId", physicsGetCollisionGroupId, true);
  cls.addMethod("GetCollisionGroupName", physicsGetCollisionGroupName, true);
  cls.addMethod("GetMaxCollisionGroups", physicsGetMaxCollisionGroups);
  cls.addMethod("GetRegisteredCollisionGroups", physicsGetRegisteredCollisionGroups);
  cls.addMethod("GetCollisionGroups", physicsGetRegisteredCollisionGroups, true);
}

void defineStarterPlayer() {
  ClassDescriptor& cls = defineClass("StarterPlayer", "Instance");
  ClassDescriptor* self = &cls;
  cls.factory = [self]() -> std::shared_ptr<Instance> {
    std::shared_ptr<Instance> made = makeInstance(*self);
    for (const char* child : {"StarterPlayerScripts", "StarterCharacterScripts"}) {
      ClassDescriptor* childClass = findClass(child);
      if (childClass && childClass->factory) childClass->factory()->setParent(made.get());
    }
    return made;
  };
  cls.isService = true;
  addCameraSettings(cls, false);
  storedBool(cls, "EnableMouseLockOption", true);
  storedFloat(cls, "CharacterWalkSpeed", 16.0f);
  storedFloat(cls, "CharacterJumpPower", 50.0f);
  storedFloat(cls, "CharacterJumpHeight", 7.2f);
  storedBool(cls, "CharacterUseJumpPower", true);
  storedBool(cls, "AutoJumpEnabled", true);
  storedBool(cls, "LoadCharacterAppearance", true);
}

// UserInputService:GetFocusedTextBox(): no text box takes keyboard focus yet.
int getFocusedTextBox(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

}  // namespace

void registerServices() {
  defineRunService();                      // 1
  definePlayers();                         // 2
  definePlayer();                          // 3
  plainClass("PlayerScripts");             // 4
  defineClass("BasePlayerGui", "Instance");  // 5: a base only
  plainClass("PlayerGui", "BasePlayerGui");  // 6
  plainClass("Backpack");                  // 7
  defineCollectionService();               // 8
  defineTweenClasses();                    // 9, 10

  ClassDescriptor& tweenService = define::service("TweenService");  // 11
  tweenService.addMethod("Create", tweenServiceCreate);
  tweenService.addMethod("GetValue", tweenServiceGetValue);

  ClassDescriptor& debris = define::service("Debris");  // 12
  storedInt(debris, "MaxItems", 1000);
  debris.addMethod("AddItem", debrisAddItem);
  debris.addMethod("addItem", debrisAddItem, true);

  for (const char* name : {"ReplicatedStorage", "ServerStorage", "ServerScriptService",
                           "StarterPack", "Teams", "ProximityPromptService",
                           "PathfindingService", "Stats"}) {  // 13 to 20
    define::service(name);
  }

  ClassDescriptor& sound = define::service("SoundService");  // 21
  storedBool(sound, "RespectFilteringEnabled", true);
  define::storedEnum(sound, "AmbientReverb", "ReverbType", "NoReverb");
  storedFloat(sound, "DistanceFactor", 3.33f);
  storedFloat(sound, "DopplerScale", 1.0f);
  storedFloat(sound, "RolloffScale", 1.0f);

  ClassDescriptor& content = define::service("ContentProvider");  // 22
  define::readOnly(storedInt(content, "RequestQueueSize", 0));
  define::readOnly(storedString(content, "BaseUrl", ""));
  content.addMethod("PreloadAsync", contentProviderPreloadAsync);
  content.addMethod("Preload", returnNothing, true);

  ClassDescriptor& scriptContext = defineClass("ScriptContext", "Instance");  // 23
  ClassDescriptor* scriptContextSelf = &scriptContext;
  scriptContext.factory = [scriptContextSelf]() -> std::shared_ptr<Instance> {
    std::shared_ptr<Instance> made = makeInstance(*scriptContextSelf);
    made->setName("Script Context");
    return made;
  };
  scriptContext.isService = true;
  scriptContext.addEvent("Error");

  ClassDescriptor& first = define::service("ReplicatedFirst");  // 24
  first.addMethod("RemoveDefaultLoadingScreen", returnNothing);
  first.addMethod("SetDefaultLoadingGuiRemoved", returnNothing);
  first.addMethod("IsFinishedReplicating", replicatedFirstIsFinishedReplicating);
  first.addEvent("FinishedReplicating");
  first.addEvent("RemoveDefaultLoadingGuiSignal");

  definePhysicsService();  // 25

  ClassDescriptor& animation = plainClass("Animation");  // 26
  storedString(animation, "AnimationId", "");

  addLightingProperties(define::service("Lighting"));  // 27

  ClassDescriptor& starterGui = define::service("StarterGui");  // 28
  storedBool(starterGui, "ShowDevelopmentGui", true);
  storedBool(starterGui, "ResetPlayerGuiOnSpawn", true);
  starterGui.addMethod("SetCoreGuiEnabled", returnNothing);
  starterGui.addMethod("SetCore", returnNothing);
  starterGui.addMethod("GetCoreGuiEnabled", returnTrue);

  defineStarterPlayer();                                       // 29
  plainClass("StarterPlayerScripts");                          // 30
  plainClass("StarterCharacterScripts", "StarterPlayerScripts");  // 31

  ClassDescriptor& team = plainClass("Team");  // 32
  define::stored(team, "TeamColor", PropKind::BrickColor, Value(BrickColor{1}));
  storedBool(team, "AutoAssignable", true);
  team.addMethod("GetPlayers", teamGetPlayers);
}

void registerPlatformServices() {
  // Table order; the classes still without members are plain services for now.
  ClassDescriptor& http = define::service("HttpService");
  storedBool(http, "HttpEnabled", false).scriptWritable = false;
  http.addMethod("JSONEncode", httpJsonEncode);
  http.addMethod("JSONDecode", httpJsonDecode);
  http.addMethod("GenerateGUID", httpGenerateGuid);
  http.addMethod("UrlEncode", httpUrlEncode);
  for (const char* refused : {"GetAsync", "PostAsync", "RequestAsync", "GetSecret"}) {
    http.addMethod(refused, httpRefuse);
  }

  for (const char* name : {"DataStoreService", "TestService", "MarketplaceService"}) {
    define::service(name);
  }

  ClassDescriptor& teleport = defineClass("TeleportService", "Instance");
  ClassDescriptor* teleportSelf = &teleport;
  teleport.factory = [teleportSelf]() -> std::shared_ptr<Instance> {
    std::shared_ptr<Instance> made = makeInstance(*teleportSelf);
    made->setName("Teleport Service");
    return made;
  };
  teleport.isService = true;

  for (const char* name : {"BadgeService", "AnalyticsService", "LocalizationService"}) {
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

  define::service("TextChatService");
  define::service("Chat");
  input::addContextActionMethods(define::service("ContextActionService"));
  define::service("GuiService");
}

}  // namespace vorn
