// Character lookups shared by the network client and character spawning.
#pragma once

namespace vorn {
class Instance;
}

namespace vorn::characters {

/// The Player (child of Players) whose "Character" is `instance` or one of its ancestors,
/// else null.
Instance* playerFromCharacter(Instance& instance);

}  // namespace vorn::characters
