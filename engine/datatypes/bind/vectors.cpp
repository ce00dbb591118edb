// Vector2, Vector3 and Vector3int16.
#include <cmath>
#include <cstdint>

#include "datatypes/bind/binding.h"
#include "enums/enum_registry.h"
#include "lua/bridge.h"

namespace vorn {

// Gives scripts float vectors of two and three components and a 16-bit integer vector, with their
// arithmetic, properties and constants. The float types share one set of templates: a traits
// struct supplies the type and tag, and small component-wise helpers apply a function to each
// axis. Methods read their operands from the Lua stack, compute a new value and push it, so
// operands are never modified. The 16-bit type has its own operators, because its sums wrap
// around. Enum items naming faces or axes are turned into unit vectors.
Vector3 normalIdVector(const EnumItemDesc& item) noexcept {
  const std::string_view n = item.name;
  if (n == "Top") return {0, 1, 0};
  if (n == "Bottom") return {0, -1, 0};
  if (n == "Back") return {0, 0, 1};
  if (n == "Front") return {0, 0, -1};
  if (n == "Right") return {1, 0, 0};
  // Every name not matched above ends up here as the negative x direction, so a new face name
  // needs its own test before this line.
  return {-1, 0, 0};
}

}  // namespace vorn

namespace vorn::lua {

using namespace bind;

// Pushes one value and returns true, or pushes nothing and returns false. One-letter keys are
// settled by the switch alone, which spares the common component reads the string comparisons
// below.
bool pushVector3Property(lua_State* L, const Vector3& v, std::string_view key) {
  if (key.size() == 1) {
    switch (key[0]) {
      case 'X': case 'x': lua_pushnumber(L, v.x); return true;
      case 'Y': case 'y': lua_pushnumber(L, v.y); return true;
      case 'Z': case 'z': lua_pushnumber(L, v.z); return true;
      default: return false;
    }
  }
  // Both spellings are accepted here and for Unit, just as the components accept either case.
  if (key == "Magnitude" || key == "magnitude") {
    lua_pushnumber(L, v.magnitude());
    return true;
  }
  if (key == "Unit" || key == "unit") {
    push(L, kVector3, v.unit());
    return true;
  }
  return false;
}

bool pushVector2Property(lua_State* L, const Vector2& v, std::string_view key) {
  if (key.size() == 1) {
    switch (key[0]) {
      case 'X': case 'x': lua_pushnumber(L, v.x); return true;
      case 'Y': case 'y': lua_pushnumber(L, v.y); return true;
      default: return false;
    }
  }
  if (key == "Magnitude" || key == "magnitude") {
    // The length is recomputed on each read: components 3 and 4 give sqrt(9 + 16) = 5.
    lua_pushnumber(L, std::sqrt(v.x * v.x + v.y * v.y));
    return true;
  }
  if (key == "Unit" || key == "unit") {
    const float m = std::sqrt(v.x * v.x + v.y * v.y);
    // Divides by the length computed just above: (3, 4) becomes (0.6, 0.8). A zero vector divides
    // 0 by 0, so both components are NaN.
    push(L, kVector2, Vector2{v.x / m, v.y / m});
    return true;
  }
  return false;
}

namespace {

// Component-wise helpers shared by Vector2 and Vector3.
template <class V, class F>
V map(const V& a, F f) {
  // The choice is made at compile time, so the branch that reads z is never instantiated for
  // Vector2. Any type other than Vector3 takes the two-component branch, so a new three-component
  // type must be added here and in the helpers below.
  if constexpr (std::is_same_v<V, Vector3>) return {f(a.x), f(a.y), f(a.z)};
  else return {f(a.x), f(a.y)};
}

// Pairs matching components of a and b, with a's always the first argument of f. Subtraction,
// division and Lerp depend on that order.
template <class V, class F>
V zip(const V& a, const V& b, F f) {
  if constexpr (std::is_same_v<V, Vector3>) return {f(a.x, b.x), f(a.y, b.y), f(a.z, b.z)};
  else return {f(a.x, b.x), f(a.y, b.y)};
}

// True only if f holds on every axis; it stops at the first axis that fails.
template <class V, class F>
bool all(const V& a, const V& b, F f) {
  if constexpr (std::is_same_v<V, Vector3>) return f(a.x, b.x) && f(a.y, b.y) && f(a.z, b.z);
  else return f(a.x, b.x) && f(a.y, b.y);
}

template <class V>
float dot(const V& a, const V& b) {
  if constexpr (std::is_same_v<V, Vector3>) return a.x * b.x + a.y * b.y + a.z * b.z;
  else return a.x * b.x + a.y * b.y;
}

struct V3Traits {
  using Payload = Vector3;
  static constexpr int tag = kVector3;
  static constexpr const char* name = "Vector3";
  static bool property(lua_State* L, const Vector3& v, std::string_view k) {
    return pushVector3Property(L, v, k);
  }
};

struct V2Traits {
  using Payload = Vector2;
  static constexpr int tag = kVector2;
  static constexpr const char* name = "Vector2";
  static bool property(lua_State* L, const Vector2& v, std::string_view k) {
    return pushVector2Property(L, v, k);
  }
};

struct V16Traits {
  using Payload = Vector3int16;
  static constexpr int tag = kVector3int16;
  static constexpr const char* name = "Vector3int16";
  static bool property(lua_State* L, const Vector3int16& v, std::string_view k) {
    // Unlike the float vectors, this type accepts only upper-case component names and has no
    // length or unit property.
    if (k.size() != 1) return false;
    switch (k[0]) {
      case 'X': lua_pushnumber(L, v.x); return true;
      case 'Y': lua_pushnumber(L, v.y); return true;
      case 'Z': lua_pushnumber(L, v.z); return true;
      default: return false;
    }
  }
};

// Fetches a checked operand at any stack index, not just the receiver. Most callers copy the
// result into a local.
template <class Tr>
typename Tr::Payload& self(lua_State* L, int idx) {
  return check<typename Tr::Payload>(L, idx, Tr::tag, Tr::name);
}

// ---- shared methods and metamethods ----

template <class Tr>
int vDot(lua_State* L) {
  const auto a = self<Tr>(L, 1);
  const auto b = self<Tr>(L, 2);
  lua_pushnumber(L, dot(a, b));
  return 1;
}

template <class Tr>
int vLerp(lua_State* L) {
  const auto a = self<Tr>(L, 1);
  // The factor is read before the goal vector, so with both arguments bad the factor's error comes
  // first.
  const float t = checkFloat(L, 3);
  const auto b = self<Tr>(L, 2);
  // The factor is not clamped: from 2 to 10, t of 0.25 gives 8 * 0.25 + 2 = 4, and t of 1.5 gives
  // 14.
  push(L, Tr::tag, zip(a, b, [t](float x, float y) { return (y - x) * t + x; }));
  return 1;
}

// Folds all arguments into the receiver's copy, axis by axis, so (1, 5) and (3, 2) give a Max of
// (3, 5), which need not equal either input. With no further arguments the receiver's value comes
// back unchanged.
template <class Tr, bool Max>
int vMinMax(lua_State* L) {
  auto r = self<Tr>(L, 1);
  const int n = lua_gettop(L);
  for (int i = 2; i <= n; ++i) {
    const auto b = self<Tr>(L, i);
    // fmax and fmin return the other operand when one is NaN, so a NaN component is dropped as
    // soon as a number meets it on that axis.
    r = zip(r, b, [](float x, float y) { return Max ? std::fmax(x, y) : std::fmin(x, y); });
  }
  push(L, Tr::tag, r);
  return 1;
}

template <class Tr>
int vFuzzyEq(lua_State* L) {
  const auto a = self<Tr>(L, 1);
  const auto b = self<Tr>(L, 2);
  // The tolerance is absolute and applies to each component, not to the distance between the
  // vectors. By default 1 and 1.000005 match, while 1 and 1.0001 do not.
  const float eps = optFloat(L, 3, 1e-5);
  lua_pushboolean(L, all(a, b, [eps](float x, float y) { return std::fabs(x - y) <= eps; }));
  return 1;
}

// Zero of either sign gives 0, and so does NaN, since both comparisons fail for it.
float signOf(float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }

// Turns a plain float function into a Lua method at compile time, so Abs, Floor, Ceil and Sign
// need no bodies of their own.
template <class Tr, float (*F)(float)>
int vMap(lua_State* L) {
  push(L, Tr::tag, map(self<Tr>(L, 1), F));
  return 1;
}

// These wrappers have the exact float(float) signature that vMap's template parameter needs; the
// overloaded std functions are kept behind them.
float absF(float x) { return std::fabs(x); }
float floorF(float x) { return std::floor(x); }
float ceilF(float x) { return std::ceil(x); }

template <class Tr>
int vAdd(lua_State* L) {
  const auto a = self<Tr>(L, 1);
  const auto b = self<Tr>(L, 2);
  push(L, Tr::tag, zip(a, b, [](float x, float y) { return x + y; }));
  return 1;
}

template <class Tr>
int vSub(lua_State* L) {
  const auto a = self<Tr>(L, 1);
  const auto b = self<Tr>(L, 2);
  push(L, Tr::tag, zip(a, b, [](float x, float y) { return x - y; }));
  return 1;
}

template <class Tr>
int vMul(lua_State* L) {
  // A number may stand on either side. The left one is tested first, then the right; if neither is
  // a number, both must be vectors and are multiplied axis by axis. lua_isnumber also accepts
  // strings that convert to numbers.
  if (lua_isnumber(L, 1)) {
    const float s = checkFloat(L, 1);
    push(L, Tr::tag, map(self<Tr>(L, 2), [s](float x) { return x * s; }));
  } else if (!lua_isnumber(L, 2)) {
    const auto a = self<Tr>(L, 1);
    const auto b = self<Tr>(L, 2);
    push(L, Tr::tag, zip(a, b, [](float x, float y) { return x * y; }));
  } else {
    const auto a = self<Tr>(L, 1);
    const float s = checkFloat(L, 2);
    push(L, Tr::tag, map(a, [s](float x) { return x * s; }));
  }
  return 1;
}

template <class Tr>
int vDiv(lua_State* L) {
  // The divisor is tested first, as vector over number is a plain scaling.
  if (lua_isnumber(L, 2)) {
    const auto a = self<Tr>(L, 1);
    const float s = checkFloat(L, 2);
    push(L, Tr::tag, map(a, [s](float x) { return x / s; }));
  } else if (lua_isnumber(L, 1)) {
    const float s = checkFloat(L, 1);
    // A number over a vector divides the number by each component: 6 / (1, 2, 3) gives (6, 3, 2).
    push(L, Tr::tag, map(self<Tr>(L, 2), [s](float x) { return s / x; }));
  } else {
    const auto a = self<Tr>(L, 1);
    const auto b = self<Tr>(L, 2);
    push(L, Tr::tag, zip(a, b, [](float x, float y) { return x / y; }));
  }
  return 1;
}

// Floor division rounds toward negative infinity: -7 // 2 is floor(-3.5) = -4. The left side must
// be a vector here, while vDiv also takes a number there.
int v3Idiv(lua_State* L) {
  if (lua_isnumber(L, 2)) {
    const auto a = self<V3Traits>(L, 1);
    const float s = checkFloat(L, 2);
    push(L, kVector3, map(a, [s](float x) { return std::floor(x / s); }));
  } else {
    const auto a = self<V3Traits>(L, 1);
    const auto b = self<V3Traits>(L, 2);
    push(L, kVector3, zip(a, b, [](float x, float y) { return std::floor(x / y); }));
  }
  return 1;
}

template <class Tr>
int vUnm(lua_State* L) {
  push(L, Tr::tag, map(self<Tr>(L, 1), [](float x) { return -x; }));
  return 1;
}

int v3ToString(lua_State* L) {
  const auto& v = self<V3Traits>(L, 1);
  pushFloatList(L, {v.x, v.y, v.z});
  return 1;
}

int v2ToString(lua_State* L) {
  const auto& v = self<V2Traits>(L, 1);
  pushFloatList(L, {v.x, v.y});
  return 1;
}

// ---- Vector3 only ----

int v3Cross(lua_State* L) {
  const auto a = self<V3Traits>(L, 1);
  const auto b = self<V3Traits>(L, 2);
  push(L, kVector3, a.cross(b));
  return 1;
}

int v3Angle(lua_State* L) {
  const auto a = self<V3Traits>(L, 1);
  const auto b = self<V3Traits>(L, 2);
  const Vector3 c = a.cross(b);
  // atan2 of the cross product's length and the dot product gives an angle from 0 to pi, and the
  // inputs need not be unit vectors because their lengths scale both values equally.
  float angle = std::atan2(c.magnitude(), a.dot(b));
  // The optional axis gives the angle a sign. From x to y the cross product is (0, 0, 1), so the
  // angle is pi/2, and an axis of (0, 0, -1) makes it -pi/2. A third argument that is not a
  // Vector3 is ignored.
  if (const auto* axis = to<Vector3>(L, 3, kVector3); axis && c.dot(*axis) < 0) angle = -angle;
  lua_pushnumber(L, angle);
  return 1;
}

int v3New(lua_State* L) {
  // Components are read from last to first, so with several bad arguments z is reported before y
  // and x. Missing ones become 0.
  const float z = optFloat(L, 3, 0);
  const float y = optFloat(L, 2, 0);
  const float x = optFloat(L, 1, 0);
  push(L, kVector3, Vector3{x, y, z});
  return 1;
}

int v3FromNormalId(lua_State* L) {
  // The lookup result is dereferenced without a test, so the NormalId enum has to be registered
  // before a script calls this. The same holds for Axis below.
  const EnumItemDesc* item = checkEnumItem(L, 1, *findEnum("NormalId"));
  push(L, kVector3, normalIdVector(*item));
  return 1;
}

int v3FromAxis(lua_State* L) {
  const EnumItemDesc* item = checkEnumItem(L, 1, *findEnum("Axis"));
  const std::string_view n = item->name;
  // Names other than X and Y fall through to the z axis.
  push(L, kVector3, n == "X" ? Vector3{1, 0, 0} : n == "Y" ? Vector3{0, 1, 0} : Vector3{0, 0, 1});
  return 1;
}

// ---- Vector2 only ----

int v2Cross(lua_State* L) {
  const auto a = self<V2Traits>(L, 1);
  const auto b = self<V2Traits>(L, 2);
  // In two dimensions the cross product is a single number, positive when b lies counter-clockwise
  // from a in axes with y up: (1, 0) and (0, 1) give 1.
  lua_pushnumber(L, a.x * b.y - a.y * b.x);
  return 1;
}

int v2New(lua_State* L) {
  const float y = optFloat(L, 2, 0);
  const float x = optFloat(L, 1, 0);
  push(L, kVector2, Vector2{x, y});
  return 1;
}

// ---- Vector3int16 ----

int v16New(lua_State* L) {
  Vector3int16 v;
  v.x = truncToInt16(luaL_optnumber(L, 1, 0));
  v.y = truncToInt16(luaL_optnumber(L, 2, 0));
  v.z = truncToInt16(luaL_optnumber(L, 3, 0));
  push(L, kVector3int16, v);
  return 1;
}

// Keeps the low 16 bits. The operands are promoted to int before the sum, so that sum cannot
// overflow: 32767 + 1 is 32768, which wraps to -32768.
int16_t wrap16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

int v16Add(lua_State* L) {
  const auto a = self<V16Traits>(L, 1);
  const auto b = self<V16Traits>(L, 2);
  // Wrapping each component explicitly is also needed to compile, since brace initialisation
  // refuses to narrow a computed int to int16_t.
  push(L, kVector3int16, Vector3int16{wrap16(a.x + b.x), wrap16(a.y + b.y), wrap16(a.z + b.z)});
  return 1;
}

int v16Sub(lua_State* L) {
  const auto a = self<V16Traits>(L, 1);
  const auto b = self<V16Traits>(L, 2);
  push(L, kVector3int16, Vector3int16{wrap16(a.x - b.x), wrap16(a.y - b.y), wrap16(a.z - b.z)});
  return 1;
}

int v16ToString(lua_State* L) {
  const auto& v = self<V16Traits>(L, 1);
  lua_pushfstringL(L, "%d, %d, %d", int{v.x}, int{v.y}, int{v.z});
  return 1;
}

}  // namespace

// Several functions are registered under two spellings, such as Lerp and lerp, so a change of
// binding must be made to both entries.
void registerVector3(lua_State* L) {
  using Tr = V3Traits;
  installType(L, Tr::tag, Tr::name, indexOf<Tr>, namecallOf<Tr>,
              {{"Dot", vDot<Tr>}, {"Cross", v3Cross}, {"Lerp", vLerp<Tr>}, {"lerp", vLerp<Tr>},
               {"Min", vMinMax<Tr, false>}, {"Max", vMinMax<Tr, true>},
               {"FuzzyEq", vFuzzyEq<Tr>}, {"Abs", vMap<Tr, absF>}, {"Floor", vMap<Tr, floorF>},
               {"Ceil", vMap<Tr, ceilF>}, {"Sign", vMap<Tr, signOf>}, {"Angle", v3Angle}},
              {{"__add", vAdd<Tr>}, {"__sub", vSub<Tr>}, {"__mul", vMul<Tr>},
               {"__div", vDiv<Tr>}, {"__idiv", v3Idiv}, {"__unm", vUnm<Tr>},
               {"__eq", eqOf<Tr>}, {"__tostring", v3ToString}});
  beginGlobal(L, {{"new", v3New},
                  {"fromNormalId", v3FromNormalId},
                  {"FromNormalId", v3FromNormalId},
                  {"fromAxis", v3FromAxis},
                  {"FromAxis", v3FromAxis}});
  const struct {
    const char* key;
    Vector3 v;
  } constants[] = {{"zero", {0, 0, 0}}, {"one", {1, 1, 1}}, {"xAxis", {1, 0, 0}},
                   {"yAxis", {0, 1, 0}}, {"zAxis", {0, 0, 1}}};
  for (const auto& c : constants) {
    push(L, kVector3, c.v);
    // Relies on the constructor table being on top after beginGlobal: with the constant pushed
    // above it, the table is at -2. The constants must be stored before publishGlobal ends work on
    // that table.
    lua_setfield(L, -2, c.key);
  }
  publishGlobal(L, "Vector3");
}

// Uses the same templates as Vector3, but Cross returns a number, and there is no Angle, floor
// division or enum constructor.
void registerVector2(lua_State* L) {
  using Tr = V2Traits;
  installType(L, Tr::tag, Tr::name, indexOf<Tr>, namecallOf<Tr>,
              {{"Dot", vDot<Tr>}, {"Cross", v2Cross}, {"Lerp", vLerp<Tr>}, {"lerp", vLerp<Tr>},
               {"Min", vMinMax<Tr, false>}, {"Max", vMinMax<Tr, true>},
               {"FuzzyEq", vFuzzyEq<Tr>}, {"Abs", vMap<Tr, absF>}, {"Floor", vMap<Tr, floorF>},
               {"Ceil", vMap<Tr, ceilF>}, {"Sign", vMap<Tr, signOf>}},
              {{"__add", vAdd<Tr>}, {"__sub", vSub<Tr>}, {"__mul", vMul<Tr>},
               {"__div", vDiv<Tr>}, {"__unm", vUnm<Tr>}, {"__eq", eqOf<Tr>},
               {"__tostring", v2ToString}});
  beginGlobal(L, {{"new", v2New}});
  const struct {
    const char* key;
    Vector2 v;
  } constants[] = {{"zero", {0, 0}}, {"one", {1, 1}}, {"xAxis", {1, 0}}, {"yAxis", {0, 1}}};
  for (const auto& c : constants) {
    push(L, kVector2, c.v);
    lua_setfield(L, -2, c.key);
  }
  publishGlobal(L, "Vector2");
}

// Offers only addition, subtraction, equality and text. The shared templates are not used for its
// arithmetic, because they compute in float and would not carry z for this type.
void registerVector3int16(lua_State* L) {
  using Tr = V16Traits;
  installType(L, Tr::tag, Tr::name, indexOf<Tr>, namecallOf<Tr>, {},
              {{"__add", v16Add}, {"__sub", v16Sub}, {"__eq", eqOf<Tr>},
               {"__tostring", v16ToString}});
  beginGlobal(L, {{"new", v16New}});
  publishGlobal(L, "Vector3int16");
}

}  // namespace vorn::lua
