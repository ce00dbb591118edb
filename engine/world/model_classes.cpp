// Model, WorldRoot, Workspace, Camera and Terrain.
#include <cmath>

#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "object/viewport.h"
#include "world/base_part.h"
#include "world/camera.h"
#include "world/part_methods.h"
#include "world/property_lookup.h"
#include "world/query_methods.h"
#include "world/world_classes.h"

namespace vorn {

namespace {

// Registers the model, world, camera and terrain classes with their properties, and works out the
// view through a camera. registerModels() leaves the Workspace and Terrain descriptors in two
// file-wide pointers; makeWorkspace() builds from them and cameraView() compares against one, so
// registration must come before either is used. The camera's computed properties all go through
// cameraView(), which takes the frame and field of view from the camera itself but the screen size
// and near plane only for the current camera.
constexpr float pi = 3.1415927f;

const ClassDescriptor* workspaceClass = nullptr;
const ClassDescriptor* terrainClass = nullptr;

// The factory for Workspace: each new one comes with a Terrain child already parented to it.
// Terrain is made through its descriptor's own factory, looked up at call time.
std::shared_ptr<Instance> makeWorkspace() {
  auto workspace = std::make_shared<Model>(*workspaceClass);
  std::shared_ptr<Instance> terrain = terrainClass->factory();
  terrain->setParent(workspace.get());
  return workspace;
}

// Finds a property that the view cannot do without. An instance whose class lacks it raises a
// script error naming the property and the instance, so callers get a reference and need no null
// check.
const PropertyDescriptor& cameraProperty(const Instance& camera, const PropertyLookup& lookup,
                                         const char* name) {
  const PropertyDescriptor* property = lookup.find(camera);
  if (!property) {
    throw ScriptError(std::string(name) + " is not a valid member of " + camera.className() +
                      " \"" + camera.getFullName() + "\"");
  }
  return *property;
}

double maxAxisFieldOfView(const Instance& camera) {
  const CameraView v = cameraView(camera);
  const float t = v.tanHalfFieldOfView;
  const float vertical = 2.0f * std::atan(t) * 180.0f / pi;
  const float horizontal = 2.0f * std::atan(t * v.viewportWidth / v.viewportHeight) * 180.0f / pi;
  return horizontal > vertical ? horizontal : vertical;
}

}  // namespace

float halfFieldOfViewTangent(float fieldOfViewDegrees) noexcept {
  // Scripts project through one camera many times a frame: keep the last answer.
  thread_local float lastDegrees = 70.0f;
  // Dividing by 360 instead of 180 halves the angle: 70 degrees gives tan 35, about 0.700. This
  // start value must match lastDegrees, because a first call with 70 returns it without computing.
  // Each thread has its own pair, so no lock is needed.
  thread_local float lastTangent = std::tan(70.0f * pi / 360.0f);
  if (fieldOfViewDegrees != lastDegrees) {
    lastTangent = std::tan(fieldOfViewDegrees * pi / 360.0f);
    lastDegrees = fieldOfViewDegrees;
  }
  return lastTangent;
}

namespace {

// A property's value: a stored one is read in place, any other through its getter.
const Value& propertyValue(const Instance& instance, const PropertyDescriptor& property, Value& scratch) {
  // The reference points into the instance's storage or into the caller's scratch, so use it
  // before the property changes or scratch is filled again.
  if (const Value* stored = instance.findStoredValue(&property)) return *stored;
  scratch = property.getter(instance);
  return scratch;
}

}  // namespace

CameraView cameraView(const Instance& camera) {
  static const PropertyLookup cframe("CFrame");
  static const PropertyLookup fieldOfView("FieldOfView");
  CameraView view;
  Value scratch;
  // The frame is taken out within this statement because the field of view read below may
  // overwrite the same scratch.
  view.cframe = propertyValue(camera, cameraProperty(camera, cframe, "CFrame"), scratch).as<ValueKind::CFrame>();
  const float fov = static_cast<float>(
      propertyValue(camera, cameraProperty(camera, fieldOfView, "FieldOfView"), scratch).as<ValueKind::Number>());
  view.tanHalfFieldOfView = halfFieldOfViewTangent(fov);
  const DataModel* game = currentDataModel();
  Instance* parent = camera.parent();
  // Only the Workspace of the running game holds the current camera.
  if (!game || !parent || parent->classDescriptor() != workspaceClass || parent->parent() != game) {
    // The frame and field of view are already filled in; the viewport size and near plane keep
    // CameraView's defaults.
    return view;
  }
  static const PropertyLookup currentCamera("CurrentCamera");
  const PropertyDescriptor* current = currentCamera.find(*parent);
  if (!current) return view;
  const auto* held = propertyValue(*parent, *current, scratch).asIf<ValueKind::Instance>();
  // Being in the Workspace is not enough: a camera there that CurrentCamera does not point to
  // keeps the defaults too.
  if (!held || held->get() != &camera) return view;
  float size[2];
  viewportSize(size);
  view.viewportWidth = size[0];
  view.viewportHeight = size[1];
  view.nearPlane = currentCameraNearPlane;
  return view;
}

void registerModels() {
  ClassDescriptor& model = define::cls<Model>("Model", "PVInstance", true);
  PropertyDescriptor& primary =
      define::field(model, "PrimaryPart", &Model::primaryPart, PropKind::Object);
  primary.requiredClass = "BasePart";
  primary.nullable = true;
  define::field(model, "WorldPivot", &Model::worldPivot, PropKind::CFrame);
  define::storedEnum(model, "ModelStreamingMode", "ModelStreamingMode", "Default");
  define::storedEnum(model, "LevelOfDetail", "ModelLevelOfDetail", "Automatic");
  model.addMethod("SetPrimaryPartCFrame", setPrimaryPartCFrame, true);

  // Queries are registered on WorldRoot, the base of Workspace, and not on plain Model.
  registerQueryMethods(defineClass("WorldRoot", "Model"));

  ClassDescriptor& ws = define::cls<Model>("Workspace", "WorldRoot", true);
  ws.isService = true;
  // stepHumanoids reads this on each step, so a change acts on jumps and ground support from the
  // next step; its own fallback is the same 196.2.
  define::stored(ws, "Gravity", PropKind::Float, Value(196.2));
  define::stored(ws, "FallenPartsDestroyHeight", PropKind::Float, Value(-500.0));
  define::stored(ws, "StreamingEnabled", PropKind::Bool, Value(true));
  define::stored(ws, "FilteringEnabled", PropKind::Bool, Value(true)).scriptWritable = false;
  define::stored(ws, "StreamingTargetRadius", PropKind::Int, Value(1024.0)).scriptable = false;
  define::stored(ws, "StreamingMinRadius", PropKind::Int, Value(64.0)).scriptable = false;
  // Computed from the game clock that also times MoveTo, with no setter; it reads 0 while no game
  // is current.
  ws.addProperty(
      "DistributedGameTime", PropKind::Number,
      [](const Instance&) {
        const GameContext* game = currentGame();
        return Value(game ? game->time : 0.0);
      },
      nullptr);
  define::storedObject(ws, "CurrentCamera", "Camera");

  ClassDescriptor& camera = define::cls<PVInstance>("Camera", "PVInstance", true);
  define::stored(camera, "CFrame", PropKind::CFrame, Value(CFrame::fromPosition(0, 20, 20)));
  define::stored(camera, "Focus", PropKind::CFrame, Value(CFrame()));
  define::stored(camera, "FieldOfView", PropKind::Float, Value(70.0));
  define::storedEnum(camera, "CameraType", "CameraType", "Fixed");
  define::storedObject(camera, "CameraSubject", "Instance");
  define::storedEnum(camera, "FieldOfViewMode", "FieldOfViewMode", "Vertical");
  define::stored(camera, "HeadScale", PropKind::Float, Value(1.0));
  camera.addProperty(
      "ViewportSize", PropKind::Vector2,
      [](const Instance& self) {
        const CameraView v = cameraView(self);
        return Value(Vector2{v.viewportWidth, v.viewportHeight});
      },
      nullptr);
  // Negated because a camera looks along its negative Z axis, so a plane in front of it lies at
  // negative Z.
  camera.addProperty(
      "NearPlaneZ", PropKind::Float,
      [](const Instance& self) { return Value(-cameraView(self).nearPlane); }, nullptr);
  camera.addProperty(
      "MaxAxisFieldOfView", PropKind::Float,
      [](const Instance& self) { return Value(maxAxisFieldOfView(self)); }, nullptr);
  registerCameraMethods(camera);

  ClassDescriptor& terrain = define::cls<BasePart>("Terrain", "BasePart", true);
  define::stored(terrain, "WaterColor", PropKind::Color3, Value(Color3::fromRGB(12, 84, 92)));
  define::stored(terrain, "WaterTransparency", PropKind::Float, Value(0.3));
  define::stored(terrain, "WaterWaveSize", PropKind::Float, Value(0.15));
  define::stored(terrain, "WaterWaveSpeed", PropKind::Float, Value(10.0));
  define::stored(terrain, "Decoration", PropKind::Bool, Value(false));

  // ws was obtained before Camera and Terrain were defined and its address is kept from here on,
  // so the registry must not move descriptors once they exist.
  workspaceClass = &ws;
  terrainClass = &terrain;
  // Replaces the factory set when the class was defined, which is why makeWorkspace creates the
  // Model directly instead of calling the Workspace factory: that would call itself.
  ws.factory = makeWorkspace;
}

}  // namespace vorn
