// What a frame reads from the data model, and the camera and light values made from it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "object/data_model.h"
#include "render/frame_values.h"
#include "world/camera.h"
#include "support/scene_classes.h"

namespace vorn::render {
namespace {

using test::make;
using test::makeGame;
using test::set;

void expectColor(const Color3& c, float r, float g, float b, const char* what) {
  EXPECT_NEAR(c.r, r, 1e-5f) << what;
  EXPECT_NEAR(c.g, g, 1e-5f) << what;
  EXPECT_NEAR(c.b, b, 1e-5f) << what;
}

// The fourth float must be exactly 0, so a value that strays into the unused lane of a four-float
// block field fails even when the first three match.
void expect3(const float (&v)[4], float x, float y, float z, const char* what) {
  EXPECT_NEAR(v[0], x, 1e-5f) << what;
  EXPECT_NEAR(v[1], y, 1e-5f) << what;
  EXPECT_NEAR(v[2], z, 1e-5f) << what;
  EXPECT_EQ(v[3], 0.0f) << what;
}

// One time and place with the values expected for it. `day` runs from 0 at night to 1 in full
// daylight, and the test also scales the expected sun colour by it.
struct SunCase {
  const char* name;
  float clock, latitude;
  float day;
  Vector3 sun;
  Color3 sky;
};

TEST(FrameLighting, SunAndSkyFollowTheClockAndLatitude) {
  // This is the sine of 60 degrees. At 15 degrees an hour, 14:00 is 30 degrees past noon, so the
  // sun is at (-sin 30, cos 30, 0) = (-0.5, s3, 0). At latitude 60 the noon sun leans over to (0,
  // cos 60, sin 60) = (0, 0.5, s3).
  const float s3 = std::sqrt(3.0f) / 2.0f;
  // The sky is a blend from the midnight colour to the noon colour by `day`. At dusk `day` is
  // 0.25, so red is 0.02 + 0.25 * (0.55 - 0.02) = 0.1525.
  const SunCase cases[] = {
      {"afternoon", 14.0f, 0.0f, 1.0f, {-0.5f, s3, 0.0f}, {0.55f, 0.72f, 0.92f}},
      {"noon", 12.0f, 0.0f, 1.0f, {0.0f, 1.0f, 0.0f}, {0.55f, 0.72f, 0.92f}},
      {"midnight", 0.0f, 0.0f, 0.0f, {0.0f, -1.0f, 0.0f}, {0.02f, 0.03f, 0.08f}},
      {"dusk", 18.0f, 0.0f, 0.25f, {-1.0f, 0.0f, 0.0f}, {0.1525f, 0.2025f, 0.29f}},
      {"noon at 60N", 12.0f, 60.0f, 1.0f, {0.0f, 0.5f, s3}, {0.55f, 0.72f, 0.92f}},
  };
  for (const SunCase& c : cases) {
    LightingSettings l;
    l.clockTime = c.clock;
    l.latitude = c.latitude;
    const FrameLighting out = frameLighting(l, {});
    EXPECT_NEAR(out.day, c.day, 1e-5f) << c.name;
    expect3(out.block.sunDirection, c.sun.x, c.sun.y, c.sun.z, c.name);
    expectColor(out.sky, c.sky.r, c.sky.g, c.sky.b, c.name);
    // No case sets the brightness, so the expected colour rests on the defaults of the settings.
    // Red is 2 * 0.45 * 0.25 = 0.225 at dusk and 0 at midnight.
    const float s = 2.0f * 0.45f * c.day;
    expect3(out.block.sunColor, s, s * 0.97f, s * 0.9f, c.name);
  }
}

TEST(FrameLighting, NonFiniteClockGivesANightSkyNotNaN) {
  LightingSettings l;
  // NaN spreads through arithmetic, so without a guard it would reach the sky colour. The expected
  // values are those of the midnight case, and the exact comparison of `day` also fails on NaN,
  // which equals nothing.
  l.clockTime = std::nanf("");
  const FrameLighting out = frameLighting(l, {});
  EXPECT_EQ(out.day, 0.0f);
  expectColor(out.sky, 0.02f, 0.03f, 0.08f, "sky");
}

TEST(FrameLighting, BlockCarriesAmbientsFogAndCamera) {
  LightingSettings l;
  // Neighbouring fields and channels get different numbers, so a swapped pair or a field copied
  // from the wrong source shows up.
  l.outdoorAmbient = {0.1f, 0.2f, 0.3f};
  l.environmentDiffuseScale = 2.0f;
  l.ambient = {0.4f, 0.5f, 0.6f};
  l.fogColor = {0.7f, 0.8f, 0.9f};
  l.fogStart = 10.0f;
  l.fogEnd = 50.0f;
  const FrameLighting out = frameLighting(l, {1.0f, 2.0f, 3.0f});
  // The sky's share is added to the outdoor ambient, with the full daylight sky colour because the
  // clock keeps its default. Red is 0.1 + 0.7 * 0.55 = 0.485, where 0.7 belongs to the diffuse
  // scale of 2 set above.
  expect3(out.block.skyAmbient, 0.1f + 0.7f * 0.55f, 0.2f + 0.7f * 0.72f, 0.3f + 0.7f * 0.92f,
          "skyAmbient");
  expect3(out.block.ambient, 0.4f, 0.5f, 0.6f, "ambient");
  expect3(out.block.fogColor, 0.7f, 0.8f, 0.9f, "fogColor");
  EXPECT_EQ(out.block.fogRange[0], 10.0f);
  EXPECT_EQ(out.block.fogRange[1], 50.0f);
  expect3(out.block.cameraPosition, 1.0f, 2.0f, 3.0f, "cameraPosition");
}

// Clip coordinates of a world point through the block's rows.
void project(const CameraBlock& block, const Vector3& p, float out[4]) {
  // Each row is multiplied with (p, 1), so its fourth float is the translation. The result is not
  // yet divided by out[3]; callers do that themselves.
  for (int i = 0; i < 4; ++i) {
    const float* r = block.viewProjection[i];
    out[i] = r[0] * p.x + r[1] * p.y + r[2] * p.z + r[3];
  }
}

// Depth is 0.1 / d: 1 at distance 0.1, 0.01 at 10 and 0.0001 at 1000. It nears 0 without reaching
// it, so there is no far plane to cut a distant point.
TEST(CameraBlock, ReversedInfiniteDepthAlongTheLookDirection) {
  const CFrame camera = CFrame::lookAt({5.0f, 5.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
  // The direction has length 1, so `d` is the true distance, and the points lie on the view axis,
  // which makes it the view depth as well.
  const Vector3 look = Vector3(-1.0f, -1.0f, -1.0f) * (1.0f / std::sqrt(3.0f));
  const CameraBlock block = cameraBlock(camera, 70.0f, 1280.0f, 720.0f);
  for (const float d : {0.1f, 1.0f, 10.0f, 1000.0f}) {
    float clip[4];
    project(block, camera.position() + look * d, clip);
    EXPECT_NEAR(clip[3], d, 1e-3f * d);
    EXPECT_NEAR(clip[0] / clip[3], 0.0f, 1e-5f);
    EXPECT_NEAR(clip[1] / clip[3], 0.0f, 1e-5f);
    // The tolerance shrinks with the expected depth. A fixed 1e-5 would let a tenth of the value
    // pass at distance 1000.
    EXPECT_NEAR(clip[2] / clip[3], 0.1f / d, 1e-4f * (0.1f / d)) << "depth at " << d;
  }
}

TEST(CameraBlock, AspectFollowsThePixelSizeAndAZeroHeightCountsAsOne) {
  // 90 degrees: f = 1; a point one unit right and up at distance 1.
  const CFrame camera;
  // The default frame looks along -z, so this point is in front of the camera with a clip w of 1.
  const Vector3 p{1.0f, 1.0f, -1.0f};
  struct Case {
    float w, h, x;
  };
  // The expected x is height over width: 100 / 200 = 0.5. With a height of 0 the block counts it
  // as 1, which gives 1 / 300 and no division by zero.
  for (const Case c : {Case{200.0f, 100.0f, 0.5f}, Case{100.0f, 100.0f, 1.0f},
                       Case{300.0f, 0.0f, 1.0f / 300.0f}}) {
    float clip[4];
    project(cameraBlock(camera, 90.0f, c.w, c.h), p, clip);
    EXPECT_NEAR(clip[0] / clip[3], c.x, 1e-6f) << c.w << "x" << c.h;
    EXPECT_NEAR(clip[1] / clip[3], 1.0f, 1e-6f) << "up is +y in clip space";
    EXPECT_TRUE(std::isfinite(clip[0]));
  }
}

// Scripts project through the camera with the world's formulas; they must land on the pixel
// the drawn frame puts the point on.
TEST(CameraBlock, PixelsAgreeWithTheScriptProjection) {
  // Field of view, viewport size and frame must equal those given to `cameraBlock` below, or the
  // two projections describe different cameras.
  CameraView view;
  view.cframe = CFrame::lookAt({3.0f, 8.0f, -4.0f}, {0.0f, 1.0f, 2.0f}, {0.0f, 1.0f, 0.0f});
  view.viewportWidth = 1280.0f;
  view.viewportHeight = 720.0f;
  view.tanHalfFieldOfView = halfFieldOfViewTangent(70.0f);
  view.nearPlane = currentCameraNearPlane;
  const CameraBlock block = cameraBlock(view.cframe, 70.0f, 1280.0f, 720.0f);
  // The first point is the one the camera looks at, so it lands in the middle of the window at
  // (640, 360). The others lie off the axis.
  for (const Vector3 p : {Vector3{0.0f, 1.0f, 2.0f}, Vector3{5.0f, 0.0f, 6.0f}, Vector3{-7.0f, 3.0f, 9.0f},
                          Vector3{2.0f, 9.0f, 1.0f}, Vector3{20.0f, -4.0f, 40.0f}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z));
    float clip[4];
    project(block, p, clip);
    // Clip x from -1 to 1 becomes 0 to 1280. Clip y points up while pixel rows run down, so it is
    // subtracted: clip y 1 is row 0.
    const float px = (clip[0] / clip[3] + 1.0f) * 0.5f * 1280.0f;
    const float py = (1.0f - clip[1] / clip[3]) * 0.5f * 720.0f;
    const ViewportPoint script = worldToViewportPoint(view, p);
    // A point behind the camera has a negative w, and dividing by it would mirror the pixel, so
    // the checks below need this to hold.
    ASSERT_GT(clip[3], 0.0f) << "in front of the camera";
    EXPECT_NEAR(script.point.x, px, 0.01f);
    EXPECT_NEAR(script.point.y, py, 0.01f);
    EXPECT_NEAR(script.point.z, clip[3], 1e-4f * clip[3]);
    // The near plane of the depth buffer is the one the rays start on.
    const Ray ray = viewportPointToRay(view, px, py, 0.0f);
    float start[4];
    project(block, ray.origin, start);
    EXPECT_NEAR(start[2] / start[3], 1.0f, 1e-3f) << "reversed depth is 1 on the near plane";
  }
}

TEST(ReadScene, CameraFromTheWorkspaceOrTheDefaultView) {
  auto game = makeGame();
  Instance* ws = workspace(*game);
  ASSERT_NE(ws, nullptr);

  // The workspace exists but its `CurrentCamera` is unset, which must give the default view.
  SceneSettings scene = readScene(*game);
  EXPECT_EQ(scene.camera, CFrame::fromPosition(0.0f, 20.0f, 20.0f)) << "no current camera";
  EXPECT_EQ(scene.fieldOfView, 70.0f);

  auto camera = make("Camera", ws);
  const CFrame frame = CFrame::lookAt({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
  set(*camera, "CFrame", frame);
  set(*camera, "FieldOfView", 50.0);
  set(*ws, "CurrentCamera", camera);
  scene = readScene(*game);
  EXPECT_EQ(scene.camera, frame);
  EXPECT_EQ(scene.fieldOfView, 50.0f);

  // One class holds strings and the other throws from its getters. `scene` still holds the real
  // camera's 50 degrees before the first round, so a value carried over would show as well.
  for (const char* cls : {"OddCamera", "BrokenCamera"}) {
    auto other = make(cls, ws);
    set(*ws, "CurrentCamera", other);
    scene = readScene(*game);
    EXPECT_EQ(scene.camera, CFrame::fromPosition(0.0f, 20.0f, 20.0f)) << cls;
    EXPECT_EQ(scene.fieldOfView, 70.0f) << cls;
  }
}

TEST(ReadScene, LightingPropertiesByName) {
  auto game = makeGame();
  // Looking the service up does not make it, so its presence after `readScene` shows that the read
  // created it.
  EXPECT_EQ(findService(*game, "Lighting"), nullptr);
  SceneSettings scene = readScene(*game);
  ASSERT_NE(findService(*game, "Lighting"), nullptr) << "made when missing";
  EXPECT_EQ(scene.lighting.clockTime, 14.0f);
  EXPECT_EQ(scene.lighting.fogEnd, 100000.0f);

  Instance& lighting = *findService(*game, "Lighting");
  set(lighting, "GeographicLatitude", 41.5);
  set(lighting, "ClockTime", 6.25);
  set(lighting, "Brightness", 3.0);
  set(lighting, "OutdoorAmbient", Color3{0.1f, 0.2f, 0.3f});
  set(lighting, "EnvironmentDiffuseScale", 0.5);
  set(lighting, "Ambient", Color3{0.4f, 0.5f, 0.6f});
  set(lighting, "FogColor", Color3{0.7f, 0.8f, 0.9f});
  set(lighting, "FogStart", 12.0);
  set(lighting, "FogEnd", 400.0);
  scene = readScene(*game);
  const LightingSettings& l = scene.lighting;
  // The numbers set above, such as 41.5 and 6.25, have exact float forms, so narrowing them from
  // double loses nothing and exact comparison holds.
  EXPECT_EQ(l.latitude, 41.5f);
  EXPECT_EQ(l.clockTime, 6.25f);
  EXPECT_EQ(l.brightness, 3.0f);
  EXPECT_EQ(l.outdoorAmbient, (Color3{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(l.environmentDiffuseScale, 0.5f);
  EXPECT_EQ(l.ambient, (Color3{0.4f, 0.5f, 0.6f}));
  EXPECT_EQ(l.fogColor, (Color3{0.7f, 0.8f, 0.9f}));
  EXPECT_EQ(l.fogStart, 12.0f);
  EXPECT_EQ(l.fogEnd, 400.0f);
}

TEST(PropertyReaders, FallBackOnMissingOrMistypedProperties) {
  auto odd = make("OddCamera");
  EXPECT_EQ(floatPropertyOr(*odd, "FieldOfView", 33.0f), 33.0f) << "holds a string";
  EXPECT_EQ(floatPropertyOr(*odd, "NoSuchProperty", 7.0f), 7.0f);
  // This reader takes no fallback argument; a property of the wrong kind gives the default colour.
  EXPECT_EQ(color3Property(*odd, "CFrame"), Color3{});
  auto broken = make("BrokenCamera");
  EXPECT_EQ(floatPropertyOr(*broken, "FieldOfView", 9.0f), 9.0f) << "getter throws";
  auto lighting = make("Lighting");
  set(*lighting, "Brightness", 1e300);
  // 1e300 is above the largest float, about 3.4e38. The result is infinity, neither the fallback 0
  // nor a clamped maximum.
  EXPECT_EQ(floatPropertyOr(*lighting, "Brightness", 0.0f), INFINITY) << "narrowed safely";
}

}  // namespace
}  // namespace vorn::render
