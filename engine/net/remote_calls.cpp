/*
 * Gives scripts the methods of remotes and Player.Kick, and runs the calls behind them.
 * registerRemoteMembers puts the functions into the class descriptors. FireServer converts its
 * arguments and hands them to the active peer; InvokeServer does so through yieldForCall, which
 * suspends the calling script thread until a completion brings the answer. In the other direction,
 * invokeCallback runs a script callback on a new thread and replies with its results. Script
 * values leave Lua through toNetValue, which blanks what cannot travel and refuses cyclic or too
 * deeply nested tables.
 */
#include "net/remote_calls.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "lua/bindables.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "lua/wait_tickets.h"
#include "net/wire.h"
#include "object/data_model.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "object/value_table.h"

namespace vorn::net {
namespace {

// One yielding call: the answer may come before the caller yields (then it is returned at
// once) or later (then it resumes the caller, if it still waits in this call). Only the first
// answer counts.
struct PendingCall {
  // The record is shared by yieldForCall and the completion it hands out, so it lives until both
  // have let go of it.
  lua::ThreadHandle caller;
  // Taken only when the caller is about to yield, and claimed before it is resumed; an answer that
  // came at once leaves it unused.
  lua::WaitTicket ticket;
  // Until this turns true, the completion stores its answer in `ok` and `values` instead of
  // resuming anybody.
  bool waiting = false;
  bool answered = false;
  bool ok = false;
  std::vector<Value> values;
};

// Only the first value counts, and only if it is a string; an empty list or a leading number gives
// the fallback.
std::string failureText(const std::vector<Value>& values, const char* fallback) {
  if (!values.empty()) {
    if (const auto* text = values.front().asIf<ValueKind::String>()) return *text;
  }
  return fallback;
}

// luaL_error does not return, so a caller that gets a result holds a non-null peer on the client
// side.
lua::PeerLink* clientPeer(lua_State* L, const char* refusal) {
  lua::PeerLink* peer = lua::activePeer;
  if (!peer || peer->isServer()) luaL_error(L, "%s", refusal);
  return peer;
}

bool isServerRuntime() {
  const GameContext* game = currentGame();
  return game && game->isServer;
}

// Key text of one table pair whose key is at `keyIndex`.
std::string keyText(lua_State* L, int keyIndex) {
  // Formatted from the number itself, because lua_tolstring would turn the key on the stack into a
  // string and confuse the lua_next loop that still needs it.
  switch (lua_type(L, keyIndex)) {
    case LUA_TNUMBER:
      return numberKeyText(lua_tonumber(L, keyIndex));
    case LUA_TSTRING: {
      size_t length = 0;
      const char* s = lua_tolstring(L, keyIndex, &length);
      // The key ends at its first zero byte: "ab", a zero byte and "cd" become "ab".
      return std::string(s, ::strnlen(s, length));
    }
    default:
      if (Instance* instance = lua::toInstance(L, keyIndex)) {
        return "<Instance> (" + instance->name() + ")";
      }
      // Other keys are reduced to their type name, so true and false both become "boolean".
      return luaL_typename(L, keyIndex);
  }
}

bool tableToNetValue(lua_State* L, int index, Value& out, std::string& error,
                     std::unordered_set<const void*>& visiting, int depth);

// `index` must be absolute, since nested tables push onto the stack while it is in use.
bool convert(lua_State* L, int index, Value& out, std::string& error,
             std::unordered_set<const void*>& visiting, int depth) {
  switch (lua_type(L, index)) {
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
    case LUA_TLIGHTUSERDATA:
      // These kinds become an empty Value and count as success, so the values after them keep
      // their positions.
      out = Value();
      return true;
    case LUA_TTABLE:
      return tableToNetValue(L, index, out, error, visiting, depth);
    default:
      out = lua::toValue(L, index);
      if (out.kind() == ValueKind::Function) out = Value();
      return true;
  }
}

bool tableToNetValue(lua_State* L, int index, Value& out, std::string& error,
                     std::unordered_set<const void*>& visiting, int depth) {
  // `visiting` holds the tables on the path from the root down to here, not all those seen. A
  // table that contains itself is refused, while one that appears twice side by side is converted
  // twice.
  const void* identity = lua_topointer(L, index);
  if (visiting.count(identity)) {
    error = cyclicTableText;
    return false;
  }
  // The wire refuses deeper tables, and a script could nest them deep enough to exhaust the
  // C stack here; stop at the same bound.
  if (depth >= maxTableDepth) {
    error = tooDeepToWriteText;
    return false;
  }
  // Each level keeps an element, or a key and its value, on the Lua stack while deeper levels run,
  // so every table asks for its own room.
  if (!lua_checkstack(L, 4)) {
    error = tooDeepToWriteText;
    return false;
  }
  visiting.insert(identity);
  auto table = makeValueTable();
  const int top = lua_gettop(L);
  const auto length = static_cast<int>(lua_objlen(L, index));
  // A table with a sequence part sends only that part: {10, 20, x = 5} goes out as 10 and 20.
  // Named entries are collected only when the length is 0, and an empty table gives an empty
  // result.
  if (length >= 1) {
    table->array.reserve(static_cast<std::size_t>(length));
    for (int i = 1; i <= length; ++i) {
      lua_rawgeti(L, index, i);
      Value element;
      const bool ok = convert(L, lua_gettop(L), element, error, visiting, depth + 1);
      lua_settop(L, top);
      // On failure this table stays in `visiting`, so the set must be cleared before it serves
      // another value.
      if (!ok) return false;
      table->array.push_back(std::move(element));
    }
  } else {
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      Value element;
      if (!convert(L, lua_gettop(L), element, error, visiting, depth + 1)) {
        lua_settop(L, top);
        return false;
      }
      std::string key = keyText(L, lua_gettop(L) - 1);
      table->named.emplace_back(std::move(key), std::move(element));
      // Pops the value but leaves the key, from which lua_next continues.
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  // Leaving the path allows the same table to appear again in a sibling.
  visiting.erase(identity);
  out = Value(std::move(table));
  return true;
}

}  // namespace

Instance* checkRemote(lua_State* L) {
  Instance* remote = lua::checkInstance(L, 1);
  // Accepts all three remote classes for every method; the error names RemoteEvent whichever was
  // expected.
  if (!remote->isA("RemoteEvent") && !remote->isA("UnreliableRemoteEvent") &&
      !remote->isA("RemoteFunction")) {
    luaL_typeerror(L, 1, "RemoteEvent");
  }
  return remote;
}

Instance* checkPlayerArg(lua_State* L, int n) {
  Instance* player = lua::toInstance(L, n);
  if (!player || !player->isA("Player")) luaL_error(L, "Argument %d must be a Player", n);
  return player;
}

bool toNetValue(lua_State* L, int index, Value& out, std::string& error,
                std::unordered_set<const void*>& visiting) {
  // Makes a relative index absolute: with 3 values on the stack, -1 becomes 3. Pseudo-indices,
  // from LUA_REGISTRYINDEX down, stay as they are.
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  return convert(L, index, out, error, visiting, 0);
}

// The passed-in list only lends its storage; its contents are cleared. Arguments from `first` to
// the top are converted in order, and one failure raises a Lua error for the whole call.
std::vector<Value> argsToValues(lua_State* L, int first, std::vector<Value> values) {
  values.clear();
  const int top = lua_gettop(L);
  if (first > top) return values;
  values.reserve(static_cast<std::size_t>(top - first + 1));
  std::string error;
  std::unordered_set<const void*> visiting;
  for (int i = first; i <= top; ++i) {
    visiting.clear();
    Value value;
    if (!toNetValue(L, i, value, error, visiting)) {
      // The extra stack slot is also the signal: a top above the old one after the loop means that
      // a conversion failed.
      lua_pushlstring(L, error.data(), error.size());
      break;
    }
    values.push_back(std::move(value));
  }
  if (lua_gettop(L) > top) luaL_error(L, "%s", lua_tostring(L, -1));
  return values;
}

int yieldForCall(lua_State* L, const std::function<void(CallCompletion)>& start) {
  auto pending = std::make_shared<PendingCall>();
  pending->caller = lua::ThreadHandle(L);
  start([pending](bool ok, std::vector<Value> values) {
    // A second answer must not overwrite the first or resume the caller again.
    if (pending->answered) return;
    pending->answered = true;
    if (!pending->waiting) {
      pending->ok = ok;
      pending->values = std::move(values);
      return;
    }
    pending->waiting = false;
    lua::Runtime* runtime = lua::Runtime::current;
    // The claim fails when the caller no longer waits in this call, and the answer is then
    // dropped.
    if (!runtime || !lua::claimWait(pending->ticket)) return;
    lua_State* caller = pending->caller.thread;
    if (!ok) {
      runtime->resumeWithError(caller, failureText(values, callFailedText));
      return;
    }
    int count = 0;
    std::string error;
    if (lua::pushProtected(runtime->mainState, caller, nullptr, &values, count, error)) {
      runtime->resume(caller, count);
    } else {
      // If the values cannot be pushed, the caller still wakes, with an error, rather than staying
      // suspended.
      runtime->resumeWithError(caller, error);
    }
  });
  if (pending->answered) {
    // Answered inside `start`: no wait.
    if (!pending->ok) {
      const std::string text = failureText(pending->values, callFailedText);
      lua_pushlstring(L, text.data(), text.size());
      // The text is already on the Lua stack, so the shared record can be released before
      // luaL_error leaves the function.
      pending.reset();
      luaL_error(L, "%s", lua_tostring(L, -1));
    }
    if (!lua_checkstack(L, static_cast<int>(pending->values.size()) + LUA_MINSTACK)) {
      pending.reset();
      luaL_error(L, "stack overflow (too many values)");
    }
    return lua::pushValues(L, pending->values);
  }
  // Reached only when `start` returned without an answer. Ticket and flag must be set before the
  // yield, as the completion relies on both to resume the caller.
  pending->ticket = lua::beginWait(L);
  pending->waiting = true;
  return lua_yield(L, 0);
}

void invokeCallback(Instance& remote, const char* name, std::vector<Value> args,
                    CallCompletion reply) {
  const std::shared_ptr<lua::ScriptRef>* callback = remote.findCallbackFunction(name);
  lua::Runtime* runtime = lua::Runtime::current;
  // With no callback set, or no runtime to run it, the other side gets a failure reply instead of
  // waiting.
  if (!callback || !*callback || !runtime || !runtime->mainState) {
    reply(false, {Value(std::string(name) + " is not set")});
    return;
  }
  lua_State* main = runtime->mainState;
  // The new thread stays on the main stack until the first resume returns, which keeps it from
  // being collected meanwhile.
  lua_State* thread = lua_newthread(main);
  (*callback)->push(thread);
  const int count = lua::pushValues(thread, args);
  // Set before the resume because the callback may finish within it.
  runtime->setCompletion(thread, [thread, reply = std::move(reply)](int status) {
    if (status != 0) {
      const int type = lua_type(thread, -1);
      std::string text = callbackFailedText;
      // An error value that is neither string nor number, such as a table, is reported with the
      // general text.
      if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        size_t length = 0;
        const char* s = lua_tolstring(thread, -1, &length);
        text.assign(s, length);
      }
      reply(false, {Value(std::move(text))});
      return;
    }
    std::vector<Value> results;
    const int top = lua_gettop(thread);
    results.reserve(static_cast<std::size_t>(top));
    std::string error;
    std::unordered_set<const void*> visiting;
    for (int i = 1; i <= top; ++i) {
      visiting.clear();
      Value value;
      // A result that cannot be converted becomes an empty Value, so the later results keep their
      // positions.
      if (!toNetValue(thread, i, value, error, visiting)) value = Value();
      results.push_back(std::move(value));
    }
    reply(true, std::move(results));
  });
  runtime->resume(thread, count);
  lua_pop(main, 1);
}

void registerRemoteMembers() {
  const struct {
    const char* cls;
    const char* member;
    ScriptFunction function;
  } members[] = {
      {"RemoteEvent", "FireServer", remoteFireServer},
      {"RemoteEvent", "FireClient", remoteFireClient},
      {"RemoteEvent", "FireAllClients", remoteFireAllClients},
      {"UnreliableRemoteEvent", "FireServer", remoteFireServer},
      {"UnreliableRemoteEvent", "FireClient", remoteFireClient},
      {"UnreliableRemoteEvent", "FireAllClients", remoteFireAllClients},
      {"RemoteFunction", "InvokeServer", remoteInvokeServer},
      {"RemoteFunction", "InvokeClient", remoteInvokeClient},
      {"Player", "Kick", playerKick},
  };
  // The classes and their methods must already be declared when this runs. An entry that finds no
  // match throws, and the entries before it stay bound.
  for (const auto& entry : members) {
    // The lookup maps are filled later (finalizeClasses): search the class's own list.
    ClassDescriptor* cls = findClass(entry.cls);
    MethodDescriptor* method = nullptr;
    if (cls) {
      for (MethodDescriptor& own : cls->methods) {
        if (own.name == entry.member) method = &own;
      }
    }
    if (!method) {
      throw std::logic_error(std::string("no method ") + entry.cls + "." + entry.member + " to bind");
    }
    method->function = entry.function;
  }
}

// -- Script members ---------------------------------------------------------------------

int remoteFireServer(lua_State* L) {
  Instance* remote = checkRemote(L);
  lua::PeerLink* peer = clientPeer(L, fireServerRefusal);
  // Argument 1 is the remote itself, so the payload starts at 2. The peer's own list is passed in
  // so that its storage can be used again.
  std::vector<Value> args = argsToValues(L, 2, peer->argumentList());
  peer->fireRemote(*remote, nullptr, std::move(args));
  return 0;
}

int remoteFireClient(lua_State* L) {
  checkRemote(L);
  checkPlayerArg(L, 2);
  if (!isServerRuntime()) luaL_error(L, "%s", fireClientRefusal);
  return 0;
}

int remoteFireAllClients(lua_State* L) {
  checkRemote(L);
  if (!isServerRuntime()) luaL_error(L, "%s", fireAllClientsRefusal);
  return 0;
}

int remoteInvokeServer(lua_State* L) {
  Instance* remote = checkRemote(L);
  lua::PeerLink* peer = clientPeer(L, invokeServerRefusal);
  // Checked before the arguments are converted and sent, so no request goes out for a caller that
  // could not wait for its answer.
  if (!lua::canYield(L)) lua::yieldRefused(L);
  std::vector<Value> args = argsToValues(L, 2);
  std::shared_ptr<Instance> held = remote->shared_from_this();
  // Capturing `args` by reference works because yieldForCall runs this function before it returns
  // or yields.
  return yieldForCall(L, [peer, held, &args](CallCompletion done) {
    peer->invokeRemote(*held, nullptr, std::move(args), std::move(done));
  });
}

int remoteInvokeClient(lua_State* L) {
  checkRemote(L);
  checkPlayerArg(L, 2);
  lua::PeerLink* peer = lua::activePeer;
  if (!peer || !peer->isServer()) luaL_error(L, "%s", invokeClientRefusal);
  return 0;
}

int playerKick(lua_State* L) {
  Instance* player = checkPlayerArg(L, 1);
  lua::PeerLink* peer = lua::activePeer;
  // Without a connection the call does nothing, though a wrong first argument has already raised
  // an error.
  if (!peer) return 0;
  size_t length = 0;
  const char* message = luaL_optlstring(L, 2, "", &length);
  // Built with the explicit length, so zero bytes in the message are kept; a missing message is
  // sent as an empty string.
  peer->kick(*player, std::string(message, length));
  return 0;
}

}  // namespace vorn::net
