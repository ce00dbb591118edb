// vorn::lua::Runtime: the script host. It owns the Vuvu state and the data model, registers
// every class once per process, steps one frame per call, and schedules every script thread
// through its timers and its deferred queue (scheduler.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lua/wait_tickets.h"
#include "object/data_model.h"
#include "object/instance_events.h"
#include "object/value.h"
#include "vuvu/vuvu.h"

namespace vorn {
class BaseScript;
class DataModel;
class Instance;
class ModuleScript;
}  // namespace vorn

namespace vorn::lua {

class ScriptRef;

/// Construction options of the runtime.
struct RuntimeOptions {
  bool server = false;  ///< act as a game server (always false in the player)
};

/// Pins a Vuvu thread with a registry reference so the engine can resume it later.
///
/// Move-only; the moved-from handle is empty. Releasing a handle after its state was closed
/// is a no-op.
class ThreadHandle {
 public:
  /// An empty handle.
  ThreadHandle() noexcept = default;
  /// Pins `thread`.
  explicit ThreadHandle(lua_State* thread);
  ~ThreadHandle() { reset(); }
  ThreadHandle(ThreadHandle&& other) noexcept;
  ThreadHandle& operator=(ThreadHandle&& other) noexcept;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;

  /// Drops the pin (no-op when empty or when the state is closed).
  void reset() noexcept;

  lua_State* thread = nullptr;  ///< the pinned thread, or null
  int ref = -1;                 ///< registry reference; -1 while empty

 private:
  lua_State* main_ = nullptr;  // state the reference lives in
};

/// What a timer does when it comes due.
enum class TimerKind : int { Wait = 0, Resume = 1, Callback = 2 };

/// One timer of Runtime::timers.
struct TimerEntry {
  TimerKind kind = TimerKind::Callback;
  ThreadHandle thread;              ///< thread to resume; empty for a callback
  int32_t nargs = 0;                ///< values already on the thread (Resume)
  double start = 0.0;               ///< Runtime::time when made
  std::function<void()> callback;   ///< Callback only
};

/// One entry of the deferred queue: a listener delivery or a deferred thread.
struct DeferredEntry {
  std::shared_ptr<Connection> connection;  ///< listener; null for a thread entry
  EventArgs args;                          ///< shared arguments of the firing
  ThreadHandle thread;                     ///< thread entry only
  int32_t nargs = 0;                       ///< values already on the thread
};

/// Deliveries and deferred threads, first in first out, in one vector that keeps its
/// storage: steady delivery allocates nothing. Taken entries leave the front once they are
/// half of it, so a drain that keeps queueing stays bounded by what is waiting.
class DeferredQueue {
 public:
  void push_back(DeferredEntry&& entry) { items_.push_back(std::move(entry)); }
  /// Appends a listener delivery, made in place.
  void pushDelivery(std::shared_ptr<Connection>&& connection, EventArgs&& args) {
    DeferredEntry& entry = items_.emplace_back();
    entry.connection = std::move(connection);
    entry.args = std::move(args);
  }
  bool empty() const noexcept { return head_ == items_.size(); }
  std::size_t size() const noexcept { return items_.size() - head_; }
  /// Removes and returns the first entry; the queue must not be empty.
  DeferredEntry takeFront() {
    DeferredEntry entry = std::move(items_[head_++]);
    if (head_ == items_.size()) {
      clear();
    } else if (head_ >= 64 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return entry;
  }
  void clear() noexcept {
    items_.clear();
    head_ = 0;
  }

 private:
  std::vector<DeferredEntry> items_;
  std::size_t head_ = 0;  // entries before it are taken
};

/// One render-step binding.
struct RenderStepBinding {
  std::string name;
  double priority = 0.0;                     ///< lower runs first
  std::shared_ptr<ScriptRef> function;
};

/// Progress of one required module.
enum class ModuleStatus : int { Loading = 0, Loaded = 1, Failed = 2 };

/// The require state of one ModuleScript.
struct ModuleState {
  ModuleStatus status = ModuleStatus::Loading;
  std::shared_ptr<ModuleScript> module;  ///< keeps the key's address from being reused
  int32_t ref = 0;                       ///< registry reference to the module's value
  lua_State* loader = nullptr;           ///< the module's thread while it runs
  std::vector<ThreadHandle> waiters;     ///< threads suspended in require, in arrival order
  std::vector<WaitTicket> tickets;       ///< the waiters' wait tickets, same order
};

/// A step run every frame until it returns false.
using StepFunction = std::function<bool(double dt)>;
/// Key of a timer: due time, then creation number.
using TimerKey = std::pair<double, uint64_t>;

/// The script host; one per process, reached through Runtime::current. It is also the game
/// that runs (currentGame()): other areas read its data model, clock and role through that.
class Runtime : public SignalDispatcher, public GameContext {
 public:
  /// Registers the classes, opens the state, makes the data model and its services.
  explicit Runtime(RuntimeOptions options = {});
  /// Releases every engine-held script reference, the data model, then closes the state.
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// The live runtime, or null.
  static Runtime* current;

  // -- Frame ---------------------------------------------------------------------------

  /// One frame of dt seconds.
  void step(double dt);
  /// Adds a render-step binding (after every binding of equal or lower priority).
  void bindToRenderStep(const std::string& name, double priority,
                        std::shared_ptr<ScriptRef> function);
  /// Removes every binding of exactly that name.
  void unbindFromRenderStep(const std::string& name);
  /// Appends a step run after PreAnimation each frame.
  void addPreAnimationStep(StepFunction step);
  /// Appends a step run after PostSimulation each frame.
  void addPostSimulationStep(StepFunction step);
  /// Writes one line to standard output (or standard error) and flushes it.
  static void output(const std::string& text, bool error);
  /// Has every runtime's shutdown call `hook` first, while the data model and the Vuvu state
  /// still exist: for process-wide state of other areas that holds instances or script
  /// references. Registered once per process, during class registration.
  static void addShutdownHook(void (*hook)() noexcept);

  // -- Scheduler (scheduler.cpp) ---------------------------------------------------------

  /// Resumes a suspended thread with `nargs` values already on it; 2 when not suspended.
  int resume(lua_State* thread, int nargs);
  /// Resumes a suspended thread by raising `message` where it yielded.
  int resumeWithError(lua_State* thread, const std::string& message);
  /// Runs a thread at once from `from`, leaving a finished thread's results on its stack.
  int startThread(lua_State* thread, lua_State* from, int nargs);
  /// Runs `callback` with the status once the thread finishes or fails.
  void setCompletion(lua_State* thread, std::function<void(int status)> callback);
  /// Drops the thread's completion uncalled, if it has one.
  void dropCompletion(lua_State* thread) noexcept;
  /// Resets a suspended thread; anything else is left alone.
  void cancel(lua_State* thread);
  /// Writes the error on top of the thread with its traceback to standard error.
  void reportError(lua_State* thread);
  /// Calls `callback` at the first timer phase at least `delay` seconds from now.
  void schedule(double delay, std::function<void()> callback);
  /// Resumes the thread with the time waited after `seconds`; the caller yields next.
  void wait(lua_State* thread, double seconds);
  /// Resumes the thread with the `nargs` values on it after `seconds`.
  void delay(double seconds, lua_State* thread, int nargs);
  /// The timer phase.
  void runDueTimers();
  /// Queues one listener delivery.
  void dispatch(std::shared_ptr<Connection> connection, EventArgs args) override;
  /// Queues a thread to resume at the next drain.
  void defer(lua_State* thread, int nargs);
  /// Delivers every queued entry, those queued meanwhile included; never re-enters.
  void drainDeferred();

  // -- Scripts and modules (scripts.cpp) -------------------------------------------------

  /// Marks the script started, then compiles it and runs it in a new sandboxed thread.
  void runScript(BaseScript& script);
  /// Starts every script of the data model that the run rule accepts and that has not
  /// started yet, in pre-order.
  void runScripts();
  /// Pushes the module's value on L and returns 1, or yields L until the module finishes;
  /// raises when it failed or when waiting would wait for L itself.
  int require(lua_State* L, ModuleScript& module);
  /// Completion of a module thread: records its result and resumes the waiters.
  void finishModule(ModuleScript& module, lua_State* loader, int status);
  /// Whether waiting for `module` would, through the loaders' waits, wait for `requester`.
  bool isRequireCycle(lua_State* requester, ModuleScript* module);

  // -- State -----------------------------------------------------------------------------

  /// First in every step: brings the frame's outside input in.
  std::function<void()> frameStartHook;
  /// Last in every step, after the timers; nothing is drained after it.
  std::function<void()> frameEndHook;
  /// Advances the physical world between PreSimulation and PostSimulation.
  std::function<void(double dt)> physicsHook;
  /// Draws the data model; while empty the whole render phase is skipped.
  std::function<void(double dt)> renderHook;
  /// The Vuvu main state; owned.
  lua_State* mainState = nullptr;
  /// Creation number of the next timer.
  uint64_t nextTimerSequence = 0;
  /// Nesting of resume calls in progress.
  int32_t resumeDepth = 0;
  /// Re-entry guard of drainDeferred.
  bool draining = false;
  /// Listener deliveries and deferred threads, first in first out.
  DeferredQueue deferred;
  /// Render-step bindings by ascending priority.
  std::vector<RenderStepBinding> renderSteps;
  /// Timers by (due time, creation number).
  std::map<TimerKey, TimerEntry> timers;
  /// Steps after PostSimulation (tweens). A deque: a step may add steps while it runs.
  std::deque<StepFunction> postSimulationSteps;
  /// Steps after PreAnimation (animation tracks).
  std::deque<StepFunction> preAnimationSteps;
  /// Callbacks run once when their thread finishes or fails.
  using CompletionMap = std::unordered_map<lua_State*, std::function<void(int status)>>;
  CompletionMap completions;
  /// Required modules.
  std::unordered_map<ModuleScript*, ModuleState> modules;
  /// The module each waiting thread waits for.
  std::unordered_map<lua_State*, ModuleScript*> moduleWaits;

 private:
  void onDataModelChange(Instance& instance, bool entered);
  void signalViewportSize();
  void scheduleScriptStart(Instance& instance);
  void finishResume(lua_State* thread, int status, bool clearStack);
  void runSteps(std::deque<StepFunction>& steps, double dt);
  void releaseScriptHolders() noexcept;
  void insertTimer(double delay, TimerEntry entry);
  void keepCompletionNode(CompletionMap::node_type node) noexcept;

  // Emptied nodes of finished completions, reused by the next ones: a thread run with a
  // completion (an action call, a bindable invoke) then allocates no map node.
  std::vector<CompletionMap::node_type> spareCompletions_;

  std::weak_ptr<Instance> collectionService_;
};

}  // namespace vorn::lua
