// BasePart.Position: the CFrame's position, written through the CFrame setter.
#include "lua/support/runtime_fixture.h"

#include <cmath>
#include <limits>

#include "object/class_registry.h"
#include "vuvu/vuvu.h"
#include "world/base_part.h"

namespace vorn::lua::test {

namespace {

using BasePartTest = RuntimeFixture;

// Rotation entries a position write must leave alone.
CFrame turned(float x, float y, float z) {
  // A quarter turn about Y made only of exact 0, 1 and -1, so whole CFrames can be compared with
  // EXPECT_EQ and no tolerance.
  return CFrame(Vector3{x, y, z}, 0, 0, 1, 0, 1, 0, -1, 0, 0);
}

}  // namespace

TEST_F(BasePartTest, PositionReadsAndWritesOnlyTheCFramesPosition) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* label;
    CFrame start;
    Vector3 position;
    CFrame expected;
  } cases[] = {
      {"identity moved", CFrame(), {1, 2, 3}, CFrame::fromPosition(1, 2, 3)},
      {"rotation kept", turned(1, 2, 3), {-4, 0.5f, 1e6f}, turned(-4, 0.5f, 1e6f)},
      {"unchanged", turned(7, 8, 9), {7, 8, 9}, turned(7, 8, 9)},
      {"back to origin", turned(7, 8, 9), {0, 0, 0}, turned(0, 0, 0)},
  };
  auto part = make("Part", "P");
  const ClassDescriptor& cls = *part->classDescriptor();
  const PropertyDescriptor& position = *cls.findProperty("Position");
  const PropertyDescriptor& cframe = *cls.findProperty("CFrame");
  EXPECT_EQ(position.kind, PropKind::Vector3);
  EXPECT_FALSE(position.copied) << "follows from the copied CFrame";
  auto& basePart = static_cast<BasePart&>(*part);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case first replaces the whole CFrame, so it does not depend on where the case before
    // left the part.
    cframe.setter(*part, Value(c.start));
    EXPECT_EQ(position.getter(*part), Value(c.start.position()));
    position.setter(*part, Value(c.position));
    // The comparison covers the rotation too: a write that rebuilt the CFrame from the position
    // alone would pass for the identity case but fail for the turned ones.
    EXPECT_EQ(basePart.cframe, c.expected);
    EXPECT_EQ(position.getter(*part), Value(c.position));
  }
  // A NaN position is stored like any other.
  position.setter(*part, Value(Vector3{nan, 1, 2}));
  // NaN is unequal to itself, so x needs isnan; y shows that the rest of the vector arrived as
  // well.
  EXPECT_TRUE(std::isnan(basePart.cframe.x));
  EXPECT_EQ(basePart.cframe.y, 1.0f);
  // A Value of the wrong kind must throw before anything is stored: y is still 1 from the NaN
  // write, where CFrame() would have left 0.
  EXPECT_THROW(position.setter(*part, Value(CFrame())), ScriptError);
  EXPECT_EQ(basePart.cframe.y, 1.0f) << "a refused value changes nothing";
}

// Writing the position the part already has must report no change, hence the recorded 0; a real
// move reports "CFrame" first. The look vector must match exactly, not just closely.
TEST_F(BasePartTest, ScriptsMoveAPartByItsPosition) {
  ASSERT_EQ(run(R"(
    local function err(f) local ok, e = pcall(f) return ok and "no error" or (tostring(e):gsub("^[^:]*:%d+: ", "")) end
    local function show(v) return v.X .. "," .. v.Y .. "," .. v.Z end
    local part = Instance.new("Part")
    record(show(part.Position))
    part.CFrame = CFrame.new(1, 2, 3) * CFrame.Angles(0, math.pi / 2, 0)
    local look = part.CFrame.LookVector
    local changes = {}
    part.Changed:Connect(function(name) table.insert(changes, name) end)
    part.Position = Vector3.new(1, 2, 3)
    task.wait()
    record(#changes)
    part.Position = Vector3.new(10, 20, 30)
    task.wait()
    record(changes[1], show(part.Position), show(part.CFrame.Position),
           (part.CFrame.LookVector - look).Magnitude == 0)
    record(err(function() part.Position = 5 end))
    record(show(part:Clone().Position))
  )"),
            LUA_YIELD);  // waits for the deferred Changed events
  // The script parks at two task.wait() calls and run() returns at the first, so the log is
  // complete only after this stepping.
  step(3);
  EXPECT_EQ(joined(log),
            "0,0,0|0|CFrame 10,20,30 10,20,30 true|"
            "Unable to assign property Position. Vector3 expected, got number|10,20,30");
}

}  // namespace vorn::lua::test
