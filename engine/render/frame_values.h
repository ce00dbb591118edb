// What one frame reads from the data model, and the camera and light values computed from
// it. Pure CPU: no window or GPU is needed.
#pragma once

#include <string_view>

#include "object/math.h"

namespace vorn {
class Instance;
}

namespace vorn::render {

/// Camera uniform block: rows of projection x view (64 bytes).
struct CameraBlock {
  float viewProjection[4][4];
};
static_assert(sizeof(CameraBlock) == 64);

/// Light uniform block (112 bytes).
struct LightBlock {
  float sunDirection[4];
  float sunColor[4];
  float ambient[4];
  float skyAmbient[4];
  float fogColor[4];
  float fogRange[4];  ///< x fog start, y fog end
  float cameraPosition[4];
};
static_assert(sizeof(LightBlock) == 112);

/// Screen uniform block of the GUI program: window-unit width and height (16 bytes).
struct ScreenBlock {
  float screen[4];
};
static_assert(sizeof(ScreenBlock) == 16);

/// The Lighting service's values that a frame uses.
struct LightingSettings {
  float latitude = 0.0f;
  float clockTime = 14.0f;
  float brightness = 2.0f;
  Color3 outdoorAmbient;
  float environmentDiffuseScale = 1.0f;
  Color3 ambient;
  Color3 fogColor;
  float fogStart = 0.0f;
  float fogEnd = 100000.0f;
};

/// Everything a frame reads from the data model besides the parts.
struct SceneSettings {
  CFrame camera = CFrame::fromPosition(0.0f, 20.0f, 20.0f);
  float fieldOfView = 70.0f;  ///< vertical, degrees
  LightingSettings lighting;
};

/// Light block and clear colour of one frame.
struct FrameLighting {
  LightBlock block{};
  Color3 sky;
  float day = 0.0f;
};

/// The number property `name` narrowed to float, or `fallback` when the class lacks it or
/// it holds no number.
float floatPropertyOr(const Instance& instance, std::string_view name, float fallback);

/// The Color3 property `name`, or black when the class lacks it or it holds no Color3.
Color3 color3Property(const Instance& instance, std::string_view name);

/// Reads Workspace.CurrentCamera (CFrame, FieldOfView) and the Lighting service by property
/// name; missing services are made through their registered factories. A camera whose
/// CFrame is not a CFrame keeps the default view.
SceneSettings readScene(Instance& game);

/// Infinite reversed-depth perspective times the inverse camera frame. A height of 0 counts
/// as 1.
CameraBlock cameraBlock(const CFrame& camera, float fieldOfView, float width, float height);

/// Sun, sky and fog values of the lighting, with the camera position.
FrameLighting frameLighting(const LightingSettings& lighting, const Vector3& cameraPosition);

}  // namespace vorn::render
