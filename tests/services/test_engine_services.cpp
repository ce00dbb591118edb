// The engine service vocabulary: classes in order with base, factory and service flag, and
// every member with its kind, default, flags and constant bindings, read from the registry.
#include "lua/support/runtime_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "services/players.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

namespace {

using EngineServicesTest = RuntimeFixture;

// What the registry must say about one class. creatable means that the descriptor has a factory,
// not that scripts may call Instance.new on it: services have factories and are still refused
// there.
struct ClassRow {
  const char* name;
  const char* base;
  bool creatable;
  bool service;
};

// Row order is part of the check, since row i is compared with the i-th class registered from
// RunService on. A base stands before the classes derived from it, as TweenBase does before Tween.
// A class added in the middle needs its row at the same place.
constexpr ClassRow classTable[] = {
    {"RunService", "Instance", true, true},
    {"Players", "Instance", true, true},
    {"Player", "Instance", true, false},
    {"PlayerScripts", "Instance", true, false},
    {"BasePlayerGui", "Instance", false, false},
    {"PlayerGui", "BasePlayerGui", true, false},
    {"Backpack", "Instance", true, false},
    {"CollectionService", "Instance", true, true},
    {"TweenBase", "Instance", false, false},
    {"Tween", "TweenBase", true, false},
    {"TweenService", "Instance", true, true},
    {"Debris", "Instance", true, true},
    {"ReplicatedStorage", "Instance", true, true},
    {"ServerStorage", "Instance", true, true},
    {"ServerScriptService", "Instance", true, true},
    {"StarterPack", "Instance", true, true},
    {"Teams", "Instance", true, true},
    {"ProximityPromptService", "Instance", true, true},
    {"PathfindingService", "Instance", true, true},
    {"Stats", "Instance", true, true},
    {"SoundService", "Instance", true, true},
    {"ContentProvider", "Instance", true, true},
    {"ScriptContext", "Instance", true, true},
    {"ReplicatedFirst", "Instance", true, true},
    {"PhysicsService", "Instance", true, true},
    {"Animation", "Instance", true, false},
    {"Lighting", "Instance", true, true},
    {"StarterGui", "Instance", true, true},
    {"StarterPlayer", "Instance", true, true},
    {"StarterPlayerScripts", "Instance", true, false},
    {"StarterCharacterScripts", "StarterPlayerScripts", true, false},
    {"Team", "Instance", true, false},
};

// Bits that a row combines with |. ReadOnly expects a descriptor without a setter, NotCopied
// expects its copied field to be false, and Deprecated expects the deprecated mark. Computed
// describes the row rather than the descriptor: it turns off the default and enum checks.
enum Flag { None = 0, ReadOnly = 1, NotCopied = 2, Deprecated = 4, Computed = 8 };

// The expected descriptor of one property. The default is compared with what the getter returns on
// a new object, so it has to be the value as stored, after any narrowing.
struct PropRow {
  const char* name;
  PropKind kind;
  Value defaultValue;  // ignored for computed properties
  int flags;
};

Value num(double d) { return Value(d); }
// Widening the float literal keeps its rounding: 3.33f as a double is not equal to 3.33, so
// num(3.33) would not match a property stored in single precision.
Value f32(float f) { return Value(static_cast<double>(f)); }
Value item(const char* e, const char* i) { return Value(enumItem(e, i)); }

// Player and StarterPlayer share these eight settings in the same order. Only two names depend on
// the owner, and their enum types stay the same, so DevComputerCameraMode on a player still holds
// a DevComputerCameraMovementMode item.
std::vector<PropRow> cameraRows(bool onPlayer) {
  return {
      {"CameraMinZoomDistance", PropKind::Float, num(0.5), None},
      {"CameraMaxZoomDistance", PropKind::Float, num(128), None},
      {"CameraMode", PropKind::Enum, item("CameraMode", "Classic"), None},
      {onPlayer ? "DevComputerCameraMode" : "DevComputerCameraMovementMode", PropKind::Enum,
       item("DevComputerCameraMovementMode", "UserChoice"), None},
      {"DevComputerMovementMode", PropKind::Enum, item("DevComputerMovementMode", "UserChoice"),
       None},
      {onPlayer ? "DevTouchCameraMode" : "DevTouchCameraMovementMode", PropKind::Enum,
       item("DevTouchCameraMovementMode", "UserChoice"), None},
      {"DevTouchMovementMode", PropKind::Enum, item("DevTouchMovementMode", "UserChoice"), None},
      {"DevCameraOcclusionMode", PropKind::Enum, item("DevCameraOcclusionMode", "Zoom"), None},
  };
}

// The properties that a class declares itself, in registration order, because the test compares by
// index. Inherited ones are left out: Tween lists only Instance, while PlaybackState stands under
// TweenBase. A class without a branch gets an empty list, which makes the test demand that it
// declares none.
std::vector<PropRow> propertiesOf(const std::string& cls) {
  if (cls == "Players") {
    return {{"MaxPlayers", PropKind::Int, num(50), ReadOnly | NotCopied},
            {"RespawnTime", PropKind::Float, num(5), None},
            {"CharacterAutoLoads", PropKind::Bool, Value(true), None},
            {"LocalPlayer", PropKind::Object, Value(), ReadOnly | NotCopied}};
  }
  if (cls == "Player") {
    std::vector<PropRow> rows = {
        {"UserId", PropKind::Int, num(0), None},
        {"DisplayName", PropKind::String, Value(""), None},
        {"Character", PropKind::Object, Value(), None},
        {"TeamColor", PropKind::BrickColor, Value(BrickColor{1}), None},
        {"Neutral", PropKind::Bool, Value(true), None},
        {"Team", PropKind::Object, Value(), NotCopied | Computed},
        {"AccountAge", PropKind::Int, num(0), None},
    };
    // The camera settings sit in the middle of the list, between AccountAge and
    // DevEnableMouseLock, so the rows are appended in steps to keep the registered order.
    for (PropRow& r : cameraRows(true)) rows.push_back(r);
    rows.push_back({"DevEnableMouseLock", PropKind::Bool, Value(true), None});
    rows.push_back({"MembershipType", PropKind::Enum, item("MembershipType", "None"), None});
    rows.push_back({"CharacterAppearanceId", PropKind::Int, num(0), None});
    rows.push_back({"RespawnLocation", PropKind::Object, Value(), None});
    // An old spelling of UserId that reads the same number: after UserId is set to 42, userId
    // gives 42. It cannot be written and is not copied, so the value has a single source.
    rows.push_back({"userId", PropKind::Int, num(0), ReadOnly | NotCopied | Deprecated | Computed});
    return rows;
  }
  // The empty default is only a placeholder here, as Computed keeps it from being compared.
  if (cls == "TweenBase") return {{"PlaybackState", PropKind::Enum, Value(), ReadOnly | NotCopied | Computed}};
  if (cls == "Tween") return {{"Instance", PropKind::Object, Value(), ReadOnly | NotCopied | Computed}};
  if (cls == "Debris") return {{"MaxItems", PropKind::Int, num(1000), None}};
  if (cls == "SoundService") {
    return {{"RespectFilteringEnabled", PropKind::Bool, Value(true), None},
            {"AmbientReverb", PropKind::Enum, item("ReverbType", "NoReverb"), None},
            {"DistanceFactor", PropKind::Float, f32(3.33f), None},
            {"DopplerScale", PropKind::Float, num(1), None},
            {"RolloffScale", PropKind::Float, num(1), None}};
  }
  if (cls == "ContentProvider") {
    return {{"RequestQueueSize", PropKind::Int, num(0), ReadOnly | NotCopied},
            {"BaseUrl", PropKind::String, Value(""), ReadOnly | NotCopied}};
  }
  if (cls == "Animation") return {{"AnimationId", PropKind::String, Value(""), None}};
  if (cls == "StarterGui") {
    return {{"ShowDevelopmentGui", PropKind::Bool, Value(true), None},
            {"ResetPlayerGuiOnSpawn", PropKind::Bool, Value(true), None}};
  }
  if (cls == "StarterPlayer") {
    std::vector<PropRow> rows = cameraRows(false);
    rows.push_back({"EnableMouseLockOption", PropKind::Bool, Value(true), None});
    rows.push_back({"CharacterWalkSpeed", PropKind::Float, num(16), None});
    rows.push_back({"CharacterJumpPower", PropKind::Float, num(50), None});
    rows.push_back({"CharacterJumpHeight", PropKind::Float, f32(7.2f), None});
    rows.push_back({"CharacterUseJumpPower", PropKind::Bool, Value(true), None});
    rows.push_back({"AutoJumpEnabled", PropKind::Bool, Value(true), None});
    rows.push_back({"LoadCharacterAppearance", PropKind::Bool, Value(true), None});
    return rows;
  }
  if (cls == "Team") {
    return {{"TeamColor", PropKind::BrickColor, Value(BrickColor{1}), None},
            {"AutoAssignable", PropKind::Bool, Value(true), None}};
  }
  return {};
}

// Methods as name, then "=" and the constant it answers with, or "*" for deprecated.
std::vector<std::string> methodsOf(const std::string& cls) {
  // A name without "=" gets no check of its function, only of its name, position and deprecation.
  // The list covers the class's own methods in registration order, and an empty list means that
  // none may be declared.
  if (cls == "RunService") {
    return {"IsServer", "IsClient", "IsRunning=true", "IsRunMode=false", "IsStudio=false",
            "IsEdit=false", "BindToRenderStep", "UnbindFromRenderStep"};
  }
  if (cls == "Players") {
    // Players declares its own GetChildren, which must be bound to the same function as
    // GetPlayers; the end of the member test checks that.
    return {"GetPlayers", "GetChildren", "GetPlayerFromCharacter", "GetPlayerByUserId",
            "GetUserThumbnailAsync"};
  }
  if (cls == "Player") return {"Kick", "GetMouse=nil", "LoadCharacter", "HasAppearanceLoaded=true"};
  if (cls == "CollectionService") {
    return {"GetTagged", "GetAllTags", "GetInstanceAddedSignal", "GetInstanceRemovedSignal",
            "AddTag", "RemoveTag", "HasTag", "GetTags"};
  }
  if (cls == "TweenBase") return {"Play", "Pause", "Cancel"};
  if (cls == "TweenService") return {"Create", "GetValue"};
  if (cls == "Debris") return {"AddItem", "addItem*"};
  // Both marks can be combined, the star first: Preload is deprecated and also bound to the
  // function that returns nothing.
  if (cls == "ContentProvider") return {"PreloadAsync", "Preload*=nothing"};
  if (cls == "ReplicatedFirst") {
    return {"RemoveDefaultLoadingScreen=nothing", "SetDefaultLoadingGuiRemoved=nothing",
            "IsFinishedReplicating"};
  }
  if (cls == "PhysicsService") {
    return {"RegisterCollisionGroup", "CreateCollisionGroup*", "UnregisterCollisionGroup",
            "RemoveCollisionGroup*", "RenameCollisionGroup", "IsCollisionGroupRegistered",
            "CollisionGroupSetCollidable", "CollisionGroupsAreCollidable", "GetCollisionGroupId*",
            "GetCollisionGroupName*", "GetMaxCollisionGroups", "GetRegisteredCollisionGroups",
            "GetCollisionGroups*"};
  }
  if (cls == "StarterGui") return {"SetCoreGuiEnabled=nothing", "SetCore=nothing", "GetCoreGuiEnabled=true"};
  if (cls == "Team") return {"GetPlayers"};
  return {};
}

// Event names in registration order, again only those that the class declares itself. An empty
// result requires the class to have no events of its own.
std::vector<std::string> eventsOf(const std::string& cls) {
  if (cls == "RunService") {
    return {"PreAnimation", "PreSimulation", "Stepped", "PostSimulation", "Heartbeat",
            "PreRender", "RenderStepped"};
  }
  if (cls == "Players") return {"PlayerAdded", "PlayerRemoving"};
  if (cls == "Player") return {"CharacterAdded", "CharacterRemoving", "CharacterAppearanceLoaded", "Chatted"};
  if (cls == "CollectionService") return {"TagAdded", "TagRemoved"};
  if (cls == "TweenBase") return {"Completed"};
  if (cls == "ScriptContext") return {"Error"};
  if (cls == "ReplicatedFirst") return {"FinishedReplicating", "RemoveDefaultLoadingGuiSignal"};
  return {};
}

// Turns the word after "=" into the shared function that the method must be bound to. nil and
// nothing differ for scripts: GetMouse returns one nil, while SetCore returns no value, so
// select("#", ...) counts 0. Any word other than the first three selects returnNothing, so a
// misspelling in the lists is not reported as such.
ScriptFunction constantFunction(const std::string& word) {
  if (word == "true") return returnTrue;
  if (word == "false") return returnFalse;
  if (word == "nil") return returnNil;
  return returnNothing;
}

}  // namespace

// Checks the table against the registry's own order rather than by name, so a moved or inserted
// class fails even when its descriptor is right.
TEST_F(EngineServicesTest, ThirtyTwoClassesInOrderWithBaseFactoryAndServiceFlag) {
  const auto& order = classRegistry().order;
  // The search for RunService makes the test independent of how many classes are registered before
  // the services.
  auto first = std::find_if(order.begin(), order.end(),
                            [](const ClassDescriptor* c) { return c->name == "RunService"; });
  ASSERT_NE(first, order.end());
  // The loop below indexes from first without a bounds check, so there must be enough entries
  // left. Further classes may follow. The 32 is the number of rows in classTable and has to grow
  // with it.
  ASSERT_GE(order.end() - first, 32);
  for (std::size_t i = 0; i < std::size(classTable); ++i) {
    const ClassRow& row = classTable[i];
    SCOPED_TRACE(row.name);
    // The registry's order holds pointers, so one dereference yields the pointer and the second
    // the descriptor.
    const ClassDescriptor& cls = **(first + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(cls.name, row.name) << "registration order";
    // This has to stop the test, because the next line reads the name through base.
    ASSERT_TRUE(cls.base);
    EXPECT_EQ(cls.base->name, row.base);
    EXPECT_EQ(static_cast<bool>(cls.factory), row.creatable);
    EXPECT_EQ(cls.isService, row.service);
    EXPECT_TRUE(cls.callbacks.empty());
  }
}

// Walks classTable and compares each descriptor with the expected lists by index, so order matters
// as much as content. The sizes are asserted before each loop; a missing member would otherwise
// lead to reading past the end of a list.
TEST_F(EngineServicesTest, EveryMemberHasItsKindDefaultFlagsAndBinding) {
  for (const ClassRow& row : classTable) {
    SCOPED_TRACE(row.name);
    const ClassDescriptor& cls = *findClass(row.name);
    if (std::string(row.name) == "Lighting") continue;  // its own test
    std::shared_ptr<Instance> sample;
    // TweenBase and BasePlayerGui have no factory, so no sample exists for them and the checks of
    // defaults are skipped while those of the descriptor still run.
    if (cls.factory) sample = cls.factory();

    const std::vector<PropRow> props = propertiesOf(row.name);
    ASSERT_EQ(cls.properties.size(), props.size());
    for (std::size_t i = 0; i < props.size(); ++i) {
      const PropRow& p = props[i];
      SCOPED_TRACE(p.name);
      const PropertyDescriptor& d = *cls.properties[i];
      EXPECT_EQ(d.name, p.name);
      EXPECT_EQ(d.kind, p.kind);
      // There is no separate read-only mark to compare: a property counts as read-only when its
      // descriptor has no setter.
      EXPECT_EQ(!d.setter, (p.flags & ReadOnly) != 0);
      EXPECT_EQ(d.copied, (p.flags & NotCopied) == 0);
      EXPECT_EQ(d.deprecated, (p.flags & Deprecated) != 0);
      EXPECT_TRUE(d.scriptable);
      if (sample && !(p.flags & Computed)) {
        EXPECT_EQ(d.getter(*sample), p.defaultValue);
        // A default must not be kept on the object as a stored value, and this is asked after the
        // getter ran, so reading may not create one either.
        EXPECT_EQ(sample->findStoredValue(&d), nullptr);
      }
      if (p.kind == PropKind::Enum && !(p.flags & Computed)) {
        // The expected enum type is taken from the default item itself. Computed rows are left out
        // because the one for PlaybackState has no item to ask; its type is looked up by name
        // after the loops.
        EXPECT_EQ(d.enumType, p.defaultValue.asIf<ValueKind::EnumItem>()[0]->enumType);
      }
    }

    const std::vector<std::string> methods = methodsOf(row.name);
    ASSERT_EQ(cls.methods.size(), methods.size());
    for (std::size_t i = 0; i < methods.size(); ++i) {
      const std::string& m = methods[i];
      // Cuts the name at the first mark: "Preload*=nothing" becomes "Preload" and "IsRunning=true"
      // becomes "IsRunning". Without a mark the search returns npos, and substr then gives the
      // whole string.
      const std::string name = m.substr(0, m.find_first_of("*="));
      SCOPED_TRACE(name);
      EXPECT_EQ(cls.methods[i].name, name);
      EXPECT_EQ(cls.methods[i].deprecated, m.find('*') != std::string::npos);
      if (const auto eq = m.find('='); eq != std::string::npos) {
        // Comparing the function itself proves the binding without calling the method, so no
        // thread or argument is needed.
        EXPECT_EQ(cls.methods[i].function, constantFunction(m.substr(eq + 1)));
      }
    }

    const std::vector<std::string> events = eventsOf(row.name);
    ASSERT_EQ(cls.events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(cls.events[i].name, events[i]);
  }
  // Aliases share one function.
  const ClassDescriptor& players = *findClass("Players");
  // Function pointers are compared, so a second function with equal behaviour would not pass as an
  // alias.
  EXPECT_EQ(players.findMethod("GetChildren")->function, players.findMethod("GetPlayers")->function);
  const ClassDescriptor& physics = *findClass("PhysicsService");
  EXPECT_EQ(physics.findMethod("RemoveCollisionGroup")->function,
            physics.findMethod("UnregisterCollisionGroup")->function);
  // Object properties name the class that they accept. The property rows have no field for it, so
  // these are checked one by one.
  EXPECT_EQ(findClass("Players")->findProperty("LocalPlayer")->requiredClass, "Player");
  EXPECT_EQ(findClass("Player")->findProperty("Team")->requiredClass, "Team");
  EXPECT_EQ(findClass("Player")->findProperty("Character")->requiredClass, "Model");
  EXPECT_EQ(findClass("Player")->findProperty("RespawnLocation")->requiredClass, "SpawnLocation");
  EXPECT_EQ(findClass("TweenBase")->findProperty("PlaybackState")->enumType, findEnum("PlaybackState"));
}

// Instance.new gives one and the same text for a service and for an abstract class, although
// services do have a factory. The script also shows that the ScriptContext service is named
// "Script Context" with a space, unlike its class, and that StarterPlayer comes with two children,
// of which the second derives from the class of the first.
TEST_F(EngineServicesTest, FactoriesAndCreationFromScripts) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    for _, name in ipairs({"Players", "Lighting", "RunService", "TweenBase", "BasePlayerGui",
                           "PhysicsService"}) do
      record(err(Instance.new, name))
    end
    local p = Instance.new("Player")
    record(p.UserId, p.Neutral, p.Team, p.ClassName)
    record(Instance.new("Team").ClassName, Instance.new("Animation").AnimationId == "")
    local context = game:GetService("ScriptContext")
    record(context.Name, game:GetService("Debris").Name)
    local sp = game:GetService("StarterPlayer"):GetChildren()
    record(#sp, sp[1].ClassName, sp[2].ClassName, sp[2]:IsA("StarterPlayerScripts"))
  )"), 0);
  EXPECT_EQ(joined(log),
            "Unable to create an Instance of type \"Players\"|"
            "Unable to create an Instance of type \"Lighting\"|"
            "Unable to create an Instance of type \"RunService\"|"
            "Unable to create an Instance of type \"TweenBase\"|"
            "Unable to create an Instance of type \"BasePlayerGui\"|"
            "Unable to create an Instance of type \"PhysicsService\"|"
            "0 true nil Player|Team true|Script Context Debris|"
            "2 StarterPlayerScripts StarterCharacterScripts true");
  // The factory must build the C++ type Player, not a plain Instance that merely carries the class
  // name. The temporary pointer lives until the end of the full expression, so the cast looks at a
  // live object.
  EXPECT_TRUE(dynamic_cast<Player*>(findClass("Player")->factory().get()));
}

// Covers what scripts see of the bindings above: constant answers, the error for writing to a
// read-only property, number conversion on assignment, and which check comes first when a call is
// refused.
TEST_F(EngineServicesTest, ConstantsReadOnlyTextsAndConversions) {
  // Some calls pass a wrong self on purpose: IsEdit gets nil and GetMaxCollisionGroups gets
  // workspace, and both still answer. Assigning nil to LocalPlayer shows that the read-only check
  // applies whatever the value is.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local players = game:GetService("Players")
    local run = game:GetService("RunService")
    local cp = game:GetService("ContentProvider")
    local p = Instance.new("Player")
    record(run:IsServer(), run:IsClient(), run:IsRunning(), run:IsStudio(), run.IsEdit(nil))
    record(p:GetMouse(), p:HasAppearanceLoaded(), game:GetService("StarterGui"):GetCoreGuiEnabled(5))
    record(select("#", game:GetService("StarterGui"):SetCore("x", 1)))
    record(game:GetService("PhysicsService").GetMaxCollisionGroups(workspace))
    record(err(function() players.MaxPlayers = 3 end))
    record(err(function() players.LocalPlayer = nil end))
    record(err(function() cp.RequestQueueSize = 1 end))
    record(err(function() cp.BaseUrl = "x" end))
    record(err(function() p.userId = 1 end))
    local t = game:GetService("TweenService"):Create(p, TweenInfo.new(), {})
    record(err(function() t.PlaybackState = Enum.PlaybackState.Paused end))
    record(err(function() t.Instance = p end))
    p.UserId = 42
    record(p.userId)
    p.UserId = 3.9
    record(p.UserId)
    players.RespawnTime = 1.1
    record(players.RespawnTime)
    record(err(function() return game:GetService("ReplicatedFirst").IsFinishedReplicating() end))
    record(err(function() p:LoadCharacter() end))
    record(err(function() p.LoadCharacter(workspace) end))
  )"), 0);
  // 3.9 assigned to UserId reads back as 3, so integers are truncated, not rounded. 1.1 assigned
  // to RespawnTime reads back as 1.100000023841858, the nearest single-precision number.
  // IsFinishedReplicating is called without self and still reports the thread, so that check comes
  // before any on the arguments. LoadCharacter does look at self first: workspace gets the class
  // error, and only a real Player gets the backend server one.
  EXPECT_EQ(joined(log),
            "false true true false false|nil true true|0|32|"
            "Unable to assign property MaxPlayers. Property is read only|"
            "Unable to assign property LocalPlayer. Property is read only|"
            "Unable to assign property RequestQueueSize. Property is read only|"
            "Unable to assign property BaseUrl. Property is read only|"
            "Unable to assign property userId. Property is read only|"
            "Unable to assign property PlaybackState. Property is read only|"
            "Unable to assign property Instance. Property is read only|"
            "42|3|1.100000023841858|"
            "The current thread cannot call 'IsFinishedReplicating'|"
            "LoadCharacter can only be called by the backend server|"
            "invalid argument #1 to 'LoadCharacter' (unexpected class)");
}

}  // namespace vorn::lua::test
