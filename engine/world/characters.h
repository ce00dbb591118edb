// Character lookups shared by the network client and character spawning.
#pragma once

namespace vorn {
class Humanoid;
class Instance;
}

namespace vorn::characters {

/// The Player (child of Players) whose "Character" is `instance` or one of its ancestors,
/// else null.
Instance* playerFromCharacter(Instance& instance);

/// Called by the Health setter on each death. Respawning is the server's work, so a client
/// does nothing here.
void humanoidDied(Humanoid& humanoid);

/// The humanoid controller's step, run by the world step after gravity is set.
void stepHumanoids(double dt);

}  // namespace vorn::characters
