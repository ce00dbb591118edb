// Instance, VAZScriptSignal and VAZScriptConnection metatables, and the script connections.
#include "lua/signals.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <utility>

#include "lua/peer_link.h"
#include "lua/runtime.h"
#include "object/instance.h"

namespace vorn::lua {

namespace {

// Gives scripts their view of instances, signals and connections through three locked metatables.
// Member access on an instance is resolved through its class descriptor, and an event name yields
// a signal userdata. Connect, Once and Wait each append a connection object to the instance's list
// for that signal key; a delivery later calls its invoke, which starts a new coroutine or resumes
// the waiting one. The userdata hold C++ objects built in place, so each tag needs the matching
// destructor that registerInstanceMetatables installs. Signals and connections share ownership of
// their instance and so keep it alive.
constexpr const char* signalLockedText = "The metatable is locked";

// -- Connections -----------------------------------------------------------------------

// Runs its function in a new coroutine for every delivery.
struct FunctionConnection final : ScriptConnection {
  explicit FunctionConnection(std::shared_ptr<ScriptRef> fn) : function(std::move(fn)) {}

  void invoke(Runtime& runtime, const EventArgs& args) override {
    lua_State* main = runtime.mainState;
    if (!main) return;
    // The stack slot of the new coroutine is what keeps it alive until it has been resumed;
    // restoring the height at the end releases it.
    const int top = lua_gettop(main);
    lua_State* co = lua_newthread(main);
    int nargs = 0;
    std::string error;
    // The function goes onto the new coroutine ahead of its arguments. If a value cannot be
    // pushed, the error is printed and the function is not called for this delivery.
    if (pushProtected(main, co, function.get(), args.get(), nargs, error)) {
      runtime.resume(co, nargs);
    } else {
      Runtime::output(error, true);
    }
    lua_settop(main, top);
  }

  std::shared_ptr<ScriptRef> function;
};

// Resumes the coroutine that called Wait, once.
struct WaitConnection final : ScriptConnection {
  // Marked once because a Wait is answered by a single delivery.
  explicit WaitConnection(lua_State* waiting) : thread(waiting) { once = true; }

  void invoke(Runtime& runtime, const EventArgs& args) override {
    lua_State* co = thread.thread;
    if (!co || !runtime.mainState) return;
    int nargs = 0;
    std::string error;
    // No function is passed, unlike in FunctionConnection: the coroutine is suspended inside Wait,
    // and the pushed values become the results of that call.
    if (pushProtected(runtime.mainState, co, nullptr, args.get(), nargs, error)) {
      runtime.resume(co, nargs);
    } else {
      // A failed conversion is raised inside the waiting coroutine, so the script sees it at its
      // Wait call and is not left suspended.
      runtime.resumeWithError(co, error);
    }
    // Released only after the resume, so the coroutine is held while it runs. A later invoke finds
    // no thread and returns at the first test.
    thread.reset();
  }

  ThreadHandle thread;
};

// -- Helpers ---------------------------------------------------------------------------

void setLockedFrame(lua_State* L, const char* typeName) {
  lua_pushstring(L, typeName);
  lua_setfield(L, -2, "__type");
  lua_pushstring(L, signalLockedText);
  lua_setfield(L, -2, "__metatable");
}

// Expects the table on top; the metamethod's name doubles as the debug name shown for the function
// in error traces.
void setMetamethod(lua_State* L, const char* name, lua_CFunction fn) {
  lua_pushcfunction(L, fn, name);
  lua_setfield(L, -2, name);
}

template <class T>
void destroyPayload(lua_State*, void* payload) {
  // Runs the destructor only: the memory belongs to the Lua collector and must not be freed here.
  static_cast<T*>(payload)->~T();
}

[[noreturn]] void memberError(lua_State* L, std::string_view key, const Instance& instance) {
  // Copied to a std::string because the "%s" format needs a terminating NUL, which a string_view
  // does not promise.
  const std::string name(key);
  const std::string full = instance.getFullName();
  luaL_error(L, "%s is not a valid member of %s \"%s\"", name.c_str(),
             instance.className().c_str(), full.c_str());
}

// The view points into the Lua string, so it is valid only while that string stays on the stack. A
// number is converted to text, so object[1] looks for a member named "1".
std::string_view checkKey(lua_State* L, int index) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, index, &len);
  return std::string_view(s, len);
}

SignalUserdata* checkSignal(lua_State* L, int index) {
  // The tag test yields null for a userdata of another type, so a foreign object is refused before
  // its memory is read as a signal.
  auto* sig = static_cast<SignalUserdata*>(
      lua_touserdatatagged(L, index, tagOf(UserdataTag::VAZScriptSignal)));
  if (!sig) luaL_typeerror(L, index, "VAZScriptSignal");
  return sig;
}

ConnectionUserdata* checkConnection(lua_State* L, int index) {
  auto* conn = static_cast<ConnectionUserdata*>(
      lua_touserdatatagged(L, index, tagOf(UserdataTag::VAZScriptConnection)));
  if (!conn) luaL_typeerror(L, index, "VAZScriptConnection");
  return conn;
}

// -- Instance metamethods --------------------------------------------------------------

int instanceIndex(lua_State* L) {
  Instance* instance = checkInstance(L, 1);
  const std::string_view key = checkKey(L, 2);
  const ClassDescriptor* cls = instance->classDescriptor();
  // A property hidden from scripts is passed over, not refused; if nothing else has the name, the
  // error is the same as for an unknown member.
  if (const PropertyDescriptor* p = cls->findProperty(key); p && p->scriptable) {
    pushValue(L, p->getter(*instance));
    return 1;
  }
  if (MethodDescriptor* m = cls->findMethod(key)) {
    // The descriptor travels as the closure's upvalue, where methodThunk reads it back; it must
    // outlive each closure made here.
    lua_pushlightuserdata(L, m);
    lua_pushcclosure(L, methodThunk, m->name.c_str(), 1);
    return 1;
  }
  if (cls->findEvent(key)) {
    pushSignal(L, instance, std::string(key));
    return 1;
  }
  if (Instance* child = instance->findFirstChild(key)) {
    pushInstance(L, child);
    return 1;
  }
  memberError(L, key, *instance);
}

int instanceNewindex(lua_State* L) {
  Instance* instance = checkInstance(L, 1);
  const std::string_view key = checkKey(L, 2);
  const ClassDescriptor* cls = instance->classDescriptor();
  if (const PropertyDescriptor* p = cls->findProperty(key); p && p->scriptable) {
    // Checked before the write permission, so a property without a setter is reported as read only
    // whatever its scriptWritable flag says.
    if (!p->setter) {
      luaL_error(L, "Unable to assign property %s. Property is read only", p->name.c_str());
    }
    if (!p->scriptWritable) luaL_error(L, "The current thread cannot write '%s'", p->name.c_str());
    // The value is converted and checked before the setter is called, so a wrong type raises with
    // the property untouched.
    const Value value = checkPropertyValue(L, 3, *p);
    callSetter(L, *p, *instance, value);
    return 0;
  }
  // Names that are neither scriptable properties nor callbacks end here; children, methods and
  // events cannot be assigned.
  if (!cls->findCallback(key)) memberError(L, key, *instance);
  if (lua_isnil(L, 3)) {
    CallbackMap& callbacks = instance->callbackFunctions();
    // Assigning nil removes the callback, and does nothing when none was set.
    if (auto it = callbacks.find(key); it != callbacks.end()) callbacks.erase(it);
    return 0;
  }
  if (lua_type(L, 3) != LUA_TFUNCTION) {
    const std::string name(key);
    luaL_error(L, "%s must be a function", name.c_str());
  }
  // The reference is made before the map is touched, so if that fails the earlier callback stays
  // in place.
  auto ref = std::make_shared<ScriptRef>(L, 3);
  CallbackMap& callbacks = instance->callbackFunctions();
  if (auto it = callbacks.find(key); it != callbacks.end()) {
    it->second = std::move(ref);
  } else {
    callbacks.emplace(std::string(key), std::move(ref));
  }
  return 0;
}

// The class's method of that name, remembered by class and the address of the interned
// name, which a script's method calls pass on every call. The bytes are compared too, since
// a collected name's address can come back holding other text; a new finalization of the
// classes forgets everything.
const MethodDescriptor* findMethodKept(const ClassDescriptor& cls, const char* name) {
  struct Kept {
    const ClassDescriptor* cls = nullptr;
    const char* name = nullptr;
    const MethodDescriptor* method = nullptr;
  };
  constexpr std::size_t kSlots = 64;
  // One table per thread, so lookups need no lock.
  thread_local Kept kept[kSlots];
  thread_local std::uint64_t keptGeneration = 0;
  const std::uint64_t generation = classRegistry().generation;
  // The kept descriptor pointers belong to one generation of the registry, so the whole table is
  // emptied before any slot is read under a new one.
  if (keptGeneration != generation) {
    std::fill(std::begin(kept), std::end(kept), Kept{});
    keptGeneration = generation;
  }
  // The shifts drop low address bits that alignment tends to make equal. A class at 0x1000 and a
  // name at 0x2008 give 0x100 ^ 0x401 = 0x501, or 1281, and so slot 1. Two pairs that share a slot
  // replace each other.
  const auto at = (reinterpret_cast<std::uintptr_t>(&cls) >> 4) ^ (reinterpret_cast<std::uintptr_t>(name) >> 3);
  Kept& slot = kept[at % kSlots];
  // The order matters: an empty slot has a null class and fails the first test, so its null method
  // is not dereferenced.
  if (slot.cls == &cls && slot.name == name && std::strcmp(name, slot.method->name.c_str()) == 0) {
    return slot.method;
  }
  const MethodDescriptor* method = cls.findMethod(name);
  // Misses are not kept, which also ensures that a filled slot has a method to compare with. An
  // unknown name is searched for again on each call.
  if (method) slot = Kept{&cls, name, method};
  return method;
}

int instanceNamecall(lua_State* L) {
  Instance* instance = checkInstance(L, 1);
  const char* name = lua_namecallatom(L, nullptr);
  if (!name) luaL_error(L, "method name expected");
  // Handles object:Name(...) without building a closure. Only methods are considered, so calling a
  // property, event or child this way raises the member error.
  if (const MethodDescriptor* m = findMethodKept(*instance->classDescriptor(), name)) {
    return callMethod(L, *m);
  }
  memberError(L, name, *instance);
}

int instanceTostring(lua_State* L) {
  const Instance* instance = checkInstance(L, 1);
  // Pushed with its length, so a name containing a NUL byte is not cut short.
  lua_pushlstring(L, instance->name().data(), instance->name().size());
  return 1;
}

// -- Signal members --------------------------------------------------------------------

int signalConnect(lua_State* L) { return connectSignal(L, false); }
int signalOnce(lua_State* L) { return connectSignal(L, true); }

int signalWait(lua_State* L) {
  SignalUserdata* sig = checkSignal(L, 1);
  // Tested before the waiter is listed; otherwise a refused Wait would leave a connection behind
  // that later resumes a coroutine not waiting for it.
  if (!lua_isyieldable(L)) luaL_error(L, "attempt to yield across metamethod/C-call boundary");
  auto waiter = std::make_shared<WaitConnection>(L);
  sig->instance->getOrCreateSignal(sig->key).push_back(std::move(waiter));
  if (activePeer) activePeer->eventConnected(*sig->instance, sig->key);
  // Yields no values; what Wait returns to the script is pushed later by WaitConnection::invoke.
  return lua_yield(L, 0);
}

// The operation bound to a signal member name, with its debug name; null when none.
lua_CFunction signalMember(std::string_view key, const char*& debugName) {
  if (key == "Connect" || key == "connect" || key == "ConnectParallel" ||
      key == "connectParallel") {
    debugName = "Connect";
    return guard<signalConnect>;
  }
  if (key == "Once") {
    debugName = "Once";
    return guard<signalOnce>;
  }
  if (key == "Wait" || key == "wait") {
    debugName = "Wait";
    return guard<signalWait>;
  }
  return nullptr;
}

[[noreturn]] void signalMemberError(lua_State* L, std::string_view key) {
  const std::string name(key);
  luaL_error(L, "%s is not a valid member of VAZScriptSignal", name.c_str());
}

int signalIndex(lua_State* L) {
  checkSignal(L, 1);
  const std::string_view key = checkKey(L, 2);
  const char* debugName = nullptr;
  lua_CFunction fn = signalMember(key, debugName);
  if (!fn) signalMemberError(L, key);
  lua_pushcfunction(L, fn, debugName);
  return 1;
}

int signalNamecall(lua_State* L) {
  checkSignal(L, 1);
  const char* name = lua_namecallatom(L, nullptr);
  if (!name) luaL_error(L, "method name expected");
  const std::string_view key(name);
  if (key == "Connect" || key == "connect" || key == "ConnectParallel" ||
      key == "connectParallel") {
    return connectSignal(L, false);
  }
  if (key == "Once") return connectSignal(L, true);
  // The result is handed straight back, because it is the yield request of signalWait and must
  // reach the VM unchanged.
  if (key == "Wait" || key == "wait") return signalWait(L);
  signalMemberError(L, key);
}

int signalTostring(lua_State* L) {
  const SignalUserdata* sig = checkSignal(L, 1);
  lua_pushstring(L, "Signal ");
  lua_pushlstring(L, sig->displayName.data(), sig->displayName.size());
  lua_concat(L, 2);
  return 1;
}

// -- Connection members ----------------------------------------------------------------

int connectionDisconnect(lua_State* L) {
  ConnectionUserdata* conn = checkConnection(L, 1);
  // The list is looked up again by key instead of being remembered, so a signal that no longer has
  // one is simply skipped.
  if (ConnectionList* list = conn->instance->findSignal(conn->key)) {
    removeConnection(*list, conn->connection.get());
  }
  // The flags are set outside the test above, so Connected reads false afterwards even if the list
  // was gone. A second Disconnect raises no error of its own here.
  conn->connection->connected = false;
  conn->connection->disconnected = true;
  return 0;
}

[[noreturn]] void connectionMemberError(lua_State* L, std::string_view key) {
  const std::string name(key);
  luaL_error(L, "%s is not a valid member of VAZScriptConnection", name.c_str());
}

int connectionIndex(lua_State* L) {
  const ConnectionUserdata* conn = checkConnection(L, 1);
  const std::string_view key = checkKey(L, 2);
  if (key == "Connected" || key == "connected") {
    // Read from the shared connection object at the time of access, so it also shows a change made
    // through another handle to it.
    lua_pushboolean(L, conn->connection->connected);
    return 1;
  }
  if (key == "Disconnect" || key == "disconnect") {
    lua_pushcfunction(L, guard<connectionDisconnect>, "Disconnect");
    return 1;
  }
  connectionMemberError(L, key);
}

int connectionNamecall(lua_State* L) {
  checkConnection(L, 1);
  const char* name = lua_namecallatom(L, nullptr);
  if (!name) connectionMemberError(L, "?");
  const std::string_view key(name);
  if (key == "Disconnect" || key == "disconnect") return connectionDisconnect(L);
  connectionMemberError(L, key);
}

}  // namespace

// -- Public operations -----------------------------------------------------------------

void registerInstanceMetatables(lua_State* L) {
  // The size hints count the entries: two from setLockedFrame plus four metamethods make 6 here,
  // then 2 + 3 = 5 and 2 + 2 = 4 below.
  lua_createtable(L, 0, 6);
  setLockedFrame(L, "Instance");
  setMetamethod(L, "__index", guard<instanceIndex>);
  setMetamethod(L, "__newindex", guard<instanceNewindex>);
  setMetamethod(L, "__namecall", guard<instanceNamecall>);
  setMetamethod(L, "__tostring", guard<instanceTostring>);
  // The destructor type must match what is constructed under this tag, since the collector passes
  // it only a raw pointer.
  installUserdataType(L, tagOf(UserdataTag::Instance), destroyPayload<InstanceUserdata>);

  lua_createtable(L, 0, 5);
  setLockedFrame(L, "VAZScriptSignal");
  setMetamethod(L, "__index", guard<signalIndex>);
  setMetamethod(L, "__namecall", guard<signalNamecall>);
  setMetamethod(L, "__tostring", guard<signalTostring>);
  installUserdataType(L, tagOf(UserdataTag::VAZScriptSignal), destroyPayload<SignalUserdata>);

  lua_createtable(L, 0, 4);
  setLockedFrame(L, "VAZScriptConnection");
  setMetamethod(L, "__index", guard<connectionIndex>);
  setMetamethod(L, "__namecall", guard<connectionNamecall>);
  installUserdataType(L, tagOf(UserdataTag::VAZScriptConnection),
                      destroyPayload<ConnectionUserdata>);
}

void pushSignal(lua_State* L, Instance* instance, const std::string& key) {
  // Takes shared ownership from the raw pointer; a null instance, or one not owned by a
  // shared_ptr, raises.
  std::shared_ptr<Instance> self = instance ? instance->weak_from_this().lock() : nullptr;
  if (!self) luaL_error(L, "bad_weak_ptr");
  // Keeps the part before the first colon for display: "A:B" shows as "A", while a key without a
  // colon is shown whole.
  std::string display = key.substr(0, key.find(':'));
  // Everything that can throw is built before the userdata is allocated. From then on only moves
  // remain, so the collector does not meet a payload whose constructor failed.
  std::string keyCopy = key;
  void* p = lua_newuserdatatagged(L, sizeof(SignalUserdata), tagOf(UserdataTag::VAZScriptSignal));
  new (p) SignalUserdata{std::move(self), std::move(keyCopy), std::move(display)};
}

int connectSignal(lua_State* L, bool once) {
  SignalUserdata* sig = checkSignal(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  // The reference to the function is taken from stack index 2, which is why the type check has to
  // come first.
  auto connection = std::make_shared<FunctionConnection>(std::make_shared<ScriptRef>(L, 2));
  connection->once = once;
  std::shared_ptr<Instance> instance = sig->instance;
  std::string key = sig->key;
  ConnectionList& list = instance->getOrCreateSignal(key);
  // The list and the userdata share the same connection object, so dropping the returned value in
  // a script does not disconnect the function.
  list.push_back(connection);
  void* p = lua_newuserdatatagged(L, sizeof(ConnectionUserdata),
                                  tagOf(UserdataTag::VAZScriptConnection));
  new (p) ConnectionUserdata{connection, instance, std::move(key)};
  // Uses sig->key because the local key was moved into the userdata just above; sig is still alive
  // as argument 1 on the stack.
  if (activePeer) activePeer->eventConnected(*instance, sig->key);
  return 1;
}

// A method may take long (a search of a tree, a JSON text): a script calling thousands of them
// in a row meets the time budget's test at each. Property access, far more frequent and
// constant work, does not pay for it.
int callMethod(lua_State* L, const MethodDescriptor& method) {
  // Runs ahead of the method, so a script that is over its time is stopped before the method
  // changes anything.
  vuvu_checktime(L);
  return guarded(L, method.function);
}

void callSetter(lua_State* L, const PropertyDescriptor& property, Instance& instance,
                const Value& value) {
  // The setter runs under the same guard as methods, through a lambda that reports no results, so
  // nothing is left on the stack for the assignment.
  guarded(L, [&](lua_State*) {
    property.setter(instance, value);
    return 0;
  });
}

int methodThunk(lua_State* L) {
  // Reads the descriptor that instanceIndex stored. The instance is not bound, so after `local f =
  // object.Name` the script must pass it itself, as in f(object).
  const auto* method = static_cast<const MethodDescriptor*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (!method || !method->function) luaL_error(L, "method name expected");
  return callMethod(L, *method);
}

}  // namespace vorn::lua
