// Service lookups on the data model.
#include "object/data_model.h"

namespace vorn {

// Looks services up among a parent's direct children, creating a missing one on demand through its
// class factory, and holds the process's running-game pointer.
Instance* findService(Instance& parent, std::string_view className) noexcept {
  return parent.findFirstChildOfClass(className);
}

Instance* getService(Instance& parent, std::string_view className) {
  if (Instance* found = findService(parent, className)) return found;
  const ClassDescriptor* cls = findClass(className);
  if (!cls || !cls->isService || !cls->factory) return nullptr;
  std::shared_ptr<Instance> service = cls->factory();
  if (!service) return nullptr;
  // Must come before the return, since the local shared_ptr may be the only other owner.
  service->setParent(&parent);
  // The parent's child list owns it now.
  return service.get();
}

Instance* workspace(Instance& dataModel) { return getService(dataModel, "Workspace"); }

namespace {
// Not owned, so it must be reset to null before the context dies.
GameContext* runningGame = nullptr;
}  // namespace

GameContext* currentGame() noexcept { return runningGame; }

void setCurrentGame(GameContext* game) noexcept { runningGame = game; }

}  // namespace vorn
