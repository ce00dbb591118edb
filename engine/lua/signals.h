// The script face of instances and their events: the Instance, VAZScriptSignal and
// VAZScriptConnection metatables, method and setter calls, and the script-made connections.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance_events.h"

namespace vorn::lua {

/// A Connection made for scripts.
struct ScriptConnection : Connection {};

/// Payload of a tag-2 userdata.
struct SignalUserdata {
  std::shared_ptr<Instance> instance;
  std::string key;          ///< event key of the instance's connection list
  std::string displayName;  ///< the key up to its first ':'
};

/// Payload of a tag-3 userdata.
struct ConnectionUserdata {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Instance> instance;
  std::string key;
};

/// Builds and installs the metatables of tags 1, 2 and 3.
void registerInstanceMetatables(lua_State* L);
/// Pushes a new VAZScriptSignal for `key` of `instance`.
void pushSignal(lua_State* L, Instance* instance, const std::string& key);
/// Body of Connect (once false) and Once (once true); pushes the connection object.
int connectSignal(lua_State* L, bool once);
/// Calls a method's C function on the current stack; engine exceptions become script errors.
int callMethod(lua_State* L, const MethodDescriptor& method);
/// Calls a property setter; engine exceptions become script errors.
void callSetter(lua_State* L, const PropertyDescriptor& property, Instance& instance,
                const Value& value);
/// The function value of a method read through Instance.__index (upvalue: the descriptor).
int methodThunk(lua_State* L);

/// Runs `body(L)`; a C++ exception it throws is copied out and raised as a script error, so
/// nothing unwinds through the VM. Every native entry point goes through it.
template <class F>
int guarded(lua_State* L, F&& body) {
  std::string message;
  try {
    return body(L);
  } catch (const std::exception& e) {
    // Only engine exceptions land here; Vuvu errors are not std::exceptions and pass on.
    message = e.what();
  }
  raiseError(L, message);
}

/// A lua_CFunction wrapping F in guarded().
template <int (*F)(lua_State*)>
int guard(lua_State* L) {
  return guarded(L, F);
}

}  // namespace vorn::lua
