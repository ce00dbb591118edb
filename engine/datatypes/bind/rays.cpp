// Ray, Region3 and TweenInfo.
#include "datatypes/bind/binding.h"
#include "datatypes/geometry.h"
#include "enums/enum_registry.h"
#include "lua/bridge.h"

namespace vorn::lua {

using namespace bind;

namespace {

// ---- Ray ----

struct RayTraits {
  using Payload = Ray;
  static constexpr int tag = kRay;
  static constexpr const char* name = "Ray";
  static bool property(lua_State* L, const Ray& r, std::string_view k) {
    if (k == "Origin") push(L, kVector3, r.origin);
    else if (k == "Direction") push(L, kVector3, r.direction);
    else if (k == "Unit") push(L, kRay, r.unit());
    else return false;
    return true;
  }
};

int rayNew(lua_State* L) {
  const Vector3 origin = checkVector3(L, 1);
  const Vector3 direction = checkVector3(L, 2);
  // The direction is stored at the length given; a script reads Unit to get the ray's unit form.
  push(L, kRay, Ray{origin, direction});
  return 1;
}

int rayClosestPoint(lua_State* L) {
  // The point is checked before the ray, so when both arguments are bad the error concerns
  // argument 2.
  const Vector3 p = checkVector3(L, 2);
  const Ray& r = check<Ray>(L, 1, kRay, "Ray");
  push(L, kVector3, Ray::closestPoint(r, p));
  return 1;
}

int rayDistance(lua_State* L) {
  const Vector3 p = checkVector3(L, 2);
  const Ray& r = check<Ray>(L, 1, kRay, "Ray");
  lua_pushnumber(L, Ray::distance(r, p));
  return 1;
}

int rayToString(lua_State* L) {
  const Ray& r = check<Ray>(L, 1, kRay, "Ray");
  // Six numbers use six of the eight slots, and the other two hold the punctuation: 2 outer
  // braces, 4 characters between the groups and 4 separators of 2, which makes 14.
  char buf[8 * kFloatTextSize];
  char* out = buf;
  const float v[6] = {r.origin.x, r.origin.y, r.origin.z,
                      r.direction.x, r.direction.y, r.direction.z};
  *out++ = '{';
  for (int i = 0; i < 6; ++i) {
    // The fourth number starts the direction, so the origin's brace is closed and a new one
    // opened, giving {x, y, z}, {x, y, z}.
    if (i == 3) {
      // Copies up to but not including the terminating zero, which would otherwise end up inside
      // the pushed string.
      for (const char* s = "}, {"; *s;) *out++ = *s++;
    } else if (i > 0) {
      *out++ = ',';
      *out++ = ' ';
    }
    out = appendFloat(out, v[i]);
  }
  *out++ = '}';
  lua_pushlstring(L, buf, static_cast<size_t>(out - buf));
  return 1;
}

// ---- Region3 ----

struct RegionTraits {
  using Payload = Region3;
  static constexpr int tag = kRegion3;
  static constexpr const char* name = "Region3";
  static bool property(lua_State* L, const Region3& r, std::string_view k) {
    if (k == "CFrame") push(L, kCFrame, r.cframe());
    else if (k == "Size") push(L, kVector3, r.size());
    else return false;
    return true;
  }
};

int regionNew(lua_State* L) {
  // A missing argument or one of another type becomes a default Vector3 and raises no error,
  // unlike in Ray.new.
  const auto* a = to<Vector3>(L, 1, kVector3);
  const auto* b = to<Vector3>(L, 2, kVector3);
  push(L, kRegion3, Region3{a ? *a : Vector3{}, b ? *b : Vector3{}});
  return 1;
}

int regionExpandToGrid(lua_State* L) {
  // Works on a copy and pushes a new Region3, so the script's original value stays as it was.
  const Region3 r = check<Region3>(L, 1, kRegion3, "Region3");
  const float resolution = checkFloat(L, 2);
  push(L, kRegion3, r.expandToGrid(resolution));
  return 1;
}

// ---- TweenInfo ----

struct TweenTraits {
  using Payload = TweenInfo;
  static constexpr int tag = kTweenInfo;
  static constexpr const char* name = "TweenInfo";
  static bool property(lua_State* L, const TweenInfo& t, std::string_view k) {
    if (k == "Time") lua_pushnumber(L, t.time);
    else if (k == "EasingStyle") pushEnumItem(L, t.easingStyle);
    else if (k == "EasingDirection") pushEnumItem(L, t.easingDirection);
    else if (k == "RepeatCount") lua_pushnumber(L, t.repeatCount);
    else if (k == "Reverses") lua_pushboolean(L, t.reverses);
    else if (k == "DelayTime") lua_pushnumber(L, t.delayTime);
    else return false;
    return true;
  }
};

// The fallback covers only a missing or nil argument; any other value has to be an item of the
// named enum. That enum must be registered, as the result of findEnum is dereferenced unchecked.
const EnumItemDesc* optItem(lua_State* L, int idx, const char* enumName, const char* fallback) {
  if (lua_isnoneornil(L, idx)) return enumItem(enumName, fallback);
  return checkEnumItem(L, idx, *findEnum(enumName));
}

// Every argument is optional: TweenInfo.new() gives time 1, Quad, Out, no repeats, no reversing
// and no delay.
int tweenNew(lua_State* L) {
  TweenInfo t;
  t.time = luaL_optnumber(L, 1, 1);
  t.easingStyle = optItem(L, 2, "EasingStyle", "Quad");
  t.easingDirection = optItem(L, 3, "EasingDirection", "Out");
  t.repeatCount = luaL_optinteger(L, 4, 0);
  // A missing argument counts as false, so no separate default is needed.
  t.reverses = lua_toboolean(L, 5) != 0;
  t.delayTime = luaL_optnumber(L, 6, 0);
  push(L, kTweenInfo, t);
  return 1;
}

int tweenToString(lua_State* L) {
  const TweenInfo& t = check<TweenInfo>(L, 1, kTweenInfo, "TweenInfo");
  // The format reads variadic arguments by type, so repeatCount is cast to the int that %d
  // expects. Both easing items are dereferenced and must not be null; tweenNew sets each one, from
  // the argument or from the default.
  lua_pushfstringL(L, "Time:%g DelayTime:%g RepeatCount:%d Reverses:%s EasingDirection:%s EasingStyle:%s",
                   t.time, t.delayTime, static_cast<int>(t.repeatCount),
                   t.reverses ? "True" : "False", t.easingDirection->name.c_str(),
                   t.easingStyle->name.c_str());
  return 1;
}

}  // namespace

void registerRayTypes(lua_State* L) {
  // Installs tags 28 to 30 as part of this call, so callers must not register the query types
  // separately.
  registerQueryTypes(L);

  installType(L, kRay, "Ray", indexOf<RayTraits>, namecallOf<RayTraits>,
              {{"ClosestPoint", rayClosestPoint}, {"Distance", rayDistance}},
              {{"__tostring", rayToString}});
  beginGlobal(L, {{"new", rayNew}});
  publishGlobal(L, "Ray");

  // With no metamethods listed, Region3 has no __eq, and two separately created regions compare as
  // different even when their corners match. Ray and TweenInfo lack __eq as well.
  installType(L, kRegion3, "Region3", indexOf<RegionTraits>, namecallOf<RegionTraits>,
              {{"ExpandToGrid", regionExpandToGrid}}, {});
  beginGlobal(L, {{"new", regionNew}});
  publishGlobal(L, "Region3");

  installType(L, kTweenInfo, "TweenInfo", indexOf<TweenTraits>, namecallOf<TweenTraits>, {},
              {{"__tostring", tweenToString}});
  beginGlobal(L, {{"new", tweenNew}});
  publishGlobal(L, "TweenInfo");
}

}  // namespace vorn::lua
