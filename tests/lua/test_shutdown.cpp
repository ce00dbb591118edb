// Destroying the runtime with everything still pending: every engine-held script reference is
// released while the state is open, and handles that outlive the state are inert. Run under
// AddressSanitizer, a use of the closed state or of freed memory fails the test.
#include "lua/support/runtime_fixture.h"

#include "lua/bridge.h"

namespace vorn::lua::test {

namespace {

using ShutdownTest = RuntimeFixture;

std::shared_ptr<ScriptRef> functionRef(RuntimeFixture& f, const std::string& body) {
  f.loadFunction(body);
  auto ref = std::make_shared<ScriptRef>(f.runtime->mainState, -1);
  lua_pop(f.runtime->mainState, 1);
  return ref;
}

}  // namespace

TEST_F(ShutdownTest, PendingWorkIsReleasedBeforeTheStateCloses) {
  auto model = make("Model", "M", runtime->game.get());
  setGlobal("m", model.get());
  ASSERT_EQ(run(R"(
    task.spawn(function() m:WaitForChild("Never") end)
    task.spawn(function() m:WaitForChild("Never", 100) end)
    task.spawn(function() m.Changed:Wait() end)
    task.spawn(function() task.wait(100) end)
    task.delay(100, function(...) end, "argument", {1, 2})
    _G.waiter = task.spawn(function() coroutine.yield() end)
    local orphan = Instance.new("Model")
    orphan.Changed:Connect(function() end)
    _G.orphan = orphan
    m.ChildAdded:Connect(function() end)
    m:GetAttributeChangedSignal("X"):Connect(function() end)
  )"),
            0);
  runtime->renderHook = [](double) {};
  runtime->bindToRenderStep("bound", 1, functionRef(*this, "return"));
  auto inStep = functionRef(*this, "return");
  runtime->addPreAnimationStep([inStep](double) { return true; });
  runtime->addPostSimulationStep([inStep](double) { return true; });
  lua_State* waiter = sharedThread("waiter");
  ASSERT_NE(waiter, nullptr);
  runtime->setCompletion(waiter, [inStep](int) {});
  ModuleState moduleState;
  moduleState.ref = lua_ref(runtime->mainState, LUA_GLOBALSINDEX);
  moduleState.waiters.emplace_back(waiter);
  auto* key = reinterpret_cast<ModuleScript*>(model.get());
  runtime->modules.emplace(key, std::move(moduleState));
  runtime->moduleWaits.emplace(waiter, key);
  step();
  // Queued and not yet drained when the runtime goes.
  model->setAttribute("X", Value(1.0));
  model->setName("Renamed");
  ASSERT_FALSE(runtime->deferred.empty());

  // Handles that outlive the runtime.
  auto survivor = functionRef(*this, "return 1");
  const Value heldFunction(survivor);
  ThreadHandle pinned(waiter);
  lua_State* closedState = runtime->mainState;

  runtime.reset();
  EXPECT_EQ(Runtime::current, nullptr);
  EXPECT_FALSE(stateIsOpen(closedState));
  EXPECT_EQ(model->parent(), nullptr);  // the data model let it go
  pinned.reset();
  EXPECT_EQ(pinned.thread, nullptr);
  // Pushing a reference of a closed state onto a new one gives nil, never the closed state.
  Runtime next;
  survivor->push(next.mainState);
  EXPECT_TRUE(lua_isnil(next.mainState, -1));
  lua_pop(next.mainState, 1);
}

TEST_F(ShutdownTest, AScriptRefReleasedAfterCloseIsANoOp) {
  auto ref = functionRef(*this, "return");
  EXPECT_GT(ref->ref(), 0);
  runtime.reset();
  ref.reset();
}

}  // namespace vorn::lua::test
