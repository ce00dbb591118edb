// Conversions between the program's math records and Bullet's.
#pragma once

#include <LinearMath/btTransform.h>

#include <cmath>

#include "object/math.h"

namespace vorn::physics {

inline btVector3 toBt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }
inline Vector3 fromBt(const btVector3& v) { return Vector3{v.x(), v.y(), v.z()}; }

/// The rotation goes through a unit quaternion, so Bullet always gets an orthonormal basis.
inline btTransform toBt(const CFrame& c) {
  float qx, qy, qz, qw;
  c.toQuaternion(qx, qy, qz, qw);
  const float length = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  btQuaternion q(0, 0, 0, 1);
  if (length > 0 && std::isfinite(length)) q = btQuaternion(qx / length, qy / length, qz / length, qw / length);
  return btTransform(q, btVector3(c.x, c.y, c.z));
}

inline CFrame fromBt(const btTransform& t) {
  const btMatrix3x3& m = t.getBasis();
  return CFrame(fromBt(t.getOrigin()), m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2],
                m[2][0], m[2][1], m[2][2]);
}

}  // namespace vorn::physics
