// Runtime construction and the frame step: phase order, hooks, bindings, step lists, output.
#include "lua/support/runtime_fixture.h"

#include <stdexcept>

#include "lua/bridge.h"

namespace vorn::lua::test {

namespace {

using RuntimeTest = RuntimeFixture;

// Connects a recorder to every RunService event.
constexpr const char* recordRunServiceEvents = R"(
  local rs = game:GetService("RunService")
  for _, name in {"RenderStepped", "PreRender", "PreAnimation", "Stepped", "PreSimulation",
                  "PostSimulation", "Heartbeat"} do
    rs[name]:Connect(function() record(name) end)
  end
)";

// A ScriptRef to a function that records `text`.
std::shared_ptr<ScriptRef> recorder(RuntimeFixture& f, const std::string& text) {
  // The text is pasted between single quotes in a Lua chunk, so it must hold no quote, backslash
  // or line break. loadFunction leaves the function on top of the main stack. The reference is
  // made from index -1 before the pop, which leaves the stack as it was.
  f.loadFunction("record('" + text + "')");
  auto ref = std::make_shared<ScriptRef>(f.runtime->mainState, -1);
  lua_pop(f.runtime->mainState, 1);
  return ref;
}

}  // namespace

// The joined class names pin both the set of services and their creation order, so adding or
// moving one changes this string. RuntimeLifetime also expects 15 children.
TEST_F(RuntimeTest, ConstructionMakesTheDataModelAndItsServicesInOrder) {
  EXPECT_EQ(Runtime::current, runtime.get());
  EXPECT_EQ(signalDispatcher, runtime.get());
  EXPECT_EQ(runtime->game->name(), "Game");
  std::vector<std::string> classes;
  for (const auto& child : runtime->game->children()) classes.push_back(child->className());
  EXPECT_EQ(joined(classes),
            "Workspace|Players|Lighting|ReplicatedFirst|ReplicatedStorage|ServerScriptService|"
            "ServerStorage|StarterGui|StarterPack|StarterPlayer|Teams|SoundService|Chat|"
            "RunService|CollectionService");
  EXPECT_EQ(runtime->time, 0.0);
  EXPECT_TRUE(runtime->deferred.empty());
  EXPECT_TRUE(runtime->timers.empty());
}

TEST_F(RuntimeTest, SharedTablesAreWritableWhileLibrariesAreReadOnly) {
  EXPECT_EQ(run("_G.answer = 42; shared.word = 'hi'"), 0);
  EXPECT_EQ(run(R"(
    record(_G.answer, shared.word, _G == getfenv and "?" or "ok")
    local ok, err = pcall(function() math.answer = 1 end)
    record(ok, err)
  )"),
            0);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "42 hi ok");
  // rfind with position 0 is a prefix test. The rest of the message carries a source position, so
  // only the word "readonly" is looked for.
  EXPECT_EQ(log[1].rfind("false ", 0), 0u) << log[1];
  EXPECT_NE(log[1].find("readonly"), std::string::npos) << log[1];
}

// Every phase, hook, step and listener writes to the same log, so one string proves the whole
// order. The zero-delay timer shows that timers run after Heartbeat but before the frame-end hook,
// within the same step.
TEST_F(RuntimeTest, OneStepRunsEveryPhaseInOrder) {
  ASSERT_EQ(run(recordRunServiceEvents), 0);
  runtime->bindToRenderStep("bind", 0, recorder(*this, "binding"));
  runtime->frameStartHook = [&] { log.push_back("frameStart"); };
  runtime->renderHook = [&](double) { log.push_back("render"); };
  runtime->physicsHook = [&](double) { log.push_back("physics"); };
  runtime->frameEndHook = [&] { log.push_back("frameEnd"); };
  // Returning true keeps a step on its list for the next frame; returning false removes it.
  runtime->addPreAnimationStep([&](double) {
    log.push_back("preAnimationStep");
    return true;
  });
  runtime->addPostSimulationStep([&](double) {
    log.push_back("postSimulationStep");
    return true;
  });
  runtime->schedule(0, [&] { log.push_back("timer"); });
  step();
  EXPECT_EQ(joined(log),
            "frameStart|binding|RenderStepped|PreRender|render|PreAnimation|preAnimationStep|"
            "Stepped|PreSimulation|physics|PostSimulation|postSimulationStep|Heartbeat|timer|"
            "frameEnd");
}

// With no render hook set, the bound function, RenderStepped and PreRender all stay silent, while
// the simulation phases run on both frames.
TEST_F(RuntimeTest, WithoutRenderHookTheRenderPhaseIsSkipped) {
  ASSERT_EQ(run(recordRunServiceEvents), 0);
  runtime->bindToRenderStep("bind", 0, recorder(*this, "binding"));
  step(2);
  EXPECT_EQ(joined(log),
            "PreAnimation|Stepped|PreSimulation|PostSimulation|Heartbeat|"
            "PreAnimation|Stepped|PreSimulation|PostSimulation|Heartbeat");
}

// The listener sees the time after it was advanced, not before. On the first step t equals dt, so
// t * 60 is 1; on the second t is two frames and t * 60 is 2, while dt * 60 stays 1. The third
// value compares exactly, without tolerance.
TEST_F(RuntimeTest, SteppedReceivesTheAdvancedTimeAndDt) {
  ASSERT_EQ(run(R"(
    game:GetService("RunService").Stepped:Connect(function(t, dt)
      record(t * 60, dt * 60, t == dt * (t * 60))
    end)
  )"),
            0);
  step(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "1 1 true");
  EXPECT_EQ(log[1], "2 1 true");
}

TEST_F(RuntimeTest, RenderBindingsRunByPriorityThenBindOrder) {
  // An empty hook is enough: its presence is what turns the render phase on and lets the bindings
  // run.
  runtime->renderHook = [](double) {};
  runtime->bindToRenderStep("a", 5, recorder(*this, "a5"));
  runtime->bindToRenderStep("b", 5, recorder(*this, "b5"));
  runtime->bindToRenderStep("c", 1, recorder(*this, "c1"));
  // Binding a name again adds a second entry and does not replace the first, so "a" now runs at
  // priority 5 and at 9. Lower numbers run first, and a5 stays ahead of b5 because it was bound
  // earlier.
  runtime->bindToRenderStep("a", 9, recorder(*this, "a9"));
  step();
  EXPECT_EQ(joined(log), "c1|a5|b5|a9");
  log.clear();
  // Unbinding drops both entries named "a". A name that was not bound is ignored without an error.
  runtime->unbindFromRenderStep("a");
  runtime->unbindFromRenderStep("missing");
  step();
  EXPECT_EQ(joined(log), "c1|b5");
}

TEST_F(RuntimeTest, BindingChangesDuringTheRenderPhaseApplyFromTheNextFrame) {
  runtime->renderHook = [](double) {};
  // The first binding removes the second and adds a third; the second still runs once.
  loadFunction("record('first')");
  auto first = std::make_shared<ScriptRef>(runtime->mainState, -1);
  lua_pop(runtime->mainState, 1);
  auto second = recorder(*this, "second");
  auto third = recorder(*this, "third");
  bool changed = false;
  runtime->bindToRenderStep("first", 1, first);
  runtime->bindToRenderStep("second", 2, second);
  // Pre-animation steps run after the bindings of the same frame, so "first" and "second" have
  // already run when the list changes. On the next frame "second" is gone and "third", with
  // priority 0, comes before "first" with priority 1.
  runtime->addPreAnimationStep([&](double) {
    if (!changed) {
      changed = true;
      runtime->unbindFromRenderStep("second");
      runtime->bindToRenderStep("third", 0, third);
    }
    return true;
  });
  step();
  EXPECT_EQ(joined(log), "first|second");
  log.clear();
  step();
  EXPECT_EQ(joined(log), "third|first");
}

TEST_F(RuntimeTest, StepListsDropStepsThatReturnFalseAndRunAppendedStepsAtOnce) {
  int onceCalls = 0;
  int keptCalls = 0;
  int appendedCalls = 0;
  // This step appends to the list while the list is being walked, then asks to be dropped. The
  // walk must survive both: it goes on to the kept step and then reaches the appended one in the
  // same frame.
  runtime->addPreAnimationStep([&](double) {
    ++onceCalls;
    runtime->addPreAnimationStep([&](double) {
      ++appendedCalls;
      return false;
    });
    return false;
  });
  runtime->addPreAnimationStep([&](double) {
    ++keptCalls;
    return true;
  });
  step();
  EXPECT_EQ(onceCalls, 1);
  EXPECT_EQ(keptCalls, 1);
  EXPECT_EQ(appendedCalls, 1);
  step();
  EXPECT_EQ(onceCalls, 1);
  EXPECT_EQ(keptCalls, 2);
  EXPECT_EQ(appendedCalls, 1);
  // Two of the three steps returned false on their first call, so only the kept one is left after
  // two frames.
  EXPECT_EQ(runtime->preAnimationSteps.size(), 1u);
}

TEST_F(RuntimeTest, EventsFiredByTheFrameEndHookArriveAfterTheNextFrameStart) {
  auto model = make("Model", "M", runtime->game.get());
  setGlobal("model", model.get());
  ASSERT_EQ(run("model.Changed:Connect(function(p) record('changed ' .. p) end)"), 0);
  bool rename = true;
  // setName only queues the Changed delivery, and nothing drains the queue after this hook. It
  // therefore waits for the second step, where the frame-start hook logs before the listener runs.
  // The flag limits the rename to the first frame.
  runtime->frameEndHook = [&] {
    if (rename) model->setName("Renamed");
    rename = false;
    log.push_back("frameEnd");
  };
  runtime->frameStartHook = [&] { log.push_back("frameStart"); };
  step(2);
  EXPECT_EQ(joined(log), "frameStart|frameEnd|frameStart|changed Name|frameEnd");
}

TEST_F(RuntimeTest, OutputWritesOneLineToTheChosenStream) {
  struct Case {
    std::string text;
    bool error;
  };
  // The explicit length 3 keeps the zero byte inside the string; without it the text would end at
  // "a". The empty text must still give a lone newline.
  for (const Case& c : {Case{"hello", false}, Case{"", false}, Case{std::string("a\0b", 3), true}}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Runtime::output(c.text, c.error);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The chosen stream must hold exactly the text and one newline, and the other stream must stay
    // empty. Both are captured so that output on the wrong one is noticed.
    EXPECT_EQ(c.error ? err : out, c.text + "\n");
    EXPECT_EQ(c.error ? out : err, "");
  }
}

// Plain TEST is used because the fixture already owns a Runtime, and a second one alive at the
// same time throws. The inner block destroys the first before the hooks and pointers are checked.
TEST(RuntimeLifetime, ClearsTheProcessWideStateWhenDestroyed) {
  {
    Runtime runtime;
    EXPECT_EQ(Runtime::current, &runtime);
    EXPECT_TRUE(static_cast<bool>(dataModelHook));
    EXPECT_TRUE(static_cast<bool>(tagHook));
  }
  EXPECT_EQ(Runtime::current, nullptr);
  EXPECT_EQ(signalDispatcher, nullptr);
  EXPECT_FALSE(static_cast<bool>(dataModelHook));
  EXPECT_FALSE(static_cast<bool>(tagHook));
  // A second runtime in the same process works as the first did; a third beside it is refused.
  Runtime again;
  EXPECT_EQ(again.game->children().size(), 15u);
  // The constructor must refuse before it touches the shared state, so that the running instance
  // stays current after the throw.
  EXPECT_THROW(Runtime{}, std::logic_error);
  EXPECT_EQ(Runtime::current, &again);
}

}  // namespace vorn::lua::test
