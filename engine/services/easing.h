// Easing curves by style and direction name.
#pragma once

#include <string_view>

struct lua_State;

namespace vorn {

/// The "In" curve of an easing style at x (not clamped); unknown styles are the identity.
double easingCurve(std::string_view style, double x) noexcept;
/// Clamps alpha to [0, 1] and applies the direction ("In", "Out", anything else InOut).
double ease(double alpha, std::string_view style, std::string_view direction) noexcept;

/// TweenService:GetValue(alpha, easingStyle, easingDirection)
int tweenServiceGetValue(lua_State* L);

}  // namespace vorn
