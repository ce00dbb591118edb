// Blending onto the Motor6D joints of a rig: priorities, weights, pose easing, joints
// without poses, what the joints show after a stop, and the marks the writes leave.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "animation/animation_track.h"
#include "animation/rig.h"
#include "world/joints.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::lua::test {

using Blending = AnimationFixture;

namespace {

// These must stay equal to C0 and C1 in the script text below, since the expected values are
// computed from them. Both have a translation and a rotation, so a blend that gets either part
// wrong is noticed.
const CFrame c0 = CFrame::fromPosition(1, 2, 3) * CFrame::fromEulerAnglesXYZ(0, 0.5f, 0);
const CFrame c1 = CFrame::fromPosition(-1, 0, 2) * CFrame::fromEulerAnglesXYZ(0.3f, 0, 0);
const CFrame identity;

// c0 and c1 as the scripts spell them, and a helper that poses a track at a fixed time.
constexpr const char* poses = R"(
  local C0 = CFrame.new(1, 2, 3) * CFrame.Angles(0, 0.5, 0)
  local C1 = CFrame.new(-1, 0, 2) * CFrame.Angles(0.3, 0, 0)
  -- One pose held over a clip of length 1 (a clip of length 0 ends at its first step).
  local function still(cf, extra)
    local spec = {{time = 0, arm = cf}, {time = 1, arm = cf}}
    for k, v in pairs(extra or {}) do spec[k] = v; spec[1][k] = v; spec[2][k] = v end
    return sequence(spec)
  end
  local function hold(track, t, weight)
    track:Play(0, weight or 1, 0)
    track.TimePosition = t
  end
)";

// t is the share of b: 0 gives a and 1 gives b.
CFrame lerp(const CFrame& a, const CFrame& b, float t) { return CFrame::lerp(a, b, t); }

}  // namespace

TEST_F(Blending, TracksBlendByPriorityStartWeightAndEasing) {
  struct Row {
    const char* label;
    const char* setup;  // leaves the joint to check in _G.motor
    CFrame expected;
  } rows[] = {
      {"Action over Movement",
       R"(local model, animator, motor = rig() _G.motor = motor
          local a = load(animator, still(C1, {priority = Enum.AnimationPriority.Action}))
          local m = load(animator, still(C0, {priority = Enum.AnimationPriority.Movement}))
          hold(a, 0) hold(m, 0))",
       lerp(lerp(identity, c0, 1), c1, 1)},
      {"equal priority: the later Play wins",
       R"(local model, animator, motor = rig() _G.motor = motor
          local a = load(animator, still(C1))
          local b = load(animator, still(C0))
          hold(b, 0) hold(a, 0))",
       lerp(lerp(identity, c0, 1), c1, 1)},
      {"track weight 0.5: half way from identity",
       R"(local model, animator, motor = rig() _G.motor = motor
          hold(load(animator, still(C0)), 0, 0.5))",
       lerp(identity, c0, 0.5f)},
      {"keyframe weights 0 and 1 at the middle",
       R"(local model, animator, motor = rig() _G.motor = motor
          hold(load(animator, sequence{{time = 0, arm = C0, weight = 0}, {time = 1, arm = C1, weight = 1}}), 0.5))",
       lerp(identity, lerp(c0, c1, 0.5f), 0.5f)},
      {"keyframe weight 2 counts as 1",
       R"(local model, animator, motor = rig() _G.motor = motor
          hold(load(animator, still(C0, {weight = 2})), 0))",
       lerp(identity, c0, 1)},
      {"keyframe weight 2 and track weight 0.5 count as 1",
       R"(local model, animator, motor = rig() _G.motor = motor
          hold(load(animator, still(C0, {weight = 2})), 0, 0.5))",
       lerp(identity, c0, 1)},
      {"Linear at 0.25",
       R"(local model, animator, motor = rig() _G.motor = motor
          hold(load(animator, sequence{{time = 0, arm = C0}, {time = 1, arm = C1}}), 0.25))",
       lerp(identity, lerp(c0, c1, 0.25f), 1)},
      {"Constant holds the earlier pose",
       R"(local model, animator, motor = rig() _G.motor = motor
          hold(load(animator, sequence{{time = 0, arm = C0, style = "Constant"}, {time = 1, arm = C1}}), 0.75))",
       lerp(identity, c0, 1)},
      {"Cubic In at 0.25",
       R"(local model, animator, motor = rig() _G.motor = motor
          hold(load(animator, sequence{{time = 0, arm = C0, style = "Cubic"}, {time = 1, arm = C1}}), 0.25))",
       lerp(identity, lerp(c0, c1, 0.015625f), 1)},
      {"CubicV2 Out at 0.5 eases like Cubic",
       R"(local model, animator, motor = rig() _G.motor = motor
          hold(load(animator, sequence{{time = 0, arm = C0, style = "CubicV2", dir = "Out"}, {time = 1, arm = C1}}), 0.5))",
       lerp(identity, lerp(c0, c1, 0.875f), 1)},
      {"the last keyframe holds after its time",
       R"(local model, animator, motor = rig() _G.motor = motor
          local t = load(animator, sequence{{time = 0, arm = C0}, {time = 1, arm = C1}, {time = 2}})
          hold(t, 1.5))",
       lerp(identity, c1, 1)},
      {"a joint no pose names goes to identity",
       R"(local model, animator, motor = rig() _G.motor = motor
          motor.Transform = C1
          motor.Part1.Name = "Leg"
          hold(load(animator, still(C0)), 0))",
       identity},
      {"a Motor6D without Part1 is not touched",
       R"(local model, animator, motor = rig() _G.motor = motor
          motor.Transform = C1
          motor.Part1 = nil
          hold(load(animator, still(C0)), 0))",
       c1},
      {"two Animators in one model: the later blended wins",
       R"(local model, animator, motor = rig() _G.motor = motor
          local second = Instance.new("AnimationController")
          second.Parent = model
          local other = Instance.new("Animator")
          other.Parent = second
          hold(load(other, still(C1)), 0)
          hold(load(animator, still(C0)), 0))",
       lerp(identity, c0, 1)},
      {"an Animator in a folder of the Workspace poses every rig there",
       R"(local model, animator, motor = rig() _G.motor = motor
          local folder = Instance.new("Folder")
          folder.Parent = workspace
          local outer = Instance.new("Animator")
          outer.Parent = folder
          hold(load(outer, still(C1)), 0))",
       lerp(identity, c1, 1)},
  };
  // The setups use hold, which plays with fade 0 and speed 0 and then sets TimePosition, so the
  // step below blends at exactly the time a row names.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The order matters: script puts the rig helpers first, poses builds on their sequence, and
    // the row's setup uses both. The Workspace is emptied before the setup so that an earlier rig
    // is not posed along with the new one.
    script(std::string(poses) + "workspace:ClearAllChildren()\n" + row.setup);
    step(1);
    EXPECT_TRUE(near(transformOf(), row.expected));
    // Stop everything before the next row.
    script("for _, d in ipairs(workspace:GetDescendants()) do if d:IsA('Animator') then "
           "for _, t in ipairs(d:GetPlayingAnimationTracks()) do t:Stop(0) end end end");
    // The stops take effect before the next row clears the Workspace; they have to be issued while
    // the Animators are still its descendants, as that is how they are found.
    step(1);
  }
}

// Both keyframes of a clip hold the same pose, so while a track plays at full weight the joint's
// value does not depend on how far it has advanced.
TEST_F(Blending, JointsAfterAStopHoldFadeOrReturnToIdentity) {
  script(std::string(poses) + R"(
    local model, animator, motor = rig()
    _G.motor = motor
    _G.a = load(animator, sequence{{time = 0, arm = C0}, {time = 1, arm = C0}})
    _G.b = load(animator, sequence{{time = 0, arm = C1}, {time = 1, arm = C1}})
    _G.a.Ended:Connect(function() record("a ended") end)
    _G.a:Play(0)
  )");
  step(2);
  const CFrame atC0 = lerp(identity, c0, 1);
  EXPECT_TRUE(near(transformOf(), atC0));
  // Stop(0) with nothing else weighted: the pose freezes; Ended comes at the next step.
  script("_G.a:Stop(0)");
  // Stop itself does not fire Ended, so nothing is logged until a step has run.
  EXPECT_EQ(joined(log), "");
  step(1);
  EXPECT_EQ(joined(log), "a ended");
  // More steps after Ended must not pull the frozen joint back to identity.
  step(3);
  EXPECT_TRUE(near(transformOf(), atC0));
  // Another track plays: the joints follow it from identity.
  script("_G.b:Play(0)");
  step(1);
  EXPECT_TRUE(near(transformOf(), lerp(identity, c1, 1)));
  // Stop() fades toward identity over six steps.
  script("_G.b:Stop()");
  CFrame last = transformOf();
  for (int i = 1; i <= 6; ++i) {
    step(1);
    const CFrame now = transformOf();
    // c1 has x = -1, so the distance of x from 0 falls from 1 toward 0 during the fade. The small
    // margin lets a step leave x unchanged but not move it back out.
    EXPECT_LT(std::fabs(now.x), std::fabs(last.x) + 1e-6f);
    last = now;
  }
  step(1);
  EXPECT_TRUE(near(transformOf(), identity));
  // A natural end returns to identity too.
  script("_G.a:Play(0)");
  step(2);
  EXPECT_TRUE(near(transformOf(), atC0));
  // Enough steps to carry the clip of length 1, which does not loop, past its end.
  step(70);
  EXPECT_TRUE(near(transformOf(), identity));
  // With the tracks ended and the joints back at identity, no per-step work may stay registered.
  EXPECT_EQ(runtime->preAnimationSteps.size(), 0u);
}

// The joints an Animator poses follow the model: joints that join, leave or are renamed
// while a track plays.
TEST_F(Blending, TheJointListFollowsTheModelWhilePlaying) {
  // The track is held at speed 0 on a constant pose, so a change in a joint can come only from the
  // rows below.
  script(std::string(poses) + R"(
    local model, animator, motor = rig()
    _G.model, _G.motor = model, motor
    _G.track = load(animator, still(C0))
    _G.track:Play(0, 1, 0)
  )");
  const CFrame atC0 = lerp(identity, c0, 1);
  step(1);
  EXPECT_TRUE(near(transformOf(), atC0));
  // The rows build on each other and cannot be reordered: the second undoes the first, the fourth
  // undoes the third, and the last creates _G.second. The pose is matched by the name of Part1,
  // which is why renaming Arm sends the joint to identity. The new joint starts at (5, 5, 5) to
  // show that the blend overwrites it.
  struct Row {
    const char* label;
    const char* change;
    CFrame motor;   // _G.motor
    CFrame second;  // _G.second, when there is one
  } rows[] = {
      {"the joint leaves the model and keeps its Transform",
       "_G.motor.Parent = nil _G.motor.Transform = CFrame.new(0, 9, 0)", CFrame::fromPosition(0, 9, 0), identity},
      {"it comes back and is posed", "_G.motor.Parent = _G.model.Root", atC0, identity},
      {"its Part1 is renamed: no pose names it", "_G.model.Arm.Name = 'Leg'", identity, identity},
      {"renamed back", "_G.model.Leg.Name = 'Arm'", atC0, identity},
      {"a second joint between the same parts joins",
       "local m = Instance.new('Motor6D') m.Part0 = _G.model.Root m.Part1 = _G.model.Arm "
       "m.Transform = CFrame.new(5, 5, 5) m.Parent = _G.model _G.second = m",
       atC0, atC0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    script(row.change);
    step(1);
    EXPECT_TRUE(near(transformOf(), row.motor));
    // The instance is null until the last row has made it, so the identity given as second in the
    // earlier rows is not compared.
    if (sharedInstance("second")) {
      EXPECT_TRUE(near(transformOf("second"), row.second));
    }
  }
}

// The track is held by nothing but a local of the finished script, and it loops, so it cannot end
// by itself; the joint can be released only because the track was collected.
TEST_F(Blending, ADroppedTrackLetsItsJointsGo) {
  script(std::string(poses) + R"(
    local model, animator, motor = rig()
    _G.motor = motor
    local t = load(animator, sequence{loop = true, {time = 0, arm = C0}, {time = 1, arm = C0}})
    t:Play(0)
  )");
  step(2);
  EXPECT_TRUE(near(transformOf(), lerp(identity, c0, 1)));
  lua_gc(runtime->mainState, LUA_GCCOLLECT, 0);
  // Lua finalizes userdata in one collection and frees it in a later one, so the second pass picks
  // up what the first leaves behind.
  lua_gc(runtime->mainState, LUA_GCCOLLECT, 0);
  step(1);
  EXPECT_TRUE(near(transformOf(), identity)) << "blended once more without it";
  // One step returns the joints to identity, and it takes this further one before the Animator's
  // step is unregistered.
  step(1);
  EXPECT_EQ(runtime->preAnimationSteps.size(), 0u);
  EXPECT_TRUE(liveAnimationTracks().empty());
}

// A pose held still writes nothing; a moving one marks each joint once per change for the
// physics step, and a joint leaves the marks when it is destroyed.
TEST_F(Blending, TransformWritesMarkTheJointOnceAndAStillPoseMarksNothing) {
  // Two joints between the same parts take the same pose, so one can be destroyed later while the
  // other stays as the control. The track runs from C0 to C1 so that each step at normal speed
  // writes a new value.
  script(std::string(poses) + R"(
    local model, animator, motor = rig()
    _G.motor = motor
    _G.changes = 0
    motor:GetPropertyChangedSignal("Transform"):Connect(function() _G.changes += 1 end)
    local other = Instance.new("Motor6D")
    other.Part0 = motor.Part0
    other.Part1 = motor.Part1
    other.Parent = model
    _G.other = other
    _G.track = load(animator, sequence{{time = 0, arm = C0}, {time = 1, arm = C1}})
    _G.track:Play(0)
  )");
  auto* motor = dynamic_cast<Joint*>(sharedInstance("motor"));
  auto* other = dynamic_cast<Joint*>(sharedInstance("other"));
  ASSERT_TRUE(motor && other);
  std::vector<Joint*> taken;
  // Takes whatever marks setting up the rig has left, so the counts below start from none.
  physics::takeMarkedJointPoses(taken);
  EXPECT_FALSE(motor->poseMarked);
  step(3);
  physics::takeMarkedJointPoses(taken);
  // The poseMarked flag stays set from the first write until the marks are taken, which keeps the
  // joint from being listed again by the second and third.
  EXPECT_EQ(std::count(taken.begin(), taken.end(), motor), 1) << "three writes, one mark";
  EXPECT_EQ(std::count(taken.begin(), taken.end(), other), 1);
  EXPECT_FALSE(motor->poseMarked);
  EXPECT_TRUE(physics::JointRegistry::pendingPose().empty());
  script("_G.track:AdjustSpeed(0) record('changes', _G.changes)");
  step(1);
  // Empties the marks once more after the speed change. The count recorded by the script above is
  // dropped with the log, so just the later one is compared.
  physics::takeMarkedJointPoses(taken);
  log.clear();
  step(5);
  physics::takeMarkedJointPoses(taken);
  // taken held both joints earlier and was not cleared here, so this also relies on
  // takeMarkedJointPoses replacing the vector's contents instead of appending.
  EXPECT_TRUE(taken.empty()) << "a still pose marks nothing";
  script("record('changes', _G.changes)");
  // Nine steps have run by now, but the signal fired for just the three in which the pose moved.
  EXPECT_EQ(joined(log), "changes 3");
  // A marked joint that is destroyed leaves the list.
  script("_G.track:AdjustSpeed(1)");
  step(1);
  // Makes sure the joint is on the list when it is destroyed; otherwise the check at the end would
  // prove nothing.
  EXPECT_TRUE(other->poseMarked);
  // Clearing _G.other drops the script's reference so that the collection can free the joint. From
  // here on the C++ pointer other must not be dereferenced.
  script("_G.other:Destroy() _G.other = nil");
  lua_gc(runtime->mainState, LUA_GCCOLLECT, 0);
  physics::takeMarkedJointPoses(taken);
  // The entries are compared as pointers with motor and not read, so the check itself never
  // touches a joint that is gone.
  for (Joint* j : taken) EXPECT_TRUE(j == motor) << "only live joints are handed out";
}

}  // namespace vorn::lua::test
