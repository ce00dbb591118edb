// ContextActionService: binding order and priorities, Cancel, the info tables, argument
// errors, action functions that rebind, fail or yield mid-dispatch.
#include "lua/support/runtime_fixture.h"

#include <iterator>
#include <string>

#include "enums/enum_registry.h"
#include "input/context_actions.h"
#include "input/window_events.h"

namespace vorn::lua::test {

namespace {

const EnumItemDesc* key(const char* name) { return enumItem("KeyCode", name); }

// `bind(name, answer, priority, ...)` binds an action that records its calls and answers
// `answer` ("Sink", "Pass", or nil for nothing); the UserInputService events are recorded too.
constexpr const char* helpers = R"(
  local cas = game:GetService("ContextActionService")
  local uis = game:GetService("UserInputService")
  local function bind(name, answer, priority, ...)
    cas:BindActionAtPriority(name, function(n, state, o)
      record(n, state.Name, o.KeyCode.Name)
      if answer then return Enum.ContextActionResult[answer] end
    end, false, priority, ...)
  end
)";

// Each script runs as its own chunk, so `helpers` is prepended on every call to make `cas`, `uis`
// and `bind` local to it again. Bindings live in the service and carry over from one call to the
// next within a test.
class ContextActionsTest : public RuntimeFixture {
 public:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // Connected once here and not in script(), where each call would add another pair of listeners
    // and every key line would be repeated.
    ASSERT_EQ(run(std::string(helpers) + R"(
      uis.InputBegan:Connect(function(o, processed) record("began", o.KeyCode.Name, processed) end)
      uis.InputEnded:Connect(function(o, processed) record("ended", o.KeyCode.Name, processed) end)
    )"), 0);
  }
  // Returns only what `source` caused, since the log is cleared first and deferred work is drained
  // before the lines are joined. EXPECT is used because gtest's ASSERT macros need a function
  // returning void.
  std::string script(const std::string& source) {
    log.clear();
    EXPECT_EQ(run(helpers + source), 0) << source;
    runtime->drainDeferred();
    return joined(log);
  }
  std::string press(const char* name, bool down = true) {
    log.clear();
    input::onKey(key(name), down);
    runtime->drainDeferred();
    return joined(log);
  }
};

}  // namespace

TEST_F(ContextActionsTest, PriorityThenNewestFirstUntilOneSinks) {
  // Both have priority 2000, so the tie goes to the newer one and B runs before A. Both answer
  // Pass, so the service event follows with processed false.
  EXPECT_EQ(script("bind('A', 'Pass', 2000, Enum.KeyCode.E) bind('B', 'Pass', 2000, Enum.KeyCode.E)"),
            "A Cancel None");  // B claims E, which A listed
  EXPECT_EQ(press("E"), "B Begin E|A Begin E|began E false");
  EXPECT_EQ(press("E", false), "B End E|A End E|ended E false");

  // A new claim on E tells the other holders Cancel in binding order, whatever their priorities: L
  // at 1000 still cancels H at 3000 on the next line.
  EXPECT_EQ(script("bind('H', 'Sink', 3000, Enum.KeyCode.E)"), "A Cancel None|B Cancel None");
  EXPECT_EQ(script("bind('L', 'Sink', 1000, Enum.KeyCode.E)"),
            "A Cancel None|B Cancel None|H Cancel None");
  // H sinks the press, so A, B and L are not called and processed turns true.
  EXPECT_EQ(press("E"), "H Begin E|began E true") << "the higher one sinks it";

  // Rebinding a name moves it to the end and does not tell it Cancel.
  EXPECT_EQ(script("bind('A', 'Pass', 3000, Enum.KeyCode.E)"),
            "B Cancel None|H Cancel None|L Cancel None");
  // A now shares priority 3000 with H and is newer, so it goes first. It passes, H sinks, and the
  // lower B and L are not reached.
  EXPECT_EQ(press("E", false), "A End E|H End E|ended E true");
  // stackOrder is the place in binding order and ignores priority: L at 1000 is third and A at
  // 3000 fourth. The names are walked through a fixed list because the table is keyed by name and
  // iterating it would give no set order.
  EXPECT_EQ(script(R"(
    local info = cas:GetAllBoundActionInfo()
    for _, name in ipairs({"B", "H", "L", "A"}) do record(name, info[name].stackOrder, info[name].priorityLevel) end
  )"), "B 1 2000|H 2 3000|L 3 1000|A 4 3000");

  // Unbinding an unknown name is neither an error nor a Cancel.
  EXPECT_EQ(script("cas:UnbindAction('H') cas:UnbindAction('nothing')"), "H Cancel None");
  // L was third until H went, so the places close up after a removal.
  EXPECT_EQ(script("record(cas:GetBoundActionInfo('L').stackOrder)"), "2");
  // Cancel goes out in binding order here too: A comes last although it has the highest priority.
  EXPECT_EQ(script("cas:UnbindAllActions()"), "B Cancel None|L Cancel None|A Cancel None");
  EXPECT_EQ(press("E"), "began E false");
}

// Enough bindings of interleaved priorities that the ordering of every dispatch is seen
// whole, twice: the second press must find the same order.
TEST_F(ContextActionsTest, ManyBindingsOfMixedPrioritiesRunHighestThenNewestFirst) {
  // The values repeat, so most of the order depends on the tie rule. Priority 5 sits at indexes 0,
  // 2, 5, 11 and 16, so a press must start with a16, a11, a5, a2, a0 and go on with a13, a8 for
  // priority 4.
  const int priorities[] = {5, 1, 5, 3, 1, 5, 2, 3, 4, 1, 2, 5, 3, 4, 2, 1, 5, 3};
  const int count = static_cast<int>(std::size(priorities));
  std::string binds;
  for (int i = 0; i < count; ++i) {
    binds += "bind('a" + std::to_string(i) + "', 'Pass', " + std::to_string(priorities[i]) +
             ", Enum.KeyCode.E) ";
  }
  script(binds);
  std::string expected;
  // Builds the expected order by plain scanning, with no sort. The bounds 5 and 1 must cover every
  // value in `priorities`, or a binding would be left out of the expected text.
  for (int priority = 5; priority >= 1; --priority) {
    for (int i = count - 1; i >= 0; --i) {
      if (priorities[i] == priority) expected += "a" + std::to_string(i) + " Begin E|";
    }
  }
  expected += "began E false";
  EXPECT_EQ(press("E"), expected);
  // The key must come up first, because a second down on a held key counts as auto-repeat and
  // fires nothing.
  press("E", false);
  EXPECT_EQ(press("E"), expected);
}

TEST_F(ContextActionsTest, AnswersOtherThanPassSink) {
  // The last returned value decides: `Pass, 1` sinks while `1, Pass` passes. Returning nothing, an
  // item of another enum, an error or a yield all count as Sink.
  struct Row {
    const char* body;
    bool sinks;
  } rows[] = {
      {"return Enum.ContextActionResult.Pass", false},
      {"return Enum.ContextActionResult.Sink", true},
      {"return", true},
      {"return Enum.ContextActionResult.Pass, 1", true},
      {"return 1, Enum.ContextActionResult.Pass", false},
      {"return Enum.KeyCode.E", true},
      {"error('broken action')", true},
      {"task.wait(0.5) return Enum.ContextActionResult.Pass", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    script(std::string("cas:BindAction('x', function() ") + row.body +
           " end, false, Enum.KeyCode.R)");
    // Captured around the press alone, so that a row which should work is also shown to print
    // nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(press("R"), std::string("began R ") + (row.sinks ? "true" : "false"));
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 is a starts-with test; it picks out the one row that raises an error.
    if (std::string(row.body).rfind("error", 0) == 0) {
      EXPECT_NE(err.find("broken action\nStack Begin\n"), std::string::npos) << err;
      EXPECT_NE(err.find("Stack End"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    testing::internal::CaptureStderr();  // the broken one fails its Cancel call too
    // Releasing the key and unbinding give the next row a fresh press and no second action on R.
    press("R", false);
    script("cas:UnbindAllActions()");
    testing::internal::GetCapturedStderr();
  }
  step(40);  // the yielded one finishes later; its answer goes nowhere
}

TEST_F(ContextActionsTest, ActionsThatRebindDuringADispatchDoNotDisturbIt) {
  // `churn` outranks `low` and passes, so `low` must still run in the same dispatch although
  // `churn` has just unbound everything, itself included.
  EXPECT_EQ(script(R"(
    bind('low', 'Sink', 1000, Enum.KeyCode.E)
    cas:BindActionAtPriority('churn', function(n, state)
      record(n, state.Name)
      if state == Enum.UserInputState.Begin then
        cas:UnbindAllActions()
        for i = 1, 20 do bind('new' .. i, 'Sink', 5000, Enum.KeyCode.E) end
        cas:UnbindAction('new3')
      end
      return Enum.ContextActionResult.Pass
    end, false, 2000, Enum.KeyCode.E)
  )"), "low Cancel None");
  log.clear();
  input::onKey(key("E"), true);
  runtime->drainDeferred();
  // The dispatch goes on with the bindings it started with; the new ones answer next time.
  ASSERT_GE(log.size(), 3u);
  // Only the first line and the last two are pinned; what is recorded between them is left open.
  // The size check above keeps the index `size() - 2` in range.
  EXPECT_EQ(log.front(), "churn Begin");
  EXPECT_EQ(log[log.size() - 2], "low Begin E");
  EXPECT_EQ(log.back(), "began E true");
  // Twenty were bound during the dispatch and `new3` was removed again, which leaves 19.
  EXPECT_EQ(input::boundActions().size(), 19u);
  // All the new ones share priority 5000, so the newest, `new20`, answers and sinks the release
  // before the others.
  EXPECT_EQ(press("E", false), "new20 End E|ended E true");
}

TEST_F(ContextActionsTest, InfoTablesAndArgumentErrors) {
  // Without inputs, `inputTypes` is nil, and a false touch flag also reads back as nil; the
  // default priority is 2000. The flag is taken by truthiness, so 1 reads back as true. An unbound
  // name gives an empty table, which is why next() can be called on it.
  EXPECT_EQ(script(R"(
    cas:BindAction("plain", function() end, false)
    cas:BindActionAtPriority("touch", function() end, 1, 7, Enum.KeyCode.E, Enum.UserInputType.MouseButton1)
    local plain, touch = cas:GetBoundActionInfo("plain"), cas:GetBoundActionInfo("touch")
    record(plain.inputTypes, plain.createTouchButton, plain.priorityLevel, plain.stackOrder)
    record(#touch.inputTypes, touch.inputTypes[1], touch.inputTypes[2], touch.createTouchButton,
           touch.priorityLevel, touch.stackOrder)
    record(next(cas:GetBoundActionInfo("none")))
  )"), "nil nil 2000 1|2 Enum.KeyCode.E Enum.UserInputType.MouseButton1 true 7 2|nil");

  // Numbers count the service itself as #1, so the name is #2 and the inputs start at #5, or #6
  // with a priority. Several rows are wrong in more than one place and so fix the order of the
  // checks: BindAction reports the name before the function and the function before the inputs,
  // while BindActionAtPriority reports a bad priority (#5) ahead of a bad name.
  struct Row {
    const char* call;
    const char* argument;
    const char* error;
  } rows[] = {
      {"cas.BindAction(nil, 'x', f, false)", "#1", "Instance expected"},
      {"cas:BindAction('x', f, false, 'E')", "#5", "EnumItem expected"},
      {"cas:BindAction('x', f, false, Enum.KeyCode.E, 5)", "#6", "EnumItem expected"},
      {"cas:BindAction({}, 'f', false, 'E')", "#2", "string expected"},
      {"cas:BindAction('x', 'f', false, 'E')", "#3", "function expected"},
      {"cas:BindActionAtPriority({}, 'f', false, 'high')", "#5", "number expected"},
      {"cas:BindActionAtPriority('x', f, false, 1, Enum.KeyCode.E, {})", "#7", "EnumItem expected"},
      {"cas:UnbindAction(nil)", "#2", "string expected"},
      {"cas:GetBoundActionInfo()", "#2", "string expected"},
  };
  for (const Row& row : rows) {
    log.clear();
    ASSERT_EQ(run(std::string(errHelper) + "local cas = game:GetService('ContextActionService') " +
                  "local f = function() end record(err(function() " + row.call + " end))"),
              0);
    ASSERT_EQ(log.size(), 1u) << row.call;
    EXPECT_NE(log[0].find(std::string("argument ") + row.argument), std::string::npos)
        << row.call << ": " << log[0];
    EXPECT_NE(log[0].find(row.error), std::string::npos) << row.call << ": " << log[0];
  }
  // Nothing was bound by the failed calls.
  EXPECT_EQ(input::boundActions().size(), 2u);
}

// Mouse inputs carry KeyCode None, so this binding matches both the button and the wheel. Action
// functions run at once while service events wait for the drain, so both action lines come before
// `began`. The wheel adds no service line because the fixture does not listen to InputChanged.
TEST_F(ContextActionsTest, KeyCodeNoneReceivesMouseInput) {
  script("bind('any', 'Pass', 2000, Enum.KeyCode.None)");
  log.clear();
  input::onMouseButton(1, true);
  input::onMouseWheel(1);
  runtime->drainDeferred();
  EXPECT_EQ(joined(log), "any Begin None|any Change None|began None false");
}

}  // namespace vorn::lua::test
