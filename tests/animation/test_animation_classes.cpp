// The animation classes: creation and defaults, the keyframe data methods, the sequence
// registry, LoadAnimation and the track's properties.
#include <string>

#include "animation/animation_classes.h"
#include "animation/rig.h"

namespace vorn::lua::test {

using AnimationClasses = AnimationFixture;

// Creation, defaults and the members that answer with constants.
TEST_F(AnimationClasses, ClassesCreateWithTheirDefaults) {
  // expression is spliced into record(...), so it has to be a single Vuvu expression; rows that
  // need a local first wrap their statements in a function and call it on the spot. expected is
  // the exact text that record logs. The select('#', ...) rows count return values, which tells a
  // method that returns nothing (0) from one that returns nil (1).
  struct Row {
    const char* expression;
    const char* expected;
  } rows[] = {
      {"err(Instance.new, 'AnimationTrack')", "Unable to create an Instance of type \"AnimationTrack\""},
      {"err(Instance.new, 'PoseBase')", "Unable to create an Instance of type \"PoseBase\""},
      {"err(Instance.new, 'KeyframeSequenceProvider')",
       "Unable to create an Instance of type \"KeyframeSequenceProvider\""},
      {"(function() local p = Instance.new('Pose') return tostring(p.Weight) .. ' ' .. "
       "tostring(p.EasingStyle) .. ' ' .. tostring(p.EasingDirection) .. ' ' .. "
       "tostring(p.CFrame == CFrame.new()) .. ' ' .. p.Name end)()",
       "1 Enum.PoseEasingStyle.Linear Enum.PoseEasingDirection.In true Pose"},
      {"(function() local s = Instance.new('KeyframeSequence') return tostring(s.Loop) .. ' ' .. "
       "tostring(s.Priority) end)()",
       "true Enum.AnimationPriority.Action"},
      {"Instance.new('Keyframe').Time", "0"},
      {"'[' .. Instance.new('KeyframeMarker').Value .. ']'", "[]"},
      {"Instance.new('Animator').ClassName .. Instance.new('AnimationController').ClassName",
       "AnimatorAnimationController"},
      {"select('#', Instance.new('Animator'):StepAnimations(1, 2))", "0"},
      {"select('#', Instance.new('Animator'):ApplyJointVelocities())", "0"},
      {"game:GetService('KeyframeSequenceProvider') == game:GetService('KeyframeSequenceProvider')",
       "true"},
      {"game:GetService('KeyframeSequenceProvider').Parent == game", "true"},
      {"Instance.new('Pose'):IsA('PoseBase')", "true"},
  };
  // The log is cleared for each row so that the size check is about this row alone; an expression
  // that logs nothing stops the test before log[0] is read.
  for (const Row& row : rows) {
    log.clear();
    script("record(" + std::string(row.expression) + ")");
    ASSERT_EQ(log.size(), 1u) << row.expression;
    EXPECT_EQ(log[0], row.expected) << row.expression;
  }
  // AnimationPlayed can be connected; nothing fires it.
  log.clear();
  // The handler is connected before Play is called, so an event raised by that call would reach
  // it.
  script(R"(
    local model, animator = rig()
    animator.AnimationPlayed:Connect(function() record("played") end)
    load(animator, sequence{{time = 0}}):Play()
  )");
  // The steps give a handler that runs later than Play itself the time to log, so the empty log
  // below is not just a matter of checking too early.
  step(3);
  EXPECT_EQ(joined(log), "");
}

// Adding and listing the keyframe data children, with the refusals of the adding methods.
TEST_F(AnimationClasses, AddingMethodsParentOnlyTheirClassAndListersKeepChildOrder) {
  // The keyframes go in with the times 2, 0, 1 and have to come back in that order, so
  // GetKeyframes does not sort by time; the KeyframeMarker and the Folder under the same sequence
  // must not be listed. Each entry of rows holds a call and, where there is one, the instance it
  // passes. The loop notes that instance's Parent before the call and records whether it is the
  // same afterwards, so a refusal that had already moved the instance would show as false. Row 10
  // adds k0 to the sequence that already holds it.
  script(R"(
    local seq = Instance.new("KeyframeSequence")
    local k2, k0, k1 = Instance.new("Keyframe"), Instance.new("Keyframe"), Instance.new("Keyframe")
    k2.Time, k0.Time, k1.Time = 2, 0, 1
    seq:AddKeyframe(k2); seq:AddKeyframe(k0); seq:AddKeyframe(k1)
    Instance.new("KeyframeMarker").Parent = seq
    Instance.new("Folder").Parent = seq
    local times = {}
    for _, k in ipairs(seq:GetKeyframes()) do table.insert(times, tostring(k.Time)) end
    record("keyframes " .. table.concat(times, ","))
    record("empty " .. #Instance.new("KeyframeSequence"):GetKeyframes())

    local pose, sub = Instance.new("Pose"), Instance.new("Pose")
    k0:AddPose(pose)
    pose:AddSubPose(sub)
    record("poses " .. #k0:GetPoses() .. " " .. #pose:GetSubPoses() .. " " .. tostring(sub.Parent == pose))
    local marker = Instance.new("KeyframeMarker")
    record("add marker " .. select("#", k0:AddMarker(marker)) .. " " .. #k0:GetMarkers())

    local part = Instance.new("Part")
    part.Parent = workspace
    local changes = 0
    k0.AncestryChanged:Connect(function() changes = changes + 1 end)
    local rows = {
      {function() seq:AddKeyframe(part) end, part},
      {function() seq:AddKeyframe(nil) end},
      {function() seq:AddKeyframe() end},
      {function() seq:AddKeyframe(5) end},
      {function() k0:AddMarker(pose) end, pose},
      {function() k0:AddPose(marker) end, marker},
      {function() pose:AddSubPose(part) end, part},
      {function() pose:AddSubPose(pose) end, pose},
      {function() sub:AddSubPose(pose) end, pose},
      {function() seq:AddKeyframe(k0) end, k0},
    }
    for i, row in ipairs(rows) do
      local before = row[2] and row[2].Parent
      record(i .. " " .. err(row[1]) .. " " .. tostring(not row[2] or row[2].Parent == before))
    end
    task.wait()
    record("events " .. changes)
  )");
  // The script yields in task.wait() before it records the event count, so without this step the
  // last entry would be missing from the log.
  step(1);
  // The receiver counts as argument 1, which is why the messages speak of argument 2. The closing
  // true on each numbered entry means the Parent was left alone. Rows 8 and 9 pass the class check
  // and are refused by the parenting rules instead: pose under itself, then pose under its own
  // child sub. Row 10 raises nothing, and the 0 events show that adding a child again to its
  // current parent does not fire AncestryChanged.
  EXPECT_EQ(joined(log),
            "keyframes 2,0,1|empty 0|poses 1 1 true|add marker 0 1"
            "|1 invalid argument #2 to 'AddKeyframe' (Keyframe expected) true"
            "|2 invalid argument #2 to 'AddKeyframe' (Keyframe expected) true"
            "|3 invalid argument #2 to 'AddKeyframe' (Keyframe expected) true"
            "|4 invalid argument #2 to 'AddKeyframe' (Instance expected, got number) true"
            "|5 invalid argument #2 to 'AddMarker' (KeyframeMarker expected) true"
            "|6 invalid argument #2 to 'AddPose' (Pose expected) true"
            "|7 invalid argument #2 to 'AddSubPose' (Pose expected) true"
            "|8 Attempt to set KeyframeSequence.Keyframe.Pose as its own parent true"
            "|9 Attempt to set parent of KeyframeSequence.Keyframe.Pose to "
            "KeyframeSequence.Keyframe.Pose.Pose would result in circular reference true"
            "|10 no error true|events 0");
}

// Ids, snapshots and the refusals of the provider.
TEST_F(AnimationClasses, TheRegistryGivesSequentialIdsAndKeepsSnapshots) {
  // The registry can already hold sequences when this test starts, so ids and sizes are checked
  // relative to its size here, not as fixed numbers.
  const std::size_t before = keyframeSequenceRegistry().size();
  // The same sequence is registered twice and has to get two ids. It is then edited (Time 1
  // becomes 5, a second Keyframe is added) to show that what was stored does not follow, and copy1
  // is edited to show that a returned copy is not the stored one. The loop over bad values goes by
  // labels and looks each value up in a table, because a nil placed directly in the list would end
  // ipairs at once.
  script(R"(
    local seq = sequence{{time = 1, name = "Hit"}}
    local a = provider:RegisterKeyframeSequence(seq)
    local b = provider:RegisterActiveKeyframeSequence(seq)
    record(a, b)
    seq:GetKeyframes()[1].Time = 5
    Instance.new("Keyframe").Parent = seq
    local copy1 = provider:GetKeyframeSequenceAsync(a)
    local copy2 = provider:GetKeyframeSequenceAsync(a)
    record("snapshot", #copy1:GetKeyframes(), copy1:GetKeyframes()[1].Time, copy1:GetKeyframes()[1].Name,
           copy1 ~= copy2, copy1.Parent, copy2.Parent, copy1.ClassName)
    copy1:GetKeyframes()[1].Time = 9
    record("isolated", provider:GetKeyframeSequenceAsync(a):GetKeyframes()[1].Time)
    for _, id in ipairs({"active://0", "active://01", "duzezezida://1", "", a .. " "}) do
      record(id, err(provider.GetKeyframeSequenceAsync, provider, id))
    end
    record(err(provider.GetKeyframeSequenceAsync, provider, {}))
    local key = Instance.new("Keyframe")
    for _, bad in ipairs({"nil", "key", "5"}) do
      local value = ({["nil"] = nil, key = key, ["5"] = 5})[bad]
      record(bad, err(provider.RegisterKeyframeSequence, provider, value))
    end

    -- Not Archivable: the id is taken, but there is nothing to load.
    seq.Archivable = false
    local hidden = provider:RegisterKeyframeSequence(seq)
    record("hidden", hidden, err(provider.GetKeyframeSequenceAsync, provider, hidden))
    local animation = Instance.new("Animation")
    animation.AnimationId = hidden
    local track = Instance.new("Animator"):LoadAnimation(animation)
    record("hidden track", track.Length, track.Looped, track.Priority.Name)
  )");
  const std::string first = "active://" + std::to_string(before + 1);
  const std::string second = "active://" + std::to_string(before + 2);
  const std::string third = "active://" + std::to_string(before + 3);
  const std::string cannot = "Failed to load animation: assets cannot be downloaded";
  // One entry for the ids, two for the copies, five for the unknown ids, one for the table
  // argument, three for the bad sequences and two for the hidden one make 14. The assertion ends
  // the test before a shorter log is indexed out of range.
  ASSERT_EQ(log.size(), 14u) << joined(log);
  EXPECT_EQ(log[0], first + " " + second);
  // One keyframe at time 1, although the source has two by now and its first stands at 5: the copy
  // was taken when the sequence was registered.
  EXPECT_EQ(log[1], "snapshot 1 1 Hit true nil nil KeyframeSequence");
  EXPECT_EQ(log[2], "isolated 1");
  EXPECT_EQ(log[3], "active://0 " + cannot);
  // Ids have to match exactly as text: a leading zero here, or the trailing space in log[7], makes
  // an id unknown and is not normalized away.
  EXPECT_EQ(log[4], "active://01 " + cannot);
  EXPECT_EQ(log[5], "duzezezida://1 " + cannot);
  EXPECT_EQ(log[6], " " + cannot);
  // Two spaces: one belongs to the id that was asked for, the other is what record puts between
  // its arguments.
  EXPECT_EQ(log[7], first + "  " + cannot);
  EXPECT_EQ(log[8], "invalid argument #2 to 'GetKeyframeSequenceAsync' (string expected, got table)");
  EXPECT_EQ(log[9], "nil invalid argument #2 to 'RegisterKeyframeSequence' (KeyframeSequence expected)");
  EXPECT_EQ(log[10], "key invalid argument #2 to 'RegisterKeyframeSequence' (KeyframeSequence expected)");
  EXPECT_EQ(log[11], "5 invalid argument #2 to 'RegisterKeyframeSequence' (Instance expected, got number)");
  EXPECT_EQ(log[12], "hidden " + third + " " + cannot);
  // Unlike GetKeyframeSequenceAsync, LoadAnimation does not raise for such an id; it returns a
  // track of length 0 with Looped false and priority Action.
  EXPECT_EQ(log[13], "hidden track 0 false Action");
  EXPECT_EQ(keyframeSequenceRegistry().size(), before + 3) << "refusals register nothing";
  // The entry exists with a null sequence, so code that finds an id in the registry still has to
  // check the pointer.
  EXPECT_EQ(keyframeSequenceRegistry().at(third), nullptr);
}

// The three LoadAnimation methods, the new track and the refusals.
TEST_F(AnimationClasses, LoadAnimationFindsOrMakesTheAnimatorAndMakesAFreshTrack) {
  // The Folder named "Animator" is a decoy: the controller has to look for its Animator by class,
  // make one on the first load and reuse it on the second, hence the count of 1. The keyframes at
  // -1 and 2 tell apart two ways to measure a clip, since Length has to be the last time, 2, and
  // not the span of 3. At the end the Animation's id and name are changed after loading, and t1
  // has to keep both its clip and its name.
  script(R"(
    local seq = sequence{loop = true, priority = Enum.AnimationPriority.Movement, {time = -1}, {time = 2}}
    local animation = Instance.new("Animation")
    animation.Name = "Wave"
    animation.AnimationId = provider:RegisterKeyframeSequence(seq)

    local controller = Instance.new("AnimationController")
    local folder = Instance.new("Folder")
    folder.Name = "Animator"
    folder.Parent = controller
    local t1 = controller:LoadAnimation(animation)
    local made = controller:FindFirstChildOfClass("Animator")
    local t2 = controller:LoadAnimation(animation)
    local count = 0
    for _, c in ipairs(controller:GetChildren()) do if c.ClassName == "Animator" then count += 1 end end
    record("controller", made ~= nil, made and made.Name, count, t1 ~= t2)
    record("track", t1.Name, t1.Parent, t1.IsPlaying, t1.Length, t1.Speed, t1.WeightCurrent,
           t1.WeightTarget, t1.TimePosition, t1.Looped, t1.Priority.Name, t1.Animation == animation,
           t1.ClassName)

    local humanoid = Instance.new("Humanoid")
    local ht = humanoid:LoadAnimation(animation)
    record("humanoid", humanoid:FindFirstChildOfClass("Animator") ~= nil, ht.Length)

    local fresh = Instance.new("AnimationController")
    record(err(fresh.LoadAnimation, fresh, Instance.new("Folder")))
    record("kept", fresh:FindFirstChildOfClass("Animator") ~= nil)
    local animator = Instance.new("Animator")
    record(err(animator.LoadAnimation, animator, nil))
    record(err(animator.LoadAnimation, animator, 5))

    local unknown = Instance.new("Animation")
    unknown.AnimationId = "duzezezida://12345"
    local ut = animator:LoadAnimation(unknown)
    record("unknown", ut.Length, ut.Looped, ut.Priority.Name, ut.Name)
    animation.AnimationId = ""
    animation.Name = "Renamed"
    record("kept clip", t1.Length, t1.Name)
  )");
  // Humanoid's entry stands at its place among the Humanoid's own methods, deprecated.
  const ClassDescriptor* humanoid = findClass("Humanoid");
  ASSERT_NE(humanoid, nullptr);
  // Names are joined in declaration order with a star after the deprecated ones, so one substring
  // search checks the neighbours and the flag together.
  std::string order;
  for (const MethodDescriptor& m : humanoid->methods) {
    order += m.name + (m.deprecated ? "*" : "") + " ";
  }
  EXPECT_NE(order.find("UnequipTools LoadAnimation* EquipTool"), std::string::npos) << order;
  // The function pointer itself is compared, so a separate wrapper for Humanoid would fail here
  // even if it behaved the same.
  EXPECT_EQ(humanoid->findMethod("LoadAnimation")->function, &loadAnimationWithChildAnimator);
  // In the track entry, 2 is the Length, 1 the Speed, and the three zeros are both weights and
  // TimePosition; Looped and Movement come from the sequence. "kept true" follows a refused
  // argument: the controller's Animator is made before the argument is checked and stays. An id
  // that is not registered gives an empty track, not an error.
  EXPECT_EQ(joined(log),
            "controller true Animator 1 true"
            "|track Wave nil false 2 1 0 0 0 true Movement true AnimationTrack"
            "|humanoid true 2"
            "|invalid argument #2 to 'LoadAnimation' (Animation expected)|kept true"
            "|invalid argument #2 to 'LoadAnimation' (Animation expected)"
            "|invalid argument #2 to 'LoadAnimation' (Instance expected, got number)"
            "|unknown 0 false Action Animation|kept clip 2 Wave");
}

// The track's properties: read-only ones, the setters that always report, and clamping.
TEST_F(AnimationClasses, TrackPropertiesRefuseReadOnlyWritesAndClampTimePosition) {
  // The read-only properties are assigned their own current value, so the refusal cannot depend on
  // the value being different. Looped and Priority are written twice each to count their reports,
  // with Priority taking both an enum item and an item's name. The positions cover below the
  // start, past the end, a fraction that float cannot hold exactly, and NaN.
  script(R"(
    local model, animator = rig()
    local track = load(animator, sequence{{time = 1}})
    local changes = {}
    track.Changed:Connect(function(name) table.insert(changes, name) end)
    for _, name in ipairs({"Animation", "IsPlaying", "Length", "Speed", "WeightCurrent", "WeightTarget"}) do
      record(err(function() track[name] = track[name] end))
    end
    track.Looped = true
    track.Looped = true
    track.Priority = Enum.AnimationPriority.Core
    track.Priority = "Idle"
    record(err(function() track.Priority = Enum.EasingStyle.Linear end))
    record(err(function() track.Looped = "yes" end))
    record(err(function() track.TimePosition = "x" end))
    local positions = {}
    for _, x in ipairs({-1, 5, 0.1, 0 / 0, 0.5}) do
      track.TimePosition = x
      table.insert(positions, fmt(track.TimePosition))
    end
    record(table.concat(positions, " "), track.Priority.Name, track.Looped, track.Length, track.IsPlaying)
    local empty = Instance.new("Animator"):LoadAnimation(Instance.new("Animation"))
    empty.TimePosition = 3
    record("empty", empty.TimePosition)
    task.wait()
    record(table.concat(changes, ","))
  )");
  // Resumes the script after task.wait(), which then records the names collected from Changed.
  step(1);
  // The clip's length is 1, so -1 becomes 0, 5 becomes 1 and NaN becomes 0; 0.1 reads back as
  // 0.10000000149011612 because the position is kept in single precision. On the empty track the
  // range is just 0, so 3 becomes 0. The second write of true to Looped is reported like the
  // first, while TimePosition and the refused writes do not appear among the changes.
  EXPECT_EQ(joined(log),
            "Unable to assign property Animation. Property is read only"
            "|Unable to assign property IsPlaying. Property is read only"
            "|Unable to assign property Length. Property is read only"
            "|Unable to assign property Speed. Property is read only"
            "|Unable to assign property WeightCurrent. Property is read only"
            "|Unable to assign property WeightTarget. Property is read only"
            "|Invalid value for enum AnimationPriority"
            "|Unable to assign property Looped. bool expected, got string"
            "|Unable to assign property TimePosition. number expected, got string"
            "|0 1 0.10000000149011612 0 0.5 Idle true 1 false|empty 0"
            "|Looped,Looped,Priority,Priority");
}

// Every track method refuses another receiver; GetPlayingAnimationTracks lists by Animator.
TEST_F(AnimationClasses, TrackMethodsNeedATrackAndPlayingTracksAreListedPerAnimator) {
  // The methods are fetched from the track but called with a Folder as the receiver. Later
  // a:Stop() runs in the same script as a:Play(), with no step in between, so A's weight has never
  // risen from 0.
  script(R"(
    local model, animator = rig()
    local track = load(animator, sequence{{time = 1}})
    local folder = Instance.new("Folder")
    for _, method in ipairs({"Play", "Stop", "AdjustSpeed", "AdjustWeight",
                             "GetMarkerReachedSignal", "GetTimeOfKeyframe"}) do
      record(err(track[method], folder, "x"))
    end
    record(err(track.GetMarkerReachedSignal, track))
    local other = select(2, rig(workspace, "Other"))
    local a = load(animator, sequence{{time = 1}}, "A")
    local b = load(animator, sequence{{time = 1}}, "B")
    local c = load(other, sequence{{time = 1}}, "C")
    b:Play(); a:Play(); c:Play()
    local function names(list)
      local out = {}
      for _, t in ipairs(list) do table.insert(out, t.Name) end
      return table.concat(out, ",")
    end
    record(names(animator:GetPlayingAnimationTracks()), names(other:GetPlayingAnimationTracks()))
    a:Stop()
    record(names(animator:GetPlayingAnimationTracks()), a.WeightCurrent, #animator.GetPlayingAnimationTracks(folder))
  )");
  // Six wrong receivers, one missing argument and two listings.
  ASSERT_EQ(log.size(), 9u) << joined(log);
  for (int i = 0; i < 6; ++i) EXPECT_NE(log[i].find("(unexpected class)"), std::string::npos) << log[i];
  EXPECT_EQ(log[6], "missing argument #2 to 'GetMarkerReachedSignal' (string expected)");
  // B was played before A, so the list does not follow the order of the Play calls; C belongs to
  // the other Animator and is absent from the first list.
  EXPECT_EQ(log[7], "A,B C");
  // A leaves the list at once, without waiting for a step. The last 0 is for the Folder as
  // receiver: this method answers with an empty list where the track methods raise.
  EXPECT_EQ(log[8], "B 0 0");
}

}  // namespace vorn::lua::test
