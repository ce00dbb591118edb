// Camera projection: window points to rays and world points to window points, from the
// pure functions and from scripts through the current camera and other cameras.
#include "lua/support/runtime_fixture.h"

#include <cmath>
#include <string>

#include "object/viewport.h"
#include "world/camera.h"

namespace vorn::lua::test {

namespace {

// A 200 by 100 view with tan(half fov) = 0.5 and an unrotated camera at (1, 2, 3), so that
// the edge cases below come out exact.
CameraView plainView() {
  // At depth d the view reaches 0.5 * d up and, with the 2 to 1 aspect, d sideways. At depth 4
  // that is 2 and 4 units for 50 and 100 pixels, so one unit is 25 pixels both ways.
  CameraView view;
  view.cframe = CFrame::fromPosition(1, 2, 3);
  view.viewportWidth = 200;
  view.viewportHeight = 100;
  view.tanHalfFieldOfView = 0.5f;
  view.nearPlane = 0.1f;
  return view;
}

TEST(CameraProjection, WorldPointsToViewportPoints) {
  const CameraView view = plainView();
  // The camera is unrotated, so adding a camera-space offset to the eye gives the world point
  // directly. It looks down -Z, so the depth is the negated z of the offset.
  const Vector3 eye = view.cframe.position();
  const struct Case {
    const char* name;
    Vector3 offset;  // camera space
    Vector3 expected;
    bool onScreen;
  } cases[] = {
      {"straight ahead", {0, 0, -4}, {100, 50, 4}, true},
      {"top edge, inclusive", {0, 2, -4}, {100, 0, 4}, true},
      {"right edge, inclusive", {4, 0, -4}, {200, 50, 4}, true},
      {"bottom-left corner", {-4, -2, -4}, {0, 100, 4}, true},
      {"just past the right edge", {4.5f, 0, -4}, {212.5f, 50, 4}, false},
      {"behind, mirrored through the centre", {1, 1, 4}, {75, 75, -4}, false},
  };
  // Sideways, 4.5 units at depth 4 give 100 + 4.5 * 25 = 212.5, past the width of 200. For the
  // point behind, the depth of -4 flips both signs: x is 100 - 25 = 75, and y, which grows
  // downwards, is 50 + 25 = 75.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ViewportPoint p = worldToViewportPoint(view, eye + c.offset);
    EXPECT_EQ(p.point, c.expected);
    EXPECT_EQ(p.onScreen, c.onScreen);
  }
  // On the camera plane the division by a zero depth leaves no finite coordinate.
  const ViewportPoint plane = worldToViewportPoint(view, eye + Vector3{1, 1, 0});
  // isfinite turns down infinities and NaN alike, so the test does not settle which of them comes
  // out.
  EXPECT_FALSE(std::isfinite(plane.point.x));
  EXPECT_FALSE(std::isfinite(plane.point.y));
  EXPECT_FALSE(plane.onScreen);
}

TEST(CameraProjection, RaysStartOnTheNearPlaneAndProjectBack) {
  CameraView view = plainView();
  // Turned about all three axes, so that a mixed-up axis or a transposed rotation shows; the exact
  // values of the unrotated view no longer hold and the checks below need tolerances.
  view.cframe = CFrame::fromPosition(4, -2, 7) * CFrame::fromEulerAnglesYXZ(0.4f, -1.1f, 0.2f);
  const Vector3 look = view.cframe.vectorToWorldSpace({0, 0, -1});
  // (100, 50) is the middle of the 200 by 100 view, the one point whose ray runs along the look
  // vector and starts exactly 0.1 from the eye.
  const Ray centre = viewportPointToRay(view, 100, 50, 0);
  EXPECT_LT((centre.direction - look).magnitude(), 1e-6f);
  EXPECT_LT((centre.origin - (view.cframe.position() + look * 0.1f)).magnitude(), 1e-6f);
  for (const Vector2 at : {Vector2{0, 0}, Vector2{37, 81}, Vector2{200, 100}}) {
    SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
    // Away from the centre the origin is farther from the eye than the near distance, though its
    // depth stays 0.1. For (0, 0) the camera-space offset is (-0.1, 0.05, -0.1), which is 0.15
    // long.
    const Ray ray = viewportPointToRay(view, at.x, at.y, 0);
    EXPECT_NEAR(ray.direction.magnitude(), 1.0f, 1e-6f);
    const ViewportPoint back = worldToViewportPoint(view, ray.origin);
    // The tolerance is in pixels. At depth 0.1 the view is only 0.1 units high for 100 pixels, so
    // a rounding error of 1e-6 units in the origin already shows as 0.001 pixels.
    EXPECT_NEAR(back.point.x, at.x, 2e-3f);
    EXPECT_NEAR(back.point.y, at.y, 2e-3f);
    EXPECT_NEAR(back.point.z, 0.1f, 1e-5f);
    // Depth slides the origin along the same direction.
    const Ray deeper = viewportPointToRay(view, at.x, at.y, 10);
    EXPECT_EQ(deeper.direction, ray.direction);
    // Depth is counted along the unit ray from the near plane, not along the look vector, so off
    // the centre the origin's camera depth grows by less than 10.
    EXPECT_LT((deeper.origin - (ray.origin + ray.direction * 10)).magnitude(), 1e-5f);
  }
}

// Runs the projection methods from scripts. Each test starts with a 1280 by 720 window and a
// rotated current camera; answer() can be called repeatedly on that one runtime, and its scripts
// find the camera through workspace.
class CameraMethods : public RuntimeFixture {
 public:
  void SetUp() override {
    RuntimeFixture::SetUp();
    const float window[2] = {1280, 720};
    setViewportSize(window);
    // A failed ASSERT in SetUp keeps the test body from running, so no case is tried without a
    // current camera.
    ASSERT_EQ(run(R"(
      local camera = Instance.new("Camera")
      camera.CFrame = CFrame.new(3, 4, 5) * CFrame.Angles(0.3, 0.5, 0.1)
      camera.Parent = workspace
      workspace.CurrentCamera = camera
    )"),
              LUA_OK);
  }
  // A test may end with another window size, as the 800 by 600 check does, so the size is put back
  // before the base fixture is torn down.
  void TearDown() override {
    const float window[2] = {1280, 720};
    setViewportSize(window);
    RuntimeFixture::TearDown();
  }

  // Runs `source` after the shared helpers and answers what it recorded, one line.
  std::string answer(const std::string& source) {
    // Several answers share one log; without clearing it, each would also hold the records of
    // those before.
    log.clear();
    // The helpers come before every source, so a case can use cam, look, near, f3 and finite
    // directly. LUA_OK also means that a source must finish without yielding. In finite, x == x is
    // false for NaN, and the second test excludes both infinities.
    EXPECT_EQ(run(std::string(errHelper) + R"(
      local cam = workspace.CurrentCamera
      local look = cam.CFrame.LookVector
      local function near(a, b, tolerance) return (a - b).Magnitude < (tolerance or 1e-4) end
      local function f3(v) return string.format("%.3f %.3f %.3f", v.X, v.Y, v.Z) end
      local function finite(x) return x == x and math.abs(x) ~= math.huge end
    )" + source),
              LUA_OK)
        << source;
    std::string out;
    for (const std::string& line : log) out += (out.empty() ? "" : "|") + line;
    return out;
  }
};

// The current camera works in window pixels, so (640, 360) is the centre. Screen points leave out
// the top 58 pixels: viewport y = screen y + 58, as in 302 + 58 = 360 and 32 + 58 = 90. A camera
// that is not current gets a 1 by 1 viewport instead, where (0.5, 0.5) is the centre; the point
// 0.2 to the right at depth 10 lands at 0.514.
TEST_F(CameraMethods, AnswerThroughTheCurrentCameraAndTheWindow) {
  const struct Case {
    const char* name;
    const char* source;
    // The values of one record() are separated by spaces; a second record() in the same source
    // would follow after a "|".
    const char* expected;
  } cases[] = {
      {"centre ray", "local r = cam:ViewportPointToRay(640, 360)\n"
                     "record(near(r.Direction, look), near(r.Origin, cam.CFrame.Position + look * 0.1))",
       "true true"},
      {"screen rays sit 58 higher", "local a, b = cam:ViewportPointToRay(640, 360), cam:ScreenPointToRay(640, 302)\n"
                                    "local c, d = cam:ViewportPointToRay(17, 90), cam:ScreenPointToRay(17, 32)\n"
                                    "record(a.Origin == b.Origin, a.Direction == b.Direction, c.Origin == d.Origin)",
       "true true true"},
      {"depth moves only the origin", "local a, b = cam:ScreenPointToRay(200, 100), cam:ScreenPointToRay(200, 100, 10)\n"
                                      "record(a.Direction == b.Direction, near(b.Origin, a.Origin + a.Direction * 10, 1e-3))",
       "true true"},
      {"a nil depth is 0", "record(cam:ViewportPointToRay(5, 6, nil).Origin == cam:ViewportPointToRay(5, 6).Origin)",
       "true"},
      {"ten ahead", "local p = cam.CFrame.Position + look * 10\n"
                    "local v, on = cam:WorldToViewportPoint(p) local s, son = cam:WorldToScreenPoint(p)\n"
                    "record(f3(v), on, f3(s), son)",
       "640.000 360.000 10.000 true 640.000 302.000 10.000 true"},
      {"behind", "local v, on = cam:WorldToViewportPoint(cam.CFrame.Position - look * 10)\n"
                 "record(string.format('%.3f', v.Z), on)",
       "-10.000 false"},
      {"the window's top edge is y -58 on the screen",
       "local v = cam:WorldToScreenPoint(cam:ViewportPointToRay(900, 0, 20).Origin)\n"
       "record(string.format('%.2f %.2f', v.X, v.Y))",
       "900.00 -58.00"},
      {"round trip through the near plane", "local v, on = cam:WorldToViewportPoint(cam:ViewportPointToRay(300, 200).Origin)\n"
                                            "record(math.abs(v.X - 300) < 0.05, math.abs(v.Y - 200) < 0.05, "
                                            "math.abs(v.Z - 0.1) < 1e-4, on)",
       "true true true true"},
      {"depth 0", "local c = Instance.new('Camera') c.CFrame = CFrame.new(0, 5, 0)\n"
                  "local v, on = c:WorldToViewportPoint(Vector3.new(1, 6, 0))\n"
                  "record(finite(v.X), finite(v.Y), on)",
       "false false false"},
      {"another camera sees a 1 by 1 viewport", "local c = Instance.new('Camera', workspace) c.CFrame = CFrame.new(1, 2, 3)\n"
                                                "local r = c:ViewportPointToRay(0.5, 0.5)\n"
                                                "local v, on = c:WorldToViewportPoint(Vector3.new(1.2, 2, -7))\n"
                                                "record(near(r.Origin, Vector3.new(1, 2, 2.5)), "
                                                "near(r.Direction, Vector3.new(0, 0, -1)), f3(v), on)",
       "true true 0.514 0.500 10.000 true"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.source), c.expected) << c.name;

  const float small[2] = {800, 600};
  // The camera is not touched, only the window: the same point ahead must move from (640, 360) to
  // the new centre (400, 300) and keep its depth of 10.
  setViewportSize(small);
  EXPECT_EQ(answer("local v, on = cam:WorldToViewportPoint(cam.CFrame.Position + look * 10) record(f3(v), on)"),
            "400.000 300.000 10.000 true");
}

// The methods are taken with a dot and handed to err, so the camera is an explicit argument #1 and
// the point starts at #2. An Instance of another class and a value that is no Instance get
// different messages, as do a missing coordinate and one of the wrong type. The optional depth is
// still checked when given.
TEST_F(CameraMethods, CheckTheCameraThenEachArgument) {
  const struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"record(err(cam.WorldToViewportPoint, workspace, Vector3.new()))",
       "invalid argument #1 to 'WorldToViewportPoint' (unexpected class)"},
      {"record(err(cam.ScreenPointToRay, workspace.Terrain, 1, 2))",
       "invalid argument #1 to 'ScreenPointToRay' (unexpected class)"},
      {"record(err(cam.WorldToScreenPoint, 5, Vector3.new()))",
       "invalid argument #1 to 'WorldToScreenPoint' (Instance expected, got number)"},
      {"record(err(cam.WorldToViewportPoint, cam, {}))",
       "invalid argument #2 to 'WorldToViewportPoint' (Vector3 expected, got table)"},
      {"record(err(cam.ViewportPointToRay, cam, {}, 1))",
       "invalid argument #2 to 'ViewportPointToRay' (number expected, got table)"},
      {"record(err(cam.ViewportPointToRay, cam, 1))",
       "missing argument #3 to 'ViewportPointToRay' (number expected)"},
      {"record(err(cam.ScreenPointToRay, cam, 1, 2, 'deep'))",
       "invalid argument #4 to 'ScreenPointToRay' (number expected, got string)"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.source), c.expected) << c.source;
}

}  // namespace

}  // namespace vorn::lua::test
