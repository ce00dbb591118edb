// Tweens: instance properties moved from their start values to goals along an easing curve.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "object/instance.h"
#include "object/value.h"

struct lua_State;

namespace vorn {

struct EnumItemDesc;
struct PropertyDescriptor;

/// One tweened property.
struct TweenGoal {
  const PropertyDescriptor* property = nullptr;
  Value start;  ///< captured by Play
  Value goal;
};

/// The engine type behind class "Tween".
class Tween : public Instance {
 public:
  explicit Tween(const ClassDescriptor& cls);

  /// One frame of playing; false takes the step out of the runtime's list.
  bool step(double dt);
  /// Writes the values of progress `alpha` to the target.
  void apply(double alpha);

  void play();
  void pause();
  void cancel();

  std::shared_ptr<Instance> target;
  std::vector<TweenGoal> goals;
  double time = 1.0;
  double delayTime = 0.0;
  const EnumItemDesc* easingStyle;
  const EnumItemDesc* easingDirection;
  int32_t repeatCount = 0;
  bool reverses = false;
  const EnumItemDesc* playbackState;
  double elapsed = 0.0;

 private:
  void setState(const EnumItemDesc* state);

  // At most one step of this tween is in the runtime's list: a Pause or Cancel followed by
  // Play before the next step reuses it instead of adding a second one.
  bool stepScheduled_ = false;
};

/// Interpolation by the start value's kind; t is the eased progress.
Value lerpValue(const Value& start, const Value& goal, double t);

/// Defines TweenBase and Tween (their properties, methods and event).
void defineTweenClasses();

// Script functions.
int tweenServiceCreate(lua_State* L);
int tweenPlay(lua_State* L);
int tweenPause(lua_State* L);
int tweenCancel(lua_State* L);

}  // namespace vorn
