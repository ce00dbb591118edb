// vorn::Player, the engine type behind class "Player". It lives with the characters because
// the character lookup tests for it; the Players service registers the class.
#pragma once

#include "object/instance.h"

namespace vorn {

/// One player of the game; this client mirrors the server's.
class Player : public Instance {
 public:
  using Instance::Instance;

  bool hasSpawned = false;  ///< a character has been spawned for this player
};

}  // namespace vorn
