// Clips built from registered sequences: length, events and their order, the pose keys of
// nested poses, GetTimeOfKeyframe, and hostile sequences.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "animation/animation_track.h"
#include "animation/rig.h"

namespace vorn::lua::test {

using Clips = AnimationFixture;

namespace {

// The track stored by a script in _G.track.
AnimationTrack& trackOf(AnimationFixture& f) {
  auto* track = dynamic_cast<AnimationTrack*>(f.sharedInstance("track"));
  EXPECT_NE(track, nullptr);
  static std::shared_ptr<AnimationTrack> none;
  return track ? *track : *none;
}

std::string eventList(const AnimationTrack& track) {
  std::string out;
  for (const AnimationEvent& e : track.clip->events) {
    if (!out.empty()) out += ' ';
    out += (e.isMarker ? "m:" : "k:") + e.name + "@" + std::to_string(e.time);
    if (e.isMarker) out += "=" + e.value;
  }
  return out;
}

}  // namespace

// Each row loads one sequence and compares its length and event list exactly. The length is the
// highest keyframe time but not below 0: times -1 and 2 give 2, while -1 and -0.5 give 0.
// Keyframes written without a name add no event, which is why the first two rows expect an empty
// list.
TEST_F(Clips, LengthEventsAndKeyframeTimesFollowTheSequence) {
  struct Row {
    const char* label;
    const char* spec;  // the argument of sequence{}
    double length;
    // The expected events in the format of eventList; an empty string means the clip has none.
    const char* events;
  } rows[] = {
      {"negative and later times", "{time = -1}, {time = 2}", 2, ""},
      {"only negative times", "{time = -1}, {time = -0.5}", 0, ""},
      {"markers before their keyframe, earlier keyframe first",
       "{time = 1, name = 'Hit', markers = {{'A', 'a'}, {'B', 'b'}}}, {time = 0.5, name = 'Jump'}",
       1, "k:Jump@0.500000 m:A@1.000000=a m:B@1.000000=b k:Hit@1.000000"},
      {"equal times keep keyframe order", "{time = 1, name = 'X'}, {time = 1, name = 'Y'}", 1,
       "k:X@1.000000 k:Y@1.000000"},
      {"an empty name is an event", "{time = 0.25, name = ''}", 0.25, "k:@0.250000"},
      {"a NaN time counts as 0", "{time = 0 / 0, name = 'N'}, {time = 1, name = 'E'}", 1,
       "k:N@0.000000 k:E@1.000000"},
      {"no keyframes", "", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row overwrites _G.track, so the track must be fetched again after the script.
    script(std::string("_G.track = load(Instance.new('Animator'), sequence{") + row.spec + "})");
    const AnimationTrack& track = trackOf(*this);
    EXPECT_EQ(track.length, row.length);
    EXPECT_EQ(eventList(track), row.events);
  }
  // Step stands at 0.8 and again at 0.2, with the later one written first, so the lookup must go
  // by time and not by position. A marker's name is not found, nor is "Keyframe" for the keyframe
  // written without a name.
  script(R"(
    local track = load(Instance.new("Animator"), sequence{
      {time = 0.8, name = "Step"}, {time = 0.2, name = "Step", markers = {{"Mark", ""}}},
      {time = 0.5, name = "Jump"}, {time = 0.7}})
    record(track:GetTimeOfKeyframe("Step"), track:GetTimeOfKeyframe("Jump"),
           err(track.GetTimeOfKeyframe, track, "Keyframe"), err(track.GetTimeOfKeyframe, track, "Mark"),
           err(track.GetTimeOfKeyframe, track, {}))
  )");
  // 0.2 comes back as 0.20000000298023224 because the time has passed through a 32-bit float; 0.5
  // is exact in both widths.
  EXPECT_EQ(joined(log),
            "0.20000000298023224 0.5 Could not find a keyframe by that name! Could not find a keyframe by that name! "
            "invalid argument #2 to 'GetTimeOfKeyframe' (string expected, got table)");
}

// Loads three keyframes given at times 1, 0 and 0.5, with the same pose tree under each, and reads
// the finished clip from C++. Each pair of parent and child pose has one list of keys, ordered by
// time.
TEST_F(Clips, PosesAreKeyedByParentAndChildNameAndSortedByTime) {
  script(R"(
    local seq = Instance.new("KeyframeSequence")
    for _, t in ipairs({1, 0, 0.5}) do
      local kf = Instance.new("Keyframe")
      kf.Time = t
      local hrp = Instance.new("Pose"); hrp.Name = "HumanoidRootPart"; hrp.Parent = kf
      local lower = Instance.new("Pose"); lower.Name = "LowerTorso"; lower.Parent = hrp
      lower.CFrame = CFrame.new(t, 0, 0)
      local upper = Instance.new("Pose"); upper.Name = "UpperTorso"; upper.Parent = lower
      local folder = Instance.new("Folder"); folder.Parent = upper
      local hidden = Instance.new("Pose"); hidden.Name = "Hidden"; hidden.Parent = folder
      local marker = Instance.new("KeyframeMarker"); marker.Parent = upper
      kf.Parent = seq
    end
    _G.track = load(Instance.new("Animator"), seq)
    -- A later edit of the registered original reaches no loaded track.
    seq:GetKeyframes()[1].Time = 7
  )");
  const AnimationTrack& track = trackOf(*this);
  const auto& poses = track.clip->poses;
  // Two pairs remain of the four poses. HumanoidRootPart has no pose above it and so makes no key
  // of its own, and Hidden hangs under a Folder, where the collection does not go on.
  ASSERT_EQ(poses.size(), 2u);
  const auto lower = poses.find(PoseKey("HumanoidRootPart", "LowerTorso"));
  ASSERT_NE(lower, poses.end());
  ASSERT_EQ(lower->second.size(), 3u);
  EXPECT_EQ(lower->second[0].time, 0);
  EXPECT_EQ(lower->second[1].time, 0.5);
  EXPECT_EQ(lower->second[2].time, 1);
  // The script stored t as the x of the pose, so x = 1 at time 1 shows that sorting moved the
  // transform together with its time.
  EXPECT_EQ(lower->second[2].cframe.x, 1.0f);
  // The script sets no easing, so these are the defaults of a Pose as the clip stores them.
  EXPECT_EQ(lower->second[0].easingStyle, "Linear");
  EXPECT_EQ(lower->second[0].easingDirection, "In");
  EXPECT_EQ(poses.count(PoseKey("LowerTorso", "UpperTorso")), 1u);
  EXPECT_TRUE(track.clip->events.empty()) << "a marker under a pose is no event";
  // Still 1 although the script set a keyframe's Time to 7 after loading.
  EXPECT_EQ(track.length, 1);
}

// Tracks loaded and dropped without ever playing do not pile up in the list of loaded
// tracks, though no animation step runs to sweep it.
TEST_F(Clips, DroppedTracksThatNeverPlayedDoNotPileUp) {
  // Ten batches of 300 make 3000 loaded tracks in all. No frame is stepped here, so whatever
  // shortens the list has to happen outside the animation step.
  for (int batch = 0; batch < 10; ++batch) {
    script(R"(
      local animation, animator = Instance.new("Animation"), Instance.new("Animator")
      for i = 1, 300 do animator:LoadAnimation(animation) end
    )");
    // A full collection lets go of the tracks the script dropped; without it Lua could keep them
    // alive and the list would rightly stay long.
    lua_gc(runtime->mainState, LUA_GCCOLLECT, 0);
  }
  // The bound is four batches out of ten. Some dead entries may wait for the next sweep, but the
  // list must not grow with the number of loads.
  EXPECT_LT(liveAnimationTracks().size(), 1200u);
  EXPECT_EQ(runtime->preAnimationSteps.size(), 0u);
}

// A sequence built to hurt: poses nested far deeper than native recursion allows, and
// values that are not numbers.
TEST_F(Clips, HostileSequencesLoadWithoutRecursionAndWithoutNaN) {
  // Builds a chain P0 to P3000, in which every pose below P0 has a NaN weight and a NaN in its
  // position. The chain and the keyframe stay apart until C++ joins them further down.
  script(R"(
    local seq = Instance.new("KeyframeSequence")
    local kf = Instance.new("Keyframe")
    kf.Time = 0 / 0
    local root = Instance.new("Pose")
    root.Name = "P0"
    local chain = root
    for i = 1, 3000 do
      local p = Instance.new("Pose")
      p.Name = "P" .. i
      p.Weight = 0 / 0
      p.CFrame = CFrame.new(0 / 0, 1, 2)
      p.Parent = chain
      chain = p
    end
    _G.root = root
    _G.kf = kf
  )");
  // The pose chain is walked by the clip builder alone (cloning and registering would walk
  // it through the object model's own recursion).
  Instance* kf = sharedInstance("kf");
  Instance* root = sharedInstance("root");
  ASSERT_TRUE(kf && root);
  AnimationClip clip;
  // Calling the collector directly on P0 tests it without loading a track. The 3001 poses give
  // 3000 keys, P0 to P1 through P2999 to P3000.
  clip.collectPoses(*root, 0.0);
  ASSERT_EQ(clip.poses.size(), 3000u);
  const auto& last = clip.poses.at(PoseKey("P2999", "P3000"));
  EXPECT_EQ(last.front().weight, 0.0) << "a NaN weight counts as 0";
  EXPECT_EQ(last.front().cframe, CFrame()) << "a non-finite pose counts as identity";
  // A flat rotation still blends to a finite frame.
  std::shared_ptr<Instance> flat = make("Pose", "Flat", root->children().front().get());
  // Stores a rotation of nine zeros through the property's setter. Its numbers are finite, so it
  // differs from the NaN poses above, but it is no valid rotation.
  flat->classDescriptor()->findProperty("CFrame")->setter(
      *flat, Value(CFrame(Vector3{1, 2, 3}, 0, 0, 0, 0, 0, 0, 0, 0, 0)));
  AnimationClip flatClip;
  // Starts at P1, so P1 counts as the parent and the new pose is found under the key P1, Flat.
  flatClip.collectPoses(*root->children().front(), 0.0);
  const CFrame blended = CFrame::lerp(CFrame(), flatClip.poses.at(PoseKey("P1", "Flat")).front().cframe, 0.5f);
  // Three position and nine rotation components.
  float parts[12];
  blended.components(parts);
  for (float f : parts) EXPECT_TRUE(std::isfinite(f));
  // Takes Flat out again, or the count of 3000 poses below would be 3001.
  flat->setParent(nullptr);
  root->setParent(kf);
  std::shared_ptr<Instance> seq = make("KeyframeSequence", "Seq");
  kf->setParent(seq.get());
  // Builds the track in C++ and hands it the sequence itself, which avoids the cloning mentioned
  // above.
  auto built = std::make_shared<AnimationTrack>(*animationTrackClass);
  built->loadClip(*seq);
  EXPECT_EQ(built->length, 0.0) << "a NaN time counts as 0";
  EXPECT_EQ(built->clip->poses.size(), 3000u);
  // Teardown of a deep chain is the object model's business; cut it into short pieces.
  Instance* node = root;
  std::vector<std::shared_ptr<Instance>> pieces;
  // Detaches one child at a time, so no node still holds the rest of the chain when it is
  // destroyed. The shared pointer must be taken before setParent(nullptr), which may drop the
  // parent's hold on the child; pieces then keeps it alive while the loop goes on to its children.
  while (!node->children().empty()) {
    std::shared_ptr<Instance> child = node->children().front();
    child->setParent(nullptr);
    pieces.push_back(child);
    node = child.get();
  }
}

}  // namespace vorn::lua::test
