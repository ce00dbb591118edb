// Mouse input on GUI objects built by script: button press, click and release events,
// Active objects, hover, and objects destroyed while pressed or hovered.
#include "lua/support/runtime_fixture.h"

#include <functional>
#include <string>
#include <vector>

#include "input/input_state.h"
#include "input/window_events.h"
#include "object/class_registry.h"
#include "object/data_model.h"

namespace vorn::lua::test {

namespace {

// `button(name, parent, x, y, w, h, active, class)` makes a GUI object whose events are
// recorded as "<name> <event> <arguments>"; the UserInputService events as "uis ...".
constexpr const char* helpers = R"(
  local uis = game:GetService("UserInputService")
  local screen = screen
  local function show(v)
    if typeof(v) == "Instance" then return v.UserInputType.Name end
    return tostring(v)
  end
  local function watch(object)
    local events = {"InputBegan", "InputEnded", "MouseEnter", "MouseLeave"}
    if object:IsA("GuiButton") then
      for _, e in ipairs({"MouseButton1Down", "MouseButton1Up", "MouseButton1Click",
                          "MouseButton2Down", "MouseButton2Up", "MouseButton2Click", "Activated"}) do
        table.insert(events, e)
      end
    end
    for _, e in ipairs(events) do
      -- Only the events the class declares can be connected to.
      local ok, signal = pcall(function() return object[e] end)
      if ok then signal:Connect(function(...)
        local parts = {object.Name, e}
        for i = 1, select("#", ...) do parts[#parts + 1] = show((select(i, ...))) end
        record(table.concat(parts, " "))
      end) end
    end
  end
  local function make(class, name, parent, x, y, w, h, active)
    local o = Instance.new(class)
    o.Name = name
    o.Position = UDim2.fromOffset(x, y)
    o.Size = UDim2.fromOffset(w, h)
    o.Active = active
    o.Parent = parent
    watch(o)
    return o
  end
)";

// Builds the chain from Players through Player1 and PlayerGui to one ScreenGui, under which each
// test creates its objects by script. Tests empty that screen instead of rebuilding it.
class GuiEventsTest : public RuntimeFixture {
 public:
  void SetUp() override {
    RuntimeFixture::SetUp();
    Instance& players = *getService(*runtime->game, "Players");
    player = make("Player", "Player1", &players);
    // Read-only to scripts: stored the way the network client stores it.
    players.storeValue(players.classDescriptor()->findProperty("LocalPlayer"), Value(player));
    Instance* playerGui = make("PlayerGui", "PlayerGui", player.get()).get();
    screen = make("ScreenGui", "Screen", playerGui);
    // `helpers` opens with `local screen = screen`, so this global has to exist before any test
    // script runs.
    setGlobal("screen", screen.get());
    // These listeners belong to the service and not to a GUI object, so they outlast the clearing
    // of the screen between cases and show the processed flag for each press and release.
    ASSERT_EQ(run(R"(
      local uis = game:GetService("UserInputService")
      uis.InputBegan:Connect(function(o, p) record("uis began", o.UserInputType.Name, p) end)
      uis.InputEnded:Connect(function(o, p) record("uis ended", o.UserInputType.Name, p) end)
    )"), 0);
  }

  // Drains before clearing as well as after the input: events still queued from building the scene
  // or from an earlier step would otherwise be counted as this input's.
  std::string after(const std::function<void()>& input) {
    runtime->drainDeferred();
    log.clear();
    input();
    runtime->drainDeferred();
    return joined(log);
  }

  // Held here so that the test keeps its own references to the player and the screen, apart from
  // those in the object tree.
  std::shared_ptr<Instance> player;
  std::shared_ptr<Instance> screen;
};

// Takes a position in window units and reports no relative movement; hover depends on the position
// alone.
void move(float x, float y) { input::onMouseMotion({x, y}, {0, 0}); }
// One edge of a button, so a full click takes two calls.
void click(int button, bool down) { input::onMouseButton(button, down); }

// Window (200, 208) is the middle of B: GUI (100, 100) to (300, 200), window y + 58.
constexpr const char* buttonB = "make('TextButton', 'B', screen, 100, 100, 200, 100, true)";

}  // namespace

TEST_F(GuiEventsTest, ButtonEventsByCase) {
  // A null `expected` runs the input without checking what it recorded, while an empty string
  // demands that nothing was recorded.
  struct Step {
    std::function<void()> input;
    const char* expected;
  };
  // The steps of a case run in order on one scene. In the press cases the processed flag follows
  // what is under the pointer at that moment: B pressed, then released over empty space at (600,
  // 600), still gets InputEnded but the service sees false, while a release over the Active button
  // C gives true.
  struct Case {
    const char* what;
    // Lua run after `helpers`. In the pile case frame i covers x from 90 + 10i to 290 + 10i, so x
    // = 250 is inside all six. At x = 125 frames 1 to 3, starting at 100, 110 and 120, still hold
    // the pointer, and frames 4 to 6, starting at 130 and up, are left.
    std::string build;
    // Positions are window units. In the child case K sits at offset (10, 10) in B, so it spans x
    // 110 to 160 and, with the inset of 58, window y 168 to 218. The step to (120, 180) therefore
    // enters K while B stays hovered.
    std::vector<Step> steps;
  } cases[] = {
      {"left click on an Active button",
       buttonB,
       {{[] { move(200, 208); }, "B MouseEnter 200 208"},
        {[] { click(1, true); }, "B MouseButton1Down 200 208|B InputBegan MouseButton1|uis began MouseButton1 true"},
        {[] { click(1, false); },
         "B MouseButton1Click|B MouseButton1Up 200 208|B Activated MouseButton1 1|"
         "B InputEnded MouseButton1|uis ended MouseButton1 true"}}},
      {"Active false: input events only, not processed",
       "make('TextButton', 'B', screen, 100, 100, 200, 100, false)",
       {{[] { move(200, 208); }, "B MouseEnter 200 208"},
        {[] { click(1, true); }, "B InputBegan MouseButton1|uis began MouseButton1 false"},
        {[] { click(1, false); }, "B InputEnded MouseButton1|uis ended MouseButton1 false"}}},
      {"right click: no Activated; middle click: input events only",
       buttonB,
       {{[] { move(200, 208); }, "B MouseEnter 200 208"},
        {[] { click(2, true); }, "B InputBegan MouseButton2|uis began MouseButton2 true"},
        {[] { click(2, false); },
         "B MouseButton2Click|B InputEnded MouseButton2|uis ended MouseButton2 true"},
        {[] { click(3, true), click(3, false); },
         "B InputBegan MouseButton3|uis began MouseButton3 true|B InputEnded MouseButton3|"
         "uis ended MouseButton3 true"}}},
      {"an Active frame over the button takes the click; hover reaches both",
       std::string(buttonB) + " make('Frame', 'F', screen, 150, 120, 100, 60, true)",
       {{[] { move(200, 208); }, "F MouseEnter 200 208|B MouseEnter 200 208"},
        {[] { click(1, true), click(1, false); },
         "F InputBegan MouseButton1|uis began MouseButton1 true|F InputEnded MouseButton1|"
         "uis ended MouseButton1 true"}}},
      {"press, drag off, release: only InputEnded",
       buttonB,
       {{[] { move(200, 208), click(1, true); }, nullptr},
        {[] { move(600, 600); }, "B MouseLeave 600 600"},
        {[] { click(1, false); }, "B InputEnded MouseButton1|uis ended MouseButton1 false"}}},
      {"released over another button: that one gets nothing",
       std::string(buttonB) + " make('TextButton', 'C', screen, 400, 100, 100, 100, true)",
       {{[] { move(200, 208), click(1, true); }, nullptr},
        {[] { move(450, 208); }, "B MouseLeave 450 208|C MouseEnter 450 208"},
        {[] { click(1, false); }, "B InputEnded MouseButton1|uis ended MouseButton1 true"}}},
      {"the pressed button destroyed before the release",
       std::string(buttonB) + " _G.b = screen.B",
       {{[] { move(200, 208), click(1, true); }, nullptr},
        {[] {}, nullptr},
        {[] { click(1, false); }, "uis ended MouseButton1 false"},
        {[] { move(210, 208); }, ""}}},
      {"hover: a child keeps its parent hovered; leaves before enters",
       std::string(buttonB) + " make('TextButton', 'K', screen.B, 10, 10, 50, 50, false)"
                              " make('Frame', 'D', screen, 400, 100, 100, 100, false)",
       {{[] { move(250, 240); }, "B MouseEnter 250 240"},
        {[] { move(120, 180); }, "K MouseEnter 120 180"},
        {[] { move(450, 208); }, "B MouseLeave 450 208|K MouseLeave 450 208|D MouseEnter 450 208"}}},
      {"hover: a pile stays hovered while the pointer stays over it",
       "for i = 1, 6 do make('Frame', 'F' .. i, screen, 90 + 10 * i, 100, 200, 100, false) end",
       {{[] { move(250, 208); },
         "F6 MouseEnter 250 208|F5 MouseEnter 250 208|F4 MouseEnter 250 208|"
         "F3 MouseEnter 250 208|F2 MouseEnter 250 208|F1 MouseEnter 250 208"},
        {[] { move(260, 210); }, ""},
        {[] { move(125, 210); },
         "F6 MouseLeave 125 210|F5 MouseLeave 125 210|F4 MouseLeave 125 210"},
        {[] { move(255, 210); },
         "F6 MouseEnter 255 210|F5 MouseEnter 255 210|F4 MouseEnter 255 210"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old objects go first, then the pointer is parked at (1000, 700), outside everything the
    // cases build. The new objects thus start unhovered and the first move over them must report
    // MouseEnter. Lines caused by this reset are dropped by the first call to after().
    screen->clearAllChildren();
    move(1000, 700);
    ASSERT_EQ(run(std::string(helpers) + c.build), 0) << c.build;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::string got = after(c.steps[i].input);
      if (c.steps[i].expected) {
        EXPECT_EQ(got, c.steps[i].expected) << "step " << i;
      }
      // The destroy case: the button goes between press and release.
      if (i == 1 && std::string(c.what).find("destroyed") != std::string::npos) {
        // The case's build script put the button in `_G.b`, and its second step is empty to make
        // room for this call. The case is recognised by the word "destroyed" in its `what` text,
        // so rewording that text would skip the destruction. Clearing the global drops the
        // script's own reference.
        ASSERT_EQ(run("_G.b:Destroy() _G.b = nil"), 0);
      }
    }
  }
}

TEST_F(GuiEventsTest, HoveredAndPressedObjectsAreNotKeptAlive) {
  ASSERT_EQ(run(std::string(helpers) + buttonB), 0);
  move(200, 208);
  click(1, true);
  // A weak pointer, because a shared one would itself keep the button alive and defeat the check.
  // B is the only child, so it is at index 0.
  std::weak_ptr<Instance> button = screen->children().at(0);
  screen->clearAllChildren();
  // Delivers the events of the move and the press now, so that nothing queued can hold the button
  // or add lines later.
  runtime->drainDeferred();
  log.clear();
  // Gone from the tree and from the scripts: only the input records could keep it.
  lua_gc(runtime->mainState, LUA_GCCOLLECT, 0);
  // Lua frees an object with a finalizer only in the cycle after the finalizer ran, so one full
  // pass can leave such objects behind.
  lua_gc(runtime->mainState, LUA_GCCOLLECT, 0);
  EXPECT_TRUE(button.expired());
  // The button is gone while the mouse button is still recorded as down. The move must report no
  // MouseLeave, and the release must reach the service alone, with processed false since nothing
  // Active is under the pointer.
  move(210, 208);
  click(1, false);
  runtime->drainDeferred();
  EXPECT_EQ(joined(log), "uis ended MouseButton1 false");
  EXPECT_TRUE(input::inputState().hovered.empty());
}

TEST_F(GuiEventsTest, MotionOverGuiReachesTheHitsAndIsProcessedUnderActiveObjects) {
  // watch() does not connect InputChanged, as its lines would turn up in the hover steps of the
  // other tests, so this test connects it itself.
  ASSERT_EQ(run(std::string(helpers) + buttonB + R"(
    for _, o in ipairs({screen.B}) do
      o.InputChanged:Connect(function(i) record(o.Name, "changed", i.UserInputType.Name) end)
    end
    uis.InputChanged:Connect(function(i, p) record("uis changed", p) end)
  )"), 0);
  // Hover is updated before the motion is reported, so MouseEnter comes first, then the object's
  // own InputChanged, then the service's.
  EXPECT_EQ(after([] { move(200, 208); }), "B MouseEnter 200 208|B changed MouseMovement|uis changed true");
  // Window y 100 is GUI y 42, above B's top edge at 100. B is told that the pointer left but gets
  // no InputChanged for this motion.
  EXPECT_EQ(after([] { move(200, 100); }), "B MouseLeave 200 100|uis changed false");
  // 159 - 58 = 101, just inside the top edge at 100.
  EXPECT_EQ(after([] { move(200, 159); }), "B MouseEnter 200 159|B changed MouseMovement|uis changed true")
      << "inside from window y 158: the inset";
}

}  // namespace vorn::lua::test
