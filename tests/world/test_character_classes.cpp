// Humanoid, ForceField and Tool: defaults, the Health rules and the methods' argument checks.
#include "lua/support/runtime_fixture.h"

#include "object/class_registry.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {
namespace {

using CharacterClassTest = RuntimeFixture;

TEST_F(CharacterClassTest, DefaultsReadByScripts) {
  // record joins its arguments with spaces into one log entry, so the five calls give five
  // entries. The script has no wait in it, which is why run answers 0.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local h = Instance.new("Humanoid")
    record(h.Health, h.MaxHealth, h.WalkSpeed, h.JumpPower, h.JumpHeight, h.HipHeight,
           h.MaxSlopeAngle, tostring(h.RigType), tostring(h:GetState()))
    record(tostring(h.RootPart), tostring(h.Torso), tostring(h.FloorMaterial), h.UseJumpPower)
    local ff = Instance.new("ForceField")
    local tool = Instance.new("Tool")
    record(ff.Visible, tool.RequiresHandle, tool.CanBeDropped, tool.ToolTip == "", tool:IsA("Model"))
    record(err(function() h.MoveDirection = Vector3.new() end))
    record(err(function() Instance.new("BackpackItem") end))
  )"), 0);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "100 100 16 50 7.2 0 89 Enum.HumanoidRigType.R6 Enum.HumanoidStateType.None");
  // The Humanoid has no parent, so there is no character in which to find a root part or a torso.
  EXPECT_EQ(log[1], "nil nil Enum.Material.Air true");
  EXPECT_EQ(log[2], "true true true true true");
  // Assigning raises an error instead of being ignored; Humanoid:Move is the way to change the
  // direction.
  EXPECT_EQ(log[3], "Unable to assign property MoveDirection. Property is read only");
  EXPECT_EQ(log[4], "Unable to create an Instance of type \"BackpackItem\"");
}

TEST_F(CharacterClassTest, HealthClampsRoundsAndKillsOnce) {
  ASSERT_EQ(run(R"(
    local h = Instance.new("Humanoid")
    local order = {}
    h.Changed:Connect(function(name) if name == "Health" then table.insert(order, "Changed") end end)
    h.HealthChanged:Connect(function(v) table.insert(order, string.format("HealthChanged %.17g", v)) end)
    h.StateChanged:Connect(function(a, b) table.insert(order, "StateChanged " .. a.Name .. " " .. b.Name) end)
    h.Died:Connect(function() table.insert(order, "Died") end)
    h.Health = 150 record(h.Health)
    h.Health = 50.3 record(string.format("%.17g", h.Health))
    h.Health = -5 record(h.Health)
    h.Health = 0
    h.Health = 0 / 0 record(h.Health)
    h.MaxHealth = 10 record(h.Health)
    task.wait()
    record(table.concat(order, ", "))
  )"), 1) << "waits a frame for the events";
  // The script is parked in task.wait and the listeners run from a queue, so the sixth entry, the
  // event order, needs these frames.
  step(2);
  ASSERT_EQ(log.size(), 6u);
  // 150 is cut to the MaxHealth of 100, which is already the health. Nothing changes, so the event
  // list below starts with the write of 50.3.
  EXPECT_EQ(log[0], "100");
  // Health has float precision: the float nearest to 50.3 is 50.299999237060547, and 17 digits
  // make the rounding visible.
  EXPECT_EQ(log[1], "50.299999237060547");
  EXPECT_EQ(log[2], "0");
  EXPECT_EQ(log[3], "0") << "a NaN write keeps the health";
  // The health is 0 here and already fits under 10, so this speaks only for a health below the new
  // maximum.
  EXPECT_EQ(log[4], "0") << "MaxHealth leaves Health alone";
  // Two writes change the health, 50.3 and -5, and both fire Changed before HealthChanged. Death
  // follows the last pair, and the later writes of 0 and NaN add nothing, so Died comes once.
  EXPECT_EQ(log[5],
            "Changed, HealthChanged 50.299999237060547, Changed, HealthChanged 0, "
            "StateChanged None Dead, Died");
}

TEST_F(CharacterClassTest, MethodsCheckTheirArguments) {
  // The methods are fetched with a dot and given self by hand, so a Part can stand where the
  // Humanoid belongs.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local h = Instance.new("Humanoid")
    local part = Instance.new("Part")
    record(err(h.GetState, part))
    record(err(h.Move, h, 5))
    record(err(h.EquipTool, h, part))
    record(err(h.TakeDamage, h, "x"))
    record(err(h.EquipTool, h, Instance.new("Tool")))
    local model = Instance.new("Model")
    h.Parent = model
    local ff = Instance.new("ForceField", model)
    h:TakeDamage(30) record(h.Health)
    ff:Destroy()
    h:TakeDamage(30) record(h.Health)
  )"), 0);
  ASSERT_EQ(log.size(), 7u);
  EXPECT_NE(log[0].find("unexpected class"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("Vector3"), std::string::npos) << log[1];
  EXPECT_EQ(log[2], "EquipTool expects a Tool");
  EXPECT_NE(log[3].find("number"), std::string::npos) << log[3];
  EXPECT_EQ(log[4], "no error") << "no character: nothing happens";
  // The ForceField shares the Humanoid's model and absorbs all 30 points. Once it is destroyed the
  // same call takes 100 down to 70.
  EXPECT_EQ(log[5], "100");
  EXPECT_EQ(log[6], "70");
}


// MoveTo checks its part before its point, and names what it wanted.
TEST_F(CharacterClassTest, MoveToChecksThePartFirst) {
  // Argument numbers count self as #1, so the point is #2 and the part #3. The second row has both
  // wrong and reports #3, which pins the order of the checks.
  const struct Case {
    const char* call;
    const char* expected;  // found in the error, or "no error"
  } cases[] = {
      {"h:MoveTo(Vector3.new(), 5)", "invalid argument #3 to 'MoveTo' (Instance expected, got number)"},
      {"h:MoveTo(5, 5)", "invalid argument #3 to 'MoveTo' (Instance expected, got number)"},
      {"h:MoveTo(5, Instance.new('Folder'))", "invalid argument #3 to 'MoveTo' (unexpected class)"},
      {"h:MoveTo(5, Instance.new('Part'))", "invalid argument #2 to 'MoveTo' (Vector3 expected, got number)"},
      {"h:MoveTo(Vector3.new(1, 0, 1), nil)", "no error"},
  };
  for (const Case& c : cases) {
    // The log outlives a run, so without this the size check would fail from the second row on.
    log.clear();
    ASSERT_EQ(run(std::string(errHelper) + "local h = Instance.new('Humanoid')\n" +
                  "record(err(function() " + c.call + " end))"),
              0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.expected), std::string::npos) << c.call << ": " << log[0];
  }
}

// A Tool is a Model: it clones with its primary part, pivots, and its Activate and
// Deactivate do nothing.
TEST_F(CharacterClassTest, ToolsAreModels) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local tool = Instance.new("Tool")
    local handle = Instance.new("Part")
    handle.Name = "Handle"
    handle.Parent = tool
    tool.PrimaryPart = handle
    tool.WorldPivot = CFrame.new(1, 2, 3)
    local copy = tool:Clone()
    record(copy.PrimaryPart == copy.Handle, copy.PrimaryPart ~= handle, tostring(copy:GetPivot().Position))
    tool.PrimaryPart = nil
    record(tostring(tool.WorldPivot.Position), tostring(tool:GetPivot().Position))
    tool:PivotTo(CFrame.new(1, 12, 3))
    record(tostring(handle.Position), tostring(tool:GetPivot().Position))
    local fired = 0
    for _, name in {"Activated", "Deactivated", "Equipped", "Unequipped"} do
      tool[name]:Connect(function() fired = fired + 1 end)
    end
    record(select("#", tool:Activate()), select("#", tool:Deactivate()))
    record(err(tool.Activate, 5))
    task.wait()
    record(fired)
  )"), 1);
  // Resumes the script after its wait and gives any queued listener the chance to run, so that the
  // count of 0 means something.
  step(2);
  ASSERT_EQ(log.size(), 6u);
  // The copy's PrimaryPart is its own Handle, not the original's. While a primary part is set the
  // pivot comes from it, here the origin, and not from WorldPivot.
  EXPECT_EQ(log[0], "true true 0, 0, 0");
  // Without a primary part the stored WorldPivot of 1, 2, 3 counts again.
  EXPECT_EQ(log[1], "1, 2, 3 1, 2, 3");
  // The pivot rises from 2 to 12, and the handle is carried along by the same 10 studs, from 0 to
  // 10.
  EXPECT_EQ(log[2], "0, 10, 0 1, 12, 3");
  // select counts the returned values, so 0 means no value at all rather than a nil.
  EXPECT_EQ(log[3], "0 0");
  EXPECT_NE(log[4].find("Instance expected"), std::string::npos) << log[4];
  EXPECT_EQ(log[5], "0");
}

}  // namespace
}  // namespace vorn::lua::test
