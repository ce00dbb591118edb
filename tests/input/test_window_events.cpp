// Window events through the input state: the events they fire and in which order, the one
// InputObject per key or input type, held inputs, focus loss and locked-mode mouse motion.
#include "lua/support/runtime_fixture.h"

#include <functional>
#include <string>

#include "enums/enum_registry.h"
#include "input/input_state.h"
#include "input/window_events.h"
#include "object/class_registry.h"
#include "object/data_model.h"

namespace vorn::lua::test {

namespace {

const EnumItemDesc* key(const char* name) { return enumItem("KeyCode", name); }

// Reads through the class's own getter without going through Lua. The name must be a property of
// the object's class, as the lookup result is used unchecked.
Value property(Instance& object, const char* name) {
  return object.classDescriptor()->findProperty(name)->getter(object);
}

// Listeners on every UserInputService event, each recording one line.
constexpr const char* listeners = R"(
  local uis = game:GetService("UserInputService")
  local function show(kind)
    return function(o, processed)
      record(kind, o.UserInputType.Name, o.KeyCode.Name, o.UserInputState.Name, processed)
    end
  end
  uis.InputBegan:Connect(show("began"))
  uis.InputChanged:Connect(show("changed"))
  uis.InputEnded:Connect(show("ended"))
  uis.LastInputTypeChanged:Connect(function(t) record("last", t.Name) end)
  uis.JumpRequest:Connect(function(...) record("jump", select("#", ...)) end)
  uis.WindowFocused:Connect(function(...) record("focused", select("#", ...)) end)
  uis.WindowFocusReleased:Connect(function(...) record("released", select("#", ...)) end)
)";

class WindowEventsTest : public RuntimeFixture {
 public:
  void SetUp() override {
    RuntimeFixture::SetUp();
    // Connected before anything a test adds, so for one event the line from `show` comes ahead of
    // the test's own.
    ASSERT_EQ(run(listeners), 0);
  }
  // The lines that one input produced once its events were delivered.
  std::string after(const std::function<void()>& input) {
    // Clears the log but does not drain first: events still queued from earlier calls would be
    // delivered below and counted as this input's. Tests that send input outside after() drain
    // before using it.
    log.clear();
    input();
    runtime->drainDeferred();
    return joined(log);
  }
};

}  // namespace

TEST_F(WindowEventsTest, EachWindowEventFiresItsEventsInOrder) {
  // A binding on every input shows where the bindings run: events fired before them are
  // delivered when the action function returns, before the UserInputService event.
  ASSERT_EQ(run(R"(
    local cas = game:GetService("ContextActionService")
    cas:BindAction("probe", function(name, state, o)
      record("action", name, state.Name, o.UserInputType.Name)
      return Enum.ContextActionResult.Pass
    end, false, Enum.KeyCode.E, Enum.KeyCode.Space, Enum.UserInputType.MouseWheel,
       Enum.UserInputType.MouseMovement, Enum.UserInputType.MouseButton1)
  )"), 0);
  // The rows are one running story and depend on each other. F and button 2 stay down from their
  // rows until "focus lost" ends them, and a `last` line appears only when the input type differs
  // from the previous one. That is why releasing F then reports Keyboard again after a mouse
  // button.
  struct Row {
    const char* what;
    // A row may send two inputs before the drain. Action functions run at once while the events
    // wait, so in "buttons 3 then 1 pressed" the action line for button 1 comes ahead of the
    // events of button 3, which has no binding.
    std::function<void()> input;
    // An empty string means that the input is swallowed, as for auto-repeat, a stray release or a
    // button outside the known ones.
    const char* expected;
  } rows[] = {
      {"motion never becomes the last input type", [] { input::onMouseMotion({100, 200}, {1, 2}); },
       "action probe Change MouseMovement|changed MouseMovement None Change false"},
      {"key down", [] { input::onKey(key("E"), true); },
       "action probe Begin Keyboard|last Keyboard|began Keyboard E Begin false"},
      {"auto-repeat", [] { input::onKey(key("E"), true); }, ""},
      {"key up", [] { input::onKey(key("E"), false); },
       "action probe End Keyboard|ended Keyboard E End false"},
      {"stray key up", [] { input::onKey(key("F"), false); }, ""},
      {"unbound key", [] { input::onKey(key("F"), true); }, "began Keyboard F Begin false"},
      {"space", [] { input::onKey(key("Space"), true); },
       "action probe Begin Keyboard|began Keyboard Space Begin false|jump 0"},
      {"space up", [] { input::onKey(key("Space"), false); },
       "action probe End Keyboard|ended Keyboard Space End false"},
      {"wheel", [] { input::onMouseWheel(-1); },
       "action probe Change MouseWheel|last MouseWheel|changed MouseWheel None Change false"},
      {"button down", [] { input::onMouseButton(1, true); },
       "action probe Begin MouseButton1|last MouseButton1|began MouseButton1 None Begin false"},
      {"second press", [] { input::onMouseButton(1, true); }, ""},
      {"button up", [] { input::onMouseButton(1, false); },
       "action probe End MouseButton1|ended MouseButton1 None End false"},
      {"stray button up", [] { input::onMouseButton(2, false); }, ""},
      {"right button", [] { input::onMouseButton(2, true); },
       "last MouseButton2|began MouseButton2 None Begin false"},
      {"other buttons", [] { input::onMouseButton(4, true), input::onMouseButton(0, true); }, ""},
      {"focus gained", [] { input::onWindowFocus(true); }, "focused 0"},
      {"focus lost ends what is held, keys first",
       [] { input::onWindowFocus(false); },
       "last Keyboard|ended Keyboard F End false|last MouseButton2|"
       "ended MouseButton2 None End false|released 0"},
      {"buttons 3 then 1 pressed",
       [] { input::onMouseButton(3, true), input::onMouseButton(1, true); },
       "action probe Begin MouseButton1|last MouseButton3|began MouseButton3 None Begin false|"
       "last MouseButton1|began MouseButton1 None Begin false"},
      {"focus lost ends the buttons in ascending order",
       [] { input::onWindowFocus(false); },
       "action probe End MouseButton1|ended MouseButton1 None End false|"
       "last MouseButton3|ended MouseButton3 None End false|released 0"},
  };
  for (const Row& row : rows) EXPECT_EQ(after(row.input), row.expected) << row.what;
}

TEST_F(WindowEventsTest, OneInputObjectPerKeyOrTypeRewrittenInPlace) {
  // The first flag tells whether this key or type arrived with the same object as before; the
  // second tells whether the object differs from that of the previous InputBegan, whatever its
  // kind.
  ASSERT_EQ(run(R"(
    local uis = game:GetService("UserInputService")
    local seen = {}
    uis.InputBegan:Connect(function(o)
      local name = o.KeyCode.Name .. o.UserInputType.Name
      record("same", name, seen[name] == o, seen.any ~= nil and seen.any ~= o)
      seen[name] = seen[name] or o
      seen.any = o
    end)
  )"), 0);
  // Both presses and releases are sent before anything is delivered. Listeners get the object
  // itself and not a snapshot, so even the `began` lines show the state End, the last one written.
  // The first press has nothing to compare with and records false; the second finds the same
  // object and records true.
  EXPECT_EQ(after([] {
              for (int i = 0; i < 2; ++i) {
                input::onKey(key("E"), true);
                input::onKey(key("E"), false);
              }
            }),
            "last Keyboard|began Keyboard E End false|same EKeyboard false false|"
            "ended Keyboard E End false|began Keyboard E End false|same EKeyboard true false|"
            "ended Keyboard E End false");
  log.clear();
  input::onKey(key("Q"), true);
  input::onMouseButton(1, true);
  runtime->drainDeferred();
  // Keyboard is still the last type, so Q gives `began` and `same` at 0 and 1. The mouse button
  // then adds `last`, `began` and `same`, which puts its comparison at 4.
  EXPECT_EQ(log[1], "same QKeyboard false true");
  EXPECT_EQ(log[4], "same NoneMouseButton1 false true");

  // Every kind of input keeps its one object for the life of the state.
  input::InputState& state = input::inputState();
  // One each for E, Q and MouseButton1, however often each was pressed. Keys are filed under their
  // KeyCode item, other inputs under their UserInputType item.
  ASSERT_EQ(state.inputObjects.size(), 3u);
  Instance* e = state.inputObjects.at(key("E")).get();
  // Asking again for a known key must return the stored object and not make another.
  EXPECT_EQ(input::inputObjectFor(key("E"), enumItem("UserInputType", "Keyboard")), e);
  // The object is outside the instance tree, so no parent keeps it alive; the map in the state
  // does.
  EXPECT_EQ(e->parent(), nullptr);
  EXPECT_EQ(property(*e, "KeyCode"), Value(key("E")));
}

TEST_F(WindowEventsTest, PositionsAndDeltasPerInput) {
  input::onMouseMotion({100, 200}, {5, -6});
  // A raw pointer is enough, because the state keeps each object and rewrites it in place. The
  // same holds for `e`, `left` and `wheel` below.
  Instance* motion = input::inputState().inputObjects.at(enumItem("UserInputType", "MouseMovement")).get();
  // Position has the inset taken off, 200 - 58 = 142, while Delta is the relative motion as it was
  // passed in.
  EXPECT_EQ(property(*motion, "Position"), Value(Vector3{100, 142, 0}));
  EXPECT_EQ(property(*motion, "Delta"), Value(Vector3{5, -6, 0}));

  input::onKey(key("E"), true);
  Instance* e = input::inputState().inputObjects.at(key("E")).get();
  // A key has no position of its own and takes the pointer's last one, without the inset.
  EXPECT_EQ(property(*e, "Position"), Value(Vector3{100, 200, 0})) << "keys in window units";
  EXPECT_EQ(property(*e, "Delta"), Value(Vector3{}));

  input::onMouseButton(1, true);
  Instance* left = input::inputState().inputObjects.at(enumItem("UserInputType", "MouseButton1")).get();
  EXPECT_EQ(property(*left, "Position"), Value(Vector3{100, 142, 0}));
  EXPECT_EQ(property(*left, "Delta"), Value(Vector3{100, 200, 0})) << "a press: window position";
  EXPECT_EQ(property(*left, "KeyCode"), Value(key("None")));
  // A button event carries no coordinates, so the release has to pick up this motion: 210 - 58 =
  // 152. Its Delta goes back to zero, unlike that of the press.
  input::onMouseMotion({110, 210}, {10, 10});
  input::onMouseButton(1, false);
  EXPECT_EQ(property(*left, "Position"), Value(Vector3{110, 152, 0})) << "at the last motion";
  EXPECT_EQ(property(*left, "Delta"), Value(Vector3{}));

  input::onMouseWheel(-2.5f);
  Instance* wheel = input::inputState().inputObjects.at(enumItem("UserInputType", "MouseWheel")).get();
  // The wheel amount travels in Z, with sign and fraction kept, while X and Y are the pointer's.
  EXPECT_EQ(property(*wheel, "Position"), Value(Vector3{110, 152, -2.5f}));
  EXPECT_EQ(property(*wheel, "UserInputState"), Value(enumItem("UserInputState", "Change")));
}

TEST_F(WindowEventsTest, FocusLossReleasesShiftThenTheButtonThenReportsTheLoss) {
  input::onKey(key("LeftShift"), true);
  input::onMouseButton(1, true);
  // Delivers the two presses now, so that the text below holds only what losing the focus causes.
  runtime->drainDeferred();
  // The key is released first and the button second, and `released` comes last, so a listener to
  // WindowFocusReleased finds all inputs already ended. Each release also switches the last input
  // type, from the button to Keyboard and back.
  EXPECT_EQ(after([] { input::onWindowFocus(false); }),
            "last Keyboard|ended Keyboard LeftShift End false|last MouseButton1|"
            "ended MouseButton1 None End false|released 0");
  EXPECT_TRUE(input::inputState().pressedKeys.empty());
  EXPECT_TRUE(input::inputState().pressedButtons.empty());
  // The press records must be emptied too, or a later release could be matched with a press from
  // before the focus was lost.
  for (const input::ButtonPress& press : input::inputState().presses) {
    EXPECT_TRUE(press.began.empty());
    EXPECT_TRUE(press.button.expired());
  }
  // Nothing left to release the next time.
  EXPECT_EQ(after([] { input::onWindowFocus(false); }), "released 0");
}

TEST_F(WindowEventsTest, ASinkingBindingMarksTheEventProcessedAndSpaceStillJumps) {
  // The action records nothing, so its effect shows only in the processed flag. It answers Sink
  // for every state, which marks the release as well as the press; JumpRequest fires regardless,
  // after InputBegan.
  ASSERT_EQ(run(R"(
    game:GetService("ContextActionService"):BindAction("jump", function()
      return Enum.ContextActionResult.Sink
    end, false, Enum.KeyCode.Space)
  )"), 0);
  EXPECT_EQ(after([] { input::onKey(key("Space"), true); }),
            "last Keyboard|began Keyboard Space Begin true|jump 0");
  EXPECT_EQ(after([] { input::onKey(key("Space"), false); }), "ended Keyboard Space End true");
}

TEST_F(WindowEventsTest, LockedMotionAddsUpWithinAFrame) {
  ASSERT_EQ(run(R"(
    local uis = game:GetService("UserInputService")
    _G.delta = function() local d = uis:GetMouseDelta() record("delta", d.X, d.Y) end
  )"), 0);
  // Drains before clearing, so that queued InputChanged lines are not mistaken for the answer. If
  // the script recorded nothing, the result is an empty string, which fails the comparison instead
  // of reading past an empty log.
  auto delta = [this] {
    runtime->drainDeferred();
    log.clear();
    run("_G.delta()");
    return log.empty() ? std::string() : log.back();
  };
  input::onMouseMotion({10, 10}, {3, 4});
  EXPECT_EQ(delta(), "delta 0 0") << "Default never gathers";
  EXPECT_FALSE(input::mouseLocked());

  ASSERT_EQ(run("game:GetService('UserInputService').MouseBehavior = Enum.MouseBehavior.LockCenter"), 0);
  EXPECT_TRUE(input::mouseLocked());
  input::onMouseMotion({13, 14}, {3, 4});
  input::onMouseMotion({14, 13}, {1, -1.5f});
  // The two motions add up: 3 + 1 = 4 and 4 - 1.5 = 2.5. Reading does not use up the sum, as the
  // C++ call on the next line still sees it.
  EXPECT_EQ(delta(), "delta 4 2.5");
  EXPECT_EQ(input::mouseDelta(), (Vector2{4, 2.5f}));
  // This call starts a new sum; without it the motion would go on adding up from frame to frame.
  input::beginFrame();
  EXPECT_EQ(delta(), "delta 0 0");

  // The frame's own end clears it: the sum a script reads is this frame's.
  runtime->frameEndHook = [] { input::beginFrame(); };
  input::onMouseMotion({15, 13}, {1, 0});
  EXPECT_EQ(delta(), "delta 1 0");
  // The sum is readable until the step ends, when the hook clears it.
  step();
  EXPECT_EQ(delta(), "delta 0 0");
  // Removed so that no later frame of this runtime calls the hook.
  runtime->frameEndHook = nullptr;

  ASSERT_EQ(run("game:GetService('UserInputService').MouseBehavior = Enum.MouseBehavior.Default"), 0);
  // Back in Default, motion is ignored again: the 1 in X must not show up.
  input::onMouseMotion({16, 13}, {1, 0});
  EXPECT_EQ(delta(), "delta 0 0");
}

TEST_F(WindowEventsTest, ShutdownDropsObjectsBindingsAndHeldInputBeforeTheStateCloses) {
  // Ties scripts and input objects together from both sides: the action's table holds the objects,
  // and each object's Changed connection holds a closure that refers to that object and to the
  // table. Shutdown has to undo this while the Lua state still exists.
  ASSERT_EQ(run(R"(
    local cas = game:GetService("ContextActionService")
    local held = {}
    cas:BindAction("keep", function(_, _, o) held[#held + 1] = o end, false, Enum.KeyCode.E)
    game:GetService("UserInputService").InputBegan:Connect(function(o)
      o.Changed:Connect(function() held[#held + 1] = o end)
    end)
  )"), 0);
  input::onKey(key("E"), true);
  input::onMouseButton(1, true);
  // Runs the queued InputBegan handlers, which make the Changed connections; without it the
  // runtime would go down with half of the references in place.
  step();
  // Makes sure there is something to drop, or the checks after the reset would prove nothing.
  EXPECT_FALSE(input::inputState().inputObjects.empty());
  runtime.reset();
  // The input state can still be asked after the runtime is gone, so it must have been emptied by
  // the shutdown and not merely destroyed along with it.
  EXPECT_TRUE(input::inputState().inputObjects.empty());
  EXPECT_TRUE(input::inputState().pressedKeys.empty());

  // A new runtime starts with nothing held or bound.
  RuntimeFixture::SetUp();
  log.clear();
  // E was pressed above and not released, so `false` shows that held keys do not carry over to the
  // new runtime.
  ASSERT_EQ(run(R"(
    local uis = game:GetService("UserInputService")
    local info = game:GetService("ContextActionService"):GetAllBoundActionInfo()
    record(uis:IsKeyDown(Enum.KeyCode.E), next(info) == nil)
  )"), 0);
  EXPECT_EQ(joined(log), "false true");
}

}  // namespace vorn::lua::test
