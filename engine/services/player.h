// vorn::Player, the engine type behind class "Player", and the script methods of Players,
// Player and Team.
#pragma once

#include "object/instance.h"

struct lua_State;

namespace vorn {

/// One player of the game; this client mirrors the server's.
class Player : public Instance {
 public:
  using Instance::Instance;

  bool hasSpawned = false;  ///< a character has been spawned for this player
};

/// Defines Player's properties after its class record exists: TeamColor and Neutral with
/// their team-tracking setters, the computed Team and the userId alias.
void addPlayerProperties(ClassDescriptor& player);

// Script functions.
int playersGetPlayers(lua_State* L);
int playersGetPlayerFromCharacter(lua_State* L);
int playersGetPlayerByUserId(lua_State* L);
int playersGetUserThumbnailAsync(lua_State* L);
int playerLoadCharacter(lua_State* L);
int teamGetPlayers(lua_State* L);

}  // namespace vorn
