// Humanoid, ForceField, BackpackItem and Tool: their properties, Health rules and the
// Humanoid methods whose behaviour does not need the controller.
#include <cmath>
#include <typeinfo>

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "world/characters.h"
#include "world/world_classes.h"

namespace vorn {
namespace {


Humanoid& checkHumanoid(lua_State* L) {
  Instance* self = lua::checkInstance(L, 1);
  // Humanoid is final: its exact type is the whole test, a few times cheaper than a cast
  // that walks the hierarchy, on every Humanoid method call.
  if (typeid(*self) != typeid(Humanoid)) luaL_argerror(L, 1, "unexpected class");
  return *static_cast<Humanoid*>(self);
}

// The reference points into userdata owned by Lua, so it holds only while that value stays
// reachable. The callers here copy it into a local at once.
const Vector3& checkVector3(lua_State* L, int index) {
  const auto* given = static_cast<const Vector3*>(
      lua_touserdatatagged(L, index, lua::tagOf(lua::UserdataTag::Vector3)));
  if (!given) luaL_typeerror(L, index, "Vector3");
  return *given;
}

const EnumItemDesc* checkState(lua_State* L, int index) {
  // The enum is looked up on the first call and kept, so HumanoidStateType has to be registered
  // before a script can reach these methods.
  static const EnumDesc* const stateType = findEnum("HumanoidStateType");
  return lua::checkEnumItem(L, index, *stateType);
}

// Humanoid:Move(direction, relativeToCamera)
int humanoidMove(lua_State* L) {
  Humanoid& humanoid = checkHumanoid(L);
  const Vector3 direction = checkVector3(L, 2);
  // A missing third argument reads as false.
  characters::move(humanoid, direction, lua_toboolean(L, 3));
  return 0;
}

// Humanoid:MoveTo(point, part)
int humanoidMoveTo(lua_State* L) {
  Humanoid& humanoid = checkHumanoid(L);
  // The part is checked before the point.
  BasePart* part = nullptr;
  // Both nil and an absent argument leave part null, which is passed on to mean that the point
  // stands alone.
  if (!lua_isnoneornil(L, 3)) {
    part = dynamic_cast<BasePart*>(lua::checkInstance(L, 3));
    if (!part) luaL_argerror(L, 3, "unexpected class");
  }
  const Vector3 point = checkVector3(L, 2);
  characters::moveTo(humanoid, point, part);
  return 0;
}

// Humanoid:ChangeState(state)
int humanoidChangeState(lua_State* L) {
  Humanoid& humanoid = checkHumanoid(L);
  const EnumItemDesc* state = checkState(L, 2);
  // checkState raises its own Lua error, so it stays outside the try block. Inside it, a
  // ScriptError from the controller side becomes a Lua error carrying the same message.
  try {
    characters::changeState(humanoid, state);
  } catch (const ScriptError& e) {
    lua::raiseError(L, e.what());
  }
  return 0;
}

// Humanoid:GetStateEnabled(state)
int humanoidGetStateEnabled(lua_State* L) {
  const Humanoid& humanoid = checkHumanoid(L);
  lua_pushboolean(L, humanoid.isStateEnabled(checkState(L, 2)));
  return 1;
}

// Humanoid:SetStateEnabled(state, enabled): a missing flag disables.
int humanoidSetStateEnabled(lua_State* L) {
  Humanoid& humanoid = checkHumanoid(L);
  const bool enabled = lua_toboolean(L, 3);
  humanoid.setStateEnabled(checkState(L, 2), enabled);
  return 0;
}

// Humanoid:GetState()
int humanoidGetState(lua_State* L) {
  lua::pushEnumItem(L, checkHumanoid(L).state);
  return 1;
}

// Humanoid:TakeDamage(amount): nothing while the character holds a ForceField.
int humanoidTakeDamage(lua_State* L) {
  Humanoid& humanoid = checkHumanoid(L);
  const double amount = luaL_checknumber(L, 2);
  // The shield is looked for under the humanoid's parent, so a humanoid without a parent takes the
  // damage.
  if (Instance* character = humanoid.parent(); character && character->findFirstChildOfClass("ForceField")) {
    return 0;
  }
  const PropertyDescriptor* health = humanoid.classDescriptor()->findProperty("Health");
  const double current = health->getter(humanoid).as<ValueKind::Number>();
  // Going through the setter applies the clamp, the events and death. A negative amount heals: at
  // 90 of 100, an amount of -20 asks for 110 and ends at 100.
  health->setter(humanoid, Value(current - amount));
  return 0;
}

// Moves the character's tools into the owning player's Backpack.
void unequipTools(Humanoid& humanoid) {
  // Each missing link, whether the character, its player or the player's Backpack, ends the call
  // quietly and leaves the tools where they are.
  Instance* character = humanoid.parent();
  if (!character) return;
  Instance* player = characters::playerFromCharacter(*character);
  if (!player) return;
  Instance* backpack = player->findFirstChildOfClass("Backpack");
  if (!backpack) return;
  // The list is copied because setParent changes the character's children during the loop. The
  // shared pointers in the copy also keep each child alive until the loop is done.
  const std::vector<std::shared_ptr<Instance>> children = character->children();
  for (const auto& child : children) {
    if (child->isA("Tool")) child->setParent(backpack);
  }
}

// Humanoid:UnequipTools()
int humanoidUnequipTools(lua_State* L) {
  Humanoid& humanoid = checkHumanoid(L);
  try {
    unequipTools(humanoid);
  } catch (const ScriptError& e) {
    lua::raiseError(L, e.what());
  }
  return 0;
}

// Humanoid:EquipTool(tool)
int humanoidEquipTool(lua_State* L) {
  Humanoid& humanoid = checkHumanoid(L);
  Instance* tool = lua::toInstance(L, 2);
  // The null test comes first, so a value that yields no instance gets the same message as an
  // instance of another class.
  if (!tool || !tool->isA("Tool")) lua::raiseError(L, "EquipTool expects a Tool");
  Instance* character = humanoid.parent();
  // Without a character there is nowhere to put the tool, so the call does nothing and raises no
  // error.
  if (!character) return 0;
  try {
    // Held tools must go before the new one arrives, or the sweep would carry the new one to the
    // Backpack as well. A tool that is already held makes the round trip through the Backpack. If
    // the second step throws, the tools already put away stay there.
    unequipTools(humanoid);
    tool->setParent(character);
  } catch (const ScriptError& e) {
    lua::raiseError(L, e.what());
  }
  return 0;
}

// Health: clamped to MaxHealth and 0, held as a float; a drop to 0 kills.
void defineHealth(ClassDescriptor& humanoid) {
  PropertyDescriptor& health = humanoid.addProperty("Health", PropKind::Float, nullptr, nullptr);
  // Both lambdas keep this pointer to find their stored value, so the descriptor must stay at the
  // same address for as long as the property is in use.
  PropertyDescriptor* desc = &health;
  health.getter = [desc](const Instance& self) -> Value {
    const Value* held = self.findStoredValue(desc);
    // Nothing is stored until the first effective write, so a new humanoid reads 100 even if its
    // MaxHealth differs.
    return held ? *held : Value(100.0);
  };
  health.setter = [desc](Instance& self, const Value& v) {
    // The limit is read on each write, so a changed MaxHealth applies from the next Health write
    // on.
    const double max = readProperty(self, "MaxHealth").as<ValueKind::Number>();
    const double current = desc->getter(self).as<ValueKind::Number>();
    const double wanted = v.as<ValueKind::Number>();
    // A NaN would stick and make every later comparison fail; the value is kept instead.
    if (std::isnan(wanted)) return;
    // With a MaxHealth of 100, a wanted 130 becomes 100 and a wanted -5 becomes 0.
    const double clamped = wanted > max ? max : (wanted < 0 ? 0 : wanted);
    // Rounding to float happens before the comparison. Otherwise writing 0.1 twice would look like
    // a change the second time, because the stored value is the nearest float and not the double
    // 0.1.
    const double h = static_cast<double>(static_cast<float>(clamped));
    // A write that changes nothing after clamping raises no events, such as further damage at 0 or
    // healing at full health.
    if (h == current) return;
    // The value is stored before anyone is told, so a handler that reads Health sees the new
    // number.
    self.storeValue(desc, Value(h));
    self.propertyChanged("Health");
    self.fire("HealthChanged", {Value(h)});
    // Here current is the health before this write, so death happens on the way down from above 0.
    // A humanoid healed from 0 to 5 and then brought back to 0 fires Died again.
    if (h <= 0 && current > 0) {
      // The cast relies on this property belonging to the Humanoid class, whose instances are of
      // type vorn::Humanoid.
      auto& humanoid = static_cast<Humanoid&>(self);
      static const EnumItemDesc* const dead = enumItem("HumanoidStateType", "Dead");
      // StateChanged is skipped if the state is Dead already, while Died and humanoidDied below
      // still follow the health alone.
      if (humanoid.state != dead) {
        const EnumItemDesc* previous = humanoid.state;
        // The previous state is saved first because the event reports both, and the new one is in
        // place before handlers run.
        humanoid.state = dead;
        self.fire("StateChanged", {Value(previous), Value(dead)});
      }
      self.fire("Died", {});
      characters::humanoidDied(humanoid);
    }
  };
  health.copied = true;
}

Value rootPartOf(const Instance& self) {
  const Instance* character = self.parent();
  if (!character) return Value();
  // The part is searched for on each read and not cached, so the result follows changes in the
  // tree. If the child found by that name is not a BasePart, the result is nil.
  Instance* root = character->findFirstChild("HumanoidRootPart");
  if (!root || !root->isA("BasePart")) return Value();
  return Value(root->shared_from_this());
}

}  // namespace

// Defines the classes, base before derived, since a base is given by name. Properties with a plain
// default go through the define helpers, while Health, RootPart and Torso bring their own getters.
// The Health setter looks up MaxHealth by name, so the two must stay on the same class and keep
// their names.
void registerCharacters() {
  ClassDescriptor& h = defineHumanoidClass();
  define::stored(h, "MaxHealth", PropKind::Float, Value(100.0));
  defineHealth(h);
  define::stored(h, "WalkSpeed", PropKind::Float, Value(16.0));
  define::stored(h, "JumpPower", PropKind::Float, Value(50.0));
  define::stored(h, "JumpHeight", PropKind::Float, Value(7.2));
  define::stored(h, "UseJumpPower", PropKind::Bool, Value(true));
  define::stored(h, "HipHeight", PropKind::Float, Value(0.0));
  define::stored(h, "AutoRotate", PropKind::Bool, Value(true));
  define::stored(h, "AutoJumpEnabled", PropKind::Bool, Value(true));
  define::storedEnum(h, "RigType", "HumanoidRigType", "R6");
  define::stored(h, "MaxSlopeAngle", PropKind::Float, Value(89.0));
  define::storedEnum(h, "DisplayDistanceType", "HumanoidDisplayDistanceType", "Viewer");
  define::storedEnum(h, "HealthDisplayType", "HumanoidHealthDisplayType", "DisplayWhenDamaged");
  define::stored(h, "RequiresNeck", PropKind::Bool, Value(true));
  define::stored(h, "BreakJointsOnDeath", PropKind::Bool, Value(true));
  define::stored(h, "DisplayName", PropKind::String, Value(std::string()));
  define::stored(h, "NameDisplayDistance", PropKind::Float, Value(100.0));
  define::stored(h, "HealthDisplayDistance", PropKind::Float, Value(100.0));
  define::stored(h, "Sit", PropKind::Bool, Value(false));
  define::stored(h, "Jump", PropKind::Bool, Value(false));
  define::stored(h, "PlatformStand", PropKind::Bool, Value(false));
  define::stored(h, "WalkToPoint", PropKind::Vector3, Value(Vector3{}));
  define::storedObject(h, "WalkToPart", "BasePart").nullable = true;
  define::readOnly(define::stored(h, "MoveDirection", PropKind::Vector3, Value(Vector3{}))).copied = false;
  define::readOnly(define::storedEnum(h, "FloorMaterial", "Material", "Air")).copied = false;
  // Read-only applies to scripts. The engine still changes the value with storeValue, as
  // Humanoid::ancestryChanged does to clear it.
  PropertyDescriptor& seat = define::readOnly(define::storedObject(h, "SeatPart", "BasePart"));
  seat.nullable = true;
  seat.copied = false;
  // The null setter fits a value derived from the tree, for which nothing is stored.
  PropertyDescriptor& root = h.addProperty("RootPart", PropKind::Object, rootPartOf, nullptr);
  root.requiredClass = "BasePart";
  root.nullable = true;
  root.copied = false;
  PropertyDescriptor* rootDesc = &root;
  // Torso forwards to the RootPart getter, so both names give the same part. It does not look for
  // a child called Torso.
  PropertyDescriptor& torso = h.addProperty(
      "Torso", PropKind::Object,
      [rootDesc](const Instance& self) { return rootDesc->getter(self); }, nullptr);
  torso.requiredClass = "BasePart";
  torso.nullable = true;
  torso.copied = false;
  torso.deprecated = true;

  h.addMethod("TakeDamage", humanoidTakeDamage);
  h.addMethod("GetState", humanoidGetState);
  h.addMethod("Move", humanoidMove);
  h.addMethod("MoveTo", humanoidMoveTo);
  h.addMethod("ChangeState", humanoidChangeState);
  h.addMethod("GetStateEnabled", humanoidGetStateEnabled);
  h.addMethod("SetStateEnabled", humanoidSetStateEnabled);
  h.addMethod("UnequipTools", humanoidUnequipTools);
  h.addMethod("EquipTool", humanoidEquipTool);
  // The Health setter fires Died, HealthChanged and StateChanged by these exact names, so a rename
  // has to be made in both places.
  for (const char* event :
       {"Died", "HealthChanged", "StateChanged", "Running", "Jumping", "FreeFalling", "Seated",
        "Touched", "MoveToFinished", "Climbing", "GettingUp", "FallingDown", "Ragdoll",
        "PlatformStanding", "Strafing", "Swimming"}) {
    h.addEvent(event);
  }

  // TakeDamage tests for the presence of this class and does not read Visible, so a hidden
  // ForceField blocks damage too.
  ClassDescriptor& forceField = define::cls<Instance>("ForceField", "Instance", true);
  define::stored(forceField, "Visible", PropKind::Bool, Value(true));

  defineClass("BackpackItem", "Model");
  // Tool shares the engine type of Model, so it has a pivot and moves its descendant parts
  // together. EquipTool and UnequipTools recognize it by this class name.
  ClassDescriptor& tool = define::cls<Model>("Tool", "BackpackItem", true);
  define::stored(tool, "RequiresHandle", PropKind::Bool, Value(true));
  define::stored(tool, "CanBeDropped", PropKind::Bool, Value(true));
  define::stored(tool, "Enabled", PropKind::Bool, Value(true));
  define::stored(tool, "ManualActivationOnly", PropKind::Bool, Value(false));
  define::stored(tool, "ToolTip", PropKind::String, Value(std::string()));
  define::stored(tool, "TextureId", PropKind::String, Value(std::string()));
  define::stored(tool, "Grip", PropKind::CFrame, Value(CFrame{}));
  tool.addMethod("Activate", lua::checkInstanceOnly);
  tool.addMethod("Deactivate", lua::checkInstanceOnly);
  for (const char* event : {"Activated", "Deactivated", "Equipped", "Unequipped"}) tool.addEvent(event);
}

}  // namespace vorn
