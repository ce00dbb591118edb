// Runtime construction, destruction, the frame step, render-step bindings, the step lists
// and output.
#include "lua/runtime.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lua/bridge.h"
#include "lua/globals.h"
#include "lua/registration.h"
#include "lua/signals.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "object/viewport.h"

namespace vorn {

namespace {

lua::ClassList& classList() {
  static lua::ClassList list;
  return list;
}

bool classesRegistered = false;

}  // namespace

void registerAllClasses() {
  if (classesRegistered) return;
  const lua::ClassList& list = classList();
  if (list.classes.empty()) {
    throw std::logic_error("no class list is installed (the program links vorn_classes)");
  }
  classesRegistered = true;
  for (void (*define)() : list.classes) define();
  finalizeClasses();
}

}  // namespace vorn

namespace vorn::lua {

void installClassList(ClassList list) {
  if (classesRegistered) return;
  classList() = std::move(list);
}

const ClassList& installedClassList() noexcept { return classList(); }

Runtime* Runtime::current = nullptr;

namespace {

constexpr const char* initialServices[] = {
    "Workspace",     "Players",    "Lighting", "ReplicatedFirst", "ReplicatedStorage",
    "ServerScriptService", "ServerStorage", "StarterGui", "StarterPack", "StarterPlayer",
    "Teams",         "SoundService", "Chat",   "RunService",
};

// Fires "TagAdded:"/"TagRemoved:" + tag on CollectionService when somebody listens.
void fireTag(Instance& collectionService, Instance& instance, const std::string& tag,
             bool added) {
  // The key is built on the stack when it fits: a whole tag list applied to an instance
  // nobody watches allocates nothing here.
  const std::string_view prefix = added ? "TagAdded:" : "TagRemoved:";
  std::array<char, 128> small;
  std::string large;
  std::string_view key;
  if (prefix.size() + tag.size() <= small.size()) {
    std::memcpy(small.data(), prefix.data(), prefix.size());
    std::memcpy(small.data() + prefix.size(), tag.data(), tag.size());
    key = std::string_view(small.data(), prefix.size() + tag.size());
  } else {
    large.append(prefix).append(tag);
    key = large;
  }
  if (!collectionService.hasListeners(key)) return;
  collectionService.fire(key, {Value(instance.weak_from_this().lock())});
}

// Makes tagHook fire the tag signals on `collectionService`.
void installTagSignals(Instance& collectionService) {
  // Weak: a script may destroy the service while the hook stays installed.
  std::weak_ptr<Instance> target = collectionService.weak_from_this();
  tagHook = [target](Instance& instance, const std::string& tag, bool added) {
    if (std::shared_ptr<Instance> service = target.lock()) fireTag(*service, instance, tag, added);
  };
}

// Fires the tag signal of every tag of `instance`.
void fireTagSignals(Instance& collectionService, Instance& instance, bool added) {
  for (const std::string& tag : instance.tags()) fireTag(collectionService, instance, tag, added);
}

// Fires a RunService event with number arguments when somebody listens.
template <class... Numbers>
void fireRunEvent(Instance* runService, const char* key, Numbers... numbers) {
  if (!runService || !runService->hasListeners(key)) return;
  runService->fire(key, {Value(static_cast<double>(numbers))...});
}

}  // namespace

Runtime::Runtime(RuntimeOptions options) {
  // The object caches and the process-wide hooks serve one state at a time.
  if (current) throw std::logic_error("a script runtime already exists");
  isServer = options.server;
  current = this;
  setCurrentGame(this);
  try {
    registerAllClasses();
    mainState = luaL_newstate();
    if (!mainState)
      throw std::runtime_error(
          "cannot create the script state: out of memory, or a LuaJIT library whose layout the script layer "
          "does not recognise");
    markStateOpen(mainState);
    luaL_openlibs(mainState);
    for (void (*setup)(lua_State*) : classList().stateSetup) setup(mainState);
    registerInstanceMetatables(mainState);

    const ClassDescriptor* cls = findClass("DataModel");
    if (!cls) throw std::runtime_error("class DataModel is not registered");
    game = std::make_shared<DataModel>(*cls);
    game->setName("Game");
    for (const char* name : initialServices) getService(*game, name);
    Instance* collection = getService(*game, "CollectionService");
    if (collection) {
      collectionService_ = collection->weak_from_this();
      installTagSignals(*collection);
    }
    dataModelHook = [this](Instance& instance, bool entered) {
      onDataModelChange(instance, entered);
    };
    viewportHook = [this] { signalViewportSize(); };

    installGlobals(mainState, *this);
    luaL_sandbox(mainState);
    lua_pushvalue(mainState, LUA_GLOBALSINDEX);
    lua_setreadonly(mainState, -1, 0);
    lua_createtable(mainState, 0, 0);
    lua_setfield(mainState, -2, "_G");
    lua_createtable(mainState, 0, 0);
    lua_setfield(mainState, -2, "shared");
    lua_setreadonly(mainState, -1, 1);
    lua_pop(mainState, 1);
    setSignalDispatcher(this);
  } catch (...) {
    // The destructor will not run: undo what was made, then let the caller see the failure.
    dataModelHook = nullptr;
    tagHook = nullptr;
    viewportHook = nullptr;
    game.reset();
    closeState(mainState);
    mainState = nullptr;
    current = nullptr;
    setCurrentGame(nullptr);
    throw;
  }
}

namespace {

std::vector<void (*)() noexcept>& shutdownHooks() {
  static std::vector<void (*)() noexcept> hooks;
  return hooks;
}

}  // namespace

void Runtime::addShutdownHook(void (*hook)() noexcept) { shutdownHooks().push_back(hook); }

Runtime::~Runtime() {
  for (auto* hook : shutdownHooks()) hook();
  if (signalDispatcher == this) setSignalDispatcher(nullptr);
  dataModelHook = nullptr;
  tagHook = nullptr;
  viewportHook = nullptr;
  // Everything that can still hold a script reference or a pinned thread goes while the
  // state is open; instances held only by script objects go with the state itself.
  releaseScriptHolders();
  // Destroying first takes every child out of its parent's list, so instances that refer to
  // an ancestor (a weld inside the part it holds) are freed too instead of keeping each
  // other alive. Nothing is dispatched any more, so no script sees it.
  if (game) game->destroy();
  game.reset();
  releaseScriptHolders();
  closeState(mainState);
  mainState = nullptr;
  current = nullptr;
  setCurrentGame(nullptr);
}

void Runtime::signalViewportSize() {
  Instance* ws = game ? findService(*game, "Workspace") : nullptr;
  if (!ws) return;
  const PropertyDescriptor* current = ws->classDescriptor()->findProperty("CurrentCamera");
  if (!current) return;
  const Value camera = current->getter(*ws);
  if (const auto* cam = camera.asIf<ValueKind::Instance>(); cam && *cam) {
    (*cam)->propertyChanged("ViewportSize");
  }
}

void Runtime::releaseScriptHolders() noexcept {
  // Moved out first: destroying an entry may call back into the runtime.
  { auto queue = std::move(deferred); deferred.clear(); }
  { auto due = std::move(timers); timers.clear(); }
  { auto steps = std::move(postSimulationSteps); postSimulationSteps.clear(); }
  { auto steps = std::move(preAnimationSteps); preAnimationSteps.clear(); }
  { auto bindings = std::move(renderSteps); renderSteps.clear(); }
  { auto callbacks = std::move(completions); completions.clear(); }
  spareCompletions_.clear();
  {
    auto states = std::move(modules);
    modules.clear();
    for (auto& [module, state] : states) {
      if (state.ref > 0 && stateIsOpen(mainState)) lua_unref(mainState, state.ref);
      state.ref = 0;
    }
  }
  { auto waits = std::move(moduleWaits); moduleWaits.clear(); }
}

void Runtime::onDataModelChange(Instance& instance, bool entered) {
  if (std::shared_ptr<Instance> collection = collectionService_.lock()) {
    fireTagSignals(*collection, instance, entered);
  }
  if (entered) scheduleScriptStart(instance);
}

// -- Frame -----------------------------------------------------------------------------

void Runtime::step(double dt) {
  time += dt;
  if (frameStartHook) {
    frameStartHook();
    drainDeferred();
  }
  // Held for the whole step: a listener may destroy the service.
  std::shared_ptr<Instance> runService;
  if (game) {
    if (Instance* rs = getService(*game, "RunService")) runService = rs->weak_from_this().lock();
  }
  Instance* rs = runService.get();

  if (renderHook) {
    if (!renderSteps.empty()) {
      const std::vector<RenderStepBinding> bindings = renderSteps;
      for (const RenderStepBinding& binding : bindings) {
        const int top = lua_gettop(mainState);
        lua_State* thread = lua_newthread(mainState);
        if (binding.function) binding.function->push(thread);
        else lua_pushnil(thread);
        lua_pushnumber(thread, dt);
        resume(thread, 1);
        lua_settop(mainState, top);
      }
    }
    fireRunEvent(rs, "RenderStepped", dt);
    drainDeferred();
    fireRunEvent(rs, "PreRender", dt);
    drainDeferred();
    renderHook(dt);
    drainDeferred();
  }

  fireRunEvent(rs, "PreAnimation", dt);
  drainDeferred();
  runSteps(preAnimationSteps, dt);
  fireRunEvent(rs, "Stepped", time, dt);
  drainDeferred();
  fireRunEvent(rs, "PreSimulation", dt);
  drainDeferred();
  if (physicsHook) {
    physicsHook(dt);
    drainDeferred();
  }
  fireRunEvent(rs, "PostSimulation", dt);
  drainDeferred();
  runSteps(postSimulationSteps, dt);
  fireRunEvent(rs, "Heartbeat", dt);
  drainDeferred();
  runDueTimers();
  if (frameEndHook) frameEndHook();
}

void Runtime::runSteps(std::deque<StepFunction>& steps, double dt) {
  std::size_t i = 0;
  while (i < steps.size()) {
    // A deque: steps appended by this call do not move the one running.
    const bool keep = steps[i] ? steps[i](dt) : false;
    if (keep) {
      ++i;
    } else if (i < steps.size()) {
      steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
    }
    drainDeferred();
  }
}

void Runtime::bindToRenderStep(const std::string& name, double priority,
                               std::shared_ptr<ScriptRef> function) {
  // A linear scan, not a binary search: a NaN priority already listed breaks the ordering
  // that a binary search needs. NaN itself is never less than anything and goes last.
  auto at = std::find_if(renderSteps.begin(), renderSteps.end(),
                         [priority](const RenderStepBinding& b) { return priority < b.priority; });
  renderSteps.insert(at, RenderStepBinding{name, priority, std::move(function)});
}

void Runtime::unbindFromRenderStep(const std::string& name) {
  std::erase_if(renderSteps, [&](const RenderStepBinding& b) { return b.name == name; });
}

void Runtime::addPreAnimationStep(StepFunction step) { preAnimationSteps.push_back(std::move(step)); }

void Runtime::addPostSimulationStep(StepFunction step) {
  postSimulationSteps.push_back(std::move(step));
}

void Runtime::output(const std::string& text, bool error) {
  std::FILE* stream = error ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace vorn::lua
