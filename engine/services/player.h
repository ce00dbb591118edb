// vorn::Player: the engine type behind class "Player".
#pragma once

#include "object/instance.h"

namespace vorn {

/// One player of the game; this client mirrors the server's.
class Player : public Instance {
 public:
  using Instance::Instance;

  bool hasSpawned = false;  ///< a character has been spawned for this player
};

/// Defines Player (stored Character, CharacterAdded, CharacterRemoving, Kick), PlayerScripts
/// and StarterPlayerScripts; returns Player.
ClassDescriptor& definePlayerClasses();

}  // namespace vorn
