// Character lookup, the engine's writes of read-only properties, and the humanoid's states
// with their events.
#include "world/characters.h"

#include <cmath>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "world/property_lookup.h"

namespace vorn::characters {

// -- Lookup ----------------------------------------------------------------------------------

Player* playerFromCharacter(Instance& instance) {
  DataModel* game = currentDataModel();
  if (!game) return nullptr;
  Instance* players = findService(*game, "Players");
  if (!players) return nullptr;
  static const PropertyLookup characterProperty("Character");
  for (const auto& child : players->children()) {
    auto* player = dynamic_cast<Player*>(child.get());
    if (!player) continue;
    const Value character = characterProperty.read(*player);
    const auto* held = character.asIf<ValueKind::Instance>();
    // A player with no character is passed over here, before the held reference is dereferenced.
    if (!held || !*held) continue;
    if (held->get() == &instance || instance.isDescendantOf(held->get())) return player;
  }
  return nullptr;
}

void humanoidDied(Humanoid&) {}

BasePart* rootPartOf(const Humanoid& humanoid) {
  Instance* character = humanoid.parent();
  if (!character) return nullptr;
  // A missing child and a child that is not a part both end as null, since dynamic_cast passes
  // null through.
  return dynamic_cast<BasePart*>(character->findFirstChild("HumanoidRootPart"));
}

// -- Stored properties scripts cannot write --------------------------------------------------

void writeStoredProperty(Instance& instance, const PropertyDescriptor& property,
                         const Value& value) {
  if (property.getter(instance) == value) return;
  // The value goes in before the change is reported, so a reader reacting to the report gets the
  // new value.
  instance.storeValue(&property, value);
  instance.propertyChanged(property.name);
}

void writeStoredProperty(Instance& instance, std::string_view name, const Value& value) {
  if (const PropertyDescriptor* property = instance.classDescriptor()->findProperty(name)) {
    writeStoredProperty(instance, *property, value);
  }
}

// -- States ----------------------------------------------------------------------------------

const EnumItemDesc* stateItem(std::string_view name) { return enumItem("HumanoidStateType", name); }

const char* stateEventName(const EnumItemDesc* state) {
  struct Pair {
    const EnumItemDesc* state;
    const char* event;
  };
  // Built once, on the first call; items are then matched by pointer. Event and state names can
  // differ: Freefall fires "FreeFalling".
  static const Pair table[] = {
      {stateItem("Jumping"), "Jumping"},
      {stateItem("Freefall"), "FreeFalling"},
      {stateItem("PlatformStanding"), "PlatformStanding"},
      {stateItem("GettingUp"), "GettingUp"},
      {stateItem("FallingDown"), "FallingDown"},
      {stateItem("Ragdoll"), "Ragdoll"},
  };
  for (const Pair& pair : table) {
    if (pair.state == state) return pair.event;
  }
  // States outside the table, such as Seated, have no boolean event, so setState fires only
  // "StateChanged" for that side of the transition.
  return nullptr;
}

void setState(Humanoid& humanoid, const EnumItemDesc* state) {
  if (state == humanoid.state) return;
  // Kept because the next line overwrites the state. Going from Jumping to Freefall fires
  // StateChanged(Jumping, Freefall), then Jumping(false), then FreeFalling(true).
  const EnumItemDesc* old = humanoid.state;
  humanoid.state = state;
  humanoid.fire("StateChanged", {Value(old), Value(state)});
  // No real speed is negative, so the next reportSpeed in the new state fires even for a speed of
  // 0.
  humanoid.lastSpeed = -1.0f;
  if (const char* left = stateEventName(old)) humanoid.fire(left, {Value(false)});
  if (const char* entered = stateEventName(state)) humanoid.fire(entered, {Value(true)});
}

void changeState(Humanoid& humanoid, const EnumItemDesc* state) {
  static const EnumItemDesc* const jumping = stateItem("Jumping");
  static const EnumItemDesc* const seated = stateItem("Seated");
  if (state == jumping) {
    // A disabled jump clears the pending request and returns with the state and seat untouched. An
    // enabled one is recorded even when the state is already Jumping and setState has nothing to
    // do.
    humanoid.jumpRequested = humanoid.isStateEnabled(jumping);
    if (!humanoid.jumpRequested) return;
  }
  // Must run before setState, which overwrites the state this test reads.
  if (humanoid.state == seated && state != seated) unseat(humanoid);
  setState(humanoid, state);
}

void reportSpeed(Humanoid& humanoid, const char* name, float speed) {
  // The comparison is with the last speed fired, not the last one passed in, so slow drift still
  // gets reported: after 10.0, a 10.0006 is dropped but 10.0012 fires.
  if (std::fabs(static_cast<double>(speed) - static_cast<double>(humanoid.lastSpeed)) < 0.001) {
    return;
  }
  humanoid.lastSpeed = speed;
  humanoid.fire(name, {Value(static_cast<double>(speed))});
}

}  // namespace vorn::characters
