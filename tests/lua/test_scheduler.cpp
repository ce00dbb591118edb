// Scheduler: timers and the timer phase, the deferred queue, resumption, completions,
// cancellation and the error report.
#include "lua/support/runtime_fixture.h"

#include <algorithm>
#include <cmath>

#include "lua/bridge.h"

namespace vorn::lua::test {

namespace {

using SchedulerTest = RuntimeFixture;

// A listener that records its label and may run an action inside its delivery.
struct Recorder : Connection {
  // The log is held by reference, so it must outlive the recorder. An action left out is an empty
  // function, which invoke skips.
  Recorder(std::vector<std::string>& out, std::string text, std::function<void()> then = {})
      : log(out), label(std::move(text)), action(std::move(then)) {}
  // The label is written before the action and again with " end" after it, so a delivery that ran
  // nested inside the action would show up between the two entries.
  void invoke(Runtime&, const EventArgs&) override {
    log.push_back(label);
    if (action) action();
    log.push_back(label + " end");
  }
  std::vector<std::string>& log;
  std::string label;
  std::function<void()> action;
};

// Global `resumeOther()`: runs `record('inner')` in a new thread through Runtime::resume.
int resumeOther(lua_State* L) {
  // A Lua C function gets nothing but its state, so the runtime is taken from the process-wide
  // pointer.
  Runtime& rt = *Runtime::current;
  lua_State* thread = lua_newthread(L);
  lua_getfield(L, LUA_GLOBALSINDEX, "_G");
  lua_getfield(L, -1, "inner");
  // The stack holds the thread, _G and inner at this point. Moving inner across and popping _G
  // leaves the thread on L, which keeps it from being collected while it runs; the last pop
  // releases it.
  lua_xmove(L, thread, 1);
  lua_pop(L, 1);
  rt.resume(thread, 0);
  lua_pop(L, 1);
  return 0;
}

}  // namespace

// "a" and "b" share a due time and keep the order they were created in, while "early" overtakes
// "a" although it was made later. Sixty frames cover one second, well past 0.5.
TEST_F(SchedulerTest, TimersDueTogetherRunInCreationOrder) {
  runtime->schedule(0.5, [&] { log.push_back("a"); });
  runtime->schedule(0.2, [&] { log.push_back("early"); });
  runtime->schedule(0.5, [&] { log.push_back("b"); });
  step(60);
  EXPECT_EQ(joined(log), "early|a|b");
}

TEST_F(SchedulerTest, DueTimeSlackIsOneNanosecond) {
  // After one step the time equals one frame. A timer due 0.5 ns later is inside the slack and
  // runs now; one due 2 ns later is outside it and waits for the second step.
  runtime->schedule(frame + 0.5e-9, [&] { log.push_back("within"); });
  runtime->schedule(frame + 2e-9, [&] { log.push_back("beyond"); });
  step();
  EXPECT_EQ(joined(log), "within");
  step();
  EXPECT_EQ(joined(log), "within|beyond");
}

TEST_F(SchedulerTest, ClampedDelaysRunThisFrameAndTimersMadeInThePhaseWait) {
  // A negative or NaN delay counts as zero, so all three timers fall due together and run in
  // creation order. The timers they make in the phase are held until the next frame, even with no
  // delay.
  for (double delay : {0.0, -5.0, std::nan("")}) {
    // The delay is captured by value because the loop variable is gone when the timer runs.
    runtime->schedule(delay, [&, delay] {
      // NaN gets its own label, since converting it to int is undefined.
      log.push_back(std::isnan(delay) ? "nan" : std::to_string(static_cast<int>(delay)));
      runtime->schedule(0, [&] { log.push_back("made in phase"); });
    });
  }
  step();
  EXPECT_EQ(joined(log), "0|-5|nan");
  step();
  EXPECT_EQ(joined(log), "0|-5|nan|made in phase|made in phase|made in phase");
}

TEST_F(SchedulerTest, PhaseEndsAtATimerMadeDuringItEvenIfLaterOnesAreDue) {
  // Made in the phase, "new" sorts before "old", which is due: the phase still ends there.
  runtime->schedule(0, [&] {
    log.push_back("first");
    runtime->schedule(0, [&] { log.push_back("new"); });
  });
  // This one is due 0.5 ns after the frame time, inside the slack, so it could run in the first
  // step. "new" gets the frame time itself as its due time, sorts ahead and stops the phase, which
  // leaves both for the second step.
  runtime->schedule(frame + 0.5e-9, [&] { log.push_back("old"); });
  step();
  EXPECT_EQ(joined(log), "first");
  step();
  EXPECT_EQ(joined(log), "first|new|old");
}

// An empty callback is dropped when it is scheduled and not when it falls due, so the timer list
// stays empty and the step has nothing to call.
TEST_F(SchedulerTest, EmptyScheduledCallbackIsIgnored) {
  runtime->schedule(0, {});
  EXPECT_TRUE(runtime->timers.empty());
  step();
}

TEST_F(SchedulerTest, WaitReturnsTheGameTimeThatPassed) {
  // The spawned thread calls wait() at time 0, and the Heartbeat listener calls task.wait at 1/60,
  // during the first step. Both wake in the second step at 2/60, so task.wait reports one frame
  // and wait reports two.
  ASSERT_EQ(run(R"(
    game:GetService("RunService").Heartbeat:Once(function()
      local waited = task.wait(0.01)
      record("task.wait", waited == 1/60)
    end)
    task.spawn(function()
      record("wait", math.abs(wait() - 2/60) < 1e-12)
    end)
  )"),
            0);
  step(1);
  EXPECT_EQ(joined(log), "");
  step(1);
  EXPECT_EQ(joined(log), "task.wait true|wait true");
}

// Threads that wait with their stacks (nearly) full: the VM raises where such a stack cannot
// grow, and the engine hands each one what it waited for from outside the thread. Each wakes
// with what it has room for; one that cannot take it fails alone, reported, never lost.
TEST_F(SchedulerTest, ThreadsWaitingWithTheirStacksFullWakeOrFailAlone) {
  testing::internal::CaptureStderr();
  // In fill, pcall nests until a call fails. The innermost level sees that failure first, raises
  // deepest to its own n and calls wake there; the levels above have a smaller n, so wake is tried
  // once even if it raises. The binary search then finds the largest depth that down survives. Its
  // midpoint rounds up, so with lo 1 and hi 2 it tries 2 and the loop ends.
  ASSERT_EQ(run(R"(
    local function fill(wake)
      local deepest = 0
      local function f(n)
        local ok = pcall(f, n + 1)
        if not ok and n > deepest then deepest = n wake() end
      end
      f(1)
      record("woke")
    end
    local event = Instance.new("BindableEvent")
    task.spawn(fill, function() wait() end)
    task.spawn(fill, function() task.wait(0.01) end)
    task.spawn(fill, function() task.wait() end)
    task.spawn(fill, function() event.Event:Wait() end)
    -- As deep as a call can go, less a margin for the wait's own frame.
    local function down(n, wake) if n == 0 then wake() return 0 end return 1 + down(n - 1, wake) end
    local lo, hi = 1, 200000
    while lo < hi do
      local mid = (lo + hi + 1) // 2
      if pcall(down, mid, function() end) then lo = mid else hi = mid - 1 end
    end
    for _, margin in {100, 400} do
      task.spawn(function() down(lo - margin, function() event.Event:Wait() end) record("deep woke") end)
    end
    task.spawn(function()
      wait(0.05)
      local t = {}
      for i = 1, 5000 do t[i] = i end
      event:Fire(table.unpack(t))
    end)
    task.spawn(function() wait(0.1) record("others run") end)
  )"),
            0);
  // Ten frames are about 0.167 s, past both the firing at 0.05 s and the last wait of 0.1 s.
  step(10);
  const std::string err = testing::internal::GetCapturedStderr();
  // The four fill threads all get back to their last line. "deep woke" is missing because neither
  // down thread has room for the 5000 fired values, and "others run" shows that the scheduler
  // carried on.
  EXPECT_EQ(joined(log), "woke|woke|woke|woke|others run");
  size_t refused = 0;
  // Moving one character on after each match keeps the search from finding the same report again.
  // One report is expected for each of the two margins.
  for (size_t at = 0; (at = err.find("stack overflow (too many values)\nStack Begin", at)) != std::string::npos; ++at)
    ++refused;
  EXPECT_EQ(refused, 2u) << err.substr(0, 2000);
}

// task.spawn runs its function at once, inside the caller. task.defer waits for the script to end
// but needs no step, task.delay with 0 runs in the first step, and the older spawn runs only in
// the second.
TEST_F(SchedulerTest, TaskFunctionsRunAtTheirPlaces) {
  ASSERT_EQ(run(R"(
    task.delay(0, function(a) record("delay", a) end, "x")
    task.defer(function(a, b) record("defer", a, b) end, 1, 2)
    task.spawn(function(a) record("spawn", a) end, "now")
    spawn(function() record("legacy spawn") end)
    record("script end")
  )"),
            0);
  EXPECT_EQ(joined(log), "spawn now|script end|defer 1 2");
  step(1);
  EXPECT_EQ(joined(log), "spawn now|script end|defer 1 2|delay x");
  step(1);
  EXPECT_EQ(joined(log), "spawn now|script end|defer 1 2|delay x|legacy spawn");
}

// Creating the child queues the deliveries, and the queue drains after the script ends, so "fired"
// comes first. Whether a listener is still connected is decided at delivery and not when the event
// fires, which is why "one" stays silent.
TEST_F(SchedulerTest, ListenerDisconnectedBeforeTheDrainDoesNotRun) {
  ASSERT_EQ(run(R"(
    local m = Instance.new("Model")
    local one = m.ChildAdded:Connect(function() record("one") end)
    m.ChildAdded:Connect(function() record("two") end)
    Instance.new("Model", m)
    one:Disconnect()
    record("fired")
  )"),
            0);
  EXPECT_EQ(joined(log), "fired|two");
}

TEST_F(SchedulerTest, DrainNeverReentersAndRunsLaterEntriesInQueueOrder) {
  auto model = make("Model", "M");
  auto b = std::make_shared<Recorder>(log, "B");
  // The action queues a delivery for B and then asks for a drain from inside a delivery. If that
  // nested call did any work, B would be logged between "A" and "A end".
  auto a = std::make_shared<Recorder>(log, "A", [&] {
    model->fire("second", {});
    runtime->drainDeferred();  // returns at once: the outer drain reaches B
  });
  model->getOrCreateSignal("first").push_back(a);
  model->getOrCreateSignal("second").push_back(b);
  model->fire("first", {});
  // Firing only queues: A has not run yet, and its delivery is the single entry.
  EXPECT_EQ(runtime->deferred.size(), 1u);
  runtime->drainDeferred();
  EXPECT_EQ(joined(log), "A|A end|B|B end");
  EXPECT_FALSE(runtime->draining);
}

// Deliveries queued while the queue drains go behind the waiting ones, also long after the
// first taken entries have been dropped from the queue's storage.
TEST_F(SchedulerTest, DeliveriesQueuedDuringADrainKeepQueueOrder) {
  struct Relay : Connection {
    // A plain pointer is enough because the test owns the model for the whole drain. A shared
    // pointer would form a cycle, since the model's signal owns this listener.
    Instance* model = nullptr;
    std::vector<int> seen;
    std::size_t mostWaiting = 0;
    void invoke(Runtime& runtime, const EventArgs& args) override {
      const int k = static_cast<int>((*args)[0].as<ValueKind::Number>());
      seen.push_back(k);
      mostWaiting = std::max(mostWaiting, runtime.deferred.size());
      // Number k queues k + 100 behind the 99 entries still waiting, so the values arrive as 0, 1,
      // 2 and so on. From 900 on nothing is added, and the queue runs dry after 999.
      if (k < 900) model->fire("step", {Value(static_cast<double>(k + 100))});
    }
  };
  auto model = make("Model", "M");
  auto relay = std::make_shared<Relay>();
  relay->model = model.get();
  model->getOrCreateSignal("step").push_back(relay);
  for (int k = 0; k < 100; ++k) model->fire("step", {Value(static_cast<double>(k))});
  runtime->drainDeferred();
  ASSERT_EQ(relay->seen.size(), 1000u);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(relay->seen[static_cast<std::size_t>(k)], k);
  // The entry being delivered has already left the queue, so 99 of the first 100 are waiting. Each
  // delivery then adds one and the next takes one, so the count seen on entry does not rise above
  // 99.
  EXPECT_EQ(relay->mostWaiting, 99u);
  EXPECT_TRUE(runtime->deferred.empty());
}

TEST_F(SchedulerTest, OnlyTheOutermostResumeDrains) {
  lua_State* L = runtime->mainState;
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  // Writing to a read-only table raises an error, so the lock on the globals is lifted for this
  // one field and put back straight after it.
  lua_setreadonly(L, -1, 0);
  lua_pushcfunction(L, resumeOther, "resumeOther");
  lua_setfield(L, -2, "resumeOther");
  lua_setreadonly(L, -1, 1);
  lua_pop(L, 1);
  ASSERT_EQ(run(R"(
    _G.inner = function() record("inner") end
    local m = Instance.new("Model")
    m.ChildAdded:Connect(function() record("listener") end)
    Instance.new("Model", m)
    resumeOther()
    record("outer end")
  )"),
            0);
  // The child's delivery is already queued when resumeOther resumes its thread. The end of that
  // inner resume must leave the queue alone because the script is still running; otherwise
  // "listener" would come before "outer end".
  EXPECT_EQ(joined(log), "inner|outer end|listener");
}

TEST_F(SchedulerTest, StartThreadLeavesTheResultsAndResumeRefusesFinishedThreads) {
  lua_State* L = runtime->mainState;
  // The new thread stays on the main stack until the last pop, which keeps it from being collected
  // while the test still uses it.
  lua_State* thread = lua_newthread(L);
  loadFunction("return 1, 2");
  lua_xmove(L, thread, 1);
  // -1 is not a status and not a possible count, so a callback that did not run would be noticed.
  int completed = -1;
  int resultsSeen = -1;
  runtime->setCompletion(thread, [&](int status) {
    completed = status;
    // The callback runs while both results are still on the thread's stack. They also stay there
    // after startThread returns, for the caller to read.
    resultsSeen = lua_gettop(thread);
  });
  EXPECT_EQ(runtime->startThread(thread, L, 0), 0);
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(resultsSeen, 2);
  EXPECT_EQ(lua_gettop(thread), 2);
  EXPECT_TRUE(runtime->completions.empty());
  lua_pushnumber(thread, 7);
  // A finished thread is refused with status 2, the runtime error code. The pushed 7 has to be
  // removed as well, or it would look like a third result.
  EXPECT_EQ(runtime->resume(thread, 1), 2);
  EXPECT_EQ(lua_gettop(thread), 2);  // the refused value was discarded
  lua_pop(L, 1);
}

TEST_F(SchedulerTest, CancelStopsASuspendedThreadButNotARunningOne) {
  ASSERT_EQ(run(R"(
    _G.sleeper = task.spawn(function() task.wait(0.5) record("woke") end)
    task.cancel(_G.sleeper)
    task.cancel(coroutine.running())
    record("still running")
  )"),
            0);
  // One second of frames goes past the 0.5 s at which the sleeper would have woken, so the missing
  // "woke" proves that the cancel held. The call on the running thread had no effect, as "still
  // running" shows.
  step(60);
  EXPECT_EQ(joined(log), "still running");
  lua_State* sleeper = sharedThread("sleeper");
  ASSERT_NE(sleeper, nullptr);
  // A cancelled thread counts as finished, so a later resume is refused and does not restart it.
  EXPECT_EQ(runtime->resume(sleeper, 0), 2);
}

TEST_F(SchedulerTest, ResumeWithErrorRaisesAtTheYield) {
  ASSERT_EQ(run(R"(
    _G.waiter = coroutine.running()
    local ok, err = pcall(function() coroutine.yield() end)
    record(ok, err)
  )"),
            1);
  // The script ended in a yield, status 1, and stored its own thread in _G, which also keeps it
  // alive until it is fetched here.
  lua_State* waiter = sharedThread("waiter");
  ASSERT_NE(waiter, nullptr);
  // The error appears at the yield inside the pcall, so the script catches it and finishes
  // normally with 0. The message reaches it unchanged, without a source position. By the second
  // call the thread has finished, which gives 2.
  EXPECT_EQ(runtime->resumeWithError(waiter, "refused"), 0);
  EXPECT_EQ(joined(log), "false refused");
  EXPECT_EQ(runtime->resumeWithError(waiter, "again"), 2);
}

TEST_F(SchedulerTest, ErrorsAreReportedWithTheTracebackAndEndOnlyTheirThread) {
  struct Case {
    const char* source;
    const char* first;
  };
  // A method that recurses without end fails with its stack full: the report still reads it.
  for (const Case& c : {Case{"error('boom')", "Workspace.Script:1: boom\nStack Begin\n"},
                        Case{"error({})", "error object is not a string\nStack Begin\n"},
                        Case{"local o = {} function o:m(n) return 1 + self:m(n) end o:m(1)",
                             "Workspace.Script:1: stack overflow\nStack Begin\n"}}) {
    testing::internal::CaptureStderr();
    // The leading "=" makes Lua use the rest of the chunk name as it stands, so positions read
    // "Workspace.Script:1".
    EXPECT_EQ(run(c.source, "=Workspace.Script"), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(c.first, 0), 0u) << err;
    // With error({}) there is no message to carry a position, so in that case it can only come
    // from the traceback.
    EXPECT_NE(err.find("Workspace.Script:1"), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.size() - std::string("Stack End\n").size()), "Stack End\n") << err;
  }
  // A failing listener does not stop the other listeners of the same firing.
  testing::internal::CaptureStderr();
  // The script still returns 0 because the listener fails in its own delivery, after the script
  // has queued it.
  ASSERT_EQ(run(R"(
    local m = Instance.new("Model")
    m.ChildAdded:Connect(function() error("first fails") end)
    m.ChildAdded:Connect(function() record("second runs") end)
    Instance.new("Model", m)
  )"),
            0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("first fails"), std::string::npos);
  EXPECT_EQ(joined(log), "second runs");
}

TEST_F(SchedulerTest, ArgumentsThatCannotBeConvertedFailOnlyTheirDelivery) {
  auto model = make("Model", "M");
  setGlobal("m", model.get());
  ASSERT_EQ(run(R"(
    m:GetAttributeChangedSignal("x"):Connect(function() record("listener ran") end)
    m.Changed:Connect(function() record("other listener") end)
    task.spawn(function()
      local ok, err = pcall(function() return m:GetAttributeChangedSignal("x"):Wait() end)
      record("waiter", ok, (tostring(err):find("nested too deeply", 1, true)) ~= nil)
    end)
  )"),
            0);
  auto root = makeValueTable();
  auto at = root;
  // Each round hangs a new table inside the last one, giving 3000 levels below the root, more than
  // the conversion to Lua accepts.
  for (int i = 0; i < 3000; ++i) {
    auto next = makeValueTable();
    at->array.push_back(Value(next));
    at = next;
  }
  std::vector<Value> args;
  args.emplace_back(Value(root));
  testing::internal::CaptureStderr();
  // This delivery fails for both receivers in different ways: the connected function does not run
  // and the failure is reported, while the waiting thread gets it as an error that its pcall
  // catches. The rename queued next must still reach its listener.
  model->fire("Attribute:x", std::move(args));
  model->setName("Renamed");
  runtime->drainDeferred();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("nested too deeply"), std::string::npos) << err;
  EXPECT_EQ(joined(log), "waiter false true|other listener");
  // The chain is taken apart one level at a time, because dropping the root whole would destroy
  // 3000 nested tables by recursion. The child is held before the array is cleared, so it survives
  // the release of its parent.
  while (!root->array.empty()) {
    auto child = root->array[0].as<ValueKind::Table>();
    root->array.clear();
    root = child;
  }
}

// The first spawn names the running thread and the second a finished one. Neither can resume, yet
// the call raises nothing: it writes a report and returns the thread it was given, so the script
// reaches its end with status 0.
TEST_F(SchedulerTest, SpawningAThreadThatCannotResumeReportsAndReturnsIt) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(run(R"(
    local self = coroutine.running()
    record(task.spawn(self, 1, 2) == self)
    local done = coroutine.create(function() end)
    coroutine.resume(done)
    record(task.spawn(done) == done)
  )"),
            0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot resume non-suspended coroutine"), std::string::npos) << err;
  EXPECT_NE(err.find("cannot resume dead coroutine"), std::string::npos) << err;
  EXPECT_EQ(joined(log), "true|true");
}

TEST_F(SchedulerTest, CompletionsRunOnceOnFinishOrFailureNotOnYield) {
  ASSERT_EQ(run(R"(
    _G.worker = task.spawn(function()
      coroutine.yield()
      error("late failure")
    end)
  )"),
            0);
  lua_State* worker = sharedThread("worker");
  ASSERT_NE(worker, nullptr);
  std::vector<int> statuses;
  bool replaced = false;
  runtime->setCompletion(worker, [&](int status) {
    statuses.push_back(status);
    // A callback that sets a new completion for its thread keeps the new one.
    runtime->setCompletion(worker, [&](int) { replaced = true; });
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(runtime->resume(worker, 0), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("late failure"), std::string::npos);
  EXPECT_EQ(statuses, std::vector<int>{2});
  // After a failure nothing is left on the thread's stack, unlike a normal finish, where the
  // results stay.
  EXPECT_EQ(lua_gettop(worker), 0);
  EXPECT_EQ(runtime->completions.count(worker), 1u);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(runtime->resume(worker, 0), 2);  // refused: no completion runs
  EXPECT_FALSE(replaced);
  // The completion still stored refers to the local flag, so it is removed before that flag goes
  // out of scope.
  runtime->completions.clear();
}

}  // namespace vorn::lua::test
