// Client run rules, script start, script loading and require.
#include "lua/scripts.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "enums/enum_registry.h"
#include "lua/bindables.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "lua/script_classes.h"
#include "lua/signals.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::lua {

namespace {

// Decides which scripts a client runs, starts them on sandboxed threads, and gives each required
// module a single shared load. A start passes the run rule, is compiled by loadScript and is then
// resumed. The first require of a module runs its code on a loader thread; later callers get the
// stored result, an error, or a place among the waiters. finishModule settles the outcome and
// wakes those waiters. Two maps tie this together: `modules` holds the state of a module, and
// `moduleWaits` tells which module a thread is waiting for, which is what the cycle test follows.
constexpr const char* moduleFailed = "Requested module experienced an error while loading";
constexpr const char* moduleRecursive = "Requested module was required recursively";

// The Instance held by a property of `instance`, read through the class registry.
std::shared_ptr<Instance> instanceProperty(const Instance& instance, std::string_view name) {
  const PropertyDescriptor* property = instance.classDescriptor()->findProperty(name);
  // A property that is unknown, has no getter or holds another kind of value reads as null, so
  // callers need one test for all these cases.
  if (!property || !property->getter) return nullptr;
  const Value value = property->getter(instance);
  const auto* held = value.asIf<ValueKind::Instance>();
  return held ? *held : nullptr;
}

// The `script` global of the innermost Vuvu function calling require, or null.
Instance* callingScript(lua_State* L) {
  // Level 0 is require itself, so the walk begins at its caller. With pcall(require, path) level 1
  // is the C function pcall, which is skipped to reach the script function behind it.
  lua_Debug ar;
  for (int level = 1; lua_getinfo(L, level, "sf", &ar); ++level) {
    if (ar.what && std::strcmp(ar.what, "C") == 0) {
      // The "f" option pushes the function at each level; without this pop the stack would grow
      // with each C frame passed.
      lua_pop(L, 1);
      continue;
    }
    // The environment of the function is used, not that of the running thread, so a function
    // defined in a module resolves paths from that module even when another script calls it.
    lua_getfenv(L, -1);
    Instance* script = nullptr;
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "script");
      script = toInstance(L, -1);
      lua_pop(L, 1);
    }
    // Removes the environment and the function pushed by lua_getinfo. Outer functions are not
    // tried when this one has no usable `script`.
    lua_pop(L, 2);
    return script;
  }
  return nullptr;
}

[[noreturn]] void pathError(lua_State* L, const char* format, std::string_view path) {
  // A string_view need not end in a NUL, so each format must take the text as "%.*s", with its
  // length as an int before the pointer.
  luaL_error(L, format, static_cast<int>(path.size()), path.data());
}

// Pops `thread` wherever it sits on L's stack (it is the only thread value we left there).
void removeThread(lua_State* L, lua_State* thread) {
  // Compares thread identity, so another coroutine that happens to be on the stack, such as an
  // argument, is left in place.
  for (int i = lua_gettop(L); i > 0; --i) {
    if (lua_type(L, i) == LUA_TTHREAD && lua_tothread(L, i) == thread) {
      lua_remove(L, i);
      return;
    }
  }
}

int requireBody(lua_State* L) {
  Runtime* runtime = Runtime::current;
  if (!runtime) luaL_error(L, "the script runtime is not running");
  if (lua_type(L, 1) == LUA_TSTRING) {
    size_t len = 0;
    const char* text = lua_tolstring(L, 1, &len);
    // The path ends at the first NUL byte: "./A\0B" is looked up as "./A". The dereference relies
    // on resolveRequirePath raising instead of returning null.
    return runtime->require(L, *resolveRequirePath(L, std::string_view(text, ::strnlen(text, len))));
  }
  Instance* target = toInstance(L, 1);
  if (auto* module = dynamic_cast<ModuleScript*>(target)) return runtime->require(L, *module);
  luaL_error(L, "Attempted to call require with invalid argument(s).");
}

}  // namespace

// -- Run rules ---------------------------------------------------------------------------

bool shouldRunScript(BaseScript& script, DataModel& game) { return shouldRunOnClient(script, game); }

bool shouldRunOnClient(BaseScript& script, DataModel& game) {
  if (!script.enabled) return false;
  const std::string& cls = script.className();
  // For a Script only the RunContext counts, not its place in the tree; a null runContext means it
  // does not run.
  if (cls == "Script") return script.runContext && script.runContext->name == "Client";
  if (cls != "LocalScript") return false;
  // Tested before the player lookup, so these scripts can run while there is no LocalPlayer yet.
  if (Instance* first = findService(game, "ReplicatedFirst"); first && script.isDescendantOf(first)) {
    return true;
  }
  Instance* players = findService(game, "Players");
  if (!players) return false;
  const std::shared_ptr<Instance> player = instanceProperty(*players, "LocalPlayer");
  if (!player) return false;
  for (const char* container : {"PlayerScripts", "PlayerGui", "Backpack"}) {
    if (Instance* c = player->findFirstChild(container); c && script.isDescendantOf(c)) return true;
  }
  // The character is reached through a property, not as a child of the player, so it may stand
  // anywhere in the tree.
  const std::shared_ptr<Instance> character = instanceProperty(*player, "Character");
  return character && script.isDescendantOf(character.get());
}

// -- Loading and starting ------------------------------------------------------------------

bool loadScript(lua_State* thread, LuaSourceContainer& container) {
  vuvu_CompileOptions options;  // optimisation 1, debug 1, nothing else
  size_t size = 0;
  // The compiler hands over a malloc'd buffer, so it must be released with free, not delete; the
  // holder does so on each way out.
  std::unique_ptr<char, decltype(&std::free)> blob(
      vuvu_compile(container.source.data(), container.source.size(), &options, &size),
      &std::free);
  if (!blob) {
    lua_pushstring(thread, "not enough memory");
    return false;
  }
  std::string chunk = container.getFullName();
  chunk.insert(chunk.begin(), '=');
  return vuvu_load(thread, chunk.c_str(), blob.get(), size, 0) == 0;
}

void Runtime::scheduleScriptStart(Instance& instance) {
  auto* script = dynamic_cast<BaseScript*>(&instance);
  if (!script || script->started) return;
  // Weak: a pending check must not keep a script alive.
  std::weak_ptr<Instance> weak = instance.weak_from_this();
  // The run rule is judged when the task runs, not when it is queued, so it sees the parent and
  // properties the script has by then.
  schedule(0, [this, weak = std::move(weak)] {
    const std::shared_ptr<Instance> held = weak.lock();
    if (!held) return;
    auto& entered = static_cast<BaseScript&>(*held);
    // Tested again because runScripts, or a second queued check, may have started the script in
    // the meantime, and the game may be gone.
    if (entered.started || !game) return;
    if (shouldRunScript(entered, *game)) runScript(entered);
  });
}

void Runtime::runScript(BaseScript& script) {
  // Set before any script code runs, so code that reaches the start rules again cannot start this
  // script twice. It stays set when loading fails, so there is no second try.
  script.started = true;
  if (!mainState) return;
  const int top = lua_gettop(mainState);
  lua_State* thread = lua_newthread(mainState);
  // Gives the thread its own globals table; `script` set below is then private to this script and
  // does not overwrite that of another.
  luaL_sandboxthread(thread);
  pushInstance(thread, &script);
  lua_setfield(thread, LUA_GLOBALSINDEX, "script");
  if (loadScript(thread, script)) {
    resume(thread, 0);
  } else {
    reportError(thread);
  }
  // Drops the thread, or whatever else was left, from the main stack; until here that stack slot
  // keeps the new thread from being collected.
  lua_settop(mainState, top);
}

void Runtime::runScripts() {
  if (!game) return;
  // A list of owning pointers taken up front: scripts started in the loop may add, move or destroy
  // instances without upsetting the iteration.
  const std::vector<std::shared_ptr<Instance>> all = game->descendants();
  for (const std::shared_ptr<Instance>& instance : all) {
    auto* script = dynamic_cast<BaseScript*>(instance.get());
    if (script && !script->started && game && shouldRunScript(*script, *game)) runScript(*script);
  }
}

// -- require -----------------------------------------------------------------------------

int Runtime::require(lua_State* L, ModuleScript& module) {
  // An entry that is neither Loaded nor Failed is still loading, so the caller has to wait unless
  // that would close a cycle.
  if (auto it = modules.find(&module); it != modules.end()) {
    ModuleState& state = it->second;
    if (state.status == ModuleStatus::Loaded) {
      lua_getref(L, state.ref);
      return 1;
    }
    // A failure is remembered: later calls raise at once and do not run the module's code again.
    if (state.status == ModuleStatus::Failed) luaL_error(L, "%s", moduleFailed);
    if (isRequireCycle(L, &module)) luaL_error(L, "%s", moduleRecursive);
    // Refused before it is listed: a listed thread that never yielded would later be
    // resumed by the module's completion in the middle of some other wait.
    if (!canYield(L)) yieldRefused(L);
    // Waiters and tickets are parallel lists: finishModule pairs them by index, so both must grow
    // together.
    state.waiters.emplace_back(L);
    state.tickets.push_back(beginWait(L));
    moduleWaits[L] = &module;
    return lua_yield(L, 0);
  }

  std::shared_ptr<Instance> held = module.weak_from_this().lock();
  if (!held) luaL_error(L, "%s", moduleFailed);
  lua_State* loader = lua_newthread(L);
  luaL_sandboxthread(loader);
  pushInstance(loader, &module);
  lua_setfield(loader, LUA_GLOBALSINDEX, "script");

  // The entry is made before the code is loaded or run, so a nested require of the same module
  // finds it and does not start a second loader.
  ModuleState& state = modules[&module];
  state.module = std::static_pointer_cast<ModuleScript>(std::move(held));
  if (!loadScript(loader, module)) {
    reportError(loader);
    state.status = ModuleStatus::Failed;
    removeThread(L, loader);
    luaL_error(L, "%s", moduleFailed);
  }
  state.loader = loader;
  // Recorded before the loader runs. If A's loader requires B and B's code requires A, this link
  // from A's loader to B is what lets isRequireCycle find the loop.
  moduleWaits[L] = &module;
  // The completion pins the loader: once L yields nothing else may hold it.
  auto pin = std::make_shared<ThreadHandle>(loader);
  setCompletion(loader, [this, target = &module, loader, pin](int status) {
    finishModule(*target, loader, status);
  });

  // Runs the module directly on top of L, so one that does not yield gives its result within this
  // same call.
  const int status = lua_resume(loader, L, 0);
  if (status == LUA_YIELD) {
    if (!canYield(L)) {
      // The module goes on by itself; L cannot wait for it.
      moduleWaits.erase(L);
      removeThread(L, loader);
      yieldRefused(L);
    }
    state.waiters.emplace_back(L);
    state.tickets.push_back(beginWait(L));
    return lua_yield(L, 0);
  }
  if (status != 0) reportError(loader);
  // The module ended without yielding, so its completion is taken out and called here. It is moved
  // out and erased first, so that the map no longer holds it while finishModule resumes other
  // threads.
  if (auto c = completions.find(loader); c != completions.end()) {
    std::function<void(int)> completion = std::move(c->second);
    completions.erase(c);
    if (completion) completion(status);
  } else if (state.loader == loader) {
    finishModule(module, loader, status);
  }
  moduleWaits.erase(L);
  removeThread(L, loader);
  // Judged by the module's state, not by the thread status: code that returns two values ends with
  // status 0 and is still a failure.
  if (state.status != ModuleStatus::Loaded) luaL_error(L, "%s", moduleFailed);
  lua_getref(L, state.ref);
  return 1;
}

void Runtime::finishModule(ModuleScript& module, lua_State* loader, int status) {
  auto it = modules.find(&module);
  if (it == modules.end()) return;
  ModuleState& state = it->second;
  state.loader = nullptr;
  ModuleStatus result = ModuleStatus::Failed;
  if (status == 0) {
    // The results are all that is left on the finished loader. `return nil` leaves one value and
    // counts as loaded; no return, or `return 1, 2`, fails.
    if (lua_gettop(loader) == 1) {
      state.ref = lua_ref(loader, 1);
      result = ModuleStatus::Loaded;
    } else {
      output(module.getFullName() + ": Module code did not return exactly one value", true);
    }
  }
  state.status = result;
  // The lists are moved to locals, and ref is copied below, because a resumed waiter can call
  // require again and change the state during the loop.
  std::vector<ThreadHandle> waiters = std::move(state.waiters);
  std::vector<WaitTicket> tickets = std::move(state.tickets);
  state.waiters.clear();
  state.tickets.clear();
  const int ref = state.ref;
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    lua_State* waiter = waiters[i].thread;
    // Erased only while it still names this module, since the thread may by now be waiting for a
    // different one.
    if (auto w = moduleWaits.find(waiter); w != moduleWaits.end() && w->second == &module) {
      moduleWaits.erase(w);
    }
    if (i >= tickets.size() || !claimWait(tickets[i])) continue;  // resumed by someone else
    if (result == ModuleStatus::Loaded) {
      if (!lua_checkstack(waiter, 1)) continue;
      lua_getref(waiter, ref);
      resume(waiter, 1);
    } else {
      resumeWithError(waiter, moduleFailed);
    }
  }
}

// Follows the chain from module to its loader to the module that loader waits for. With A waiting
// for B, a request for A by B's loader goes A, A's loader, B, B's loader, which is the requester:
// a cycle.
bool Runtime::isRequireCycle(lua_State* requester, ModuleScript* module) {
  std::vector<ModuleScript*> visited;
  for (ModuleScript* current = module; current;) {
    for (ModuleScript* seen : visited) {
      // A loop that does not pass through the requester is not its own cycle; stopping here keeps
      // the walk finite.
      if (seen == current) return false;
    }
    visited.push_back(current);
    auto it = modules.find(current);
    if (it == modules.end()) return false;
    lua_State* loader = it->second.loader;
    if (loader == requester) return true;
    auto wait = moduleWaits.find(loader);
    if (wait == moduleWaits.end()) return false;
    current = wait->second;
  }
  return false;
}

// -- Paths and the global ----------------------------------------------------------------

ModuleScript* resolveRequirePath(lua_State* L, std::string_view path) {
  // For "./Lib/Util" cut is 1 and the first part "."; the loop then takes "Lib" (cut becomes 5)
  // and "Util" (cut becomes npos) and ends. Without a slash the loop is skipped, so "@self" names
  // the calling script itself.
  std::size_t cut = path.find('/');
  const std::string_view first = path.substr(0, cut);
  Instance* current = nullptr;
  if (first == "@game") {
    current = Runtime::current ? Runtime::current->game.get() : nullptr;
  } else {
    Instance* script = callingScript(L);
    if (!script) pathError(L, "require(\"%.*s\") has no calling script to start from", path);
    if (first == ".") {
      current = script->parent();
    } else if (first == "..") {
      current = script->parent() ? script->parent()->parent() : nullptr;
    } else if (first == "@self") {
      current = script;
    } else {
      pathError(L, "require path \"%.*s\" must start with ./, ../, @self or @game", path);
    }
  }
  while (cut != std::string_view::npos && current) {
    const std::size_t next = path.find('/', cut + 1);
    const std::string_view segment =
        path.substr(cut + 1, next == std::string_view::npos ? std::string_view::npos : next - cut - 1);
    cut = next;
    // Empty parts are skipped, so "./A//B" and "./A/B/" mean the same as "./A/B".
    if (segment.empty() || segment == ".") continue;
    current = segment == ".." ? current->parent() : current->findFirstChild(segment);
  }
  // The cast of a null pointer is null, so a missing object and one of another class raise the
  // same error.
  auto* module = dynamic_cast<ModuleScript*>(current);
  if (!module) pathError(L, "could not find a ModuleScript at \"%.*s\"", path);
  return module;
}

int requireGlobal(lua_State* L) { return guarded(L, requireBody); }

}  // namespace vorn::lua
