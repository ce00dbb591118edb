// The order of the world registrations, and the character classes.
#include "world/world_classes.h"

#include <cmath>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "world/base_part.h"

namespace vorn {

void registerWorldClasses() {
  registerParts();
  registerModels();
  registerCharacters();
  registerEffects();
  registerConstraints();
}

void registerConstraints() {}

}  // namespace vorn
