/*
 * Registers the two script containers and then Player with its character reference, events and
 * Kick, and returns Player's record so the caller can add to it.
 */
#include "services/player.h"

#include "lua/remote_methods.h"
#include "object/class_registry.h"

namespace vorn {

ClassDescriptor& definePlayerClasses() {
  for (const char* name : {"PlayerScripts", "StarterPlayerScripts"}) {
    ClassDescriptor& cls = defineClass(name, "Instance");
    // The factory keeps this pointer, so the class record must not move while the factory is in
    // use.
    ClassDescriptor* self = &cls;
    cls.factory = [self] { return makeInstance(*self); };
  }
  // Creatable so the server's Player replicates as one.
  ClassDescriptor& player = define::cls<Player>("Player", "Instance", true);
  define::storedObject(player, "Character", "Model");
  player.addEvent("CharacterAdded");
  player.addEvent("CharacterRemoving");
  player.addMethod("Kick", lua::playerKick);
  return player;
}

}  // namespace vorn
