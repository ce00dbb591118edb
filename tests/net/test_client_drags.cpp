// [Client] Script code that a server message starts moves parts as any script does: its moves
// drag the parts jointed to them, while the message's own placements drag nothing.
#include "net/client_test_support.h"

#include "lua/script_classes.h"
#include "world/base_part.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::net::test {
namespace {

constexpr uint32_t storageId = 1;
constexpr uint32_t workspaceId = 2;
constexpr uint32_t functionId = 4;

// Four drags, recorded under `tag` as the Y each dragged part reaches: a WeldConstraint's
// Part1 from its anchored Part0; the anchored Part0 from Part1; a Weld's and a Motor6D's Part1.
const char* dragScript = R"(
  local function drags(tag)
    local function pair(kind)
      local a = Instance.new("Part")
      a.Anchored = true
      a.Position = Vector3.new(0, 50, 0)
      a.Parent = workspace
      local b = Instance.new("Part")
      b.Position = Vector3.new(3, 50, 0)
      b.Parent = workspace
      local j = Instance.new(kind)
      j.Part0 = a
      j.Part1 = b
      if kind ~= "WeldConstraint" then j.C0 = CFrame.new(3, 0, 0) end
      j.Parent = a
      return a, b
    end
    local out = {}
    local a, b = pair("WeldConstraint")
    a.CFrame = CFrame.new(0, 60, 0)
    table.insert(out, b.Position.Y)
    a, b = pair("WeldConstraint")
    b.CFrame = CFrame.new(3, 70, 0)
    table.insert(out, a.Position.Y)
    a, b = pair("Weld")
    a.CFrame = CFrame.new(0, 80, 0)
    table.insert(out, b.Position.Y)
    a, b = pair("Motor6D")
    a.CFrame = CFrame.new(0, 90, 0)
    table.insert(out, b.Position.Y)
    record(tag, table.concat(out, " "))
  end
  local ask = game:GetService("ReplicatedStorage").Ask
  drags("first resume")
  task.defer(drags, "deferred")
  workspace.ChildAdded:Connect(function(child)
    if child.Name == "Signal" then drags("flush") end
  end)
  ask.OnClientInvoke = function()
    drags("invoke")
    return true
  end
  task.spawn(function()
    ask:InvokeServer()
    drags("answer")
  end)
  task.wait()
  drags("after wait")
)";

using DragTest = ClientFixture;

TEST_F(DragTest, ScriptsStartedByMessagesDragLikeAnyScript) {
  deliver({bindService(storageId, "ReplicatedStorage"), bindService(workspaceId, "Workspace"),
           create(functionId, storageId, "RemoteFunction", "Ask")});
  auto script = findClass("LocalScript")->factory();
  static_cast<BaseScript&>(*script).source = dragScript;
  script->setParent(getService(*runtime->game, "ReplicatedFirst"));

  deliver(message(StartGameMessage{}));
  client->update();
  const auto sent = server.receive(1);
  ASSERT_EQ(sent.size(), 1u);
  const auto invoke = std::get<InvokeMessage>(decodeMessage(sent[0], {}));
  // A listener drained at a FlushDeferred inside the batch, a callback and an answer.
  deliver({create(5, workspaceId, "Folder", "Signal"), message(FlushDeferredMessage{}),
           create(6, workspaceId, "Folder", "Other"), message(InvokeMessage{1, functionId, {}}),
           message(InvokeResultMessage{invoke.callId, true, {}})});
  frames(2);
  EXPECT_EQ(logged(),
            "first resume 60 70 80 90|deferred 60 70 80 90|flush 60 70 80 90|"
            "invoke 60 70 80 90|answer 60 70 80 90|after wait 60 70 80 90");
  EXPECT_EQ(physics::directMoveDepth(), 0);
}

// The server's own placements still drag nothing, inside a batch that also runs scripts.
TEST_F(DragTest, AMessagePlacingAPartDragsNothing) {
  deliver({bindService(workspaceId, "Workspace"),
           create(10, workspaceId, "Part", "A", {{"Anchored", Value(true)}}),
           create(11, workspaceId, "Part", "B", {{"CFrame", Value(CFrame::fromPosition(3, 0, 0))}})});
  auto a = client->instanceById(10);
  auto b = client->instanceById(11);
  setGlobal("a", a.get());
  setGlobal("b", b.get());
  ASSERT_EQ(run(R"(
    local w = Instance.new("WeldConstraint")
    w.Part0 = a
    w.Part1 = b
    w.Parent = a
  )"),
            0);
  deliver({message(StartGameMessage{}), setProperty(10, "CFrame", Value(CFrame::fromPosition(0, 50, 0)))});
  EXPECT_EQ(static_cast<BasePart&>(*b).cframe.position(), (Vector3{3, 0, 0}));
  ASSERT_EQ(run("a.CFrame = CFrame.new(0, 60, 0)"), 0);
  EXPECT_EQ(static_cast<BasePart&>(*b).cframe.position(), (Vector3{3, 60, 0}))
      << "the offset taken when the weld was made";
}

}  // namespace
}  // namespace vorn::net::test
