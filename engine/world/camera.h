// The view parameters of a camera, shared by its computed properties and its script methods.
#pragma once

#include "datatypes/geometry.h"
#include "object/math.h"

namespace vorn {

class Instance;
struct ClassDescriptor;

/// Near-plane distance of the camera the window shows; the renderer draws with the same.
inline constexpr float currentCameraNearPlane = 0.1f;

/// tan of half the vertical field of view given in degrees, in single precision as both the
/// camera methods and the renderer compute it.
float halfFieldOfViewTangent(float fieldOfViewDegrees) noexcept;

/// The view of one camera: only the Workspace's current camera sees the window.
struct CameraView {
  CFrame cframe;                    ///< the camera's CFrame; it looks along its minus Z axis
  float viewportWidth = 1.0f;       ///< pixels
  float viewportHeight = 1.0f;      ///< pixels
  float tanHalfFieldOfView = 0.0f;  ///< tangent of half the vertical field of view
  float nearPlane = 0.5f;           ///< distance of the near plane in front of the camera
};

/// The view of `camera`, read from its CFrame and FieldOfView. Throws ScriptError naming a
/// property the class lacks, and std::bad_variant_access for a value of the wrong kind.
CameraView cameraView(const Instance& camera);

/// A world point projected into window coordinates: x, y in pixels from the top-left and
/// the depth in front of the camera.
struct ViewportPoint {
  Vector3 point;
  bool onScreen = false;  ///< in front of the camera and inside the viewport, edges included
};

/// Projects `world` through the view. Points on the camera plane come out non-finite and
/// off screen; points behind it mirror through the centre and are off screen.
ViewportPoint worldToViewportPoint(const CameraView& view, const Vector3& world) noexcept;

/// The unit ray through window point (x, y), starting on the near plane and moved `depth`
/// along itself.
Ray viewportPointToRay(const CameraView& view, float x, float y, float depth) noexcept;

/// Adds WorldToViewportPoint, WorldToScreenPoint, ViewportPointToRay and ScreenPointToRay.
void registerCameraMethods(ClassDescriptor& camera);

}  // namespace vorn
