// A rig to animate: a Model with an AnimationController > Animator, the parts Root and Arm
// and a Motor6D from Root to Arm, plus Vuvu helpers that build, register and load sequences.
#pragma once

#include <cmath>
#include <string>

#include "lua/support/runtime_fixture.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "object/math.h"

namespace vorn::lua::test {

/// Vuvu helpers, prepended to every test source: `err`, `fmt`, `rig`, `sequence`, `load`.
///
/// sequence{loop=, priority=, {time=, name=, arm=CFrame, weight=, style=, dir=,
/// markers={{name, value}}}, ...}: one Keyframe per row; a row with `arm` holds the Pose
/// Root > Arm. load(animator, sequence) registers it and loads it through a new Animation.
inline const std::string rigPrelude = std::string(errHelper) + R"(
  local function fmt(x) return string.format("%.17g", x) end
  local function rig(parent, name)
    local model = Instance.new("Model")
    model.Name = name or "Rig"
    local root = Instance.new("Part")
    root.Name = "Root"
    root.Parent = model
    local arm = Instance.new("Part")
    arm.Name = "Arm"
    arm.Parent = model
    local motor = Instance.new("Motor6D")
    motor.Part0 = root
    motor.Part1 = arm
    motor.Parent = root
    local controller = Instance.new("AnimationController")
    controller.Parent = model
    local animator = Instance.new("Animator")
    animator.Parent = controller
    model.Parent = parent or workspace
    return model, animator, motor
  end
  local function sequence(spec)
    local seq = Instance.new("KeyframeSequence")
    seq.Loop = spec.loop or false
    seq.Priority = spec.priority or Enum.AnimationPriority.Action
    for _, row in ipairs(spec) do
      local kf = Instance.new("Keyframe")
      kf.Time = row.time
      if row.name then kf.Name = row.name end
      for _, m in ipairs(row.markers or {}) do
        local marker = Instance.new("KeyframeMarker")
        marker.Name = m[1]
        marker.Value = m[2]
        marker.Parent = kf
      end
      if row.arm then
        local root = Instance.new("Pose")
        root.Name = "Root"
        root.Parent = kf
        local arm = Instance.new("Pose")
        arm.Name = "Arm"
        arm.CFrame = row.arm
        arm.Weight = row.weight or 1
        arm.EasingStyle = row.style or "Linear"
        arm.EasingDirection = row.dir or "In"
        arm.Parent = root
      end
      kf.Parent = seq
    end
    return seq
  end
  local provider = game:GetService("KeyframeSequenceProvider")
  local function load(animator, seq, name)
    local animation = Instance.new("Animation")
    animation.Name = name or "Anim"
    animation.AnimationId = provider:RegisterKeyframeSequence(seq)
    return animator:LoadAnimation(animation)
  end
)";

/// A runtime with the rig helpers.
class AnimationFixture : public RuntimeFixture {
 public:
  /// Runs `source` after the prelude; fails the test when it raises (it may yield).
  void script(const std::string& source) {
    const int status = run(rigPrelude + source);
    ASSERT_TRUE(status == 0 || status == LUA_YIELD) << status << source;
  }
  /// The Transform of the Motor6D `_G[field]`.
  CFrame transformOf(const char* field = "motor") {
    Instance* motor = sharedInstance(field);
    if (!motor) return CFrame();
    const Value v = motor->classDescriptor()->findProperty("Transform")->getter(*motor);
    return v.as<ValueKind::CFrame>();
  }
  /// The instance stored by a script in _G[field], or null.
  Instance* sharedInstance(const char* field) {
    lua_State* L = runtime->mainState;
    lua_getfield(L, LUA_GLOBALSINDEX, "_G");
    lua_getfield(L, -1, field);
    Instance* instance = toInstance(L, -1);
    lua_pop(L, 2);
    return instance;
  }
};

/// Component-wise closeness of two CFrames.
inline ::testing::AssertionResult near(const CFrame& a, const CFrame& b, float tolerance = 1e-5f) {
  float x[12], y[12];
  a.components(x);
  b.components(y);
  for (int i = 0; i < 12; ++i) {
    if (!(std::fabs(x[i] - y[i]) <= tolerance)) {
      return ::testing::AssertionFailure() << "component " << i << ": " << x[i] << " vs " << y[i];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vorn::lua::test
