// The animation class records, the keyframe data methods and the keyframe sequence registry.
#include "animation/animation_classes.h"

#include <algorithm>
#include <string>

#include "animation/animation_track.h"
#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "vuvu/vuvu.h"

namespace vorn {

// Registers the animation classes with their properties, methods and events, and implements the
// script calls that work on keyframe data. Data flows from a KeyframeSequence tree through
// registerKeyframeSequence, which stores a clone under an id, to loadAnimation, which looks up
// that id from an Animation's AnimationId and builds a track's clip from the clone. The clone
// registry and this class pointer are the state shared with the track code. registerAnimation has
// to run before any track is loaded, because loadAnimation raises an error while the pointer is
// null.
const ClassDescriptor* animationTrackClass = nullptr;

namespace {

// -- Keyframe data ---------------------------------------------------------------------------

int listChildrenOfClass(lua_State* L, const char* className) {
  // Only direct children are looked at, in child order. The index advances only on a match, so the
  // result is an array without gaps, and an empty table when nothing matches.
  Instance* self = lua::checkInstance(L, 1);
  lua_createtable(L, 0, 0);
  int index = 0;
  for (const std::shared_ptr<Instance>& child : self->children()) {
    if (!child->isA(className)) continue;
    lua::pushInstance(L, child.get());
    lua_rawseti(L, -2, ++index);
  }
  return 1;
}

int getKeyframes(lua_State* L) { return listChildrenOfClass(L, "Keyframe"); }
int getPoses(lua_State* L) { return listChildrenOfClass(L, "Pose"); }
int getMarkers(lua_State* L) { return listChildrenOfClass(L, "KeyframeMarker"); }
int addKeyframe(lua_State* L) { return addChildOfClass(L, "Keyframe"); }
int addPose(lua_State* L) { return addChildOfClass(L, "Pose"); }
int addMarker(lua_State* L) { return addChildOfClass(L, "KeyframeMarker"); }

// -- KeyframeSequenceProvider ----------------------------------------------------------------

constexpr const char* cannotDownload = "Failed to load animation: assets cannot be downloaded";

int registerKeyframeSequence(lua_State* L) {
  lua::checkInstance(L, 1);
  Instance* sequence = lua::optInstance(L, 2);
  // luaL_argerror raises and does not return, so the sequence is non-null from here on.
  if (!sequence || !sequence->isA("KeyframeSequence")) {
    luaL_argerror(L, 2, "KeyframeSequence expected");
  }
  auto& registry = keyframeSequenceRegistry();
  std::string id = "active://" + std::to_string(registry.size() + 1);
  // A sequence that is not Archivable gives no copy; its id stays taken, without a clip.
  registry[id] = sequence->clone();
  lua_pushlstring(L, id.data(), id.size());
  return 1;
}

int getKeyframeSequenceAsync(lua_State* L) {
  lua::checkInstance(L, 1);
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  std::shared_ptr<Instance> copy;
  {
    const auto& registry = keyframeSequenceRegistry();
    const auto it = registry.find(std::string(text, length));
    // An unknown id and an id whose stored copy is null both leave `copy` empty and end in the
    // same error. The caller gets a clone of the stored copy, never the stored one, since clips
    // built from it are cached and assume that it does not change.
    if (it != registry.end() && it->second) copy = it->second->clone();
  }
  if (!copy) lua::raiseError(L, cannotDownload);
  lua::pushInstance(L, copy.get());
  return 1;
}

// -- Animator --------------------------------------------------------------------------------

int animatorLoadAnimation(lua_State* L) { return loadAnimation(L, *lua::checkInstance(L, 1)); }

// Filters the global list of live tracks by owner. A track that is fading out is not listed,
// because stop() clears `playing` before the weight has reached zero.
int getPlayingAnimationTracks(lua_State* L) {
  Instance* self = lua::checkInstance(L, 1);
  lua_createtable(L, 0, 0);
  int index = 0;
  for (const std::weak_ptr<AnimationTrack>& entry : liveAnimationTracks()) {
    const std::shared_ptr<AnimationTrack> track = entry.lock();
    if (!track || !track->playing) continue;
    const std::shared_ptr<Instance> owner = track->animator.lock();
    // A track whose Animator is gone locks to null, which never equals the receiver.
    if (owner.get() != self) continue;
    lua::pushInstance(L, track.get());
    lua_rawseti(L, -2, ++index);
  }
  return 1;
}

// -- AnimationTrack properties ----------------------------------------------------------------

template <class Read>
PropertyDescriptor& trackProperty(ClassDescriptor& cls, const char* name, PropKind kind, Read read) {
  // The null setter leaves the property without a write path until trackSetter adds one. The
  // getter yields an empty Value for an instance that is not an AnimationTrack.
  return cls.addProperty(
      name, kind,
      [read](const Instance& instance) -> Value {
        const auto* track = detail::asOwner<AnimationTrack>(instance);
        return track ? read(*track) : Value();
      },
      nullptr);
}

// Gives a track property a setter that checks the kind, then writes through `write`.
template <class Write>
void trackSetter(PropertyDescriptor& desc, Write write) {
  // The setter keeps this descriptor's address, so the descriptor must not move while the setter
  // can still be called.
  PropertyDescriptor* self = &desc;
  desc.setter = [self, write](Instance& instance, const Value& v) {
    // The `write` callbacks convert with v.as without testing the kind, so this check has to come
    // first.
    self->check(v);
    auto* track = detail::asOwner<AnimationTrack>(instance);
    if (!track) detail::throwNotMemberOwner(*self, instance);
    write(*track, v);
  };
  desc.copied = false;
}

void defineTrackClass() {
  ClassDescriptor& track = define::cls<AnimationTrack>("AnimationTrack", "Instance", false);
  animationTrackClass = &track;
  PropertyDescriptor& animation =
      trackProperty(track, "Animation", PropKind::Object,
                    [](const AnimationTrack& t) { return Value(t.animation); });
  animation.requiredClass = "Animation";
  animation.nullable = true;
  trackProperty(track, "IsPlaying", PropKind::Bool,
                [](const AnimationTrack& t) { return Value(t.playing); });
  trackProperty(track, "Length", PropKind::Float,
                [](const AnimationTrack& t) { return Value(t.length); });
  trackProperty(track, "Speed", PropKind::Float,
                [](const AnimationTrack& t) { return Value(t.speed); });
  trackProperty(track, "WeightCurrent", PropKind::Float,
                [](const AnimationTrack& t) { return Value(t.weightCurrent); });
  trackProperty(track, "WeightTarget", PropKind::Float,
                [](const AnimationTrack& t) { return Value(t.weightTarget); });

  // These three report every assignment (TimePosition none), also of an unchanged value.
  trackSetter(trackProperty(track, "Looped", PropKind::Bool,
                            [](const AnimationTrack& t) { return Value(t.looped); }),
              [](AnimationTrack& t, const Value& v) {
                t.looped = v.as<ValueKind::Boolean>();
                t.propertyChanged("Looped");
              });
  trackSetter(trackProperty(track, "TimePosition", PropKind::Float,
                            [](const AnimationTrack& t) { return Value(t.timePosition); }),
              [](AnimationTrack& t, const Value& v) {
                // The time is clamped to the clip: with Length 2, assigning 5 gives 2 and -1 gives
                // 0. It also clears firstStep, so the next step skips events lying exactly at the
                // assigned time.
                t.setTimePosition(v.as<ValueKind::Number>());
              });
  PropertyDescriptor& priority =
      trackProperty(track, "Priority", PropKind::Enum,
                    [](const AnimationTrack& t) { return Value(t.priority); });
  priority.enumType = findEnum("AnimationPriority");
  trackSetter(priority, [](AnimationTrack& t, const Value& v) {
    t.priority = v.as<ValueKind::EnumItem>();
    t.propertyChanged("Priority");
  });

  track.addMethod("Play", animationTrackPlay)
      .addMethod("Stop", animationTrackStop)
      .addMethod("AdjustSpeed", animationTrackAdjustSpeed)
      .addMethod("AdjustWeight", animationTrackAdjustWeight)
      .addMethod("GetMarkerReachedSignal", animationTrackGetMarkerReachedSignal)
      .addMethod("GetTimeOfKeyframe", animationTrackGetTimeOfKeyframe);
  // These names must match the strings passed to fire(). Stopped fires as soon as stop() runs,
  // Ended only from the frame step once the weight is down to zero.
  track.addEvent("KeyframeReached").addEvent("Stopped").addEvent("Ended").addEvent("DidLoop");
}

// Humanoid:LoadAnimation sits between UnequipTools and EquipTool. The world classes are
// registered first and cannot reach this area, so the entry is placed from here, before the
// registry is finalized (no member address has been taken yet).
void bindHumanoidLoadAnimation() {
  ClassDescriptor* humanoid = findClass("Humanoid");
  if (!humanoid) return;
  auto& methods = humanoid->methods;
  for (const MethodDescriptor& m : methods) {
    if (m.name == "LoadAnimation") return;
  }
  // If EquipTool is absent, find_if returns end() and the entry is appended instead.
  const auto at = std::find_if(methods.begin(), methods.end(),
                               [](const MethodDescriptor& m) { return m.name == "EquipTool"; });
  methods.insert(at, MethodDescriptor{"LoadAnimation", loadAnimationWithChildAnimator, true});
}

}  // namespace

// Entries must not be replaced or erased: registeredClip caches clips by the address of the copy,
// and a new instance at a freed address would be given the old clip.
std::map<std::string, std::shared_ptr<Instance>>& keyframeSequenceRegistry() {
  // Never destroyed: a copy may hold instances (a joint put into a sequence) whose
  // destructors reach other areas' tables, which may be gone at exit.
  static auto* registry = new std::map<std::string, std::shared_ptr<Instance>>();
  return *registry;
}

int addChildOfClass(lua_State* L, const char* className) {
  Instance* self = lua::checkInstance(L, 1);
  Instance* child = lua::optInstance(L, 2);
  if (!child || !child->isA(className)) {
    const std::string reason = std::string(className) + " expected";
    luaL_argerror(L, 2, reason.c_str());
  }
  child->setParent(self);
  return 0;
}

int loadAnimationWithChildAnimator(lua_State* L) {
  Instance* self = lua::checkInstance(L, 1);
  std::shared_ptr<Instance> animator;
  if (Instance* found = self->findFirstChildOfClass("Animator")) {
    animator = found->shared_from_this();
  } else {
    const ClassDescriptor* cls = findClass("Animator");
    if (!cls || !cls->factory) luaL_error(L, "Unable to create an Instance of type \"Animator\"");
    animator = cls->factory();
    animator->setName("Animator");
    // The parent decides what gets posed: blendTracks searches for Motor6Ds below the parent of
    // the Animator's parent, here the receiver's parent.
    animator->setParent(self);
  }
  return loadAnimation(L, *animator);
}

void registerAnimation() {
  ClassDescriptor& animator = define::cls<Instance>("Animator", "Instance", true);
  animator.addMethod("LoadAnimation", animatorLoadAnimation)
      .addMethod("GetPlayingAnimationTracks", getPlayingAnimationTracks)
      .addMethod("StepAnimations", lua::returnNothing)
      .addMethod("ApplyJointVelocities", lua::returnNothing);
  animator.addEvent("AnimationPlayed");  // declared for scripts; nothing fires it

  ClassDescriptor& controller = define::cls<Instance>("AnimationController", "Instance", true);
  controller.addMethod("LoadAnimation", loadAnimationWithChildAnimator, true);

  defineTrackClass();

  ClassDescriptor& sequence = define::cls<Instance>("KeyframeSequence", "Instance", true);
  define::stored(sequence, "Loop", PropKind::Bool, Value(true));
  define::storedEnum(sequence, "Priority", "AnimationPriority", "Action");
  sequence.addMethod("GetKeyframes", getKeyframes).addMethod("AddKeyframe", addKeyframe);

  ClassDescriptor& keyframe = define::cls<Instance>("Keyframe", "Instance", true);
  // The largest Time in a sequence becomes the clip's length: keyframes at 0, 0.5 and 2 give a
  // length of 2.
  define::stored(keyframe, "Time", PropKind::Float, Value(0.0));
  keyframe.addMethod("GetPoses", getPoses)
      .addMethod("AddPose", addPose)
      .addMethod("GetMarkers", getMarkers)
      .addMethod("AddMarker", addMarker);

  ClassDescriptor& poseBase = define::cls<Instance>("PoseBase", "Instance", false);
  // Multiplied by the track's current weight and clamped to [0, 1] when blending: a pose weight of
  // 0.5 on a track at 0.8 blends by 0.4.
  define::stored(poseBase, "Weight", PropKind::Float, Value(1.0));
  define::storedEnum(poseBase, "EasingStyle", "PoseEasingStyle", "Linear");
  define::storedEnum(poseBase, "EasingDirection", "PoseEasingDirection", "In");

  ClassDescriptor& pose = define::cls<Instance>("Pose", "PoseBase", true);
  define::stored(pose, "CFrame", PropKind::CFrame, Value(CFrame()));
  // Nesting selects the joint: a Pose "Head" inside a Pose "Torso" drives the Motor6D whose Part0
  // is named Torso and Part1 Head. A top-level Pose only supplies the parent name, so its own
  // CFrame is not read into the clip.
  pose.addMethod("GetSubPoses", getPoses).addMethod("AddSubPose", addPose);

  ClassDescriptor& marker = define::cls<Instance>("KeyframeMarker", "Instance", true);
  // Passed to listeners of the marker's signal, which is keyed by the marker's name.
  define::stored(marker, "Value", PropKind::String, Value(std::string()));

  ClassDescriptor& provider = define::service("KeyframeSequenceProvider");
  provider.addMethod("RegisterKeyframeSequence", registerKeyframeSequence)
      .addMethod("RegisterActiveKeyframeSequence", registerKeyframeSequence, true)
      .addMethod("GetKeyframeSequenceAsync", getKeyframeSequenceAsync);

  bindHumanoidLoadAnimation();
  // The hook also clears animationStepScheduled. Left true, it would make scheduleAnimationStep
  // return early and no step would be added to a later runtime.
  lua::Runtime::addShutdownHook(resetAnimationState);
}

}  // namespace vorn
