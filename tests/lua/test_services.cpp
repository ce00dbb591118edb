// The members of other areas that the script host relies on: CollectionService's tag signals,
// RunService render-step binding from scripts, Humanoid:Move.
#include "lua/support/runtime_fixture.h"

#include "lua/bridge.h"
#include "enums/enum_registry.h"
#include "input/window_events.h"
#include "services/services.h"

namespace vorn::lua::test {

namespace {

using ServicesTest = RuntimeFixture;

// A connection made in C++ that logs its label and the name of the instance passed first, or "?"
// when there are no arguments or the first is not an instance. It keeps a reference to the log, so
// the log must outlive the connection.
struct Recorder : Connection {
  Recorder(std::vector<std::string>& out, std::string text) : log(out), label(std::move(text)) {}
  void invoke(Runtime&, const EventArgs& args) override {
    // args may be empty in two ways, as a null pointer or as an empty list, and both are tested
    // before the first element is read.
    const auto* instance = args && !args->empty() ? (*args)[0].asIf<ValueKind::Instance>() : nullptr;
    log.push_back(label + " " + (instance ? (*instance)->name() : "?"));
  }
  std::vector<std::string>& log;
  std::string label;
};

}  // namespace

// Each tag has its own pair of signals on CollectionService, named by event and tag. They fire
// when an instance inside the data model gains or loses the tag, and also when a tagged instance
// enters or leaves. Firing is deferred, so nothing is logged until drainDeferred, which keeps the
// order of the events.
TEST_F(ServicesTest, TagSignalsFollowTagsAndTheDataModel) {
  Instance* collection = findService(*runtime->game, "CollectionService");
  ASSERT_NE(collection, nullptr);
  collection->getOrCreateSignal("TagAdded:Enemy").push_back(std::make_shared<Recorder>(log, "added"));
  collection->getOrCreateSignal("TagRemoved:Enemy")
      .push_back(std::make_shared<Recorder>(log, "removed"));
  auto inside = make("Model", "Inside", workspace(*runtime->game));
  auto outside = make("Model", "Outside");
  inside->addTag("Enemy");
  outside->addTag("Enemy");        // not in the data model: no signal
  outside->setParent(runtime->game.get());  // entering with the tag
  inside->setParent(nullptr);      // leaving with the tag
  outside->removeTag("Enemy");
  runtime->drainDeferred();
  EXPECT_EQ(joined(log), "added Inside|added Outside|removed Inside|removed Outside");
}

// Takes the hooks through tagging, leaving and entering once the service is gone. There is no
// expectation to check: the test passes if nothing throws or crashes.
TEST_F(ServicesTest, DestroyedCollectionServiceIsNotUsedByTheHooks) {
  findService(*runtime->game, "CollectionService")->destroy();
  auto model = make("Model", "M", workspace(*runtime->game));
  model->addTag("T");
  model->setParent(nullptr);
  model->setParent(runtime->game.get());
  runtime->drainDeferred();
}

// The lower priority number runs first, so "early" at 100 precedes "late" at 200 although it was
// bound second. The callback receives the frame time in seconds, and 1/60 times 60 is logged as 1.
TEST_F(ServicesTest, ScriptsBindToTheRenderStep) {
  runtime->renderHook = [](double) {};
  ASSERT_EQ(run(R"(
    local rs = game:GetService("RunService")
    rs:BindToRenderStep("late", 200, function(dt) record("late", dt * 60) end)
    rs:BindToRenderStep("early", 100, function() record("early") end)
  )"),
            0);
  step();
  ASSERT_EQ(run("game:GetService('RunService'):UnbindFromRenderStep('early')"), 0);
  step();
  EXPECT_EQ(joined(log), "early|late 1|late 1");
}

// Move drops the vertical part and then limits the length to 1: (3, 5, 4) becomes (3, 0, 4), whose
// length is 5, and so (0.6, 0, 0.8).
TEST_F(ServicesTest, HumanoidMoveFlattensAndLimitsTheDirection) {
  auto model = make("Model", "Character", workspace(*runtime->game));
  auto humanoid = make("Humanoid", "Humanoid", model.get());
  setGlobal("humanoid", humanoid.get());
  setGlobal("model", model.get());
  lua_State* L = runtime->mainState;
  pushValue(L, Value(Vector3{3, 5, 4}));
  // The globals table is read-only and is unlocked just for this write. lua_insert puts the table
  // beneath the vector, because lua_setfield takes its value from the top of the stack and pops
  // it; the final pop removes the table.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setreadonly(L, -1, 0);
  lua_insert(L, -2);
  lua_setfield(L, -2, "direction");
  lua_setreadonly(L, -1, 1);
  lua_pop(L, 1);
  // The err helper strips the leading "test:N: " so the expected texts do not depend on line
  // numbers, and its outer parentheses drop gsub's second result. The object itself is argument 1,
  // so the 5 is reported as #2.
  ASSERT_EQ(run(R"(
    local function err(f) local ok, e = pcall(f) return ok and "no error" or (tostring(e):gsub("^[^:]*:%d+: ", "")) end
    humanoid:Move(direction, false)
    record(err(function() humanoid:Move(5) end))
    record(err(function() humanoid.Move(model, direction) end))
  )"),
            0);
  const Value moved = humanoid->classDescriptor()->findProperty("MoveDirection")->getter(*humanoid);
  const Vector3& v = moved.as<ValueKind::Vector3>();
  EXPECT_FLOAT_EQ(v.x, 0.6f);
  EXPECT_FLOAT_EQ(v.y, 0.0f);
  EXPECT_FLOAT_EQ(v.z, 0.8f);
  EXPECT_EQ(joined(log),
            "invalid argument #2 to 'Move' (Vector3 expected, got number)|"
            "invalid argument #1 to 'Move' (unexpected class)");
}

// Feeds key and button events in as the window would and reads them back by enum name. Button 7 is
// also held, and must not make MouseButton1 read as pressed.
TEST_F(ServicesTest, HeldKeysAndButtonsAnswerTheInputQueries) {
  input::onKey(enumItem("KeyCode", "W"), true);
  input::onMouseButton(2, true);
  input::onMouseButton(7, true);
  ASSERT_EQ(run(R"(
    local uis = game:GetService("UserInputService")
    record(uis:IsKeyDown("W"), uis:IsKeyDown("S"),
           uis:IsMouseButtonPressed("MouseButton2"), uis:IsMouseButtonPressed("MouseButton1"),
           uis:GetFocusedTextBox())
    record(pcall(uis.IsKeyDown, uis, "NoSuchKey"))
  )"),
            0);
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "true false true false nil");
  EXPECT_EQ(log[1].rfind("false ", 0), 0u);
  EXPECT_NE(log[1].find("Invalid value for enum KeyCode"), std::string::npos) << log[1];
}

}  // namespace vorn::lua::test
