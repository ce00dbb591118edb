/*
 * Turns data model properties into the camera and light values that one frame uploads. readScene
 * copies the camera and Lighting properties into a plain SceneSettings; cameraBlock and
 * frameLighting then compute from their arguments alone and keep nothing between calls. Property
 * reads pass through readForFrame, so a throwing getter or a value of the wrong kind ends in a
 * fallback instead of an error.
 */
#include "render/frame_values.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "object/data_model.h"
#include "object/instance.h"
#include "world/camera.h"

namespace vorn::render {

namespace {

constexpr float kPi = 3.1415927f;

// A getter that throws reads as nil: a frame draws with the fallbacks rather than failing.
Value readForFrame(const Instance& instance, std::string_view name) {
  try {
    return readProperty(instance, name);
  } catch (const std::exception&) {
    return Value();
  }
}

void setRow(float (&row)[4], float x, float y, float z, float w) {
  row[0] = x;
  row[1] = y;
  row[2] = z;
  row[3] = w;
}

}  // namespace

float floatPropertyOr(const Instance& instance, std::string_view name, float fallback) {
  const Value value = readForFrame(instance, name);
  const double* number = value.asIf<ValueKind::Number>();
  return number ? detail::roundToFloat(*number) : fallback;
}

Color3 color3Property(const Instance& instance, std::string_view name) {
  const Value value = readForFrame(instance, name);
  const Color3* color = value.asIf<ValueKind::Color3>();
  return color ? *color : Color3{};
}

SceneSettings readScene(Instance& game) {
  SceneSettings scene;
  if (Instance* ws = workspace(game)) {
    const Value current = readForFrame(*ws, "CurrentCamera");
    if (const auto* camera = current.asIf<ValueKind::Instance>()) {
      const Value frame = readForFrame(**camera, "CFrame");
      // The two camera values fall back separately: without a usable CFrame the default position
      // stays, yet FieldOfView is still read.
      if (const CFrame* cframe = frame.asIf<ValueKind::CFrame>()) scene.camera = *cframe;
      scene.fieldOfView = floatPropertyOr(**camera, "FieldOfView", 70.0f);
    }
  }
  if (Instance* lighting = getService(game, "Lighting")) {
    LightingSettings& l = scene.lighting;
    // These fallbacks equal the defaults in LightingSettings, so a missing property and a missing
    // service light the scene alike; change both together.
    l.latitude = floatPropertyOr(*lighting, "GeographicLatitude", 0.0f);
    l.clockTime = floatPropertyOr(*lighting, "ClockTime", 14.0f);
    l.brightness = floatPropertyOr(*lighting, "Brightness", 2.0f);
    l.outdoorAmbient = color3Property(*lighting, "OutdoorAmbient");
    l.environmentDiffuseScale = floatPropertyOr(*lighting, "EnvironmentDiffuseScale", 1.0f);
    l.ambient = color3Property(*lighting, "Ambient");
    l.fogColor = color3Property(*lighting, "FogColor");
    l.fogStart = floatPropertyOr(*lighting, "FogStart", 0.0f);
    l.fogEnd = floatPropertyOr(*lighting, "FogEnd", 100000.0f);
  }
  return scene;
}

CameraBlock cameraBlock(const CFrame& camera, float fieldOfView, float width, float height) {
  // The script camera methods project with the same tangent and near plane.
  const float f = 1.0f / halfFieldOfViewTangent(fieldOfView);
  const float aspect = width / (height == 0.0f ? 1.0f : height);
  // The last two rows give depth = near / distance: 1 at the near plane, 0.1 at ten times that
  // distance, and towards 0 at infinity, so no far plane is needed.
  const float p[4][4] = {{f / aspect, 0, 0, 0}, {0, f, 0, 0}, {0, 0, 0, currentCameraNearPlane}, {0, 0, -1, 0}};
  // View = inverse camera frame: transposed rotation, translation -R^T p.
  const CFrame inv = camera.inverse();
  const float v[4][4] = {{inv.r00, inv.r01, inv.r02, inv.x},
                         {inv.r10, inv.r11, inv.r12, inv.y},
                         {inv.r20, inv.r21, inv.r22, inv.z},
                         {0, 0, 0, 1}};
  CameraBlock block{};
  // Row i, column j of projection times view. Row 2 comes out as (0, 0, 0, near), because the
  // view's last row is (0, 0, 0, 1).
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += p[i][k] * v[k][j];
      block.viewProjection[i][j] = sum;
    }
  }
  return block;
}

FrameLighting frameLighting(const LightingSettings& l, const Vector3& cameraPosition) {
  // Noon is angle 0 and 18:00 is a quarter turn; the default 14:00 gives 30 degrees.
  const float angle = (l.clockTime - 12.0f) / 24.0f * 2.0f * kPi;
  const float lat = l.latitude * kPi / 180.0f;
  // The height part of a unit vector towards the sun; at latitude 0 and 14:00 it is about 0.87.
  const float elevation = std::cos(lat) * std::cos(angle);
  // NaN inputs would survive std::clamp; keep the sky black instead.
  float day = (elevation + 0.05f) * 5.0f;
  // Daylight ramps from 0 at elevation -0.05 to 1 at 0.15, so a sun on the horizon gives 0.25.
  day = day > 0.0f ? std::min(day, 1.0f) : 0.0f;

  FrameLighting out;
  out.day = day;
  LightBlock& b = out.block;
  // The squares of the three parts sum to 1 for any angle and latitude, so no normalising is
  // needed.
  setRow(b.sunDirection, -std::sin(angle), elevation, std::sin(lat) * std::cos(angle), 0.0f);
  // Scaling by `day` turns the sun off at night; brightness 2 in full day gives 0.9, with less
  // green and blue for a warm tint.
  const float s = l.brightness * 0.45f * day;
  setRow(b.sunColor, s, s * 0.97f, s * 0.9f, 0.0f);
  // Runs from (0.02, 0.03, 0.08) at night to (0.55, 0.72, 0.92) in full day.
  out.sky = {day * 0.53f + 0.02f, day * 0.69f + 0.03f, day * 0.84f + 0.08f};
  const float k = l.environmentDiffuseScale * 0.35f;
  setRow(b.ambient, l.ambient.r, l.ambient.g, l.ambient.b, 0.0f);
  // Sky light follows the sky colour just computed: at scale 1 in full day it adds about 0.19 to
  // red.
  setRow(b.skyAmbient, l.outdoorAmbient.r + k * out.sky.r, l.outdoorAmbient.g + k * out.sky.g,
         l.outdoorAmbient.b + k * out.sky.b, 0.0f);
  setRow(b.fogColor, l.fogColor.r, l.fogColor.g, l.fogColor.b, 0.0f);
  setRow(b.fogRange, l.fogStart, l.fogEnd, 0.0f, 0.0f);
  setRow(b.cameraPosition, cameraPosition.x, cameraPosition.y, cameraPosition.z, 0.0f);
  return out;
}

}  // namespace vorn::render
