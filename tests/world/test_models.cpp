// Model, Workspace, Camera and Terrain: defaults, the camera's view of the window, pivots.
#include "lua/support/runtime_fixture.h"

#include <string>

#include "object/class_registry.h"
#include "object/viewport.h"
#include "world/base_part.h"
#include "world/camera.h"

namespace vorn::lua::test {

namespace {

using ModelsTest = RuntimeFixture;

}  // namespace

// The Terrain is there before any script runs and is the sole child at first. The Workspace is
// itself a Model, so code that handles models also meets it.
TEST_F(ModelsTest, AWorkspaceStartsWithItsTerrain) {
  Instance* ws = runtime->game->findFirstChild("Workspace");
  ASSERT_NE(ws, nullptr);
  ASSERT_EQ(ws->children().size(), 1u);
  EXPECT_EQ(ws->children()[0]->className(), "Terrain");
  EXPECT_EQ(ws->children()[0]->name(), "Terrain");
  EXPECT_NE(dynamic_cast<Model*>(ws), nullptr);
  // Three refusals with different texts: a property reported as if it did not exist, one that this
  // thread may not write, and one that is read only for scripts. The game clock is read on both
  // sides of a single wait and must have advanced by one step of 1/60 second.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(workspace.Gravity, workspace.FallenPartsDestroyHeight, workspace.StreamingEnabled,
           workspace.FilteringEnabled, workspace.CurrentCamera)
    record(err(function() return workspace.StreamingTargetRadius end))
    record(err(function() workspace.FilteringEnabled = false end))
    record(err(function() workspace.DistributedGameTime = 1 end))
    record(workspace.Terrain.WaterColor == Color3.fromRGB(12, 84, 92), workspace.Terrain.WaterWaveSpeed)
    for _, name in ipairs({"Camera", "Model", "Terrain"}) do record(Instance.new(name).ClassName) end
    local t0 = workspace.DistributedGameTime
    task.wait()
    record(math.abs(workspace.DistributedGameTime - t0 - 1/60) < 1e-9)
  )"),
            LUA_YIELD);
  step(2);
  EXPECT_EQ(joined(log),
            "196.2 -500 true true nil|"
            "StreamingTargetRadius is not a valid member of Workspace \"Workspace\"|"
            "The current thread cannot write 'FilteringEnabled'|"
            "Unable to assign property DistributedGameTime. Property is read only|true 10|"
            "Camera|Model|Terrain|true");
}

// A camera gets the real window size while it is both the current one and a direct child of the
// Workspace. Moved under the Terrain it is still CurrentCamera, yet falls back to the 1 by 1 view
// and the near plane of -0.5.
TEST_F(ModelsTest, OnlyTheCurrentCameraSeesTheWindow) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local function show(v) return string.format("%g,%g", v.X, v.Y) end
    local camera = Instance.new("Camera")
    record(camera.CFrame == CFrame.new(0, 20, 20), camera.FieldOfView, camera.CameraType.Name,
           camera.FieldOfViewMode.Name, camera.HeadScale)
    -- 70 in single precision, give or take the last place of the tangent
    record(show(camera.ViewportSize), camera.NearPlaneZ, string.format("%.4f", camera.MaxAxisFieldOfView))
    camera.Parent = workspace
    workspace.CurrentCamera = camera
    record(show(camera.ViewportSize), string.format("%.7g", camera.NearPlaneZ),
           string.format("%.3f", camera.MaxAxisFieldOfView))
    camera.Parent = workspace.Terrain
    record(show(camera.ViewportSize), camera.NearPlaneZ, workspace.CurrentCamera == camera)
    record(err(function() camera.ViewportSize = Vector2.new() end))
    record(err(function() camera.NearPlaneZ = 1 end))
    record(err(function() camera.MaxAxisFieldOfView = 1 end))
  )"),
            LUA_OK);
  // The field of view of 70 is vertical. At 1280 by 720 the wider axis gets 2 * atan(tan(35) *
  // 1280 / 720) = 102.448 degrees, while a square 1 by 1 view leaves it at 70.
  EXPECT_EQ(joined(log),
            "true 70 Fixed Vertical 1|1,1 -0.5 70.0000|1280,720 -0.1 102.448|1,1 -0.5 true|"
            "Unable to assign property ViewportSize. Property is read only|"
            "Unable to assign property NearPlaneZ. Property is read only|"
            "Unable to assign property MaxAxisFieldOfView. Property is read only");
}

// cameraView accepts any instance and looks its properties up by name, CFrame before FieldOfView.
// A part has the first and fails at the second; a folder already fails at the first. ADD_FAILURE
// is reached only if nothing was thrown.
TEST_F(ModelsTest, CameraViewNamesAMissingProperty) {
  auto part = make("Part", "P");
  auto folder = make("Folder", "F");
  try {
    cameraView(*part);
    ADD_FAILURE() << "a part has no FieldOfView";
  } catch (const ScriptError& e) {
    EXPECT_EQ(std::string(e.what()), "FieldOfView is not a valid member of Part \"P\"");
  }
  try {
    cameraView(*folder);
    ADD_FAILURE() << "a folder has no CFrame";
  } catch (const ScriptError& e) {
    EXPECT_EQ(std::string(e.what()), "CFrame is not a valid member of Folder \"F\"");
  }
  auto camera = make("Camera", "C");
  const CameraView view = cameraView(*camera);
  EXPECT_EQ(view.cframe, CFrame::fromPosition(0, 20, 20));
  // The view holds the near plane as a positive distance, where the NearPlaneZ property gives the
  // same plane as -0.5.
  EXPECT_EQ(view.nearPlane, 0.5f);
}

// Assigning the part already held fires nothing, so two writes give one Changed, and nil then
// gives the second. Handlers are deferred, hence a wait before each count. A clone's PrimaryPart
// points to the copied part inside the clone, not to the original.
TEST_F(ModelsTest, PrimaryPartChangesOnlyWhenTheInstanceDiffers) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local model = Instance.new("Model")
    local part = Instance.new("Part", model)
    local names = {}
    model.Changed:Connect(function(name) table.insert(names, name) end)
    model.PrimaryPart = part
    model.PrimaryPart = part
    task.wait()
    record(#names, model.PrimaryPart == part)
    model.PrimaryPart = nil
    task.wait()
    record(#names, names[2], model.PrimaryPart)
    record(err(function() model.PrimaryPart = Instance.new("Folder") end))
    model.PrimaryPart = part
    local copy = model:Clone()
    record(copy.PrimaryPart ~= part, copy.PrimaryPart == copy:FindFirstChild("Part"))
  )"),
            LUA_YIELD);
  // The script waits twice, so it needs several steps to run to its end.
  step(3);
  EXPECT_EQ(joined(log),
            "1 true|2 PrimaryPart nil|"
            "Unable to assign property PrimaryPart. BasePart expected|true true");
}

// Without a PrimaryPart the pivot begins at the origin, where a stands, so a lands on the target
// and b keeps its (10, 0, 0) within the turned frame. With one, the pivot is that part's CFrame *
// PivotOffset: b itself stops one unit below (0, 100, 0), and WorldPivot is left as it was.
TEST_F(ModelsTest, PivotsMoveModelsAndParts) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local function near(a, b) return (a.Position - b.Position).Magnitude < 1e-4
      and (a.LookVector - b.LookVector).Magnitude < 1e-4 end
    local model = Instance.new("Model", workspace)
    local a = Instance.new("Part", model)
    local b = Instance.new("Part", model)
    b.CFrame = CFrame.new(10, 0, 0)
    local target = CFrame.new(5, 5, 5) * CFrame.Angles(0, math.pi / 2, 0)
    model:PivotTo(target)
    record(near(model:GetPivot(), target), near(a.CFrame, target),
           near(b.CFrame, target * CFrame.new(10, 0, 0)))
    model.PrimaryPart = b
    b.PivotOffset = CFrame.new(0, 1, 0)
    local pivot = model.WorldPivot
    model:PivotTo(CFrame.new(0, 100, 0))
    record(near(b.CFrame * b.PivotOffset, CFrame.new(0, 100, 0)), model.WorldPivot == pivot,
           near(model:GetPivot(), CFrame.new(0, 100, 0)))
    a:PivotTo(CFrame.new(1, 2, 3))
    record(a.Position == Vector3.new(1, 2, 3), a:GetPivot() == a.CFrame)
    local camera = Instance.new("Camera")
    camera:PivotTo(CFrame.new(1, 2, 3))
    record(camera:GetPivot() == CFrame.new(), camera.CFrame == CFrame.new(0, 20, 20))
    local folder = Instance.new("Folder")
    record(err(function() return a.GetPivot(folder) end))
    record(err(function() a:PivotTo(Vector3.new()) end))
    record(err(function() a.PivotTo(folder, Vector3.new()) end))
  )"),
            LUA_OK);
  // Pivoting a camera changes nothing, and its pivot reads as the identity. When both arguments
  // are wrong, the error names the first, so the class of the instance is checked before the
  // CFrame.
  EXPECT_EQ(joined(log),
            "true true true|true true true|true true|true true|"
            "invalid argument #1 to 'GetPivot' (unexpected class)|"
            "invalid argument #2 to 'PivotTo' (CFrame expected, got Vector3)|"
            "invalid argument #1 to 'PivotTo' (unexpected class)");
}

}  // namespace vorn::lua::test
