// The engine's service classes and the classes that live under them, in one fixed order.
#include "services/services.h"

#include <memory>
#include <string>

#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "services/collection_service.h"
#include "services/collision_groups.h"
#include "services/easing.h"
#include "services/lighting.h"
#include "services/players.h"
#include "services/run_service.h"
#include "services/stored_helpers.h"
#include "services/tween.h"

namespace vorn {

namespace {

using lua::returnFalse;
using lua::returnNil;
using lua::returnNothing;
using lua::returnTrue;

void defineRunService() {
  // IsServer and IsClient ask the runtime and are opposites of each other; the other four queries
  // have fixed answers.
  ClassDescriptor& cls = define::service("RunService");
  addMethods(cls, {{"IsServer", runServiceIsServer},
                   {"IsClient", runServiceIsClient},
                   {"IsRunning", returnTrue},
                   {"IsRunMode", returnFalse},
                   {"IsStudio", returnFalse},
                   {"IsEdit", returnFalse},
                   {"BindToRenderStep", runServiceBindToRenderStep},
                   {"UnbindFromRenderStep", runServiceUnbindFromRenderStep}});
  addEvents(cls, {"PreAnimation", "PreSimulation", "Stepped", "PostSimulation", "Heartbeat",
                  "PreRender", "RenderStepped"});
}

void definePlayers() {
  ClassDescriptor& cls = define::service("Players");
  cls.countsWrites = true;  // LocalPlayer picks the GUI that hit testing keeps laid out
  define::readOnly(storedInt(cls, "MaxPlayers", 50));
  storedFloat(cls, "RespawnTime", 5.0f);
  storedBool(cls, "CharacterAutoLoads", true);
  // Names the class Player before definePlayer has registered it. The class is passed as text
  // here; only a base class has to be registered beforehand.
  define::readOnly(define::storedObject(cls, "LocalPlayer", "Player"));
  addMethods(cls, {{"GetPlayers", playersGetPlayers},
                   {"GetChildren", playersGetPlayers},
                   {"GetPlayerFromCharacter", playersGetPlayerFromCharacter},
                   {"GetPlayerByUserId", playersGetPlayerByUserId},
                   {"GetUserThumbnailAsync", playersGetUserThumbnailAsync}});
  addEvents(cls, {"PlayerAdded", "PlayerRemoving"});
}

// The camera and movement settings that Player and StarterPlayer share; the movement-mode
// pair carries other names on Player.
void addCameraSettings(ClassDescriptor& cls, bool onPlayer) {
  storedFloat(cls, "CameraMinZoomDistance", 0.5f);
  storedFloat(cls, "CameraMaxZoomDistance", 128.0f);
  define::storedEnum(cls, "CameraMode", "CameraMode", "Classic");
  // Only the property name depends on the class; the enum is the same, so a value read from
  // StarterPlayer's DevComputerCameraMovementMode fits Player's DevComputerCameraMode. The touch
  // camera pair below works the same way.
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
  // Needs the class record from above, since it adds its properties to that record and its Team
  // setter later finds TeamColor and Neutral through the class.
  addPlayerProperties(cls);  // TeamColor, Neutral, Team
  storedInt(cls, "AccountAge", 0);
  addCameraSettings(cls, true);
  storedBool(cls, "DevEnableMouseLock", true);
  define::storedEnum(cls, "MembershipType", "MembershipType", "None");
  storedInt(cls, "CharacterAppearanceId", 0);
  define::storedObject(cls, "RespawnLocation", "SpawnLocation");
  // An alias without storage: it reads through UserId's getter, so the two cannot differ, and the
  // null setter leaves it without a way to write.
  PropertyDescriptor& userId = cls.addProperty(
      "userId", PropKind::Int,
      [](const Instance& player) -> Value {
        const PropertyDescriptor* p = player.classDescriptor()->findProperty("UserId");
        return p ? p->getter(player) : Value();
      },
      nullptr);
  userId.deprecated = true;
  addMethods(cls, {{"Kick", nullptr},  // bound by the network area's registration
                   {"GetMouse", returnNil},
                   {"LoadCharacter", playerLoadCharacter},
                   {"HasAppearanceLoaded", returnTrue}});
  addEvents(cls, {"CharacterAdded", "CharacterRemoving", "CharacterAppearanceLoaded", "Chatted"});
}

void defineCollectionService() {
  ClassDescriptor& cls = define::service("CollectionService");
  addMethods(cls, {{"GetTagged", collectionGetTagged},
                   {"GetAllTags", collectionGetAllTags},
                   {"GetInstanceAddedSignal", collectionGetInstanceAddedSignal},
                   {"GetInstanceRemovedSignal", collectionGetInstanceRemovedSignal},
                   {"AddTag", collectionAddTag},
                   {"RemoveTag", collectionRemoveTag},
                   {"HasTag", collectionHasTag},
                   {"GetTags", collectionGetTags}});
  addEvents(cls, {"TagAdded", "TagRemoved"});
}

void definePhysicsService() {
  ClassDescriptor& cls = define::service<PhysicsServiceObject>("PhysicsService");
  // The entries ending in true are deprecated names. RemoveCollisionGroup and GetCollisionGroups
  // share the function of their newer counterparts, so a change there reaches both names.
  addMethods(cls, {{"RegisterCollisionGroup", physicsRegisterCollisionGroup},
                   {"CreateCollisionGroup", physicsCreateCollisionGroup, true},
                   {"UnregisterCollisionGroup", physicsUnregisterCollisionGroup},
                   {"RemoveCollisionGroup", physicsUnregisterCollisionGroup, true},
                   {"RenameCollisionGroup", physicsRenameCollisionGroup},
                   {"IsCollisionGroupRegistered", physicsIsCollisionGroupRegistered},
                   {"CollisionGroupSetCollidable", physicsCollisionGroupSetCollidable},
                   {"CollisionGroupsAreCollidable", physicsCollisionGroupsAreCollidable},
                   {"GetCollisionGroupId", physicsGetCollisionGroupId, true},
                   {"GetCollisionGroupName", physicsGetCollisionGroupName, true},
                   {"GetMaxCollisionGroups", physicsGetMaxCollisionGroups},
                   {"GetRegisteredCollisionGroups", physicsGetRegisteredCollisionGroups},
                   {"GetCollisionGroups", physicsGetRegisteredCollisionGroups, true}});
}

void defineStarterPlayer() {
  // Defined by hand and not with define::service, because its factory has to create two children
  // along with the instance.
  ClassDescriptor& cls = defineClass("StarterPlayer", "Instance");
  // The factory keeps this pointer beyond the present call, so the class record must not move once
  // registered.
  ClassDescriptor* self = &cls;
  cls.factory = [self]() -> std::shared_ptr<Instance> {
    std::shared_ptr<Instance> made = makeInstance(*self);
    for (const char* child : {"StarterPlayerScripts", "StarterCharacterScripts"}) {
      // Looked up when an instance is made, not now: registerServices defines both child classes
      // only after this function has run. A class that is not found is skipped.
      ClassDescriptor* childClass = findClass(child);
      // The factory's own reference ends with this statement, so from here on the parent is what
      // keeps the child alive.
      if (childClass && childClass->factory) childClass->factory()->setParent(made.get());
    }
    return made;
  };
  // Set by hand because defineClass is also used for classes that are not services, such as
  // BasePlayerGui.
  cls.isService = true;
  addCameraSettings(cls, false);
  storedBool(cls, "EnableMouseLockOption", true);
  storedFloat(cls, "CharacterWalkSpeed", 16.0f);
  storedFloat(cls, "CharacterJumpPower", 50.0f);
  // 7.2f widened to double is about 7.1999998, not 7.2. Code that compares this default with a
  // double literal has to round the literal to single precision first.
  storedFloat(cls, "CharacterJumpHeight", 7.2f);
  storedBool(cls, "CharacterUseJumpPower", true);
  storedBool(cls, "AutoJumpEnabled", true);
  storedBool(cls, "LoadCharacterAppearance", true);
}

}  // namespace

// Run once the registry can take classes and before any service is created, because factories such
// as StarterPlayer's look up other classes by name at creation time.
void registerServices() {
  // Each class after its base: the registry refuses a base it has not seen yet.
  defineRunService();
  // The player and the containers the engine fills for it.
  definePlayers();
  definePlayer();
  plainClass("PlayerScripts");
  defineClass("BasePlayerGui", "Instance");  // a base only: nothing is made of it
  plainClass("PlayerGui", "BasePlayerGui");
  plainClass("Backpack");
  defineCollectionService();
  // Registers TweenBase and Tween. TweenService:Create finds Tween by name on each call and raises
  // an error if it is absent.
  defineTweenClasses();

  ClassDescriptor& tweenService = define::service("TweenService");
  tweenService.addMethod("Create", tweenServiceCreate);
  tweenService.addMethod("GetValue", tweenServiceGetValue);

  ClassDescriptor& debris = define::service("Debris");
  storedInt(debris, "MaxItems", 1000);
  debris.addMethod("AddItem", debrisAddItem);
  // The lower-case spelling is a deprecated name for the same function, so both accept the same
  // arguments and default lifetime.
  debris.addMethod("addItem", debrisAddItem, true);

  // Teams needs no members here because its children carry the data: a player's team is found by
  // scanning them for a matching TeamColor.
  for (const char* name : {"ReplicatedStorage", "ServerStorage", "ServerScriptService",
                           "StarterPack", "Teams", "ProximityPromptService",
                           "PathfindingService", "Stats"}) {
    define::service(name);  // services with no members of their own
  }

  ClassDescriptor& sound = define::service("SoundService");
  storedBool(sound, "RespectFilteringEnabled", true);
  define::storedEnum(sound, "AmbientReverb", "ReverbType", "NoReverb");
  storedFloat(sound, "DistanceFactor", 3.33f);
  storedFloat(sound, "DopplerScale", 1.0f);
  storedFloat(sound, "RolloffScale", 1.0f);

  ClassDescriptor& content = define::service("ContentProvider");
  // Scripts can read the size but not set it. PreloadAsync returns at once and queues nothing, so
  // it does not move this from 0.
  define::readOnly(storedInt(content, "RequestQueueSize", 0));
  define::readOnly(storedString(content, "BaseUrl", ""));
  content.addMethod("PreloadAsync", contentProviderPreloadAsync);
  content.addMethod("Preload", returnNothing, true);

  // The class name has no space but the instance name does, so a search by class needs
  // "ScriptContext" and one by name "Script Context".
  namedService("ScriptContext", "Script Context").addEvent("Error");

  ClassDescriptor& first = define::service("ReplicatedFirst");
  // The first two calls are accepted without effect, while IsFinishedReplicating raises a script
  // error whenever it is called.
  addMethods(first, {{"RemoveDefaultLoadingScreen", returnNothing},
                     {"SetDefaultLoadingGuiRemoved", returnNothing},
                     {"IsFinishedReplicating", replicatedFirstIsFinishedReplicating}});
  addEvents(first, {"FinishedReplicating", "RemoveDefaultLoadingGuiSignal"});

  definePhysicsService();

  ClassDescriptor& animation = plainClass("Animation");
  storedString(animation, "AnimationId", "");

  addLightingProperties(define::service("Lighting"));

  ClassDescriptor& starterGui = define::service("StarterGui");
  storedBool(starterGui, "ShowDevelopmentGui", true);
  storedBool(starterGui, "ResetPlayerGuiOnSpawn", true);
  // SetCoreGuiEnabled stores nothing, so GetCoreGuiEnabled still answers true after a script has
  // switched an element off.
  addMethods(starterGui, {{"SetCoreGuiEnabled", returnNothing},
                          {"SetCore", returnNothing},
                          {"GetCoreGuiEnabled", returnTrue}});

  // What the server copies into each player and character.
  defineStarterPlayer();
  // This class and the next must be registered before the first StarterPlayer is made, or its
  // factory leaves the containers out. They follow in this order because the second derives from
  // the first.
  plainClass("StarterPlayerScripts");
  plainClass("StarterCharacterScripts", "StarterPlayerScripts");

  ClassDescriptor& team = plainClass("Team");
  // The same default as Player's TeamColor. A new player has no team only because Neutral starts
  // as true: set it to false, and a Team with an untouched color already matches.
  define::stored(team, "TeamColor", PropKind::BrickColor, Value(BrickColor{1}));
  storedBool(team, "AutoAssignable", true);
  // Takes its members from the Players service, not from the team's children, which hold no
  // players.
  team.addMethod("GetPlayers", teamGetPlayers);
}

// Like a plain service definition, except that the factory gives each instance its own name. The
// returned record can be extended further, as registerServices does with the Error event.
ClassDescriptor& namedService(const char* className, const char* instanceName) {
  ClassDescriptor& cls = defineClass(className, "Instance");
  ClassDescriptor* self = &cls;
  // Copied into a string that the factory owns, since the factory can run long after the caller's
  // text is gone.
  std::string name = instanceName;
  cls.factory = [self, name]() -> std::shared_ptr<Instance> {
    std::shared_ptr<Instance> made = makeInstance(*self);
    made->setName(name);
    return made;
  };
  cls.isService = true;
  return cls;
}

}  // namespace vorn
