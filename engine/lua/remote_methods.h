// Script methods of RemoteEvent, UnreliableRemoteEvent and RemoteFunction as the script
// classes register them, and Player:Kick. The client half goes through lua::activePeer; the
// server half answers with its client-side text. The network client may put its own functions
// into the method records after registration (MethodDescriptor::function).
#pragma once

#include "vuvu/vuvu.h"

namespace vorn::lua {

/// RemoteEvent:FireServer(...): hands the values to the active client peer.
int remoteFireServer(lua_State* L);
/// RemoteEvent:FireClient: server only.
int remoteFireClient(lua_State* L);
/// RemoteEvent:FireAllClients: server only.
int remoteFireAllClients(lua_State* L);
/// RemoteFunction:InvokeServer(...): asks the server and suspends the caller for the answer.
int remoteInvokeServer(lua_State* L);
/// RemoteFunction:InvokeClient: server only.
int remoteInvokeClient(lua_State* L);
/// Player:Kick(message): the peer drops the connection; nothing without a peer.
int playerKick(lua_State* L);

}  // namespace vorn::lua
