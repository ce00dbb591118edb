// World class records. Only the members that the script host and the default player scripts
// rely on are declared so far; the remaining classes and members are added here.
#include "world/world_classes.h"

#include "object/class_registry.h"
#include "object/instance.h"

namespace vorn {

namespace {

ClassDescriptor& creatable(const std::string& name, const std::string& base) {
  ClassDescriptor& cls = defineClass(name, base);
  ClassDescriptor* self = &cls;
  cls.factory = [self] { return makeInstance(*self); };
  return cls;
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
  defineClass("BasePart", "PVInstance");
  creatable("Part", "BasePart");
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

void registerCharacters() {
  ClassDescriptor& humanoid = creatable("Humanoid", "Instance");
  define::stored(humanoid, "Jump", PropKind::Bool, Value(false));
  define::stored(humanoid, "MoveDirection", PropKind::Vector3, Value(Vector3{}));
  PropertyDescriptor& rootPart = humanoid.addProperty(
      "RootPart", PropKind::Object,
      [](const Instance& self) -> Value {
        const Instance* character = self.parent();
        if (!character) return Value();
        Instance* root = character->findFirstChild("HumanoidRootPart");
        if (!root || !root->isA("BasePart")) return Value();
        return Value(root->weak_from_this().lock());
      },
      nullptr);
  rootPart.requiredClass = "BasePart";
  rootPart.nullable = true;
  rootPart.copied = false;
}

void registerEffects() {}

void registerConstraints() {}

}  // namespace vorn
