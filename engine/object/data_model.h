// vorn::DataModel, the root of the instance tree, and the service lookups on it.
#pragma once

#include <memory>
#include <string_view>

#include "object/instance.h"

namespace vorn {

/// The root of the instance tree; made once by the runtime, never by a factory.
class DataModel : public Instance {
 public:
  using Instance::Instance;
};

/// First direct child of `parent` whose class name is exactly `className`, or null.
Instance* findService(Instance& parent, std::string_view className) noexcept;

/// findService, else a new instance of a service class parented to `parent`; null when the
/// class is unknown, not a service or cannot be created.
Instance* getService(Instance& parent, std::string_view className);

/// The Workspace of the data model, made when missing; never null once the world classes
/// are registered.
Instance* workspace(Instance& dataModel);

/// What any area may read of the game that runs: its data model, its clock and its role.
/// The script host is the one game of the process and registers itself while it lives.
struct GameContext {
  /// The root of the instance tree, named "Game".
  std::shared_ptr<DataModel> game;
  /// Game time in seconds; grows by each step's dt only.
  double time = 0.0;
  /// Whether this acts as a game server (never in the player).
  bool isServer = false;
};

/// The game that runs, or null when none does.
GameContext* currentGame() noexcept;
/// Registers the game that runs (null: none does).
void setCurrentGame(GameContext* game) noexcept;
/// The data model of the game that runs, or null.
inline DataModel* currentDataModel() noexcept {
  GameContext* context = currentGame();
  return context ? context->game.get() : nullptr;
}

}  // namespace vorn
