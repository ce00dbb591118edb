// AnimationTrack: one playable copy of one Animation on one Animator, its clip (joint poses
// over time and the keyframe and marker events), playback and the per-frame blending step.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "object/instance.h"
#include "object/math.h"

struct lua_State;

namespace vorn {

struct EnumItemDesc;

/// One pose of one joint at one moment.
struct PoseKeyframe {
  double time = 0.0;              ///< the Keyframe's Time (NaN read as 0)
  CFrame cframe;                  ///< the Pose's CFrame (identity when it cannot be blended)
  double weight = 1.0;            ///< the Pose's Weight (NaN read as 0)
  std::string_view easingStyle;   ///< PoseEasingStyle item name; views the enum table
  std::string_view easingDirection;  ///< PoseEasingDirection item name; views the enum table
  /// The easing, decided once: 0 holds ("Constant"), 1 is the identity (Linear In), 2 asks
  /// easePose with the names.
  uint8_t easing = 1;
};

/// One keyframe or marker event of a clip.
struct AnimationEvent {
  double time = 0.0;
  bool isMarker = false;  ///< a KeyframeMarker, else a named Keyframe
  std::string name;       ///< the marker's or the keyframe's Name
  std::string value;      ///< the marker's Value; empty for a keyframe
};

/// (parent pose name, pose name): the (Part0, Part1) names of the joint a pose drives.
using PoseKey = std::pair<std::string, std::string>;

/// What a track plays, built once from a KeyframeSequence and never changed afterwards, so
/// tracks loaded from one registered sequence share it.
struct AnimationClip {
  /// The clip of a KeyframeSequence as it stands now.
  static std::shared_ptr<const AnimationClip> build(const Instance& sequence);
  /// Adds the Poses below `parentPose` (at any depth, walked without recursion) at `time`.
  void collectPoses(const Instance& parentPose, double time);

  bool looped = false;                                 ///< the sequence's Loop
  const EnumItemDesc* priority = nullptr;              ///< the sequence's Priority
  double length = 0.0;                                 ///< the largest Keyframe Time, at least 0
  std::map<PoseKey, std::vector<PoseKeyframe>> poses;  ///< each list in ascending time
  std::vector<AnimationEvent> events;                  ///< ascending time
};

/// The engine type behind class "AnimationTrack"; made only by loadAnimation.
class AnimationTrack : public Instance {
 public:
  explicit AnimationTrack(const ClassDescriptor& cls);
  ~AnimationTrack() override;

  /// Plays `from` (a clip of a KeyframeSequence); takes its Loop, Priority and length.
  void loadClip(std::shared_ptr<const AnimationClip> from);
  /// Builds and plays the clip of a KeyframeSequence.
  void loadClip(const Instance& sequence) { loadClip(AnimationClip::build(sequence)); }
  /// Fires the events with from < time <= to (from <= time when inclusiveStart).
  void fireEvents(double from, double to, bool inclusiveStart);
  /// Stops playing and fades the weight to 0 over fadeTime (at once when not above 0).
  void stop(double fadeTime);
  /// The Play method's body; weight NaN counts as 0.
  void play(double fadeTime, double weight, double speed);
  /// The AdjustWeight method's body; weight NaN counts as 0.
  void adjustWeight(double weight, double fadeTime);
  /// The TimePosition setter: clamped to [0, length], NaN stored as 0; clears firstStep.
  void setTimePosition(double t);

  std::weak_ptr<Instance> animator;    ///< whose LoadAnimation made the track
  std::shared_ptr<Instance> animation; ///< the Animation it was loaded from
  double length = 0.0;
  std::shared_ptr<const AnimationClip> clip;  ///< never null
  bool playing = false;
  bool looped = false;
  bool firstStep = false;
  bool endedFired = true;
  bool stoppedWithoutFade = false;
  double timePosition = 0.0;
  double speed = 1.0;
  double weightCurrent = 0.0;
  double weightTarget = 0.0;
  double fadeRate = 0.0;
  const EnumItemDesc* priority;
  int64_t playSequence = 0;

  /// The pose list of each joint slot of the animator's joint cache, valid for
  /// `slotsVersion`; rebuilt by the blend when the cache changed.
  std::vector<const std::vector<PoseKeyframe>*> slotPoses;
  uint64_t slotsVersion = 0;
};

/// The record of class AnimationTrack, set once by registerAnimation.
extern const ClassDescriptor* animationTrackClass;
/// Counts the Play calls that started a track.
extern int64_t animationPlayCounter;
/// Whether stepAnimationTracks stands in the runtime's pre-animation list.
extern bool animationStepScheduled;
/// Most wraps of one looped track that fire DidLoop within one step; past it the time
/// wraps at once and the rest are not reported.
inline constexpr int maxLoopsPerStep = 100;

/// Every loaded track, weakly, in load order.
std::vector<std::weak_ptr<AnimationTrack>>& liveAnimationTracks();

/// Body of the LoadAnimation methods: the Animation is argument 2; pushes the new track.
int loadAnimation(lua_State* L, Instance& animator);
/// The per-frame animation step; false takes it out of the runtime's list.
bool stepAnimationTracks(double dt);
/// Poses one Animator's joints from the weighted tracks of `active` that it owns.
void blendAnimatorPoses(Instance& animator, const std::vector<std::shared_ptr<AnimationTrack>>& active);
/// Easing of one pose segment: "Constant" holds 0, "CubicV2" is "Cubic"; alpha clamped.
double easePose(double alpha, std::string_view styleName, std::string_view directionName) noexcept;
/// Puts the step into the current runtime's pre-animation list unless it is there.
void scheduleAnimationStep();
/// Forgets the per-runtime animation state (remembered animators, joint caches, the
/// scheduled flag); run when a runtime shuts down.
void resetAnimationState() noexcept;

// Script functions of AnimationTrack.
int animationTrackPlay(lua_State* L);
int animationTrackStop(lua_State* L);
int animationTrackAdjustSpeed(lua_State* L);
int animationTrackAdjustWeight(lua_State* L);
int animationTrackGetMarkerReachedSignal(lua_State* L);
int animationTrackGetTimeOfKeyframe(lua_State* L);

}  // namespace vorn
