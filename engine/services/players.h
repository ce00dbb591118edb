// The script methods of Players, Player and Team, and the Player class properties; the
// engine type vorn::Player itself is in world/player.h.
#pragma once

#include "object/instance.h"
#include "world/player.h"

struct lua_State;

namespace vorn {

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
