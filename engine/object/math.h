// Payload structures of vorn::Value and the single-precision math every area shares.
//
// The structures are plain, trivially copyable records: script objects copy them byte for
// byte and the network codec writes their fields in declaration order, so the field order
// below is part of the contract. Nothing here allocates, caches or keeps state.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace vorn {

/// Degrees to radians and back, the floats nearest to pi/180 and 180/pi.
inline constexpr float degToRad = 0.0174532924f;
inline constexpr float radToDeg = 57.295776f;

/// Two-component float vector.
struct Vector2 {
  float x = 0.0f;
  float y = 0.0f;

  bool operator==(const Vector2&) const = default;
};

/// Three-component float vector.
struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  Vector3() = default;
  constexpr Vector3(float inX, float inY, float inZ) : x(inX), y(inY), z(inZ) {}

  bool operator==(const Vector3&) const = default;
  /// Component-wise sum.
  Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  /// Component-wise difference.
  Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  /// Negation.
  Vector3 operator-() const { return {-x, -y, -z}; }
  /// Scaled by a factor.
  Vector3 operator*(float f) const { return {x * f, y * f, z * f}; }
  /// Dot product.
  float dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  /// Cross product this x o.
  Vector3 cross(const Vector3& o) const {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  /// Euclidean length.
  float magnitude() const;
  /// Divided by its length; the zero vector gives non-finite components (callers test first).
  Vector3 unit() const;
};

/// Three signed 16-bit integers.
struct Vector3int16 {
  int16_t x = 0;
  int16_t y = 0;
  int16_t z = 0;

  bool operator==(const Vector3int16&) const = default;
};

/// Position and row-major 3x3 rotation; maps an object-space point v to R*v + p.
/// The columns of R are the right, up and back axes; the look direction is minus column 3.
struct CFrame {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float r00 = 1.0f, r01 = 0.0f, r02 = 0.0f;
  float r10 = 0.0f, r11 = 1.0f, r12 = 0.0f;
  float r20 = 0.0f, r21 = 0.0f, r22 = 1.0f;

  /// The identity at the origin.
  CFrame() = default;
  /// A position and nine rotation entries in row order, stored unchanged.
  CFrame(const Vector3& position, float m00, float m01, float m02, float m10, float m11,
         float m12, float m20, float m21, float m22)
      : x(position.x), y(position.y), z(position.z), r00(m00), r01(m01), r02(m02), r10(m10),
        r11(m11), r12(m12), r20(m20), r21(m21), r22(m22) {}

  /// Identity rotation at a position.
  static CFrame fromPosition(const Vector3& position);
  /// Identity rotation at (px, py, pz).
  static CFrame fromPosition(float px, float py, float pz);

  /// All 12 floats equal under IEEE comparison; a NaN component never compares equal.
  bool operator==(const CFrame&) const = default;
  /// Composition: o taken relative to this.
  CFrame operator*(const CFrame& o) const;
  /// The point v transformed into world space, R*v + p.
  Vector3 operator*(const Vector3& v) const { return pointToWorldSpace(v); }
  /// Moved by +v; the rotation is kept.
  CFrame operator+(const Vector3& v) const;
  /// Moved by -v; the rotation is kept.
  CFrame operator-(const Vector3& v) const;

  /// Inverse for an orthonormal rotation: transposed R, position -(R^T p).
  CFrame inverse() const;
  /// The same rotation at the origin.
  CFrame rotation() const;
  /// The position as a vector.
  Vector3 position() const { return {x, y, z}; }
  /// x, y, z, r00, r01, r02, r10, r11, r12, r20, r21, r22.
  void components(float out[12]) const;

  /// R*v.
  Vector3 vectorToWorldSpace(const Vector3& v) const;
  /// R^T*v.
  Vector3 vectorToObjectSpace(const Vector3& v) const;
  /// R*v + p.
  Vector3 pointToWorldSpace(const Vector3& v) const;
  /// R^T*(v - p).
  Vector3 pointToObjectSpace(const Vector3& v) const;

  /// Rx(rx)*Ry(ry)*Rz(rz) at the origin, radians.
  static CFrame fromEulerAnglesXYZ(float rx, float ry, float rz);
  /// Ry(ry)*Rx(rx)*Rz(rz) at the origin, radians.
  static CFrame fromEulerAnglesYXZ(float rx, float ry, float rz);
  /// Ry*Rx*Rz of an orientation given in degrees, at a position.
  static CFrame fromOrientation(const Vector3& position, const Vector3& degrees);
  /// Rotation by angle about axis (normalised here, not tested for zero), at the origin.
  static CFrame fromAxisAngle(const Vector3& axis, float angle);
  /// Rotation of the quaternion (x, y, z, w), normalised here, at a position.
  static CFrame fromQuaternion(const Vector3& position, float qx, float qy, float qz, float qw);

  /// Quaternion of the rotation, not normalised further.
  void toQuaternion(float& qx, float& qy, float& qz, float& qw) const;
  /// Axis and angle in [0, pi]; the identity gives (1, 0, 0) and 0.
  void toAxisAngle(Vector3& axis, float& angle) const;
  /// Inverse of fromEulerAnglesXYZ, no special case at +-90 degrees.
  void toEulerAnglesXYZ(float& rx, float& ry, float& rz) const;
  /// Inverse of fromEulerAnglesYXZ, no special case at +-90 degrees.
  void toEulerAnglesYXZ(float& rx, float& ry, float& rz) const;

  /// Positions linearly, rotations by shortest-arc quaternion slerp; t is not clamped.
  static CFrame lerp(const CFrame& a, const CFrame& b, float t);
  /// At from, looking at to, with up as the up hint; from == to gives non-finite entries.
  static CFrame lookAt(const Vector3& from, const Vector3& to, const Vector3& up);
};

/// False when any component is NaN or infinite: such values are kept away from physics.
inline bool isFinite(const Vector3& v) noexcept {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
inline bool isFinite(const CFrame& c) noexcept {
  float f[12];
  c.components(f);
  for (float x : f) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

/// RGB colour, nominally 0..1 per channel and never clamped.
struct Color3 {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;

  bool operator==(const Color3&) const = default;

  /// Each channel divided by 255, no clamping.
  static Color3 fromRGB(int red, int green, int blue);
  /// Hue wraps into [0, 1); s and v are not clamped.
  static Color3 fromHSV(float h, float s, float v);
  /// Hue, saturation and value of this colour.
  void toHSV(float& h, float& s, float& v) const;
  /// Hue, saturation and value of c.
  static void toHSV(const Color3& c, float& h, float& s, float& v) { c.toHSV(h, s, v); }
};

/// One GUI dimension: a fraction of the parent plus pixels.
struct UDim {
  float scale = 0.0f;
  int32_t offset = 0;

  bool operator==(const UDim&) const = default;
};

/// A GUI position or size on both axes.
struct UDim2 {
  UDim x;
  UDim y;

  bool operator==(const UDim2&) const = default;

  /// Scales interpolate in float; offsets round half away from zero and saturate to int32.
  static UDim2 lerp(const UDim2& a, const UDim2& b, float t);
};

/// Axis-aligned rectangle.
struct Rect {
  Vector2 min;
  Vector2 max;

  bool operator==(const Rect&) const = default;
};

/// A closed range of numbers.
struct NumberRange {
  float min = 0.0f;
  float max = 0.0f;

  bool operator==(const NumberRange&) const = default;
};

/// One keypoint of a NumberSequence.
struct NumberSequenceKeypoint {
  float time = 0.0f;
  float value = 0.0f;
  float envelope = 0.0f;

  bool operator==(const NumberSequenceKeypoint&) const = default;
};

/// Ordered keypoints; equal only with the same keypoints in the same order.
struct NumberSequence {
  std::vector<NumberSequenceKeypoint> keypoints;

  bool operator==(const NumberSequence&) const = default;
};

/// One keypoint of a ColorSequence.
struct ColorSequenceKeypoint {
  float time = 0.0f;
  Color3 value;

  bool operator==(const ColorSequenceKeypoint&) const = default;
};

/// Ordered keypoints; equal only with the same keypoints in the same order.
struct ColorSequence {
  std::vector<ColorSequenceKeypoint> keypoints;

  bool operator==(const ColorSequence&) const = default;
};

/// Material overrides of a part.
struct PhysicalProperties {
  float density = 0.7f;
  float friction = 0.3f;
  float elasticity = 0.5f;
  float frictionWeight = 1.0f;
  float elasticityWeight = 1.0f;

  bool operator==(const PhysicalProperties&) const = default;
};

/// A palette entry by number.
struct BrickColor {
  int32_t number = 0;

  bool operator==(const BrickColor&) const = default;
};

// Float-to-integer conversions without undefined behaviour: NaN gives 0 and values outside
// the target range saturate at its ends.

/// Truncates toward zero.
int32_t truncToInt32(double v);
/// Rounds half away from zero.
int32_t roundToInt32(double v);
/// Truncates toward zero.
int16_t truncToInt16(double v);

static_assert(std::is_trivially_copyable_v<CFrame> && sizeof(CFrame) == 12 * sizeof(float));
static_assert(std::is_trivially_copyable_v<Vector3> && sizeof(Vector3) == 3 * sizeof(float));
static_assert(std::is_trivially_copyable_v<UDim2> && sizeof(UDim2) == 16);
static_assert(std::is_trivially_copyable_v<PhysicalProperties> &&
              sizeof(PhysicalProperties) == 5 * sizeof(float));
static_assert(sizeof(Vector3int16) == 6);

}  // namespace vorn
