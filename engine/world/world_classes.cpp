// World class records. Only the members that the script host and the default player scripts
// rely on are declared so far; the remaining classes and members are added here.
#include "world/world_classes.h"

#include <cmath>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "world/base_part.h"

namespace vorn {

namespace {

ClassDescriptor& creatable(const std::string& name, const std::string& base) {
  return define::cls<Instance>(name, base, true);
}

}  // namespace

void registerWorldClasses() {
  registerParts();
  registerModels();
  registerCharacters();
  registerEffects();
  registerConstraints();
}

void registerParts() {
  defineClass("PVInstance", "Instance");
  defineBasePartClasses();
}

void registerModels() {
  creatable("Model", "PVInstance");
  defineClass("WorldRoot", "Model");

  ClassDescriptor& workspace = creatable("Workspace", "WorldRoot");
  workspace.isService = true;
  define::storedObject(workspace, "CurrentCamera", "Camera");

  ClassDescriptor& camera = creatable("Camera", "PVInstance");
  define::stored(camera, "CFrame", PropKind::CFrame, Value(CFrame{}));
  define::stored(camera, "Focus", PropKind::CFrame, Value(CFrame{}));
  define::storedEnum(camera, "CameraType", "CameraType", "Fixed");
  define::storedObject(camera, "CameraSubject", "");
}

void registerEffects() {}

void registerConstraints() {}

}  // namespace vorn
