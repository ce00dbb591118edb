// The order of the world registrations.
#include "world/world_classes.h"

namespace vorn {

void registerWorldClasses() {
  registerParts();
  registerModels();
  registerCharacters();
  registerEffects();
  registerConstraints();
}

}  // namespace vorn
