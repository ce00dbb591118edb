// Camera projection: world points to window points and window points to rays, in single
// precision, with the renderer's perspective (see render::cameraBlock).
#include <cmath>
#include <exception>
#include <new>

#include "datatypes/bind/data_types_lua.h"
#include "lua/bridge.h"
#include "lua/userdata_tags.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "world/camera.h"

namespace vorn {

ViewportPoint worldToViewportPoint(const CameraView& view, const Vector3& world) noexcept {
  const Vector3 p = view.cframe.inverse() * world;
  // The camera looks along minus Z, so the sign is flipped to make depth positive in front of it.
  const float depth = -p.z;
  const float h2 = view.viewportHeight * 0.5f;
  // Both axes scale by half the height, which keeps pixels square at any width. In an 800 by 600
  // viewport with a tangent of 1, the camera-space point (1, 1, -2) has depth 2 and lands at x =
  // 0.5 * 300 + 400 = 550 and y = 300 - 0.5 * 300 = 150.
  const float x = p.x / depth / view.tanHalfFieldOfView * h2 + view.viewportWidth * 0.5f;
  const float y = h2 - p.y / depth / view.tanHalfFieldOfView * h2;
  ViewportPoint out;
  out.point = Vector3{x, y, depth};
  // NaN fails every comparison, so a point on the camera plane is off screen.
  out.onScreen = depth > 0 && x >= 0 && x <= view.viewportWidth && y >= 0 && y <= view.viewportHeight;
  return out;
}

Ray viewportPointToRay(const CameraView& view, float x, float y, float depth) noexcept {
  const float h2 = view.viewportHeight * 0.5f;
  // This inverts the projection onto the plane one unit ahead: window point (550, 150) of that
  // viewport gives nx = ny = 0.5.
  const float nx = (x - view.viewportWidth * 0.5f) / h2 * view.tanHalfFieldOfView;
  const float ny = -(y - h2) / h2 * view.tanHalfFieldOfView;
  const float length = std::sqrt(nx * nx + ny * ny + 1.0f);
  const Vector3 dir{nx / length, ny / length, -1.0f / length};
  // Scaling nx and ny by nearPlane puts the start on the near plane, and depth is then added along
  // the unit direction. At the window centre with nearPlane 0.5 and depth 10, the origin is (0, 0,
  // -10.5).
  const Vector3 origin{nx * view.nearPlane + dir.x * depth, ny * view.nearPlane + dir.y * depth,
                       dir.z * depth - view.nearPlane};
  // The origin takes the camera's rotation and position, the direction its rotation alone.
  return Ray{view.cframe.pointToWorldSpace(origin), view.cframe.vectorToWorldSpace(dir)};
}

using namespace lua;

namespace {

constexpr float guiTopInset = 58.0f;

// Set by registerCameraMethods. While it is null, the class walk below runs off the end and
// rejects any instance.
const ClassDescriptor* cameraClass = nullptr;

// Argument 1 must be a Camera: another class has no view to project through.
CameraView checkCameraView(lua_State* L) {
  const Instance* instance = checkInstance(L, 1);
  // Walking up the base classes also accepts classes derived from Camera.
  const ClassDescriptor* cls = instance->classDescriptor();
  while (cls && cls != cameraClass) cls = cls->base;
  if (!cls) luaL_argerror(L, 1, "unexpected class");
  try {
    // A missing property or a value of the wrong kind surfaces here as a C++ exception and is
    // turned into a Lua error.
    return cameraView(*instance);
  } catch (const std::exception& e) {
    raiseError(L, e.what());
  }
}

void pushRay(lua_State* L, const Ray& ray) {
  // The Ray is constructed in memory that Lua owns, under the tag that identifies its type.
  new (lua_newuserdatatagged(L, sizeof(Ray), tagOf(UserdataTag::Ray))) Ray(ray);
}

int cameraPointToRay(lua_State* L, float inset) {
  const CameraView view = checkCameraView(L);
  const auto x = static_cast<float>(luaL_checknumber(L, 2));
  const auto y = static_cast<float>(luaL_checknumber(L, 3));
  const auto depth = static_cast<float>(luaL_optnumber(L, 4, 0.0));
  // The inset is added before the ray is built, so screen y = 0 means window y = 58 for the screen
  // variant.
  pushRay(L, viewportPointToRay(view, x, y + inset, depth));
  return 1;
}

int cameraWorldToPoint(lua_State* L, float inset) {
  const CameraView view = checkCameraView(L);
  const Vector3 point = checkVector3(L, 2);
  ViewportPoint projected = worldToViewportPoint(view, point);
  // The inset is removed after the visibility test, so onScreen still refers to the whole window.
  // A point at window y = 20 is reported at screen y = -38 and can still be on screen.
  projected.point.y -= inset;
  pushVector3(L, projected.point);
  lua_pushboolean(L, projected.onScreen);
  return 2;
}

int worldToViewportPointMethod(lua_State* L) { return cameraWorldToPoint(L, 0.0f); }
int worldToScreenPointMethod(lua_State* L) { return cameraWorldToPoint(L, guiTopInset); }
int viewportPointToRayMethod(lua_State* L) { return cameraPointToRay(L, 0.0f); }
int screenPointToRayMethod(lua_State* L) { return cameraPointToRay(L, guiTopInset); }

}  // namespace

void registerCameraMethods(ClassDescriptor& camera) {
  cameraClass = &camera;
  camera.addMethod("WorldToViewportPoint", worldToViewportPointMethod);
  camera.addMethod("WorldToScreenPoint", worldToScreenPointMethod);
  camera.addMethod("ViewportPointToRay", viewportPointToRayMethod);
  camera.addMethod("ScreenPointToRay", screenPointToRayMethod);
}

}  // namespace vorn
