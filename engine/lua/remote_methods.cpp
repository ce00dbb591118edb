// Remote script methods and Player:Kick: the client half through the active peer, the server
// half refused.
#include "lua/remote_methods.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lua/bindables.h"
#include "lua/bridge.h"
#include "lua/peer_link.h"
#include "lua/runtime.h"
#include "lua/wait_tickets.h"
#include "object/instance.h"

namespace vorn::lua {

namespace {

using Peer = PeerLink;

// The values of arguments 2 to the top.
std::vector<Value> argumentValues(lua_State* L) {
  const int n = lua_gettop(L);
  std::vector<Value> values;
  // With three arguments on the stack this reserves two slots. The test keeps an empty stack from
  // turning -1 into a huge size.
  values.reserve(n > 1 ? static_cast<std::size_t>(n - 1) : 0);
  for (int i = 2; i <= n; ++i) values.push_back(toValue(L, i));
  return values;
}

// One InvokeServer: the answer may come before the caller yields (then it is returned at
// once) or later (then it resumes the caller, if it still waits for it).
struct PendingCall {
  ThreadHandle caller;
  // Meaningful only while waiting is true.
  WaitTicket ticket;
  bool waiting = false;
  bool answered = false;
  bool ok = false;
  // Filled only when the answer comes before the caller yields.
  std::vector<Value> values;
};

// Uses the first value if it is a string, as CallCompletion promises for errors, and a fixed text
// otherwise.
std::string failureText(const std::vector<Value>& values) {
  if (!values.empty()) {
    if (const auto* text = values.front().asIf<ValueKind::String>()) return *text;
  }
  return "InvokeServer failed";
}

}  // namespace

int remoteFireServer(lua_State* L) {
  Instance* remote = checkInstance(L, 1);
  Peer* peer = activePeer;
  if (!peer || peer->isServer()) luaL_error(L, "FireServer can only be called from the client");
  // The target player is null because a client peer ignores it.
  peer->fireRemote(*remote, nullptr, argumentValues(L));
  return 0;
}

int remoteFireClient(lua_State* L) {
  // luaL_error does not return, so no result count follows.
  luaL_error(L, "FireClient can only be called from the server");
}

int remoteFireAllClients(lua_State* L) {
  luaL_error(L, "FireAllClients can only be called from the server");
}

int remoteInvokeServer(lua_State* L) {
  Instance* remote = checkInstance(L, 1);
  Peer* peer = activePeer;
  if (!peer || peer->isServer()) luaL_error(L, "InvokeServer can only be called from the client");
  // Refused before anything is sent, so no request goes out whose answer the caller could not wait
  // for.
  if (!canYield(L)) yieldRefused(L);
  // Shared with the completion, which may run long after this call has yielded.
  auto pending = std::make_shared<PendingCall>();
  pending->caller = ThreadHandle(L);
  peer->invokeRemote(*remote, nullptr, argumentValues(L),
                     [pending](bool ok, std::vector<Value> values) {
                       // A second answer is ignored.
                       if (pending->answered) return;
                       pending->answered = true;
                       // The caller is still running inside invokeRemote and cannot be resumed, so
                       // the answer is stored for it to return itself.
                       if (!pending->waiting) {
                         pending->ok = ok;
                         pending->values = std::move(values);
                         return;
                       }
                       Runtime* rt = Runtime::current;
                       pending->waiting = false;
                       // The claim fails when the caller no longer waits on this ticket, and the
                       // answer is then dropped.
                       if (!rt || !claimWait(pending->ticket)) return;
                       lua_State* caller = pending->caller.thread;
                       if (!ok) {
                         rt->resumeWithError(caller, failureText(values));
                         return;
                       }
                       int count = 0;
                       std::string error;
                       // If the values cannot be pushed, the caller gets the error instead of
                       // staying suspended.
                       if (pushProtected(rt->mainState, caller, nullptr, &values, count,
                                              error)) {
                         rt->resume(caller, count);
                       } else {
                         rt->resumeWithError(caller, error);
                       }
                     });
  if (pending->answered) {
    // Answered inside invokeRemote: no wait.
    std::vector<Value> values = std::move(pending->values);
    if (!pending->ok) raiseError(L, failureText(values));
    // Makes room for the values plus LUA_MINSTACK spare slots before they are pushed.
    if (!lua_checkstack(L, static_cast<int>(values.size()) + LUA_MINSTACK)) {
      luaL_error(L, "stack overflow (too many values)");
    }
    return pushValues(L, values);
  }
  // The ticket is set before waiting, because the completion reads it once waiting is true.
  pending->ticket = beginWait(L);
  pending->waiting = true;
  // Yields nothing; the completion's resume supplies the results of InvokeServer.
  return lua_yield(L, 0);
}

int remoteInvokeClient(lua_State* L) {
  luaL_error(L, "InvokeClient can only be called from the server");
}

int playerKick(lua_State* L) {
  Instance* player = toInstance(L, 1);
  if (!player || !player->isA("Player")) luaL_error(L, "Argument %d must be a Player", 1);
  Peer* peer = activePeer;
  if (!peer) return 0;
  size_t length = 0;
  // A missing message becomes empty text, and the explicit length keeps embedded NULs.
  const char* message = luaL_optlstring(L, 2, "", &length);
  peer->kick(*player, std::string(message, length));
  return 0;
}

}  // namespace vorn::lua
