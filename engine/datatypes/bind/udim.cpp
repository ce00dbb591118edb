// UDim, UDim2 and Rect.
#include <cstdio>

#include "datatypes/bind/binding.h"
#include "datatypes/colors.h"

namespace vorn::lua {

using namespace bind;

namespace {

// Lets scripts build, read, combine and print layout sizes made of a float scale and an integer
// offset, and rectangles made of two corners. A UDim2 is two UDims, so its arithmetic and text are
// assembled from the UDim helpers, one axis at a time. Operators fetch their operands as checked
// copies, compute a new value and push it, leaving the operands unchanged. Constructors look at
// the first argument to choose between a form taking ready-made parts and one taking plain
// numbers.
struct UDimTraits {
  using Payload = UDim;
  static constexpr int tag = kUDim;
  static constexpr const char* name = "UDim";
  static bool property(lua_State* L, const UDim& u, std::string_view k) {
    if (k == "Scale") lua_pushnumber(L, u.scale);
    else if (k == "Offset") lua_pushnumber(L, u.offset);
    else return false;
    return true;
  }
};

struct UDim2Traits {
  using Payload = UDim2;
  static constexpr int tag = kUDim2;
  static constexpr const char* name = "UDim2";
  static bool property(lua_State* L, const UDim2& u, std::string_view k) {
    // Width and Height are second names for the X and Y axes. The result is a UDim holding a copy
    // of that axis.
    if (k == "X" || k == "Width") push(L, kUDim, u.x);
    else if (k == "Y" || k == "Height") push(L, kUDim, u.y);
    else return false;
    return true;
  }
};

struct RectTraits {
  using Payload = Rect;
  static constexpr int tag = kRect;
  static constexpr const char* name = "Rect";
  static bool property(lua_State* L, const Rect& r, std::string_view k) {
    if (k == "Min") push(L, kVector2, r.min);
    else if (k == "Max") push(L, kVector2, r.max);
    else if (k == "Width") lua_pushnumber(L, r.max.x - r.min.x);
    else if (k == "Height") lua_pushnumber(L, r.max.y - r.min.y);
    else return false;
    return true;
  }
};

// Scales add as floats, while offsets go through their own helper because a plain int sum that
// overflows is undefined in C++. Sub and neg follow the same split.
UDim add(const UDim& a, const UDim& b) { return {a.scale + b.scale, offsetAdd(a.offset, b.offset)}; }
UDim sub(const UDim& a, const UDim& b) { return {a.scale - b.scale, offsetSub(a.offset, b.offset)}; }
UDim neg(const UDim& a) { return {-a.scale, offsetNeg(a.offset)}; }

// Reads an optional offset, with a missing one counting as 0, and converts the Lua double to a
// 32-bit integer. The constructors share it so that they all convert alike.
int offsetArg(lua_State* L, int idx) { return truncToInt32(luaL_optnumber(L, idx, 0)); }

// "scale, offset" into out; returns the end.
char* appendUDim(char* out, const UDim& u) {
  out = appendFloat(out, u.scale);
  // The longest offset text is two characters for the separator, eleven for -2147483648 and one
  // terminator, 14 in all, so 16 is enough. snprintf's count excludes the terminator, so the
  // returned end points at it and the next write replaces it.
  return out + std::snprintf(out, 16, ", %d", static_cast<int>(u.offset));
}

int udNew(lua_State* L) {
  const float scale = optFloat(L, 1, 0);
  const int32_t offset = offsetArg(L, 2);
  push(L, kUDim, UDim{scale, offset});
  return 1;
}

// Common body of the binary operators: both operands must be of the traits type, and f combines
// them into a new payload of that type. A UDim mixed with a number is therefore not accepted.
template <class Tr, class F>
int binary(lua_State* L, F f) {
  const auto a = check<typename Tr::Payload>(L, 1, Tr::tag, Tr::name);
  const auto b = check<typename Tr::Payload>(L, 2, Tr::tag, Tr::name);
  push(L, Tr::tag, f(a, b));
  return 1;
}

int udAdd(lua_State* L) { return binary<UDimTraits>(L, add); }
int udSub(lua_State* L) { return binary<UDimTraits>(L, sub); }
int udUnm(lua_State* L) {
  push(L, kUDim, neg(check<UDim>(L, 1, kUDim, "UDim")));
  return 1;
}

int udToString(lua_State* L) {
  char buf[64];
  char* end = appendUDim(buf, check<UDim>(L, 1, kUDim, "UDim"));
  lua_pushlstring(L, buf, static_cast<size_t>(end - buf));
  return 1;
}

int ud2New(lua_State* L) {
  // A UDim in the first slot selects the two-part form, and then the second must be a UDim too.
  // Anything else is read as scale and offset for x, then for y, with missing numbers taken as 0.
  if (const auto* x = to<UDim>(L, 1, kUDim)) {
    const UDim xv = *x;
    const UDim y = check<UDim>(L, 2, kUDim, "UDim");
    push(L, kUDim2, UDim2{xv, y});
    return 1;
  }
  UDim2 u;
  u.x.scale = optFloat(L, 1, 0);
  u.x.offset = offsetArg(L, 2);
  u.y.scale = optFloat(L, 3, 0);
  u.y.offset = offsetArg(L, 4);
  push(L, kUDim2, u);
  return 1;
}

// Sets only the two scales; the offsets keep the values that UDim2 starts with. The offset version
// is its mirror image.
int ud2FromScale(lua_State* L) {
  UDim2 u;
  u.x.scale = optFloat(L, 1, 0);
  u.y.scale = optFloat(L, 2, 0);
  push(L, kUDim2, u);
  return 1;
}

int ud2FromOffset(lua_State* L) {
  UDim2 u;
  u.x.offset = offsetArg(L, 1);
  u.y.offset = offsetArg(L, 2);
  push(L, kUDim2, u);
  return 1;
}

int ud2Add(lua_State* L) {
  return binary<UDim2Traits>(L, [](const UDim2& a, const UDim2& b) {
    return UDim2{add(a.x, b.x), add(a.y, b.y)};
  });
}

int ud2Sub(lua_State* L) {
  return binary<UDim2Traits>(L, [](const UDim2& a, const UDim2& b) {
    return UDim2{sub(a.x, b.x), sub(a.y, b.y)};
  });
}

int ud2Unm(lua_State* L) {
  const UDim2 a = check<UDim2>(L, 1, kUDim2, "UDim2");
  push(L, kUDim2, UDim2{neg(a.x), neg(a.y)});
  return 1;
}

int ud2Lerp(lua_State* L) {
  const UDim2 a = check<UDim2>(L, 1, kUDim2, "UDim2");
  // The blend factor is read before the goal, so if both are bad the error concerns the factor.
  const float t = checkFloat(L, 3);
  const UDim2 b = check<UDim2>(L, 2, kUDim2, "UDim2");
  push(L, kUDim2, UDim2::lerp(a, b, t));
  return 1;
}

int ud2ToString(lua_State* L) {
  const UDim2& u = check<UDim2>(L, 1, kUDim2, "UDim2");
  char buf[128];
  char* out = buf;
  *out++ = '{';
  out = appendUDim(out, u.x);
  // Copies the text between the two axes without its terminator. The finished form is {scale,
  // offset}, {scale, offset}.
  for (const char* s = "}, {"; *s;) *out++ = *s++;
  out = appendUDim(out, u.y);
  *out++ = '}';
  lua_pushlstring(L, buf, static_cast<size_t>(out - buf));
  return 1;
}

int rectNew(lua_State* L) {
  // Two Vector2 corners or four numbers are accepted, chosen by the type of the first argument.
  // Corners are stored as given and are not sorted.
  if (const auto* mn = to<Vector2>(L, 1, kVector2)) {
    const Vector2 a = *mn;
    const Vector2 b = check<Vector2>(L, 2, kVector2, "Vector2");
    push(L, kRect, Rect{a, b});
    return 1;
  }
  Rect r;
  // Each y is read before its x, which decides which argument is reported first when several are
  // bad.
  r.min.y = optFloat(L, 2, 0);
  r.min.x = optFloat(L, 1, 0);
  r.max.y = optFloat(L, 4, 0);
  r.max.x = optFloat(L, 3, 0);
  push(L, kRect, r);
  return 1;
}

int rectToString(lua_State* L) {
  const Rect& r = check<Rect>(L, 1, kRect, "Rect");
  // Prints min and then max as one flat list of four numbers, the same order that the four-number
  // constructor takes.
  pushFloatList(L, {r.min.x, r.min.y, r.max.x, r.max.y});
  return 1;
}

}  // namespace

// UDim2 has the one named method here, Lerp; the other types offer only properties and operators.
// The constructor table must be opened by beginGlobal before publishGlobal gives it its global
// name.
void registerUDimTypes(lua_State* L) {
  installType(L, kUDim, "UDim", indexOf<UDimTraits>, namecallOf<UDimTraits>, {},
              {{"__add", udAdd}, {"__sub", udSub}, {"__unm", udUnm}, {"__eq", eqOf<UDimTraits>},
               {"__tostring", udToString}});
  beginGlobal(L, {{"new", udNew}});
  publishGlobal(L, "UDim");

  installType(L, kUDim2, "UDim2", indexOf<UDim2Traits>, namecallOf<UDim2Traits>,
              {{"Lerp", ud2Lerp}},
              {{"__add", ud2Add}, {"__sub", ud2Sub}, {"__unm", ud2Unm},
               {"__eq", eqOf<UDim2Traits>}, {"__tostring", ud2ToString}});
  beginGlobal(L, {{"new", ud2New}, {"fromScale", ud2FromScale}, {"fromOffset", ud2FromOffset}});
  publishGlobal(L, "UDim2");

  installType(L, kRect, "Rect", indexOf<RectTraits>, namecallOf<RectTraits>, {},
              {{"__eq", eqOf<RectTraits>}, {"__tostring", rectToString}});
  beginGlobal(L, {{"new", rectNew}});
  publishGlobal(L, "Rect");
}

}  // namespace vorn::lua
