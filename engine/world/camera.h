// The view parameters of a camera, shared by its computed properties and its script methods.
#pragma once

#include "object/math.h"

namespace vorn {

class Instance;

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

}  // namespace vorn
