#include "world/characters.h"

#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::characters {

Instance* playerFromCharacter(Instance& instance) {
  Instance* root = instance.rootDataModel();
  if (!root) return nullptr;
  Instance* players = findService(*root, "Players");
  if (!players) return nullptr;
  for (const auto& player : players->children()) {
    if (!player->isA("Player")) continue;
    const PropertyDescriptor* character = player->classDescriptor()->findProperty("Character");
    if (!character) continue;
    const Value value = character->getter(*player);
    const auto* held = value.asIf<ValueKind::Instance>();
    if (!held) continue;
    for (Instance* at = &instance; at; at = at->parent()) {
      if (at == held->get()) return player.get();
    }
  }
  return nullptr;
}

void humanoidDied(Humanoid&) {}

void stepHumanoids(double) {}

}  // namespace vorn::characters
