/*
 * Implements the rigid-transform arithmetic of CFrame, along with rounding to integers, blending
 * and colour conversion. A CFrame is handled as a 3x3 matrix, r00 to r22 row by row, that
 * multiplies column vectors, with x, y, z added afterwards. World-space transforms multiply by
 * that matrix and object-space ones by its transpose, which undoes it only while the axes stay
 * unit length and perpendicular. Blending two frames goes from matrix to quaternion, mixes there,
 * and returns through fromQuaternion, which restores unit length. Nothing here keeps state between
 * calls.
 */
#include "object/math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn {

namespace {

// Strict comparison threshold shared by toAxisAngle and lookAt.
constexpr float tinyLength = 0.000001f;
// Above this quaternion dot product lerp falls back to linear weights.
constexpr float slerpLinearThreshold = 0.9999f;

CFrame rotX(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return CFrame({}, 1, 0, 0, 0, c, -s, 0, s, c);
}

// The minus sign sits in the lower left, unlike in rotX and rotZ, because a positive turn about Y
// carries Z towards X.
CFrame rotY(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return CFrame({}, c, 0, s, 0, 1, 0, -s, 0, c);
}

CFrame rotZ(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return CFrame({}, c, -s, 0, s, c, 0, 0, 0, 1);
}

// Rotation of a unit quaternion, at a position.
CFrame fromUnitQuaternion(const Vector3& p, float x, float y, float z, float w) {
  // Holds only for a unit quaternion, so fromQuaternion divides by the length first. Every term is
  // a product of two components, so negating all four gives the same matrix.
  return CFrame(p, 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
}

// Clamps an already integral double into [lo, hi]; NaN gives 0.
template <class Int>
Int saturate(double integral) {
  // NaN would fail both range tests below and reach the cast, which is undefined for it.
  if (std::isnan(integral)) return 0;
  constexpr double lo = std::numeric_limits<Int>::min();
  constexpr double hi = std::numeric_limits<Int>::max();
  // The limits are tested before the cast because converting an out-of-range double is undefined.
  // For int16_t, 40000.7 arrives truncated as 40000 and returns 32767.
  if (integral <= lo) return std::numeric_limits<Int>::min();
  if (integral >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(integral);
}

}  // namespace

// ---- conversions ------------------------------------------------------------------------

int32_t truncToInt32(double v) { return saturate<int32_t>(std::trunc(v)); }

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t roundToInt32(double v) { return saturate<int32_t>(std::round(v)); }

int16_t truncToInt16(double v) { return saturate<int16_t>(std::trunc(v)); }

// ---- Vector3 ----------------------------------------------------------------------------

float Vector3::magnitude() const { return std::sqrt(x * x + y * y + z * z); }

Vector3 Vector3::unit() const {
  // A zero vector has no direction: 0 / 0 makes each component NaN, so test the length first where
  // that can happen, as lookAt does for its right vector.
  const float m = magnitude();
  return {x / m, y / m, z / m};
}

// ---- CFrame basics ----------------------------------------------------------------------

CFrame CFrame::fromPosition(const Vector3& position) {
  CFrame c;
  c.x = position.x;
  c.y = position.y;
  c.z = position.z;
  return c;
}

CFrame CFrame::fromPosition(float px, float py, float pz) { return fromPosition({px, py, pz}); }

CFrame CFrame::operator*(const CFrame& o) const {
  // The right operand acts first: its position is carried through this frame, then the matrices
  // multiply in the same order. Swapping the operands generally changes the result.
  const Vector3 p = pointToWorldSpace(o.position());
  return CFrame(p, r00 * o.r00 + r01 * o.r10 + r02 * o.r20,
                r00 * o.r01 + r01 * o.r11 + r02 * o.r21,
                r00 * o.r02 + r01 * o.r12 + r02 * o.r22,
                r10 * o.r00 + r11 * o.r10 + r12 * o.r20,
                r10 * o.r01 + r11 * o.r11 + r12 * o.r21,
                r10 * o.r02 + r11 * o.r12 + r12 * o.r22,
                r20 * o.r00 + r21 * o.r10 + r22 * o.r20,
                r20 * o.r01 + r21 * o.r11 + r22 * o.r21,
                r20 * o.r02 + r21 * o.r12 + r22 * o.r22);
}

CFrame CFrame::operator+(const Vector3& v) const {
  CFrame c = *this;
  c.x += v.x;
  c.y += v.y;
  c.z += v.z;
  return c;
}

CFrame CFrame::operator-(const Vector3& v) const {
  CFrame c = *this;
  c.x -= v.x;
  c.y -= v.y;
  c.z -= v.z;
  return c;
}

CFrame CFrame::inverse() const {
  // The inverse of x -> R*x + p is x -> Rt*x - Rt*p, so the position must be rotated as well as
  // negated. With a quarter turn about Y and position (1, 0, 0), the inverse position is (0, 0,
  // -1).
  const Vector3 p = -vectorToObjectSpace(position());
  return CFrame(p, r00, r10, r20, r01, r11, r21, r02, r12, r22);
}

CFrame CFrame::rotation() const {
  CFrame c = *this;
  c.x = c.y = c.z = 0.0f;
  return c;
}

void CFrame::components(float out[12]) const {
  const float values[12] = {x, y, z, r00, r01, r02, r10, r11, r12, r20, r21, r22};
  std::copy(values, values + 12, out);
}

Vector3 CFrame::vectorToWorldSpace(const Vector3& v) const {
  return {r00 * v.x + r01 * v.y + r02 * v.z, r10 * v.x + r11 * v.y + r12 * v.z,
          r20 * v.x + r21 * v.y + r22 * v.z};
}

Vector3 CFrame::vectorToObjectSpace(const Vector3& v) const {
  return {r00 * v.x + r10 * v.y + r20 * v.z, r01 * v.x + r11 * v.y + r21 * v.z,
          r02 * v.x + r12 * v.y + r22 * v.z};
}

Vector3 CFrame::pointToWorldSpace(const Vector3& v) const {
  return vectorToWorldSpace(v) + position();
}

Vector3 CFrame::pointToObjectSpace(const Vector3& v) const {
  // The position is subtracted before rotating, the reverse of the order in pointToWorldSpace.
  return vectorToObjectSpace(v - position());
}

// ---- constructors from angles -----------------------------------------------------------

CFrame CFrame::fromEulerAnglesXYZ(float rx, float ry, float rz) {
  // A vector is turned about Z first, then Y, then X. toEulerAnglesXYZ reads its angles from the
  // entries of exactly this product, so the two must change together.
  return (rotX(rx) * rotY(ry)) * rotZ(rz);
}

CFrame CFrame::fromEulerAnglesYXZ(float rx, float ry, float rz) {
  return (rotY(ry) * rotX(rx)) * rotZ(rz);
}

CFrame CFrame::fromOrientation(const Vector3& position, const Vector3& degrees) {
  CFrame c = fromEulerAnglesYXZ(degrees.x * degToRad, degrees.y * degToRad, degrees.z * degToRad);
  c.x = position.x;
  c.y = position.y;
  c.z = position.z;
  return c;
}

CFrame CFrame::fromAxisAngle(const Vector3& axis, float angle) {
  // Normalising lets an axis of any nonzero length work: (0, 2, 0) with a quarter turn gives the
  // same matrix as rotY.
  const Vector3 a = axis.unit();
  const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  return CFrame({}, t * a.x * a.x + c, t * a.x * a.y - a.z * s, t * a.x * a.z + a.y * s,
                t * a.x * a.y + a.z * s, t * a.y * a.y + c, t * a.y * a.z - a.x * s,
                t * a.x * a.z - a.y * s, t * a.y * a.z + a.x * s, t * a.z * a.z + c);
}

CFrame CFrame::fromQuaternion(const Vector3& position, float qx, float qy, float qz, float qw) {
  const float len = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  return fromUnitQuaternion(position, qx / len, qy / len, qz / len, qw / len);
}

// ---- decompositions ---------------------------------------------------------------------

void CFrame::toQuaternion(float& qx, float& qy, float& qz, float& qw) const {
  // Each branch divides by four times the magnitude of one component, chosen to be well away from
  // zero. A half turn about X has diagonal (1, -1, -1) and trace -1; the r00 branch gets s = 4 and
  // qx = 1, where the trace formula would divide by zero.
  const float trace = r00 + r11 + r22;
  if (trace > 0) {
    const float s = 2 * std::sqrt(trace + 1);
    qw = s / 4;
    qx = (r21 - r12) / s;
    qy = (r02 - r20) / s;
    qz = (r10 - r01) / s;
  } else if (r00 > r11 && r00 > r22) {
    const float s = 2 * std::sqrt(1 + r00 - r11 - r22);
    qw = (r21 - r12) / s;
    qx = s / 4;
    qy = (r10 + r01) / s;
    qz = (r20 + r02) / s;
  } else if (r11 > r22) {
    const float s = 2 * std::sqrt(1 + r11 - r00 - r22);
    qw = (r02 - r20) / s;
    qx = (r10 + r01) / s;
    qy = s / 4;
    qz = (r12 + r21) / s;
  } else {
    const float s = 2 * std::sqrt(1 + r22 - r00 - r11);
    qw = (r10 - r01) / s;
    qx = (r20 + r02) / s;
    qy = (r12 + r21) / s;
    qz = s / 4;
  }
}

void CFrame::toAxisAngle(Vector3& axis, float& angle) const {
  float qx, qy, qz, qw;
  toQuaternion(qx, qy, qz, qw);
  // Rounding can push |qw| slightly above 1, where acos returns NaN, hence the cap.
  angle = 2 * std::acos(std::min(std::fabs(qw), 1.0f));
  // For a unit quaternion this is the sine of half the angle, which is also the length of (qx, qy,
  // qz).
  const float s = std::sqrt(std::max(1 - qw * qw, 0.0f));
  if (s < tinyLength) {
    axis = {1, 0, 0};
    return;
  }
  // Flipping the axis for a negative w keeps the angle in [0, pi].
  const float k = qw < 0 ? -1 / s : 1 / s;
  axis = {qx * k, qy * k, qz * k};
}

void CFrame::toEulerAnglesXYZ(float& rx, float& ry, float& rz) const {
  // In this product r02 is sin(ry). asin keeps cos(ry) non-negative, so that shared factor cancels
  // inside both atan2 calls. The clamp absorbs rounding just past 1.
  ry = std::asin(std::clamp(r02, -1.0f, 1.0f));
  rx = std::atan2(-r12, r22);
  rz = std::atan2(-r01, r00);
}

void CFrame::toEulerAnglesYXZ(float& rx, float& ry, float& rz) const {
  // For the YXZ order the lone sine is -r12, so X is the angle limited to a quarter turn either
  // way.
  rx = std::asin(std::clamp(-r12, -1.0f, 1.0f));
  ry = std::atan2(r02, r22);
  rz = std::atan2(r10, r11);
}

// ---- interpolation and look-at ----------------------------------------------------------

CFrame CFrame::lerp(const CFrame& a, const CFrame& b, float t) {
  float ax, ay, az, aw, bx, by, bz, bw;
  a.toQuaternion(ax, ay, az, aw);
  b.toQuaternion(bx, by, bz, bw);
  float d = ax * bx + ay * by + az * bz + aw * bw;
  // A quaternion and its negative are the same rotation; flipping one makes the blend take the
  // shorter way round.
  if (d < 0) {
    bx = -bx;
    by = -by;
    bz = -bz;
    bw = -bw;
    d = -d;
  }
  float wa, wb;
  // Nearly equal rotations make sinTheta close to zero, so the division below would lose
  // precision. Linear weights do not keep unit length, but fromQuaternion normalises the result.
  if (d > slerpLinearThreshold) {
    wa = 1 - t;
    wb = t;
  } else {
    const float theta = std::acos(d);
    const float sinTheta = std::sin(theta);
    wa = std::sin((1 - t) * theta) / sinTheta;
    wb = std::sin(t * theta) / sinTheta;
  }
  const float qx = wa * ax + wb * bx, qy = wa * ay + wb * by;
  const float qz = wa * az + wb * bz, qw = wa * aw + wb * bw;
  // t is not clamped, so values outside 0 to 1 extrapolate.
  const Vector3 p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
  return fromQuaternion(p, qx, qy, qz, qw);
}

CFrame CFrame::lookAt(const Vector3& from, const Vector3& to, const Vector3& up) {
  const Vector3 f = (to - from).unit();
  Vector3 right = f.cross(up);
  // A view direction parallel to up leaves no sideways direction, so X is tried, then Z. Looking
  // along (0, 1, 0) with the same up gives right = (0, 0, -1).
  if (right.magnitude() < tinyLength) {
    right = f.cross({1, 0, 0});
    if (right.magnitude() < tinyLength) right = f.cross({0, 0, 1});
  }
  right = right.unit();
  const Vector3 u = right.cross(f);
  // The columns are right, up and backward: the frame looks along its own negative Z.
  return CFrame(from, right.x, u.x, -f.x, right.y, u.y, -f.y, right.z, u.z, -f.z);
}

UDim2 UDim2::lerp(const UDim2& a, const UDim2& b, float t) {
  auto offset = [t](int32_t from, int32_t to) {
    // The difference is taken in 64 bits: int32 would overflow for far-apart offsets.
    const float diff = static_cast<float>(int64_t{to} - int64_t{from});
    // Offsets stay whole and saturate: halfway from 0 to 5 is 2.5, which becomes 3.
    return roundToInt32(diff * t + static_cast<float>(from));
  };
  UDim2 r;
  r.x.scale = a.x.scale + (b.x.scale - a.x.scale) * t;
  r.x.offset = offset(a.x.offset, b.x.offset);
  r.y.scale = a.y.scale + (b.y.scale - a.y.scale) * t;
  r.y.offset = offset(a.y.offset, b.y.offset);
  return r;
}

// ---- Color3 -----------------------------------------------------------------------------

Color3 Color3::fromRGB(int red, int green, int blue) {
  return {static_cast<float>(red) / 255, static_cast<float>(green) / 255,
          static_cast<float>(blue) / 255};
}

Color3 Color3::fromHSV(float h, float s, float v) {
  // Hue wraps by whole turns, then scales to six sectors: -0.25 becomes 0.75, then 4.5, in sector
  // 4.
  const float hh = (h - std::floor(h)) * 6;
  // truncToInt32 keeps a non-finite hue (NaN after the wrap) defined: sector 0.
  const int i = ((truncToInt32(hh) % 6) + 6) % 6;
  const float f = hh - std::floor(hh);
  // p is the lowest channel, q falls across a sector and t rises. Hue 0.25 with s = v = 1 gives
  // sector 1, f = 0.5 and colour (0.5, 1, 0).
  const float p = v * (1 - s);
  const float q = v * (1 - f * s);
  const float t = v * (1 - (1 - f) * s);
  switch (i) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

void Color3::toHSV(float& h, float& s, float& v) const {
  const float mx = std::max(std::max(r, g), b);
  const float mn = std::min(std::min(r, g), b);
  v = mx;
  // Black would otherwise divide zero by zero.
  s = mx == 0 ? 0.0f : (mx - mn) / mx;
  // Greys have no hue, and d below would be zero.
  if (mx == mn) {
    h = 0;
    return;
  }
  const float d = mx - mn;
  float hh;
  if (mx == r) {
    // Adding 6 keeps hues between magenta and red positive: (1, 0, 0.5) gives 5.5, a hue of about
    // 0.917.
    hh = (g - b) / d + (b > g ? 6.0f : 0.0f);
  } else if (mx == g) {
    hh = (b - r) / d + 2;
  } else {
    hh = (r - g) / d + 4;
  }
  h = hh / 6;
}

}  // namespace vorn
