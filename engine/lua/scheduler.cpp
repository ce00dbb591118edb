// Thread handles, resumption, completions, cancellation, error reports, timers and the
// deferred queue.
#include "lua/runtime.h"

#include <cmath>
#include <string>
#include <utility>

#include "lua/bridge.h"

namespace vorn::lua {

namespace {

// Timers due within this much of the current time run in this frame's phase.
constexpr double dueSlack = 1e-9;

}  // namespace

// -- ThreadHandle ------------------------------------------------------------------------

ThreadHandle::ThreadHandle(lua_State* t) {
  if (!t) return;
  // The thread is pushed on its own stack so the registry can refer to it. The pop then leaves
  // that stack as it was, so resume arguments already lying there stay on top.
  lua_pushthread(t);
  const int r = lua_ref(t, -1);
  lua_pop(t, 1);
  thread = t;
  ref = r;
  // The reference is released through the main state, so reset() has to know which one it was made
  // in.
  main_ = lua_mainthread(t);
}

ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept
    : thread(std::exchange(other.thread, nullptr)),
      ref(std::exchange(other.ref, -1)),
      main_(std::exchange(other.main_, nullptr)) {}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    // The pin held so far is released before the new one is taken, or its registry reference would
    // leak. The self test above keeps a self-move from dropping its own pin.
    reset();
    thread = std::exchange(other.thread, nullptr);
    ref = std::exchange(other.ref, -1);
    main_ = std::exchange(other.main_, nullptr);
  }
  return *this;
}

void ThreadHandle::reset() noexcept {
  // Handles can sit in timers or queues past the closing of the state, so the state is asked for
  // before it is touched.
  if (thread && stateIsOpen(main_)) lua_unref(main_, ref);
  thread = nullptr;
  ref = -1;
  main_ = nullptr;
}

// -- Resumption --------------------------------------------------------------------------

int Runtime::resume(lua_State* thread, int nargs) {
  if (!mainState) {
    // Never pop below what the thread holds: its values may already be gone.
    const int top = lua_gettop(thread);
    lua_pop(thread, nargs < top ? nargs : top);
    return LUA_ERRRUN;
  }
  // The suspended test and the resume in one call: a thread not suspended (asked on the
  // main state) loses its values and nothing else happens, no report and no drain.
  ++resumeDepth;
  const int status = vuvu_resumesuspended(thread, mainState, nargs);
  --resumeDepth;
  if (status < 0) return LUA_ERRRUN;
  finishResume(thread, status, true);
  // A nested resume leaves its queued entries to the outermost one. With two resumes in progress
  // the inner brings the depth from 2 to 1 and skips the drain; the outer reaches 0 and drains for
  // both.
  if (resumeDepth == 0) drainDeferred();
  return status;
}

int Runtime::resumeWithError(lua_State* thread, const std::string& message) {
  if (!mainState || lua_costatus(mainState, thread) != LUA_COSUS) return LUA_ERRRUN;
  lua_pushlstring(thread, message.data(), message.size());
  ++resumeDepth;
  const int status = lua_resumeerror(thread, mainState);
  --resumeDepth;
  finishResume(thread, status, true);
  if (resumeDepth == 0) drainDeferred();
  return status;
}

int Runtime::startThread(lua_State* thread, lua_State* from, int nargs) {
  // Unlike resume(), this neither counts in resumeDepth nor drains, so whatever the thread queues
  // waits for a later drain.
  const int status = lua_resume(thread, from ? from : mainState, nargs);
  finishResume(thread, status, false);
  return status;
}

void Runtime::finishResume(lua_State* thread, int status, bool clearStack) {
  // The thread is not finished: its completion stays registered for the resume that ends it.
  if (status == LUA_YIELD || status == LUA_BREAK) return;
  // Must come before the completion and the clearing of the stack, because the error is read from
  // the top of the thread.
  if (status != 0) reportError(thread);
  auto it = completions.empty() ? completions.end() : completions.find(thread);
  if (it != completions.end()) {
    // The node leaves the map before the callback runs, so the callback may register or drop
    // completions, even for this same thread, without disturbing an iterator in use here.
    CompletionMap::node_type node = completions.extract(it);
    std::function<void(int)> callback = std::move(node.mapped());
    node.mapped() = nullptr;
    keepCompletionNode(std::move(node));
    if (callback) callback(status);
  }
  // Cleared after the callback, which can still read the thread's results. startThread passes
  // false and leaves them to its caller.
  if (clearStack) lua_settop(thread, 0);
}

void Runtime::setCompletion(lua_State* thread, std::function<void(int status)> callback) {
  if (auto it = completions.find(thread); it != completions.end()) {
    // A thread has one completion at most; a second one replaces the first, which is then not
    // called.
    it->second = std::move(callback);
    return;
  }
  if (spareCompletions_.empty()) {
    completions.emplace(thread, std::move(callback));
    return;
  }
  CompletionMap::node_type node = std::move(spareCompletions_.back());
  spareCompletions_.pop_back();
  // The spare node still carries the key of an earlier thread, so it gets the new key before
  // insertion. The lookup above found no such key, so the insert cannot be refused.
  node.key() = thread;
  node.mapped() = std::move(callback);
  completions.insert(std::move(node));
}

void Runtime::dropCompletion(lua_State* thread) noexcept {
  if (auto it = completions.find(thread); it != completions.end()) {
    CompletionMap::node_type node = completions.extract(it);
    // Destroyed here, not when the node is reused: it may hold script references.
    node.mapped() = nullptr;
    keepCompletionNode(std::move(node));
  }
}

void Runtime::keepCompletionNode(CompletionMap::node_type node) noexcept {
  // A few suffice: completions rarely nest deeper than a call or two.
  constexpr std::size_t kept = 8;
  if (spareCompletions_.size() >= kept) return;
  // Room for 8 nodes is reserved up front, so the push_back below cannot reallocate and throw out
  // of this noexcept function.
  if (spareCompletions_.capacity() < kept) {
    try {
      spareCompletions_.reserve(kept);
    } catch (...) {
      return;  // the node is simply freed
    }
  }
  spareCompletions_.push_back(std::move(node));
}

void Runtime::cancel(lua_State* thread) {
  // A running or finished thread is not reset. A completion registered for the thread is neither
  // called nor removed here; dropCompletion does that.
  if (mainState && lua_costatus(mainState, thread) == LUA_COSUS) lua_resetthread(thread);
}

void Runtime::reportError(lua_State* thread) {
  std::string text;
  // Scripts can raise any value, such as a table or nil, so the type is tested before the text is
  // read.
  const int t = lua_type(thread, -1);
  if (t == LUA_TSTRING || t == LUA_TNUMBER) {
    size_t len = 0;
    const char* s = lua_tolstring(thread, -1, &len);
    text.assign(s, len);
  } else {
    text = "error object is not a string";
  }
  text += "\nStack Begin\n";
  if (const char* trace = lua_debugtrace(thread)) text += trace;
  text += "Stack End";
  output(text, true);
}

// -- Timers ------------------------------------------------------------------------------

void Runtime::insertTimer(double delay, TimerEntry entry) {
  const double clamped = std::fmax(delay, 0.0);  // NaN and negative delays count as 0
  entry.start = time;
  // The creation number makes equal due times run in order of creation and keeps keys unique, so
  // emplace cannot refuse a timer. A delay of 0.5 made at time 10 is due at 10.5.
  timers.emplace(TimerKey{time + clamped, nextTimerSequence++}, std::move(entry));
}

void Runtime::schedule(double delay, std::function<void()> callback) {
  if (!callback) return;  // nothing to run; no timer is made
  TimerEntry entry;
  entry.kind = TimerKind::Callback;
  entry.callback = std::move(callback);
  insertTimer(delay, std::move(entry));
}

void Runtime::wait(lua_State* thread, double seconds) {
  TimerEntry entry;
  entry.kind = TimerKind::Wait;
  // The pin keeps the suspended thread from being collected while the timer is pending.
  entry.thread = ThreadHandle(thread);
  insertTimer(seconds, std::move(entry));
}

void Runtime::delay(double seconds, lua_State* thread, int nargs) {
  TimerEntry entry;
  entry.kind = TimerKind::Resume;
  entry.thread = ThreadHandle(thread);
  entry.nargs = nargs;
  insertTimer(seconds, std::move(entry));
}

void Runtime::runDueTimers() {
  // Timers made during this phase wait for the next one. If the limit is 7, a callback that
  // schedules itself with delay 0 gets number 7 and the loop stops there instead of running
  // forever.
  const uint64_t limit = nextTimerSequence;
  while (!timers.empty()) {
    auto first = timers.begin();
    if (first->first.first > time + dueSlack || first->first.second >= limit) break;
    // Moved out and erased before it runs, since the code it runs may change the map. The local
    // entry keeps the thread pinned until its turn ends.
    TimerEntry entry = std::move(first->second);
    timers.erase(first);
    switch (entry.kind) {
      case TimerKind::Wait: {
        lua_State* thread = entry.thread.thread;
        if (!thread) break;
        if (lua_checkstack(thread, 1)) {
          // The time really waited, not the time asked for: a wait of 0.5 begun at 10 and resumed
          // at 10.52 receives 0.52.
          lua_pushnumber(thread, time - entry.start);
          resume(thread, 1);
        }
        break;
      }
      case TimerKind::Resume:
        if (entry.thread.thread) resume(entry.thread.thread, entry.nargs);
        break;
      case TimerKind::Callback:
        if (entry.callback) entry.callback();
        // resume() drains by itself, but a plain callback does not, so what it queued is delivered
        // here before the next timer runs.
        drainDeferred();
        break;
    }
  }
}

// -- Deferred queue ----------------------------------------------------------------------

void Runtime::dispatch(std::shared_ptr<Connection> connection, EventArgs args) {
  deferred.pushDelivery(std::move(connection), std::move(args));
}

void Runtime::defer(lua_State* thread, int nargs) {
  DeferredEntry entry;
  entry.thread = ThreadHandle(thread);
  entry.nargs = nargs;
  deferred.push_back(std::move(entry));
}

void Runtime::drainDeferred() {
  // A nested call returns at once, and the loop already running picks up the new entries in order.
  if (draining) return;
  draining = true;
  // Lowers the flag on every way out, an exception included; left raised, it would block later
  // drains.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{draining};
  while (!deferred.empty()) {
    // Taken out by value because a listener may queue more entries and make the vector move its
    // storage.
    DeferredEntry entry = deferred.takeFront();
    if (entry.connection) {
      // Tested at delivery, not at firing, so a listener disconnected while its entry was waiting
      // is not called.
      if (!entry.connection->disconnected) entry.connection->invoke(*this, entry.args);
    } else if (entry.thread.thread) {
      resume(entry.thread.thread, entry.nargs);
    }
  }
}

}  // namespace vorn::lua
