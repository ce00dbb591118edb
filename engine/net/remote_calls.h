// The script side of remote events and remote functions: the members of RemoteEvent,
// UnreliableRemoteEvent and RemoteFunction and Player:Kick, the conversion of script arguments
// into network values, suspending a script until its call is answered, and running a
// remote's OnClientInvoke callback.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "net/peer.h"
#include "object/value.h"
#include "vuvu/vuvu.h"

namespace vorn::net {

/// Script error texts of the remote members.
inline constexpr const char* fireServerRefusal = "FireServer can only be called from the client";
inline constexpr const char* fireClientRefusal = "FireClient can only be called from the server";
inline constexpr const char* fireAllClientsRefusal =
    "FireAllClients can only be called from the server";
inline constexpr const char* invokeServerRefusal =
    "InvokeServer can only be called from the client";
inline constexpr const char* invokeClientRefusal =
    "InvokeClient can only be called from the server";
inline constexpr const char* cyclicTableText = "Tables cannot be cyclic";
inline constexpr const char* callFailedText = "call failed";
inline constexpr const char* callbackFailedText = "callback failed";
inline constexpr const char* unknownRemoteText = "the server does not know this RemoteFunction";
inline constexpr const char* disconnectedText = "disconnected from the server";

/// RemoteEvent:FireServer(...) (also UnreliableRemoteEvent).
int remoteFireServer(lua_State* L);
/// RemoteEvent:FireClient(player, ...): refused on a client.
int remoteFireClient(lua_State* L);
/// RemoteEvent:FireAllClients(...): refused on a client.
int remoteFireAllClients(lua_State* L);
/// RemoteFunction:InvokeServer(...): yields until the answer.
int remoteInvokeServer(lua_State* L);
/// RemoteFunction:InvokeClient(player, ...): refused on a client.
int remoteInvokeClient(lua_State* L);

/// Player:Kick(message): the peer drops the connection; nothing without a peer.
int playerKick(lua_State* L);

/// Binds the members above to the methods RemoteEvent, UnreliableRemoteEvent, RemoteFunction
/// and Player declare; runs in the class list after those classes are defined.
void registerRemoteMembers();

/// Argument 1 must be a RemoteEvent, UnreliableRemoteEvent or RemoteFunction.
Instance* checkRemote(lua_State* L);
/// Argument n must be a Player, else "Argument %d must be a Player".
Instance* checkPlayerArg(lua_State* L, int n);

/// Converts the arguments from `first` to the top into `values` (emptied first, its storage
/// reused); raises the conversion's error text.
std::vector<Value> argsToValues(lua_State* L, int first, std::vector<Value> values = {});
/// Converts one script value for the network; false with `error` set for a cyclic table.
/// Functions, threads and other non-values become nil.
bool toNetValue(lua_State* L, int index, Value& out, std::string& error,
                std::unordered_set<const void*>& visiting);
/// Calls `start` with a completion; returns the results at once when it completed inside,
/// otherwise suspends L until it does (a failure is raised in L). Only the first answer
/// counts, and it resumes L only while L still waits in this call.
int yieldForCall(lua_State* L, const std::function<void(CallCompletion)>& start);
/// Runs the remote's callback member `name` with `args` in a new thread and answers `reply`
/// when it finishes or fails ("<name> is not set" when there is no callback).
void invokeCallback(Instance& remote, const char* name, std::vector<Value> args,
                    CallCompletion reply);

}  // namespace vorn::net
