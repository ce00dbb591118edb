// CFrame.
#include <cmath>

#include "datatypes/bind/binding.h"

namespace vorn::lua {

using namespace bind;

namespace {

// Binds CFrame values to scripts: constructors on a global table, methods and operators on tagged
// userdata. Each C function reads its arguments from the Lua stack, computes with the CFrame
// class, pushes new values and returns how many it pushed. Reads of a member go through indexOf,
// which asks pushCFrameProperty first and the method table second; method calls go through
// namecallOf. Operations build new payloads and leave their operands unchanged. The rotation is
// held by rows in r00 to r22, so an axis vector is a column: index 0 gives (r00, r10, r20).
Vector3 column(const CFrame& c, int i) {
  switch (i) {
    case 0: return {c.r00, c.r10, c.r20};
    case 1: return {c.r01, c.r11, c.r21};
    default: return {c.r02, c.r12, c.r22};
  }
}

// The constructor takes the rotation row by row, so the axes are interleaved: the first row is
// (x.x, y.x, z.x), not the x axis.
CFrame fromColumns(const Vector3& p, const Vector3& x, const Vector3& y, const Vector3& z) {
  return CFrame(p, x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z);
}

// Compile-time description that indexOf and namecallOf are instantiated with; tag selects both the
// payload check and the method table.
struct Traits {
  using Payload = CFrame;
  static constexpr int tag = kCFrame;
  static constexpr const char* name = "CFrame";
  static bool property(lua_State* L, const CFrame& c, std::string_view k) {
    return pushCFrameProperty(L, c, k);
  }
};

// Raises the type error when the value at idx is not a CFrame, so callers use the reference
// without a null test.
const CFrame& self(lua_State* L, int idx) { return check<CFrame>(L, idx, kCFrame, "CFrame"); }

// The argument count alone selects the constructor, and an explicit nil counts: new(nil) takes the
// one-argument case and is checked as a Vector3.
int cfNew(lua_State* L) {
  const int n = lua_gettop(L);
  switch (n) {
    case 0: push(L, kCFrame, CFrame()); return 1;
    case 1: push(L, kCFrame, CFrame::fromPosition(checkVector3(L, 1))); return 1;
    case 2: {
      const auto* at = to<Vector3>(L, 1, kVector3);
      // A first argument that is not a Vector3 leaves the switch and ends in the error below,
      // which reports the count 2.
      if (!at) break;
      const Vector3 from = *at;
      const Vector3 target = checkVector3(L, 2);
      push(L, kCFrame, CFrame::lookAt(from, target, {0, 1, 0}));
      return 1;
    }
    case 3: {
      const float z = checkFloat(L, 3);
      const float y = checkFloat(L, 2);
      const float x = checkFloat(L, 1);
      push(L, kCFrame, CFrame::fromPosition(x, y, z));
      return 1;
    }
    case 7: {
      float v[7];
      // Reading from the last argument down decides which error a script sees: with arguments 2
      // and 6 both bad, 6 is reported.
      for (int i = 7; i >= 1; --i) v[i - 1] = checkFloat(L, i);
      push(L, kCFrame, CFrame::fromQuaternion({v[0], v[1], v[2]}, v[3], v[4], v[5], v[6]));
      return 1;
    }
    case 12: {
      float v[12];
      // The rotation is checked upwards before the position is checked downwards, so with
      // arguments 2 and 5 both bad the error names 5, and with 1 and 3 both bad it names 3.
      for (int i = 4; i <= 12; ++i) v[i - 1] = checkFloat(L, i);
      for (int i = 3; i >= 1; --i) v[i - 1] = checkFloat(L, i);
      push(L, kCFrame,
           CFrame({v[0], v[1], v[2]}, v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]));
      return 1;
    }
    default: break;
  }
  luaL_errorL(L, "Invalid number of arguments: %d", n);
}

// Missing or nil angles become 0, so Angles(1) turns about one axis only. Like the constructors,
// it checks the last argument first.
void readAngles(lua_State* L, float& rx, float& ry, float& rz) {
  rz = optFloat(L, 3, 0);
  ry = optFloat(L, 2, 0);
  rx = optFloat(L, 1, 0);
}

int cfAngles(lua_State* L) {
  float rx, ry, rz;
  readAngles(L, rx, ry, rz);
  push(L, kCFrame, CFrame::fromEulerAnglesXYZ(rx, ry, rz));
  return 1;
}

// YXZ concerns the rotation order only; the arguments still come as rx, ry, rz.
int cfFromEulerAnglesYXZ(lua_State* L) {
  float rx, ry, rz;
  readAngles(L, rx, ry, rz);
  push(L, kCFrame, CFrame::fromEulerAnglesYXZ(rx, ry, rz));
  return 1;
}

int cfFromAxisAngle(lua_State* L) {
  const float angle = checkFloat(L, 2);
  const Vector3 axis = checkVector3(L, 1);
  push(L, kCFrame, CFrame::fromAxisAngle(axis, angle));
  return 1;
}

int cfLookAt(lua_State* L) {
  // Uses to rather than check, so a third argument that is absent or of another type selects the
  // default up vector (0, 1, 0) without an error.
  const auto* upArg = to<Vector3>(L, 3, kVector3);
  const Vector3 up = upArg ? *upArg : Vector3{0, 1, 0};
  const Vector3 target = checkVector3(L, 2);
  const Vector3 at = checkVector3(L, 1);
  push(L, kCFrame, CFrame::lookAt(at, target, up));
  return 1;
}

// Given axes are used as they are; only a computed z is scaled to length 1. For x = (2, 0, 0) and
// y = (0, 1, 0) the cross product is (0, 0, 2), m is 2 and z becomes (0, 0, 1), while x keeps its
// length 2.
int cfFromMatrix(lua_State* L) {
  const Vector3 p = checkVector3(L, 1);
  const Vector3 x = checkVector3(L, 2);
  const Vector3 y = checkVector3(L, 3);
  Vector3 z;
  if (const auto* zArg = to<Vector3>(L, 4, kVector3)) {
    z = *zArg;
  } else {
    const Vector3 c = x.cross(y);
    const float m = c.magnitude();
    z = {c.x / m, c.y / m, c.z / m};
  }
  push(L, kCFrame, fromColumns(p, x, y, z));
  return 1;
}

int cfInverse(lua_State* L) {
  push(L, kCFrame, self(L, 1).inverse());
  return 1;
}

int cfLerp(lua_State* L) {
  const CFrame a = self(L, 1);
  // Checked before the goal at index 2, so a bad t is the error reported when both are wrong.
  const float t = checkFloat(L, 3);
  const CFrame b = self(L, 2);
  push(L, kCFrame, CFrame::lerp(a, b, t));
  return 1;
}

// One result per argument after self; `transform` maps the argument's payload.
template <class Arg, int ArgTag, class Out, int OutTag, class F>
int perArgument(lua_State* L, const char* argName, F transform) {
  const CFrame base = self(L, 1);
  // Taken before anything is pushed: results land above the arguments, and a live count would make
  // the loop read them as input.
  const int n = lua_gettop(L);
  // Lua guarantees a C function only a limited number of free slots, and a script may pass more
  // arguments than that.
  luaL_checkstack(L, n, "too many arguments");
  for (int i = 2; i <= n; ++i) {
    const Arg arg = check<Arg>(L, i, ArgTag, argName);
    push<Out>(L, OutTag, transform(base, arg));
  }
  // Self yields no result: with n = 4 the loop handles indices 2 to 4 and returns three values.
  return n - 1;
}

int cfToWorldSpace(lua_State* L) {
  // Without this case perArgument would return no values at all; self is the answer an identity
  // argument would give.
  if (lua_gettop(L) <= 1) {
    push(L, kCFrame, self(L, 1));
    return 1;
  }
  return perArgument<CFrame, kCFrame, CFrame, kCFrame>(
      L, "CFrame", [](const CFrame& b, const CFrame& a) { return b * a; });
}

int cfToObjectSpace(lua_State* L) {
  // As in cfToWorldSpace, a call without arguments acts as if given the identity, which leaves
  // just the inverse.
  if (lua_gettop(L) <= 1) {
    push(L, kCFrame, self(L, 1).inverse());
    return 1;
  }
  return perArgument<CFrame, kCFrame, CFrame, kCFrame>(
      L, "CFrame", [](const CFrame& b, const CFrame& a) { return b.inverse() * a; });
}

int cfPointToWorldSpace(lua_State* L) {
  return perArgument<Vector3, kVector3, Vector3, kVector3>(
      L, "Vector3", [](const CFrame& b, const Vector3& v) { return b.pointToWorldSpace(v); });
}

// Maps each point through the inverse frame, which is computed anew per argument.
int cfPointToObjectSpace(lua_State* L) {
  return perArgument<Vector3, kVector3, Vector3, kVector3>(
      L, "Vector3",
      [](const CFrame& b, const Vector3& v) { return b.inverse().pointToWorldSpace(v); });
}

int cfVectorToWorldSpace(lua_State* L) {
  return perArgument<Vector3, kVector3, Vector3, kVector3>(
      L, "Vector3", [](const CFrame& b, const Vector3& v) { return b.vectorToWorldSpace(v); });
}

int cfVectorToObjectSpace(lua_State* L) {
  return perArgument<Vector3, kVector3, Vector3, kVector3>(
      L, "Vector3", [](const CFrame& b, const Vector3& v) { return b.vectorToObjectSpace(v); });
}

int cfGetComponents(lua_State* L) {
  float c[12];
  self(L, 1).components(c);
  for (float v : c) lua_pushnumber(L, v);
  return 12;
}

int cfToEulerAnglesXYZ(lua_State* L) {
  float rx, ry, rz;
  self(L, 1).toEulerAnglesXYZ(rx, ry, rz);
  lua_pushnumber(L, rx);
  lua_pushnumber(L, ry);
  lua_pushnumber(L, rz);
  return 3;
}

int cfToEulerAnglesYXZ(lua_State* L) {
  float rx, ry, rz;
  self(L, 1).toEulerAnglesYXZ(rx, ry, rz);
  lua_pushnumber(L, rx);
  lua_pushnumber(L, ry);
  lua_pushnumber(L, rz);
  return 3;
}

// Returns the axis, then the angle, the same order in which fromAxisAngle takes them.
int cfToAxisAngle(lua_State* L) {
  Vector3 axis;
  float angle;
  self(L, 1).toAxisAngle(axis, angle);
  push(L, kVector3, axis);
  lua_pushnumber(L, angle);
  return 2;
}

// Gram-Schmidt: x is normalised, y loses its part along x and is normalised, and z is rebuilt as
// their cross product, so the old z column has no influence. Columns x = (2, 0, 0) and y = (1, 1,
// 0) become (1, 0, 0) and (0, 1, 0), with z = (0, 0, 1). The position is kept.
int cfOrthonormalize(lua_State* L) {
  const CFrame c = self(L, 1);
  const Vector3 x = column(c, 0).unit();
  const Vector3 c1 = column(c, 1);
  const Vector3 y = (c1 - x * x.dot(c1)).unit();
  push(L, kCFrame, fromColumns(c.position(), x, y, x.cross(y)));
  return 1;
}

int cfFuzzyEq(lua_State* L) {
  const CFrame a = self(L, 1);
  const CFrame b = self(L, 2);
  const float eps = optFloat(L, 3, 1e-5);
  float ca[12], cb[12];
  a.components(ca);
  b.components(cb);
  bool equal = true;
  // The tolerance is absolute and inclusive, applied to each component alone: 0.5 and 0.25 match
  // at eps 0.25. A NaN component makes the result false.
  for (int i = 0; i < 12 && equal; ++i) equal = std::fabs(ca[i] - cb[i]) <= eps;
  lua_pushboolean(L, equal);
  return 1;
}

// The left operand must be a CFrame. A CFrame on the right is composed in that order; anything
// else has to pass as a Vector3 and is transformed as a point.
int cfMul(lua_State* L) {
  const CFrame a = self(L, 1);
  if (const auto* b = to<CFrame>(L, 2, kCFrame)) {
    push(L, kCFrame, a * *b);
  } else {
    push(L, kVector3, a.pointToWorldSpace(checkVector3(L, 2)));
  }
  return 1;
}

int cfAdd(lua_State* L) {
  const CFrame a = self(L, 1);
  push(L, kCFrame, a + checkVector3(L, 2));
  return 1;
}

int cfSub(lua_State* L) {
  const CFrame a = self(L, 1);
  push(L, kCFrame, a - checkVector3(L, 2));
  return 1;
}

// Compares exactly, unlike cfFuzzyEq, and answers false instead of raising when either side is not
// a CFrame.
int cfEq(lua_State* L) {
  const auto* a = to<CFrame>(L, 1, kCFrame);
  const auto* b = to<CFrame>(L, 2, kCFrame);
  lua_pushboolean(L, a && b && *a == *b);
  return 1;
}

int cfToString(lua_State* L) {
  float c[12];
  self(L, 1).components(c);
  pushFloatList(L, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]});
  return 1;
}

}  // namespace

// Pushes exactly one value and answers true, or pushes nothing and answers false; indexOf relies
// on this to go on to the methods.
bool pushCFrameProperty(lua_State* L, const CFrame& c, std::string_view k) {
  // One-letter keys are settled here, since no longer name below could match them. Only lower-case
  // p is accepted, while the coordinates work in both cases.
  if (k.size() == 1) {
    switch (k[0]) {
      case 'X': case 'x': lua_pushnumber(L, c.x); return true;
      case 'Y': case 'y': lua_pushnumber(L, c.y); return true;
      case 'Z': case 'z': lua_pushnumber(L, c.z); return true;
      case 'p': push(L, kVector3, c.position()); return true;
      default: return false;
    }
  }
  if (k == "Position") {
    push(L, kVector3, c.position());
  } else if (k == "LookVector" || k == "lookVector") {
    // Looking goes along negative z, so this is the negated third column: the identity looks along
    // (0, 0, -1), while its ZVector is (0, 0, 1).
    push(L, kVector3, Vector3{-c.r02, -c.r12, -c.r22});
  } else if (k == "RightVector" || k == "rightVector" || k == "XVector") {
    push(L, kVector3, column(c, 0));
  } else if (k == "UpVector" || k == "upVector" || k == "YVector") {
    push(L, kVector3, column(c, 1));
  } else if (k == "ZVector") {
    push(L, kVector3, column(c, 2));
  } else if (k == "Rotation") {
    push(L, kCFrame, c.rotation());
  } else {
    return false;
  }
  return true;
}

// Several names share one function, so changing cfToEulerAnglesYXZ also changes ToOrientation, and
// cfAngles serves three constructor names.
void registerCFrame(lua_State* L) {
  installType(L, kCFrame, "CFrame", indexOf<Traits>, namecallOf<Traits>,
              {{"Inverse", cfInverse},
               {"inverse", cfInverse},
               {"Lerp", cfLerp},
               {"lerp", cfLerp},
               {"ToWorldSpace", cfToWorldSpace},
               {"toWorldSpace", cfToWorldSpace},
               {"ToObjectSpace", cfToObjectSpace},
               {"toObjectSpace", cfToObjectSpace},
               {"PointToWorldSpace", cfPointToWorldSpace},
               {"pointToWorldSpace", cfPointToWorldSpace},
               {"PointToObjectSpace", cfPointToObjectSpace},
               {"pointToObjectSpace", cfPointToObjectSpace},
               {"VectorToWorldSpace", cfVectorToWorldSpace},
               {"vectorToWorldSpace", cfVectorToWorldSpace},
               {"VectorToObjectSpace", cfVectorToObjectSpace},
               {"vectorToObjectSpace", cfVectorToObjectSpace},
               {"GetComponents", cfGetComponents},
               {"components", cfGetComponents},
               {"ToEulerAnglesXYZ", cfToEulerAnglesXYZ},
               {"toEulerAnglesXYZ", cfToEulerAnglesXYZ},
               {"ToEulerAnglesYXZ", cfToEulerAnglesYXZ},
               {"toEulerAnglesYXZ", cfToEulerAnglesYXZ},
               {"ToOrientation", cfToEulerAnglesYXZ},
               {"ToAxisAngle", cfToAxisAngle},
               {"toAxisAngle", cfToAxisAngle},
               {"Orthonormalize", cfOrthonormalize},
               {"FuzzyEq", cfFuzzyEq}},
              {{"__mul", cfMul}, {"__add", cfAdd}, {"__sub", cfSub}, {"__eq", cfEq},
               {"__tostring", cfToString}});
  beginGlobal(L, {{"new", cfNew},
                  {"Angles", cfAngles},
                  {"fromEulerAnglesXYZ", cfAngles},
                  {"fromEulerAnglesYXZ", cfFromEulerAnglesYXZ},
                  {"fromOrientation", cfFromEulerAnglesYXZ},
                  {"fromEulerAngles", cfAngles},
                  {"fromAxisAngle", cfFromAxisAngle},
                  {"lookAt", cfLookAt},
                  {"fromMatrix", cfFromMatrix}});
  // Must come before publishGlobal, which makes the table read-only. Setting the field pops the
  // value, leaving the table on top as publishGlobal expects.
  push(L, kCFrame, CFrame());
  lua_setfield(L, -2, "identity");
  publishGlobal(L, "CFrame");
}

}  // namespace vorn::lua
