// Humanoid, ForceField and Tool: defaults, the Health rules and the methods' argument checks.
#include "lua/support/runtime_fixture.h"

#include "object/class_registry.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {
namespace {

using CharacterClassTest = RuntimeFixture;

TEST_F(CharacterClassTest, DefaultsReadByScripts) {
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
  EXPECT_EQ(log[1], "nil nil Enum.Material.Air true");
  EXPECT_EQ(log[2], "true true true true true");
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
  step(2);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "100");
  EXPECT_EQ(log[1], "50.299999237060547");
  EXPECT_EQ(log[2], "0");
  EXPECT_EQ(log[3], "0") << "a NaN write keeps the health";
  EXPECT_EQ(log[4], "0") << "MaxHealth leaves Health alone";
  EXPECT_EQ(log[5],
            "Changed, HealthChanged 50.299999237060547, Changed, HealthChanged 0, "
            "StateChanged None Dead, Died");
}

TEST_F(CharacterClassTest, MethodsCheckTheirArguments) {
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
  EXPECT_EQ(log[5], "100");
  EXPECT_EQ(log[6], "70");
}

}  // namespace
}  // namespace vorn::lua::test
