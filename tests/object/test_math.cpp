/*
 * Pins down vector, frame, layout and colour arithmetic with hand-worked values, identities and
 * round trips. Results are compared exactly where the inputs cause no rounding or both sides
 * evaluate the same expression, and with a tolerance where rounding enters. Rotations are
 * cross-checked between forms: Euler, quaternion and interpolation results are held against frames
 * built from an axis and an angle or written out as matrices. A CFrame literal gives the position
 * and then the rotation row by row, so the right, up and back axes are its columns. Degenerate and
 * out-of-range inputs have cases of their own.
 */
#include "object/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace vorn {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Compares the position and the nine matrix entries with one absolute tolerance. A NaN in either
// frame fails, because a NaN difference is not within any tolerance.
void expectNear(const CFrame& actual, const CFrame& expected, float tol = 1e-5f) {
  float a[12], e[12];
  actual.components(a);
  expected.components(e);
  // Components 0 to 2 are the position, 3 to 11 the rotation by rows, so a reported index of 5
  // means r02.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(a[i], e[i], tol) << "component " << i;
}

void expectNear(const Vector3& actual, const Vector3& expected, float tol = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

// False as soon as one of the twelve components is NaN or infinite; the degenerate-input test
// needs no more than that.
bool allFinite(const CFrame& c) {
  float v[12];
  c.components(v);
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return true;
}

// Elementary rotations built independently of the Euler code, through the axis-angle form.
CFrame rx(float a) { return CFrame::fromAxisAngle({1, 0, 0}, a); }
CFrame ry(float a) { return CFrame::fromAxisAngle({0, 1, 0}, a); }
CFrame rz(float a) { return CFrame::fromAxisAngle({0, 0, 1}, a); }

// Exact quarter turns: every product of these is exact in float.
const CFrame quarterZ({1, 2, 3}, 0, -1, 0, 1, 0, 0, 0, 0, 1);
// Takes the Y axis to the Z axis, as the second column (0, 0, 1) shows.
const CFrame quarterX({4, 5, 6}, 1, 0, 0, 0, 0, -1, 0, 1, 0);

// ---- vectors ----------------------------------------------------------------------------

TEST(MathVector3, MagnitudeAndUnit) {
  EXPECT_EQ(Vector3(3, 4, 0).magnitude(), 5.0f);
  // The length is 5, so the parts become 3 / 5 and 4 / 5.
  expectNear(Vector3(0, 3, 4).unit(), {0, 0.6f, 0.8f});
  EXPECT_EQ(Vector3(1, 2, 3) + Vector3(1, 1, 1), Vector3(2, 3, 4));
  EXPECT_EQ(Vector3(1, 2, 3) - Vector3(1, 1, 1), Vector3(0, 1, 2));
  EXPECT_EQ(Vector3(1, 0, 0).cross({0, 1, 0}), Vector3(0, 0, 1));
  // No guard for zero: callers test the length first.
  EXPECT_TRUE(std::isnan(Vector3().unit().x));
}

// ---- CFrame basics ----------------------------------------------------------------------

TEST(MathCFrame, CompositionOfKnownFrames) {
  // The right factor acts first. Its position (4, 5, 6) is turned by quarterZ to (-5, 4, 6), and
  // adding (1, 2, 3) gives (-4, 6, 9).
  EXPECT_EQ(quarterZ * quarterX, CFrame({-4, 6, 9}, 0, 0, 1, 1, 0, 0, 0, 1, 0));
  // b taken relative to a: a step along a's right axis.
  EXPECT_EQ((quarterZ * CFrame::fromPosition(1, 0, 0)).position(), Vector3(1, 3, 3));
}

TEST(MathCFrame, IdentityIsNeutralExactly) {
  // Adding a vector moves the position and leaves the rotation alone, so this is a general frame
  // with both parts set.
  const CFrame c = CFrame::fromEulerAnglesXYZ(0.3f, -1.1f, 2.0f) + Vector3(7, -8, 9.5f);
  // Exact equality is fair even for these uneven values: multiplying by 1 and adding 0 does not
  // round.
  EXPECT_EQ(CFrame() * c, c);
  EXPECT_EQ(c * CFrame(), c);
}

TEST(MathCFrame, InverseUndoesTheFrame) {
  // The inverse rotation is the transpose, and the position is the old one turned by it and
  // negated: (1, 2, 3) becomes (2, -1, 3) and then (-2, 1, -3).
  EXPECT_EQ(quarterZ.inverse(), CFrame({-2, 1, -3}, 0, 1, 0, -1, 0, 0, 0, 0, 1));
  const CFrame c = CFrame::fromEulerAnglesXYZ(0.3f, -1.1f, 2.0f) + Vector3(7, -8, 9.5f);
  expectNear(c * c.inverse(), CFrame());
  expectNear(c.inverse() * c, CFrame());
  const Vector3 v{1.5f, -2, 4};
  // The tolerance is wider because the point passes through two transforms and is moved out by the
  // position and back again.
  expectNear(c.pointToObjectSpace(c.pointToWorldSpace(v)), v, 1e-4f);
}

TEST(MathCFrame, PartsAndSpaces) {
  float out[12];
  quarterZ.components(out);
  const float expected[12] = {1, 2, 3, 0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], expected[i]) << i;

  EXPECT_EQ(quarterZ.rotation(), CFrame({}, 0, -1, 0, 1, 0, 0, 0, 0, 1));
  EXPECT_EQ(quarterZ + Vector3(1, 1, 1), CFrame({2, 3, 4}, 0, -1, 0, 1, 0, 0, 0, 0, 1));
  EXPECT_EQ(quarterZ - Vector3(1, 1, 1), CFrame({0, 1, 2}, 0, -1, 0, 1, 0, 0, 0, 0, 1));
  // Vector conversions use the rotation only; the frame's position must not show up in the result.
  EXPECT_EQ(quarterZ.vectorToWorldSpace({1, 0, 0}), Vector3(0, 1, 0));
  EXPECT_EQ(quarterZ.vectorToObjectSpace({0, 1, 0}), Vector3(1, 0, 0));
  // A point, unlike the vector above, is also moved: (1, 0, 0) turns to (0, 1, 0), and adding (1,
  // 2, 3) gives (1, 3, 3).
  EXPECT_EQ(quarterZ * Vector3(1, 0, 0), Vector3(1, 3, 3));
  EXPECT_EQ(CFrame::fromPosition({1, 2, 3}), CFrame({1, 2, 3}, 1, 0, 0, 0, 1, 0, 0, 0, 1));
}

TEST(MathCFrame, EqualityIsExactAndNaNNeverEqual) {
  EXPECT_EQ(quarterZ, quarterZ);
  // The step has to be large enough to change a float near 3, where neighbours are about 2.4e-7
  // apart; 1e-6 is some four steps.
  EXPECT_NE(quarterZ, quarterZ + Vector3(0, 0, 1e-6f));
  const CFrame withNaN = CFrame::fromPosition(nan, 0, 0);
  // NaN is unequal to itself, so a frame holding one differs even from itself. Do not use == to
  // ask whether such a frame has changed.
  EXPECT_NE(withNaN, withNaN);
}

// ---- Euler, orientation and axis forms ---------------------------------------------------

TEST(MathCFrame, EulerConstructorsMultiplyInTheirOrder) {
  const std::vector<Vector3> angles = {
      {0.3f, -1.1f, 2.0f}, {-2.5f, 0.7f, 0.1f}, {1.0f, 1.0f, 1.0f}, {0, 0, 0}};
  for (const Vector3& a : angles) {
    SCOPED_TRACE(::testing::Message() << a.x << " " << a.y << " " << a.z);
    // The name gives the order of the factors from left to right, so in the XYZ form the Z turn
    // reaches a vector first.
    expectNear(CFrame::fromEulerAnglesXYZ(a.x, a.y, a.z), rx(a.x) * ry(a.y) * rz(a.z));
    expectNear(CFrame::fromEulerAnglesYXZ(a.x, a.y, a.z), ry(a.y) * rx(a.x) * rz(a.z));
  }
  // Right-handed: a quarter turn about Z takes the X axis to the Y axis.
  expectNear(CFrame::fromEulerAnglesXYZ(0, 0, pi / 2).vectorToWorldSpace({1, 0, 0}), {0, 1, 0});
}

TEST(MathCFrame, EulerDecompositionsInvertTheConstructors) {
  // The middle angle stays within +-pi/2 and the others within +-pi. Outside these ranges another
  // triple describes the same rotation, and the decomposition could not return the one put in.
  const std::vector<Vector3> angles = {
      {0.3f, -1.1f, 2.0f}, {-2.5f, 0.7f, 0.1f}, {1.0f, 1.4f, -3.0f}, {0, 0, 0}};
  for (const Vector3& a : angles) {
    SCOPED_TRACE(::testing::Message() << a.x << " " << a.y << " " << a.z);
    Vector3 out;
    CFrame::fromEulerAnglesXYZ(a.x, a.y, a.z).toEulerAnglesXYZ(out.x, out.y, out.z);
    expectNear(out, a, 1e-4f);
    // The YXZ form keeps its middle angle (about X) within +-pi/2.
    const Vector3 b{a.y, a.x, a.z};
    // b swaps the first two angles, so that -2.5, too large for the middle place, becomes the turn
    // about Y.
    CFrame::fromEulerAnglesYXZ(b.x, b.y, b.z).toEulerAnglesYXZ(out.x, out.y, out.z);
    expectNear(out, b, 1e-4f);
  }
}

TEST(MathCFrame, QuarterTurnAboutY) {
  const CFrame c = CFrame::fromEulerAnglesXYZ(0, pi / 2, 0);
  // r02 is the sine of the Y angle, the value the decomposition recovers it from.
  EXPECT_NEAR(c.r02, 1.0f, 1e-6f);
  EXPECT_NEAR(c.r20, -1.0f, 1e-6f);
  float x, y, z;
  c.toEulerAnglesXYZ(x, y, z);
  // Near the pole asin magnifies rounding: a sine too small by 6e-8 already shifts the angle by
  // about 3.5e-4, so a tighter tolerance could fail.
  EXPECT_NEAR(y, pi / 2, 1e-3f);
  // Past the pole the asin argument is clamped instead of producing NaN.
  CFrame({}, 1, 0, 1.0000001f, 0, 1, 0, 0, 0, 1).toEulerAnglesXYZ(x, y, z);
  EXPECT_EQ(y, std::asin(1.0f));
}

TEST(MathCFrame, OrientationTakesDegreesAndAPosition) {
  const CFrame c = CFrame::fromOrientation({1, 2, 3}, {0, 90, 0});
  EXPECT_EQ(c.position(), Vector3(1, 2, 3));
  expectNear(c.rotation(), ry(pi / 2));
  // pi / 180 as a float. Both sides must scale by the same constant for the exact comparison below
  // to hold.
  const float k = 0.0174532924f;
  EXPECT_EQ(CFrame::fromOrientation({}, {30, -45, 60}),
            CFrame::fromEulerAnglesYXZ(30 * k, -45 * k, 60 * k));
}

TEST(MathCFrame, AxisAngleRoundTrip) {
  // The axis is normalised first.
  expectNear(CFrame::fromAxisAngle({0, 2, 0}, 0.8f), ry(0.8f));
  // Normalised here so that it can be compared with the axis that comes back, which has unit
  // length.
  const Vector3 axis = Vector3(1, 2, 3).unit();
  Vector3 outAxis;
  float outAngle;
  CFrame::fromAxisAngle(axis, 1.2f).toAxisAngle(outAxis, outAngle);
  expectNear(outAxis, axis, 1e-4f);
  EXPECT_NEAR(outAngle, 1.2f, 1e-4f);
  // More than half a turn comes back as the shorter turn about the opposite axis.
  CFrame::fromAxisAngle({0, 0, 1}, 4.0f).toAxisAngle(outAxis, outAngle);
  expectNear(outAxis, {0, 0, -1}, 1e-4f);
  // 4.0 radians is more than pi, so the rest of the full turn, about 2.283, is returned with the
  // axis reversed.
  EXPECT_NEAR(outAngle, 2 * pi - 4.0f, 1e-4f);
}

TEST(MathCFrame, AxisAngleOfIdentity) {
  Vector3 axis;
  // Starts at a value that is not the answer, so the check also shows that the angle is written
  // for a frame without rotation. With no turn there is no real axis, and X is the agreed one.
  float angle = -1;
  CFrame().toAxisAngle(axis, angle);
  EXPECT_EQ(axis, Vector3(1, 0, 0));
  EXPECT_EQ(angle, 0.0f);
}

TEST(MathCFrame, DegenerateInputsGiveNonFiniteResults) {
  // Each input asks for a direction from something of zero length: the axis, the quaternion, and
  // the line from eye to target. Callers have to rule these out beforehand.
  EXPECT_FALSE(allFinite(CFrame::fromAxisAngle({0, 0, 0}, 1.0f)));
  EXPECT_FALSE(allFinite(CFrame::fromQuaternion({}, 0, 0, 0, 0)));
  EXPECT_FALSE(allFinite(CFrame::lookAt({1, 1, 1}, {1, 1, 1}, {0, 1, 0})));
}

// ---- quaternions ------------------------------------------------------------------------

TEST(MathQuaternion, EachBranchOfTheDecomposition) {
  // Holds the frame and its quaternion, with w last.
  struct Case {
    const char* what;
    CFrame frame;
    float x, y, z, w;
  };
  const std::vector<Case> cases = {
      {"identity (trace)", CFrame(), 0, 0, 0, 1},
      {"half turn about X", CFrame({}, 1, 0, 0, 0, -1, 0, 0, 0, -1), 1, 0, 0, 0},
      {"half turn about Y", CFrame({}, -1, 0, 0, 0, 1, 0, 0, 0, -1), 0, 1, 0, 0},
      {"half turn about Z", CFrame({}, -1, 0, 0, 0, -1, 0, 0, 0, 1), 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float x, y, z, w;
    // A half turn has w = 0, so x, y and z cannot be found by dividing by w. Each axis therefore
    // needs its own way through the decomposition. The entries are 0 and +-1, which allows exact
    // checks.
    c.frame.toQuaternion(x, y, z, w);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(z, c.z);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(CFrame::fromQuaternion({}, x, y, z, w), c.frame);
  }
}

TEST(MathQuaternion, RoundTripThroughEveryBranch) {
  // Near half turns about each axis reach the x, y and z branches with a non-zero w.
  const std::vector<CFrame> frames = {
      CFrame::fromEulerAnglesXYZ(0.3f, -1.1f, 2.0f), rx(3.0f), ry(3.0f), rz(3.0f),
      CFrame::fromAxisAngle({1, -1, 1}, 2.9f)};
  for (const CFrame& f : frames) {
    float x, y, z, w;
    f.toQuaternion(x, y, z, w);
    EXPECT_NEAR(x * x + y * y + z * z + w * w, 1.0f, 1e-5f);
    // Compares the rebuilt frame, not the quaternion, because q and -q describe the same rotation
    // and either sign may come back.
    expectNear(CFrame::fromQuaternion({5, 6, 7}, x, y, z, w), f + Vector3(5, 6, 7));
  }
}

TEST(MathQuaternion, ConstructorNormalises) {
  // Without scaling to unit length, w = 2 would not give the identity rotation.
  EXPECT_EQ(CFrame::fromQuaternion({1, 2, 3}, 0, 0, 0, 2), CFrame::fromPosition(1, 2, 3));
  // Half of the turn: a quaternion holds the sine and cosine of half the angle, so the result is a
  // turn of 0.7. The factor 3 must cancel out.
  const float h = 0.35f;
  expectNear(CFrame::fromQuaternion({}, 0, 3 * std::sin(h), 0, 3 * std::cos(h)), ry(2 * h));
}

// ---- interpolation and look-at ----------------------------------------------------------

TEST(MathLerp, TakesTheShorterArc) {
  const float deg = pi / 180;
  // -170 degrees is the same direction as 190, only 20 degrees from 170, so halfway lies 180.
  // Averaging the angles as numbers would give 0.
  const CFrame mid = CFrame::lerp(ry(170 * deg), ry(-170 * deg), 0.5f);
  expectNear(mid, CFrame({}, -1, 0, 0, 0, 1, 0, 0, 0, -1), 1e-5f);
  // Quaternions of opposite sign (negative dot product): the way through 0 is the shorter.
  expectNear(CFrame::lerp(rx(10 * deg), rx(-160 * deg), 0.5f), rx(-75 * deg), 1e-5f);
}

TEST(MathLerp, RotationAndPositionAtFractions) {
  const CFrame a = CFrame::fromPosition(0, 0, 0);
  const CFrame b = ry(pi / 2) + Vector3(10, -4, 2);
  // A quarter of the way through a 90 degree turn is 22.5 degrees, pi / 8, and a quarter of (10,
  // -4, 2) is exact in float.
  const CFrame q = CFrame::lerp(a, b, 0.25f);
  expectNear(q.rotation(), ry(pi / 8));
  EXPECT_EQ(q.position(), Vector3(2.5f, -1, 0.5f));
  // t is not clamped.
  EXPECT_EQ(CFrame::lerp(a, b, 2).position(), Vector3(20, -8, 4));
  expectNear(CFrame::lerp(a, b, 1), b);
}

// Between equal rotations the angle is zero, and spherical interpolation would divide by its sine.
// The linear branch avoids that division, and the result must stay at c for t at both ends and in
// between.
TEST(MathLerp, SameFrameTakesTheLinearBranch) {
  const CFrame c = CFrame::fromEulerAnglesXYZ(0.3f, -1.1f, 2.0f) + Vector3(1, 2, 3);
  for (float t : {0.0f, 0.3f, 1.0f}) {
    const CFrame r = CFrame::lerp(c, c, t);
    EXPECT_EQ(r.position(), c.position());
    expectNear(r, c);
  }
}

TEST(MathLookAt, LooksAtTheTarget) {
  const CFrame c = CFrame::lookAt({1, 2, 3}, {4, 6, 3}, {0, 1, 0});
  EXPECT_EQ(c.position(), Vector3(1, 2, 3));
  // A frame looks along its negative Z axis, so the third column is negated before it is compared
  // with (3, 4, 0) / 5.
  expectNear(-Vector3(c.r02, c.r12, c.r22), {0.6f, 0.8f, 0});
  // Orthonormal and right-handed: right x up = back.
  const Vector3 right{c.r00, c.r10, c.r20}, up{c.r01, c.r11, c.r21}, back{c.r02, c.r12, c.r22};
  expectNear(right.cross(up), back);
  EXPECT_NEAR(right.magnitude(), 1, 1e-6f);
  // Up is the hint without its part along the view: (0, 1, 0) minus 0.8 * (0.6, 0.8, 0) is (-0.48,
  // 0.36, 0), which normalises to (-0.8, 0.6, 0).
  EXPECT_NEAR(up.y, 0.6f, 1e-6f);
}

// With the view parallel to the up hint their cross product is zero and gives no right axis, so
// another up is needed. The second column of each expected matrix shows which axis stepped in.
TEST(MathLookAt, FallbackAxesWhenLookingAlongUp) {
  // Along the up hint: the X axis serves as up.
  EXPECT_EQ(CFrame::lookAt({0, 0, 0}, {0, 5, 0}, {0, 1, 0}),
            CFrame({}, 0, 1, 0, 0, 0, -1, -1, 0, 0));
  // Along the up hint and the X axis: the Z axis serves as up.
  EXPECT_EQ(CFrame::lookAt({0, 0, 0}, {3, 0, 0}, {1, 0, 0}),
            CFrame({}, 0, 0, -1, -1, 0, 0, 0, 1, 0));
}

// ---- UDim2 and integer conversions ------------------------------------------------------

TEST(MathUDim2, LerpRoundsAndSaturates) {
  constexpr int32_t lo = std::numeric_limits<int32_t>::min();
  constexpr int32_t hi = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* what;
    int32_t from, to;
    float t;
    int32_t expected;
  };
  // The full-range midpoint is 0 although the exact midpoint is -0.5, so switching to exact
  // arithmetic with one rounding at the end would change it to -1. A NaN gives 0, not the start
  // value; infinite t with no difference lands there too, since 0 times infinity is NaN.
  const std::vector<Case> cases = {
      {"half up", 0, 1, 0.5f, 1},
      {"half away from zero", 0, -1, 0.5f, -1},
      {"quarter", 10, 20, 0.25f, 13},
      {"not clamped", 0, 10, 2.0f, 20},
      {"backwards", 20, 10, 0.5f, 15},
      // The difference of the extremes does not fit in int32.
      {"full range midpoint", lo, hi, 0.5f, 0},
      {"full range end", lo, hi, 1.0f, hi},
      {"full range backwards end", hi, lo, 1.0f, lo},
      {"far beyond", 0, 10, 1e10f, hi},
      {"far below", 0, 10, -1e10f, lo},
      {"infinite t", 0, 10, inf, hi},
      {"minus infinite t", 0, 10, -inf, lo},
      {"NaN t", 3, 10, nan, 0},
      {"infinite t, no difference", 5, 5, inf, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both axes get the same offsets, so each case checks x and y alike. The scales stay 0.
    const UDim2 r = UDim2::lerp({{0, c.from}, {0, c.from}}, {{0, c.to}, {0, c.to}}, c.t);
    EXPECT_EQ(r.x.offset, c.expected);
    EXPECT_EQ(r.y.offset, c.expected);
  }
}

TEST(MathUDim2, ScalesInterpolateWithoutRounding) {
  const UDim2 r = UDim2::lerp({{0, 0}, {1, 0}}, {{1, 0}, {0, 0}}, 0.3f);
  EXPECT_EQ(r.x.scale, 0.3f);
  // Written as start + (end - start) * t so that it rounds as the interpolation does; a literal
  // 0.7f could differ in the last bit.
  EXPECT_EQ(r.y.scale, 1 + (0 - 1) * 0.3f);
}

// A plain cast of an out-of-range or NaN value to an integer is undefined in C++, so these helpers
// settle the result: the nearest limit, or 0 for NaN. Halves round away from zero, so -0.5 becomes
// -1, while truncation gives 0.
TEST(MathConversions, FloatToIntSaturates) {
  constexpr int32_t lo = std::numeric_limits<int32_t>::min();
  constexpr int32_t hi = std::numeric_limits<int32_t>::max();
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  const double dinf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t trunc, round;
    int16_t trunc16;
  };
  const std::vector<Case> cases = {
      {1.9, 1, 2, 1},
      {-1.9, -1, -2, -1},
      {0.5, 0, 1, 0},
      {-0.5, 0, -1, 0},
      {2.5, 2, 3, 2},
      {dnan, 0, 0, 0},
      {dinf, hi, hi, 32767},
      {-dinf, lo, lo, -32768},
      {3e9, hi, hi, 32767},
      {-3e9, lo, lo, -32768},
      {2147483647.4, hi, hi, 32767},
      {2147483647.6, hi, hi, 32767},
      {-2147483648.0, lo, lo, -32768},
      {40000.7, 40000, 40001, 32767},
      {-40000.0, -40000, -40000, -32768},
      {32767.9, 32767, 32768, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(truncToInt32(c.in), c.trunc);
    EXPECT_EQ(roundToInt32(c.in), c.round);
    // The 16-bit form has limits of its own: 40000.7 gives 32767, where wrapping 40000 to 16 bits
    // would give -25536.
    EXPECT_EQ(truncToInt16(c.in), c.trunc16);
  }
}

// ---- colour -----------------------------------------------------------------------------

TEST(MathColor3, FromRGBDividesWithoutClamping) {
  // Each channel is divided by 255, so 300 gives about 1.176 and -5 a negative value. The
  // parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(Color3::fromRGB(255, 128, 0), (Color3{1, 0.50196081f, 0}));
  EXPECT_EQ(Color3::fromRGB(300, -5, 0), (Color3{1.1764706f, -0.019607844f, 0}));
}

TEST(MathColor3, FromHSVKnownColours) {
  struct Case {
    float h, s, v;
    Color3 expected;
  };
  // Hue is a fraction of the full circle and wraps: 1.25 and -0.75 both mean 0.25. In the last
  // case 0.1 * 6 = 0.6 lies in the first sector, so blue is 0.8 * (1 - 0.5) = 0.4 and green is 0.8
  // * (1 - 0.5 * (1 - 0.6)) = 0.64.
  const std::vector<Case> cases = {
      {0, 1, 1, {1, 0, 0}},          {1, 1, 1, {1, 0, 0}},
      {1.0f / 3, 1, 1, {0, 1, 0}},   {2.0f / 3, 1, 1, {0, 0, 1}},
      {0.5f, 1, 1, {0, 1, 1}},       {0.5f, 0, 0.4f, {0.4f, 0.4f, 0.4f}},
      {1.25f, 1, 1, {0.5f, 1, 0}},   {-0.75f, 1, 1, {0.5f, 1, 0}},
      {0.1f, 0.5f, 0.8f, {0.8f, 0.64f, 0.4f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.h << " " << c.s << " " << c.v);
    const Color3 r = Color3::fromHSV(c.h, c.s, c.v);
    EXPECT_NEAR(r.r, c.expected.r, 1e-5f);
    EXPECT_NEAR(r.g, c.expected.g, 1e-5f);
    EXPECT_NEAR(r.b, c.expected.b, 1e-5f);
  }
}

TEST(MathColor3, NonFiniteHueStaysDefined) {
  // The sector index comes from a float: a NaN hue must not reach an undefined conversion.
  for (float h : {nan, inf, -inf}) {
    const Color3 r = Color3::fromHSV(h, 1, 1);
    // Only red is checked; green and blue are left open for such hues.
    EXPECT_EQ(r.r, 1.0f);
  }
}

TEST(MathColor3, ToHSVKnownColours) {
  struct Case {
    Color3 c;
    float h, s, v;
  };
  // Value is the largest channel, and saturation is the spread divided by it. For (0.2, 0.4, 0.8)
  // the spread is 0.6, so saturation is 0.75 and hue (0.2 - 0.4) / 0.6 / 6 + 4 / 6, about 0.611.
  // Grey and black have no hue and report 0. A red with some blue wraps upward, to 5.5 / 6 instead
  // of -0.5 / 6.
  const std::vector<Case> cases = {
      {{0, 0, 1}, 4.0f / 6, 1, 1},       {{0.5f, 0.5f, 0.5f}, 0, 0, 0.5f},
      {{0, 0, 0}, 0, 0, 0},              {{0, 1, 0}, 2.0f / 6, 1, 1},
      {{1, 0, 0.5f}, 5.5f / 6, 1, 1},    {{1, 0.5f, 0}, 0.5f / 6, 1, 1},
      {{0.2f, 0.4f, 0.8f}, (0.2f - 0.4f) / 0.6f / 6 + 4.0f / 6, 0.75f, 0.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.c.r << " " << c.c.g << " " << c.c.b);
    float h, s, v;
    c.c.toHSV(h, s, v);
    EXPECT_NEAR(h, c.h, 1e-6f);
    EXPECT_NEAR(s, c.s, 1e-6f);
    // Exact, because the value is one of the channels passed through without arithmetic.
    EXPECT_EQ(v, c.v);
    float h2, s2, v2;
    Color3::toHSV(c.c, h2, s2, v2);
    EXPECT_EQ(h2, h);
  }
}

TEST(MathColor3, HSVRoundTripInEverySector) {
  // Times six these hues give 0.3, 1.5, 2.4, 3.6, 4.5 and 5.4, one in each sector. The saturation
  // must stay above zero, since a grey would lose its hue on the way.
  for (float h : {0.05f, 0.25f, 0.4f, 0.6f, 0.75f, 0.9f}) {
    SCOPED_TRACE(h);
    float oh, os, ov;
    Color3::fromHSV(h, 0.6f, 0.7f).toHSV(oh, os, ov);
    EXPECT_NEAR(oh, h, 1e-5f);
    EXPECT_NEAR(os, 0.6f, 1e-5f);
    EXPECT_NEAR(ov, 0.7f, 1e-6f);
  }
}

}  // namespace
}  // namespace vorn
