// The order of the world registrations, and the character classes.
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

// Value of a property read through the registry, or nil when the class lacks it.
Value readProperty(const Instance& instance, std::string_view name) {
  const PropertyDescriptor* p = instance.classDescriptor()->findProperty(name);
  return p ? p->getter(instance) : Value();
}

// Humanoid:Move(direction, relativeToCamera)
int humanoidMove(lua_State* L) {
  Instance* humanoid = lua::checkInstance(L, 1);
  if (!humanoid->isA("Humanoid")) luaL_argerror(L, 1, "unexpected class");
  const auto* given = static_cast<const Vector3*>(
      lua_touserdatatagged(L, 2, lua::tagOf(lua::UserdataTag::Vector3)));
  if (!given) luaL_typeerror(L, 2, "Vector3");
  Vector3 direction = *given;
  if (lua_toboolean(L, 3) && lua::Runtime::current && lua::Runtime::current->game) {
    const Value camera = readProperty(*workspace(*lua::Runtime::current->game), "CurrentCamera");
    if (const auto* cam = camera.asIf<ValueKind::Instance>()) {
      const Value frame = readProperty(**cam, "CFrame");
      if (const auto* cf = frame.asIf<ValueKind::CFrame>()) {
        direction = cf->vectorToWorldSpace(direction);
      }
    }
  }
  direction.y = 0;
  const float length = direction.magnitude();
  if (length > 1) direction = direction * (1.0f / length);
  const PropertyDescriptor* moveDirection =
      humanoid->classDescriptor()->findProperty("MoveDirection");
  if (moveDirection && moveDirection->setter) {
    moveDirection->setter(*humanoid, Value(direction));
  }
  return 0;
}

}  // namespace

void registerWorldClasses() {
  registerParts();
  registerModels();
  registerCharacters();
  registerEffects();
  registerConstraints();
}

void registerCharacters() {
  ClassDescriptor& humanoid = defineHumanoidClass();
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
  humanoid.addMethod("Move", humanoidMove);
}

void registerConstraints() {}

}  // namespace vorn
