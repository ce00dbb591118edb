// AnimationTrack: loading a clip from a registered sequence, the track's script methods, and
// the one per-frame step that advances every track and blends the poses onto the joints.
#include "animation/animation_track.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "animation/animation_classes.h"
#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "lua/signals.h"
#include "object/class_registry.h"
#include "services/easing.h"
#include "vuvu/vuvu.h"

namespace vorn {

int64_t animationPlayCounter = 0;
bool animationStepScheduled = false;

namespace {

// -- Reading other classes' properties ---------------------------------------------------------


double readNumber(const Instance& instance, std::string_view name, double fallback) {
  const Value v = readProperty(instance, name);
  const double* d = v.asIf<ValueKind::Number>();
  return d ? *d : fallback;
}

// NaN counts as 0, so every comparison and sort on the value is well ordered.
double notNan(double d) noexcept { return std::isnan(d) ? 0.0 : d; }

bool finite(const CFrame& c) noexcept {
  const float f[12] = {c.x, c.y, c.z, c.r00, c.r01, c.r02, c.r10, c.r11, c.r12, c.r20, c.r21, c.r22};
  bool ok = true;
  for (float v : f) ok &= std::isfinite(v);
  return ok;
}

// Whether a pose can be blended: finite, with a rotation that gives a usable quaternion
// (a zero or garbage matrix would turn every blend it takes part in into NaN).
bool blendable(const CFrame& c) noexcept {
  if (!finite(c)) return false;
  float x, y, z, w;
  c.toQuaternion(x, y, z, w);
  const float norm = x * x + y * y + z * z + w * w;
  return std::isfinite(norm) && norm > 1e-6f;
}

// The four Pose properties a clip reads, found once per class.
struct PoseClass {
  const ClassDescriptor* cls = nullptr;
  const PropertyDescriptor* cframe = nullptr;
  const PropertyDescriptor* weight = nullptr;
  const PropertyDescriptor* style = nullptr;
  const PropertyDescriptor* direction = nullptr;
};

const PoseClass& poseClass(const ClassDescriptor* cls) {
  static PoseClass last;
  if (last.cls != cls) {
    last.cls = cls;
    last.cframe = cls->findProperty("CFrame");
    last.weight = cls->findProperty("Weight");
    last.style = cls->findProperty("EasingStyle");
    last.direction = cls->findProperty("EasingDirection");
  }
  return last;
}

std::string_view itemName(const PropertyDescriptor* p, const Instance& instance,
                          std::string_view fallback) {
  if (!p) return fallback;
  const Value v = p->getter(instance);
  const auto* item = v.asIf<ValueKind::EnumItem>();
  return item && *item ? std::string_view((*item)->name) : fallback;
}

PoseKeyframe poseKeyframe(const Instance& pose, double time) {
  const PoseClass& props = poseClass(pose.classDescriptor());
  PoseKeyframe k;
  k.time = time;
  if (props.cframe) {
    const Value cf = props.cframe->getter(pose);
    if (const auto* c = cf.asIf<ValueKind::CFrame>(); c && blendable(*c)) k.cframe = *c;
  }
  if (props.weight) {
    const Value w = props.weight->getter(pose);
    if (const double* d = w.asIf<ValueKind::Number>()) k.weight = notNan(*d);
  }
  k.easingStyle = itemName(props.style, pose, "Linear");
  k.easingDirection = itemName(props.direction, pose, "In");
  if (k.easingStyle == "Constant") {
    k.easing = 0;
  } else if (k.easingStyle == "Linear" && k.easingDirection == "In") {
    k.easing = 1;
  } else {
    k.easing = 2;
  }
  return k;
}

AnimationTrack& checkTrack(lua_State* L) {
  auto* track = dynamic_cast<AnimationTrack*>(lua::checkInstance(L, 1));
  if (!track) luaL_argerror(L, 1, "unexpected class");
  return *track;
}

// A fade time that is NaN counts as 0: the weight is taken at once.
double fadeArgument(lua_State* L, int index) { return notNan(luaL_optnumber(L, index, 0.1)); }

// The blend weight of one pose: NaN counts as 0, the result lies in [0, 1].
float clampWeight(double w) noexcept {
  if (!(w > 0)) return 0.0f;
  return w > 1 ? 1.0f : static_cast<float>(w);
}

std::shared_ptr<const AnimationClip> emptyClip() {
  static const auto empty = std::make_shared<const AnimationClip>();
  return empty;
}

// The clip of a registered copy, built at its first load. The copies are out of every
// script's reach and live as long as the process, so their clips never change and can be
// shared by every track loaded from them.
std::shared_ptr<const AnimationClip> registeredClip(const Instance& copy) {
  static auto& clips = *new std::unordered_map<const Instance*, std::shared_ptr<const AnimationClip>>();
  std::shared_ptr<const AnimationClip>& clip = clips[&copy];
  if (!clip) clip = AnimationClip::build(copy);
  return clip;
}

// -- The joints an Animator poses -------------------------------------------------------------

// What the blend reads of one class of instance, found once per class.
struct JointClass {
  bool motor6d = false;
  const PropertyDescriptor* part0 = nullptr;
  const PropertyDescriptor* part1 = nullptr;
  const PropertyDescriptor* transform = nullptr;
};

JointClass describeJointClass(const ClassDescriptor* cls) {
  JointClass info;
  if (isA(cls, "Motor6D")) {
    info.part0 = cls->findProperty("Part0");
    info.part1 = cls->findProperty("Part1");
    info.transform = cls->findProperty("Transform");
    info.motor6d = info.part0 && info.part1 && info.transform && info.transform->setter;
  }
  return info;
}

const JointClass& jointClass(const ClassDescriptor* cls) {
  static auto& known = *new std::unordered_map<const ClassDescriptor*, JointClass>();
  // Siblings are mostly of a few classes: the last answer is kept at hand.
  static const ClassDescriptor* lastClass = nullptr;
  static const JointClass* lastInfo = nullptr;
  if (cls == lastClass) return *lastInfo;
  auto it = known.find(cls);
  if (it == known.end()) it = known.emplace(cls, describeJointClass(cls)).first;
  lastClass = cls;
  lastInfo = &it->second;
  return it->second;
}

// One Motor6D below an Animator's model, with the names its pose lists were matched under.
struct JointSlot {
  Instance* joint = nullptr;  // alive: the walk of this step found it below the model
  const JointClass* cls = nullptr;
  std::string name0, name1;
  bool posable = false;  // Part0 and Part1 are instances this step
};

// Per Animator: the cached joint list and this step's scratch.
struct AnimatorState {
  std::weak_ptr<Instance> animator;
  uint64_t stamp = 0;                    // the step that last listed it
  std::vector<AnimationTrack*> tracks;   // this step's active tracks of the Animator
  std::vector<JointSlot> slots;
  uint64_t version = 0;                  // changes whenever slots or their names change
  std::weak_ptr<Instance> model;         // the model the slots were found below
  uint64_t walkedAt = 0;                 // treeGeneration() of that walk
};

struct StepState {
  std::unordered_map<const Instance*, AnimatorState> animators;
  std::vector<std::weak_ptr<Instance>> remembered;
  std::vector<std::shared_ptr<AnimationTrack>> active;
  std::vector<std::shared_ptr<Instance>> toBlend;
  std::vector<std::pair<Instance*, const JointClass*>> found;  // scratch of the model walk
  std::vector<std::pair<Instance*, std::size_t>> walk;
  struct Ranked {
    int32_t priority;
    int64_t sequence;
    std::size_t index;
    AnimationTrack* track;
  };
  std::vector<Ranked> weighted;
  uint64_t stamp = 0;
  uint64_t versions = 0;
};

StepState& stepState() {
  static StepState state;
  return state;
}

AnimatorState& animatorState(const std::shared_ptr<Instance>& animator) {
  StepState& s = stepState();
  AnimatorState& entry = s.animators[animator.get()];
  // A new Animator at the address of a dead one starts from scratch.
  if (entry.animator.owner_before(animator) || animator.owner_before(entry.animator) ||
      entry.animator.expired()) {
    entry = AnimatorState();
    entry.animator = animator;
    entry.version = ++s.versions;
  }
  return entry;
}

void walkJoints(Instance& model, AnimatorState& state);

bool sameInstance(const std::weak_ptr<Instance>& held, const Instance& instance) noexcept {
  const std::weak_ptr<const Instance> other = instance.weak_from_this();
  return !held.expired() && !held.owner_before(other) && !other.owner_before(held);
}

// Finds the Motor6Ds below `model` in pre-order without recursion or allocation (the scratch
// keeps its capacity), and refreshes the slot list and names when they changed. While no
// instance anywhere has moved since the last walk of the same model, the slots stand.
void refreshSlots(Instance& model, AnimatorState& state) {
  StepState& s = stepState();
  if (state.walkedAt != treeGeneration() || !sameInstance(state.model, model)) {
    walkJoints(model, state);
    state.model = model.weak_from_this();
    state.walkedAt = treeGeneration();
  }
  for (JointSlot& slot : state.slots) {
    const Value v0 = slot.cls->part0->getter(*slot.joint);
    const Value v1 = slot.cls->part1->getter(*slot.joint);
    const auto* p0 = v0.asIf<ValueKind::Instance>();
    const auto* p1 = v1.asIf<ValueKind::Instance>();
    slot.posable = p0 && *p0 && p1 && *p1;
    if (!slot.posable) continue;
    if (slot.name0 != (*p0)->name() || slot.name1 != (*p1)->name()) {
      slot.name0 = (*p0)->name();
      slot.name1 = (*p1)->name();
      state.version = ++s.versions;
    }
  }
}

void walkJoints(Instance& model, AnimatorState& state) {
  StepState& s = stepState();
  s.found.clear();
  s.walk.clear();
  s.walk.emplace_back(&model, 0);
  while (!s.walk.empty()) {
    auto& [node, next] = s.walk.back();
    const auto& children = node->children();
    if (next >= children.size()) {
      s.walk.pop_back();
      continue;
    }
    Instance* child = children[next++].get();
    const JointClass& info = jointClass(child->classDescriptor());
    if (info.motor6d) s.found.emplace_back(child, &info);
    if (!child->children().empty()) s.walk.emplace_back(child, 0);
  }
  bool same = s.found.size() == state.slots.size();
  for (std::size_t i = 0; same && i < s.found.size(); ++i) {
    same = s.found[i].first == state.slots[i].joint && s.found[i].second == state.slots[i].cls;
  }
  if (!same) {
    state.slots.resize(s.found.size());
    for (std::size_t i = 0; i < s.found.size(); ++i) {
      state.slots[i].joint = s.found[i].first;
      state.slots[i].cls = s.found[i].second;
    }
    state.version = ++s.versions;
  }
}

// The pose list of each slot for this track, rebuilt when the slots changed.
void matchSlots(AnimationTrack& track, const AnimatorState& state) {
  if (track.slotsVersion == state.version && track.slotPoses.size() == state.slots.size()) return;
  track.slotPoses.assign(state.slots.size(), nullptr);
  const auto& poses = track.clip->poses;
  if (!poses.empty()) {
    PoseKey key;
    for (std::size_t i = 0; i < state.slots.size(); ++i) {
      key.first = state.slots[i].name0;
      key.second = state.slots[i].name1;
      const auto it = poses.find(key);
      if (it != poses.end()) track.slotPoses[i] = &it->second;
    }
  }
  track.slotsVersion = state.version;
}

// The pose and weight of one joint's keyframe list at time t.
void sample(const std::vector<PoseKeyframe>& k, double t, CFrame& pose, double& weight) {
  if (t <= k.front().time) {
    pose = k.front().cframe;
    weight = k.front().weight;
    return;
  }
  // The first keyframe later than t; the one before it starts the segment.
  const auto next = std::upper_bound(k.begin() + 1, k.end(), t,
                                     [](double v, const PoseKeyframe& p) { return v < p.time; });
  if (next == k.end()) {
    pose = k.back().cframe;
    weight = k.back().weight;
    return;
  }
  const PoseKeyframe& a = *(next - 1);
  const PoseKeyframe& b = *next;
  double s = (t - a.time) / (b.time - a.time);
  if (std::isnan(s)) s = 0;  // infinite keyframe times
  double alpha = 0;  // Constant
  if (a.easing == 1) {
    alpha = s < 0 ? 0 : std::min(1.0, s);  // Linear In: the clamped fraction itself
  } else if (a.easing == 2) {
    alpha = easePose(s, a.easingStyle, a.easingDirection);
    if (!std::isfinite(alpha)) alpha = 0;
  }
  pose = CFrame::lerp(a.cframe, b.cframe, static_cast<float>(alpha));
  weight = a.weight + (b.weight - a.weight) * alpha;
}

void blendTracks(Instance& animator, AnimatorState& state) {
  Instance* parent = animator.parent();
  Instance* model = parent ? parent->parent() : nullptr;
  if (!model) return;
  StepState& s = stepState();
  s.weighted.clear();
  bool holdPose = false;
  for (std::size_t i = 0; i < state.tracks.size(); ++i) {
    AnimationTrack* t = state.tracks[i];
    if (t->stoppedWithoutFade) holdPose = true;
    if (t->weightCurrent > 0) {
      s.weighted.push_back({t->priority ? t->priority->value : 0, t->playSequence, i, t});
    }
  }
  if (s.weighted.empty() && holdPose) return;
  // Lower priority first, then the earlier start, then list order: a total order, so the
  // sort needs no buffer and no stable variant.
  std::sort(s.weighted.begin(), s.weighted.end(),
            [](const StepState::Ranked& a, const StepState::Ranked& b) {
              if (a.priority != b.priority) return a.priority < b.priority;
              if (a.sequence != b.sequence) return a.sequence < b.sequence;
              return a.index < b.index;
            });
  refreshSlots(*model, state);
  for (const StepState::Ranked& r : s.weighted) matchSlots(*r.track, state);

  for (std::size_t i = 0; i < state.slots.size(); ++i) {
    JointSlot& slot = state.slots[i];
    if (!slot.posable) continue;
    CFrame result;
    for (const StepState::Ranked& r : s.weighted) {
      const std::vector<PoseKeyframe>* list = r.track->slotPoses[i];
      if (!list || list->empty()) continue;
      CFrame pose;
      double w = 1.0;
      sample(*list, r.track->timePosition, pose, w);
      result = CFrame::lerp(result, pose, clampWeight(w * r.track->weightCurrent));
    }
    // Poses are checked when the clip is built; this only guards the joint.
    if (!finite(result)) result = CFrame();
    const PropertyDescriptor& transform = *slot.cls->transform;
    const Value held = transform.getter(*slot.joint);
    const CFrame* current = held.asIf<ValueKind::CFrame>();
    if (!current || !(*current == result)) transform.setter(*slot.joint, Value(result));
  }
}

void advanceTime(AnimationTrack& t, double dt) {
  const double prev = t.timePosition;
  const bool first = t.firstStep;
  t.firstStep = false;
  // A non-finite speed leaves the time where it is.
  double now = std::isfinite(t.speed) ? prev + dt * t.speed : prev;
  t.timePosition = now;
  if (now < 0) {
    t.timePosition = 0;
    now = 0;
  }
  if (now < t.length) {
    t.fireEvents(prev, now, first);
    return;
  }
  t.fireEvents(prev, t.length, first);
  if (t.looped && t.length > 0) {
    int wraps = 0;
    while (t.timePosition >= t.length) {
      if (wraps == maxLoopsPerStep) {
        // A huge speed: the rest of the wraps go unreported, the time lands where it would.
        const double rest = std::fmod(t.timePosition, t.length);
        t.timePosition = std::isfinite(rest) ? rest : 0.0;
        break;
      }
      t.timePosition -= t.length;
      ++wraps;
      t.fire("DidLoop", {});
      t.fireEvents(0, t.timePosition, true);
    }
  } else {
    t.timePosition = t.length;
    t.stop(0);
  }
}

void advanceWeight(AnimationTrack& t, double dt) {
  if (t.weightCurrent == t.weightTarget) return;
  if (t.fadeRate > 0) {
    const double step = t.fadeRate * dt;
    t.weightCurrent = t.weightCurrent < t.weightTarget
                          ? std::min(t.weightCurrent + step, t.weightTarget)
                          : std::max(t.weightCurrent - step, t.weightTarget);
    if (std::isnan(t.weightCurrent)) t.weightCurrent = t.weightTarget;  // inf - inf
  } else {
    t.weightCurrent = t.weightTarget;
  }
}

}  // namespace

// -- AnimationTrack -----------------------------------------------------------------------------

AnimationTrack::AnimationTrack(const ClassDescriptor& cls)
    : Instance(cls), clip(emptyClip()), priority(enumItem("AnimationPriority", "Action")) {}

AnimationTrack::~AnimationTrack() = default;

std::vector<std::weak_ptr<AnimationTrack>>& liveAnimationTracks() {
  static std::vector<std::weak_ptr<AnimationTrack>> tracks;
  return tracks;
}

std::shared_ptr<const AnimationClip> AnimationClip::build(const Instance& sequence) {
  auto clip = std::make_shared<AnimationClip>();
  const Value loop = readProperty(sequence, "Loop");
  if (const bool* b = loop.asIf<ValueKind::Boolean>()) clip->looped = *b;
  const Value prio = readProperty(sequence, "Priority");
  if (const auto* item = prio.asIf<ValueKind::EnumItem>(); item && *item) clip->priority = *item;
  for (const std::shared_ptr<Instance>& keyframe : sequence.children()) {
    if (!keyframe->isA("Keyframe")) continue;
    const double t = notNan(readNumber(*keyframe, "Time", 0.0));
    if (t > clip->length) clip->length = t;
    for (const std::shared_ptr<Instance>& child : keyframe->children()) {
      if (!child->isA("KeyframeMarker")) continue;
      const Value value = readProperty(*child, "Value");
      const std::string* text = value.asIf<ValueKind::String>();
      clip->events.push_back({t, true, child->name(), text ? *text : std::string()});
    }
    if (keyframe->name() != "Keyframe") clip->events.push_back({t, false, keyframe->name(), {}});
    for (const std::shared_ptr<Instance>& child : keyframe->children()) {
      if (child->isA("Pose")) clip->collectPoses(*child, t);
    }
  }
  const auto byTime = [](const auto& a, const auto& b) { return a.time < b.time; };
  std::stable_sort(clip->events.begin(), clip->events.end(), byTime);
  for (auto& [key, list] : clip->poses) std::stable_sort(list.begin(), list.end(), byTime);
  return clip;
}

void AnimationClip::collectPoses(const Instance& parentPose, double time) {
  // An explicit stack: a sequence may nest poses deeper than the native stack allows.
  std::vector<std::pair<const Instance*, std::size_t>> stack;
  stack.emplace_back(&parentPose, 0);
  while (!stack.empty()) {
    auto& [parent, next] = stack.back();
    const auto& children = parent->children();
    if (next >= children.size()) {
      stack.pop_back();
      continue;
    }
    const Instance* child = children[next++].get();
    if (!child->isA("Pose")) continue;
    poses[PoseKey(parent->name(), child->name())].push_back(poseKeyframe(*child, time));
    stack.emplace_back(child, 0);
  }
}

void AnimationTrack::loadClip(std::shared_ptr<const AnimationClip> from) {
  if (!from) return;
  clip = std::move(from);
  looped = clip->looped;
  if (clip->priority) priority = clip->priority;
  length = clip->length;
  slotPoses.clear();
  slotsVersion = 0;
}

void AnimationTrack::fireEvents(double from, double to, bool inclusiveStart) {
  if (to < from) return;
  static std::string key;
  for (const AnimationEvent& e : clip->events) {
    if (e.time > to) break;
    if (inclusiveStart ? e.time < from : e.time <= from) continue;
    if (e.isMarker) {
      key.assign("MarkerReached:").append(e.name);
      if (hasListeners(key)) fire(key, {Value(e.value)});
    } else if (hasListeners("KeyframeReached")) {
      fire("KeyframeReached", {Value(e.name)});
    }
  }
}

void AnimationTrack::stop(double fadeTime) {
  playing = false;
  weightTarget = 0;
  if (fadeTime > 0) {
    fadeRate = weightCurrent / fadeTime;
  } else {
    fadeRate = 0;
    weightCurrent = 0;
  }
  propertyChanged("IsPlaying");
  fire("Stopped", {});
}

void AnimationTrack::play(double fadeTime, double weight, double newSpeed) {
  if (!playing) {
    playing = true;
    playSequence = ++animationPlayCounter;
    timePosition = 0;
    firstStep = true;
    endedFired = false;
    stoppedWithoutFade = false;
    propertyChanged("IsPlaying");
  }
  speed = newSpeed;
  adjustWeight(weight, fadeTime);
  scheduleAnimationStep();
}

void AnimationTrack::adjustWeight(double weight, double fadeTime) {
  weight = notNan(weight);
  weightTarget = weight;
  if (fadeTime > 0) {
    fadeRate = std::fabs(weight - weightCurrent) / fadeTime;
  } else {
    fadeRate = 0;
    weightCurrent = weight;
  }
  if (playing) scheduleAnimationStep();
}

void AnimationTrack::setTimePosition(double t) {
  if (std::isnan(t)) t = 0;
  timePosition = t > length ? length : (t < 0 ? 0 : t);
  firstStep = false;
}

// -- Loading ------------------------------------------------------------------------------------

int loadAnimation(lua_State* L, Instance& animator) {
  Instance* animation = lua::optInstance(L, 2);
  if (!animation || !animation->isA("Animation")) luaL_argerror(L, 2, "Animation expected");
  if (!animationTrackClass) luaL_error(L, "AnimationTrack is not registered");
  auto track = std::make_shared<AnimationTrack>(*animationTrackClass);
  track->setName(animation->name());
  track->animator = animator.weak_from_this();
  track->animation = animation->shared_from_this();
  const Value id = readProperty(*animation, "AnimationId");
  if (const std::string* text = id.asIf<ValueKind::String>()) {
    const auto& registry = keyframeSequenceRegistry();
    const auto it = registry.find(*text);
    // An entry without a copy (the sequence was not Archivable) gives the empty clip.
    if (it != registry.end() && it->second) track->loadClip(registeredClip(*it->second));
  }
  auto& live = liveAnimationTracks();
  // Tracks loaded and dropped without ever playing are swept here too: the step that
  // sweeps them may never run.
  if (live.size() == live.capacity()) {
    std::erase_if(live, [](const auto& entry) { return entry.expired(); });
  }
  live.push_back(track);
  lua::pushInstance(L, track.get());
  return 1;
}

// -- Script methods -----------------------------------------------------------------------------

int animationTrackPlay(lua_State* L) {
  AnimationTrack& track = checkTrack(L);
  // Every argument is read before anything changes.
  const double fadeTime = fadeArgument(L, 2);
  const double weight = luaL_optnumber(L, 3, 1.0);
  const double speed = luaL_optnumber(L, 4, 1.0);
  track.play(fadeTime, weight, speed);
  return 0;
}

int animationTrackStop(lua_State* L) {
  AnimationTrack& track = checkTrack(L);
  if (!track.playing) return 0;
  const double fadeTime = fadeArgument(L, 2);
  track.stoppedWithoutFade = !(fadeTime > 0);
  track.stop(fadeTime);
  return 0;
}

int animationTrackAdjustSpeed(lua_State* L) {
  AnimationTrack& track = checkTrack(L);
  track.speed = luaL_optnumber(L, 2, 1.0);
  track.propertyChanged("Speed");
  return 0;
}

int animationTrackAdjustWeight(lua_State* L) {
  AnimationTrack& track = checkTrack(L);
  const double weight = luaL_optnumber(L, 2, 1.0);
  const double fadeTime = fadeArgument(L, 3);
  track.adjustWeight(weight, fadeTime);
  return 0;
}

int animationTrackGetMarkerReachedSignal(lua_State* L) {
  AnimationTrack& track = checkTrack(L);
  size_t length = 0;
  const char* name = luaL_checklstring(L, 2, &length);
  lua::pushSignal(L, &track, "MarkerReached:" + std::string(name, length));
  return 1;
}

int animationTrackGetTimeOfKeyframe(lua_State* L) {
  AnimationTrack& track = checkTrack(L);
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  const std::string_view name(text, length);
  for (const AnimationEvent& e : track.clip->events) {
    if (!e.isMarker && e.name == name) {
      lua_pushnumber(L, e.time);
      return 1;
    }
  }
  lua::raiseError(L, "Could not find a keyframe by that name!");
}

// -- The step -----------------------------------------------------------------------------------

double easePose(double alpha, std::string_view styleName, std::string_view directionName) noexcept {
  if (styleName == "Constant") return 0;
  const std::string_view style = styleName == "CubicV2" ? std::string_view("Cubic") : styleName;
  const double a = alpha < 0 ? 0 : std::min(1.0, alpha);
  if (directionName == "In") return easingCurve(style, a);
  if (directionName == "Out") return 1 - easingCurve(style, 1 - a);
  if (a < 0.5) return easingCurve(style, a + a) * 0.5;
  return 1 - easingCurve(style, 2 - (a + a)) * 0.5;
}

void scheduleAnimationStep() {
  if (animationStepScheduled || !lua::Runtime::current) return;
  animationStepScheduled = true;
  lua::Runtime::current->addPreAnimationStep(stepAnimationTracks);
}

void blendAnimatorPoses(Instance& animator, const std::vector<std::shared_ptr<AnimationTrack>>& active) {
  AnimatorState& state = animatorState(animator.shared_from_this());
  state.tracks.clear();
  for (const auto& track : active) {
    if (track->animator.lock().get() == &animator) state.tracks.push_back(track.get());
  }
  blendTracks(animator, state);
}

bool stepAnimationTracks(double dt) {
  StepState& s = stepState();
  ++s.stamp;
  s.active.clear();
  for (const std::weak_ptr<AnimationTrack>& entry : liveAnimationTracks()) {
    std::shared_ptr<AnimationTrack> track = entry.lock();
    if (track && (track->playing || track->weightCurrent > 0 || !track->endedFired)) {
      s.active.push_back(std::move(track));
    }
  }

  for (const std::shared_ptr<AnimationTrack>& track : s.active) {
    AnimationTrack& t = *track;
    if (t.playing) advanceTime(t, dt);
    advanceWeight(t, dt);
    if (!t.playing && !(t.weightCurrent > 0) && !t.endedFired) {
      t.endedFired = true;
      t.fire("Ended", {});
    }
  }

  // The Animators to blend, each once: the remembered ones first, then those of the active
  // tracks in list order; each gets its own tracks grouped on the way.
  s.toBlend.clear();
  const auto list = [&s](std::shared_ptr<Instance> animator) -> AnimatorState& {
    AnimatorState& state = animatorState(animator);
    if (state.stamp != s.stamp) {
      state.stamp = s.stamp;
      state.tracks.clear();
      s.toBlend.push_back(std::move(animator));
    }
    return state;
  };
  for (const std::weak_ptr<Instance>& entry : s.remembered) {
    if (std::shared_ptr<Instance> animator = entry.lock()) list(std::move(animator));
  }
  for (const std::shared_ptr<AnimationTrack>& track : s.active) {
    if (std::shared_ptr<Instance> animator = track->animator.lock()) {
      list(std::move(animator)).tracks.push_back(track.get());
    }
  }
  s.remembered.clear();

  for (const std::shared_ptr<Instance>& animator : s.toBlend) {
    AnimatorState& state = s.animators[animator.get()];
    blendTracks(*animator, state);
    for (const AnimationTrack* t : state.tracks) {
      if (t->playing || t->weightCurrent > 0) {
        s.remembered.push_back(animator);
        break;
      }
    }
    state.tracks.clear();
  }

  bool keep = !s.remembered.empty();
  for (const std::shared_ptr<AnimationTrack>& track : s.active) {
    if (track->playing || !track->endedFired) keep = true;
  }
  s.toBlend.clear();
  s.active.clear();  // a track no script holds any more goes here
  std::erase_if(liveAnimationTracks(), [](const auto& entry) { return entry.expired(); });
  // Joint caches of Animators that are gone.
  std::erase_if(s.animators, [](const auto& entry) { return entry.second.animator.expired(); });
  animationStepScheduled = keep;
  return keep;
}

void resetAnimationState() noexcept {
  StepState& s = stepState();
  s.animators.clear();
  s.remembered.clear();
  s.active.clear();
  s.toBlend.clear();
  animationStepScheduled = false;
}

}  // namespace vorn
