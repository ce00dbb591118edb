/*
 * Creates tweens for scripts and moves the target's properties a little on each post-simulation
 * step. tweenServiceCreate checks the goals and fills a Tween, play records the start values and
 * registers step, step turns elapsed time into a position within the pass, and apply eases that
 * and writes what lerpValue mixes. playbackState decides whether a step does anything;
 * stepScheduled_ keeps a tween from being registered twice.
 */
#include "services/tween.h"

#include <cmath>
#include <limits>
#include <string>

#include "datatypes/geometry.h"
#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/assigned_number.h"
#include "object/class_registry.h"
#include "object/math.h"
#include "services/easing.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

struct States {
  const EnumItemDesc* begin = enumItem("PlaybackState", "Begin");
  const EnumItemDesc* playing = enumItem("PlaybackState", "Playing");
  const EnumItemDesc* paused = enumItem("PlaybackState", "Paused");
  const EnumItemDesc* completed = enumItem("PlaybackState", "Completed");
  const EnumItemDesc* cancelled = enumItem("PlaybackState", "Cancelled");
};

const States& states() {
  // Looked up on the first call, not during static initialization, so the enum registry does not
  // have to be built before this file's globals.
  static const States s;
  return s;
}

// A kind added here needs a branch in lerpValue too; without one the property jumps to its goal on
// the first step between the ends.
bool tweenable(PropKind kind) noexcept {
  switch (kind) {
    case PropKind::Bool:
    case PropKind::Number:
    case PropKind::Float:
    case PropKind::Int:
    case PropKind::Vector2:
    case PropKind::Vector3:
    case PropKind::CFrame:
    case PropKind::Color3:
    case PropKind::UDim:
    case PropKind::UDim2:
    case PropKind::Rect:
      return true;
    default:
      return false;
  }
}

float mix(float a, float b, float t) noexcept { return a + (b - a) * t; }

Vector2 mix(const Vector2& a, const Vector2& b, float t) noexcept {
  return Vector2{mix(a.x, b.x, t), mix(a.y, b.y, t)};
}

Tween& checkTween(lua_State* L) {
  auto* tween = dynamic_cast<Tween*>(lua::checkInstance(L, 1));
  // Does not return, so the reference below is never made from a null pointer.
  if (!tween) luaL_argerror(L, 1, "unexpected class");
  return *tween;
}

}  // namespace

Tween::Tween(const ClassDescriptor& cls)
    : Instance(cls),
      easingStyle(enumItem("EasingStyle", "Quad")),
      easingDirection(enumItem("EasingDirection", "Out")),
      playbackState(states().begin) {}

void Tween::setState(const EnumItemDesc* state) {
  // Setting the current state again fires no change signal.
  if (playbackState == state) return;
  playbackState = state;
  propertyChanged("PlaybackState");
}

// Returning true asks for another step and false ends the registration, so each path that returns
// false clears stepScheduled_ first. Otherwise a later play would not register again.
bool Tween::step(double dt) {
  const States& s = states();
  // pause and cancel leave the registration in place; the next step notices the state here and
  // ends it.
  if (playbackState != s.playing) {
    stepScheduled_ = false;
    return false;
  }
  elapsed += dt;
  const double c = elapsed - delayTime;
  // Still within the delay: time is counted but nothing is written.
  if (c < 0) return true;
  const double cycle = reverses ? time * 2 : time;
  // A reversing tween finishes where it began, so its last write is the start value.
  const double finalAlpha = reverses ? 0.0 : 1.0;
  if (repeatCount < 0 && !(time > 0)) {
    // Endless with no duration: every step shows the end of a pass.
    apply(finalAlpha);
    return true;
  }
  // The cycle count in 64 bits: RepeatCount 2147483647 runs that many cycles.
  const double end = repeatCount < 0 ? std::numeric_limits<double>::infinity()
                                     : static_cast<double>(int64_t{repeatCount} + 1) * cycle;
  if (c < end) {
    // With time 2 and reverses, c = 3 gives 3 / 2 = 1.5, which the next line folds back to 0.5. A
    // finite tween of zero time has an end of 0 and never reaches this division.
    const double u = std::fmod(c, cycle) / time;
    apply(u > 1 ? 2 - u : u);
    return true;
  }
  apply(finalAlpha);
  setState(s.completed);
  // Cleared before Completed fires, so a handler that plays the tween again can register a new
  // step while this one ends.
  stepScheduled_ = false;
  fire("Completed", {Value(s.completed)});
  return false;
}

void Tween::apply(double alpha) {
  if (!target) return;
  const double eased = ease(alpha, easingStyle->name, easingDirection->name);
  for (const TweenGoal& g : goals) {
    if (!g.property->setter) continue;
    // At both ends the recorded value is written as it is, free of rounding and of whatever the
    // easing curve gives there. A NaN position counts as the start.
    if (alpha >= 1) {
      g.property->setter(*target, g.goal);
    } else if (alpha <= 0 || std::isnan(alpha)) {
      g.property->setter(*target, g.start);
    } else {
      Value value = lerpValue(g.start, g.goal, eased);
      // Stored as a script's assignment would store it: an Int whole, a Float single.
      if (const double* d = value.asIf<ValueKind::Number>()) {
        value = Value(assignedNumber(*g.property, *d));
      }
      g.property->setter(*target, value);
    }
  }
}

void Tween::play() {
  const States& s = states();
  if (playbackState == s.playing) return;
  // Resuming from a pause keeps the elapsed time, delay included, and the old start values. From
  // any other state the tween starts over from what the properties hold now.
  if (playbackState != s.paused) {
    elapsed = 0;
    if (target) {
      for (TweenGoal& g : goals) g.start = g.property->getter(*target);
    }
  }
  setState(s.playing);
  // A pause followed by play before the next step finds the old registration still active. A
  // second one would advance the time twice per step.
  if (stepScheduled_ || !lua::Runtime::current) return;
  stepScheduled_ = true;
  // The callback owns a reference, so a playing tween lives on after scripts drop it, until step
  // returns false.
  std::shared_ptr<Tween> self = std::static_pointer_cast<Tween>(shared_from_this());
  lua::Runtime::current->addPostSimulationStep([self](double dt) { return self->step(dt); });
}

void Tween::pause() {
  if (playbackState == states().playing) setState(states().paused);
}

// The properties keep what the last step wrote. A tween that was never played can be cancelled too
// and fires Completed; a finished or cancelled one is left alone.
void Tween::cancel() {
  const States& s = states();
  if (playbackState == s.completed || playbackState == s.cancelled) return;
  elapsed = 0;
  setState(s.cancelled);
  fire("Completed", {Value(s.cancelled)});
}

Value lerpValue(const Value& start, const Value& goal, double t) {
  // Single-precision components use the narrowed factor; plain numbers and UDim offsets use the
  // double.
  const float tf = detail::roundToFloat(t);
  switch (start.kind()) {
    case ValueKind::Boolean:
      // A Boolean cannot be mixed. It flips once the eased factor reaches 1, which some curves do
      // before the pass ends.
      return t >= 1 ? goal : start;
    case ValueKind::Number: {
      const double* b = goal.asIf<ValueKind::Number>();
      if (!b) return goal;
      const double a = *start.asIf<ValueKind::Number>();
      return Value(a + (*b - a) * t);
    }
    default:
      break;
  }
  // Past this check both values have the same kind, so the goal pointers dereferenced below are
  // not null.
  if (start.kind() != goal.kind()) return goal;
  switch (start.kind()) {
    case ValueKind::Vector2:
      return Value(mix(*start.asIf<ValueKind::Vector2>(), *goal.asIf<ValueKind::Vector2>(), tf));
    case ValueKind::Vector3: {
      const Vector3& a = *start.asIf<ValueKind::Vector3>();
      const Vector3& b = *goal.asIf<ValueKind::Vector3>();
      return Value(Vector3(mix(a.x, b.x, tf), mix(a.y, b.y, tf), mix(a.z, b.z, tf)));
    }
    case ValueKind::Color3: {
      const Color3& a = *start.asIf<ValueKind::Color3>();
      const Color3& b = *goal.asIf<ValueKind::Color3>();
      return Value(Color3{mix(a.r, b.r, tf), mix(a.g, b.g, tf), mix(a.b, b.b, tf)});
    }
    case ValueKind::Rect: {
      const Rect& a = *start.asIf<ValueKind::Rect>();
      const Rect& b = *goal.asIf<ValueKind::Rect>();
      return Value(Rect{mix(a.min, b.min, tf), mix(a.max, b.max, tf)});
    }
    case ValueKind::CFrame:
      return Value(CFrame::lerp(*start.asIf<ValueKind::CFrame>(), *goal.asIf<ValueKind::CFrame>(), tf));
    case ValueKind::UDim: {
      const UDim& a = *start.asIf<ValueKind::UDim>();
      const UDim& b = *goal.asIf<ValueKind::UDim>();
      // The offset difference in 64 bits: far-apart 32-bit offsets would overflow.
      const double diff = static_cast<double>(int64_t{b.offset} - int64_t{a.offset});
      // Offsets 10 and 110 at t = 0.25 give 100 * 0.25 + 10 = 35.
      return Value(UDim{mix(a.scale, b.scale, tf), roundToInt32(diff * t + a.offset)});
    }
    case ValueKind::UDim2:
      return Value(UDim2::lerp(*start.asIf<ValueKind::UDim2>(), *goal.asIf<ValueKind::UDim2>(), tf));
    default:
      return goal;
  }
}

void defineTweenClasses() {
  ClassDescriptor& base = defineClass("TweenBase", "Instance");
  PropertyDescriptor& state = base.addProperty(
      "PlaybackState", PropKind::Enum,
      [](const Instance& instance) -> Value {
        const Tween* t = detail::asOwner<Tween>(instance);
        // Play, Pause and Cancel sit on the base class as well, but both this getter and
        // checkTween need a real Tween; here any other instance reads as nil.
        return t ? Value(t->playbackState) : Value();
      },
      nullptr);
  state.enumType = findEnum("PlaybackState");
  base.addMethod("Play", tweenPlay);
  base.addMethod("Pause", tweenPause);
  base.addMethod("Cancel", tweenCancel);
  base.addEvent("Completed");

  ClassDescriptor& tween = define::cls<Tween>("Tween", "TweenBase", true);
  tween.addProperty(
      "Instance", PropKind::Object,
      [](const Instance& instance) -> Value {
        const Tween* t = detail::asOwner<Tween>(instance);
        return t && t->target ? Value(t->target) : Value();
      },
      nullptr).nullable = true;
}

// TweenService:Create(instance, tweenInfo, goals)
int tweenServiceCreate(lua_State* L) {
  lua::checkInstance(L, 1);
  Instance* target = lua::checkInstance(L, 2);
  // Gives null for any other kind of value, so the check below catches wrong and missing arguments
  // alike.
  const auto* info = static_cast<const TweenInfo*>(
      lua_touserdatatagged(L, 3, lua::tagOf(lua::UserdataTag::TweenInfo)));
  if (!info) luaL_typeerror(L, 3, "TweenInfo");
  luaL_checktype(L, 4, LUA_TTABLE);

  // Goals are checked before the tween exists, so a failed Create leaves nothing behind.
  const ClassDescriptor& cls = *target->classDescriptor();
  std::vector<TweenGoal> goals;
  lua_pushnil(L);
  while (lua_next(L, 4) != 0) {
    // Tested before lua_tolstring, which would turn a number key into a string in place and break
    // lua_next.
    if (lua_type(L, -2) != LUA_TSTRING) luaL_error(L, "property names must be strings");
    size_t len = 0;
    const char* key = lua_tolstring(L, -2, &len);
    const PropertyDescriptor* p = cls.findProperty(std::string_view(key, len));
    if (!p || !p->scriptable) luaL_error(L, "%s is not a valid member of %s", key, cls.name.c_str());
    if (!p->setter || !tweenable(p->kind)) {
      luaL_error(L, "TweenService:Create property named '%s' cannot be tweened due to type mismatch",
                 key);
    }
    Value goal = lua::checkPropertyValue(L, -1, *p);
    // The start value stays empty until play reads it from the target.
    goals.push_back(TweenGoal{p, Value(), std::move(goal)});
    // Drops the value but leaves the key, which lua_next needs to continue.
    lua_pop(L, 1);
  }

  ClassDescriptor* tweenClass = findClass("Tween");
  std::shared_ptr<Instance> made = tweenClass && tweenClass->factory ? tweenClass->factory() : nullptr;
  auto* tween = dynamic_cast<Tween*>(made.get());
  if (!tween) luaL_error(L, "unable to create a Tween");
  // An owning reference: the target stays alive as long as the tween does.
  tween->target = target->shared_from_this();
  tween->time = info->time;
  tween->delayTime = info->delayTime;
  // A TweenInfo without a style or direction leaves the constructor's Quad and Out.
  if (info->easingStyle) tween->easingStyle = info->easingStyle;
  if (info->easingDirection) tween->easingDirection = info->easingDirection;
  tween->repeatCount = info->repeatCount;
  tween->reverses = info->reverses;
  tween->goals = std::move(goals);
  lua::pushInstance(L, tween);
  return 1;
}

int tweenPlay(lua_State* L) {
  checkTween(L).play();
  return 0;
}

int tweenPause(lua_State* L) {
  checkTween(L).pause();
  return 0;
}

int tweenCancel(lua_State* L) {
  checkTween(L).cancel();
  return 0;
}

}  // namespace vorn
