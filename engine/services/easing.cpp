/*
 * Turns linear progress into eased progress for scripts. tweenServiceGetValue resolves the enum
 * arguments to item names, and ease clamps alpha and builds the Out and InOut forms by mirroring
 * and halving the single In curve that easingCurve gives per style.
 */
#include "services/easing.h"

#include <cmath>
#include <cstring>

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

constexpr double pi = 3.141592653589793;

template <std::size_t N>
bool named(std::string_view s, const char (&name)[N]) noexcept {
  return s.size() == N - 1 && std::memcmp(s.data(), name, N - 1) == 0;
}

// The Out form: four parabola pieces that join at height 1. At t = 4/11 the first gives 7.5625 *
// 16/121 = 1 and the second 0.25 + 0.75 = 1.
double bounce(double t) noexcept {
  if (t < 0.36363636363636365) return 7.5625 * t * t;
  if (t < 0.7272727272727273) {
    const double u = t - 0.5454545454545454;
    return 7.5625 * u * u + 0.75;
  }
  if (t < 0.9090909090909091) {
    const double u = t - 0.8181818181818182;
    return 7.5625 * u * u + 0.9375;
  }
  const double u = t - 0.9545454545454546;
  return 7.5625 * u * u + 0.984375;
}

}  // namespace

double easingCurve(std::string_view style, double x) noexcept {
  // Matched by length first, then by bytes; the order of the arithmetic fixes the last bits.
  switch (style.size()) {
    case 4:
      if (named(style, "Quad")) return x * x;
      if (named(style, "Sine")) return 1 - std::cos(x * pi * 0.5);
      // Dips below zero before rising: x = 0.5 gives about -0.0877.
      if (named(style, "Back")) return (x * 2.70158 - 1.70158) * (x * x);
      break;
    case 5:
      if (named(style, "Cubic")) return x * x * x;
      if (named(style, "Quart")) return x * x * x * x;
      if (named(style, "Quint")) return x * x * x * x * x;
      break;
    case 6:
      if (named(style, "Bounce")) return 1 - bounce(1 - x);
      break;
    case 7:
      if (named(style, "Elastic")) {
        // The formula yields only a value near zero here, so the start is returned exactly.
        if (x == 0) return 0;
        if (x == 1) return 1;
        return std::pow(2.0, (x - 1) * 10) * std::cos((x - 1) * 4.71238898038469);
      }
      break;
    case 8:
      // Needs x within [-1, 1], or the root is NaN; ease stays inside that range.
      if (named(style, "Circular")) return 1 - std::sqrt(1 - x * x);
      break;
    case 11:
      // Without the test, x = 0 would start at 2^-10, about 0.00098.
      if (named(style, "Exponential")) return x == 0 ? 0 : std::pow(2.0, (x - 1) * 10);
      break;
    default:
      break;
  }
  return x;  // Linear and every other name
}

double ease(double alpha, std::string_view style, std::string_view direction) noexcept {
  const double a = alpha < 0 ? 0 : (alpha < 1 ? alpha : 1);  // NaN clamps to 1
  if (named(direction, "In")) return easingCurve(style, a);
  // The In curve turned half round: Quad at 0.25 gives 1 - 0.75 * 0.75 = 0.4375.
  if (named(direction, "Out")) return 1 - easingCurve(style, 1 - a);
  // Each half runs the whole curve at half height: Quad gives 0.125 at 0.25 and 0.875 at 0.75, and
  // the halves meet at 0.5.
  if (a < 0.5) return easingCurve(style, a + a) * 0.5;
  return 1 - easingCurve(style, 2 - (a + a)) * 0.5;
}

int tweenServiceGetValue(lua_State* L) {
  lua::checkInstance(L, 1);
  const double alpha = luaL_checknumber(L, 2);
  // Looked up on the first call and kept, so both enums must be registered by then.
  static const EnumDesc* styles = findEnum("EasingStyle");
  static const EnumDesc* directions = findEnum("EasingDirection");
  const EnumItemDesc* style = lua::checkEnumItem(L, 3, *styles);
  const EnumItemDesc* direction = lua::checkEnumItem(L, 4, *directions);
  lua_pushnumber(L, ease(alpha, style->name, direction->name));
  return 1;
}

}  // namespace vorn
