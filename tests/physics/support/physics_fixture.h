// A script runtime with a Bullet world stepped by the runtime's physics hook, and helpers
// to make parts, a local character and to read what the world did.
#pragma once

#include <memory>
#include <string>

#include "lua/support/runtime_fixture.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "physics/bullet_world.h"
#include "world/base_part.h"

namespace vorn::physics::test {

class PhysicsFixture : public lua::test::RuntimeFixture {
 public:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ws = workspace(*runtime->game);
  }
  void TearDown() override {
    if (runtime) runtime->physicsHook = nullptr;
    world = nullptr;
    worldHolder().reset();
    RuntimeFixture::TearDown();
  }

  /// A part of `className` at `position`, parented to `parent` (the Workspace by default).
  std::shared_ptr<BasePart> part(const std::string& name, Vector3 position, Vector3 size,
                                 bool anchored, Instance* parent = nullptr,
                                 const std::string& className = "Part") {
    auto made = std::static_pointer_cast<BasePart>(make(className, name));
    made->cframe = CFrame::fromPosition(position);
    made->size = size;
    made->anchored = anchored;
    made->setParent(parent ? parent : ws);
    return made;
  }

  /// A Model in the Workspace that is the local player's character.
  Instance& character() {
    if (characterModel) return *characterModel;
    Instance* players = getService(*runtime->game, "Players");
    auto player = make("Player", "Local", players);
    characterModel = make("Model", "Character", ws);
    setProperty(*player, "Character", Value(characterModel));
    // Read-only to scripts: stored the way the network client stores it.
    players->storeValue(players->classDescriptor()->findProperty("LocalPlayer"), Value(player));
    return *characterModel;
  }

  static void setProperty(Instance& instance, std::string_view name, const Value& value) {
    const PropertyDescriptor* p = instance.classDescriptor()->findProperty(name);
    ASSERT_TRUE(p && p->setter) << name;
    p->setter(instance, value);
  }

  /// Writes a part's property through its setter; the part's hooks tell the world.
  void set(BasePart& part, std::string_view name, const Value& value) { setProperty(part, name, value); }

  /// Makes the world from what the Workspace holds and steps it from the runtime's frames.
  BulletWorld& makeWorld() {
    worldHolder() = BulletWorld::make(*ws);
    world = static_cast<BulletWorld*>(worldHolder().get());
    runtime->physicsHook = [](double dt) { stepWorld(dt); };
    return *world;
  }

  /// Seconds of frames.
  void run(double seconds) { step(static_cast<int>(seconds * 60 + 0.5)); }

  Instance* ws = nullptr;
  std::shared_ptr<Instance> characterModel;
  BulletWorld* world = nullptr;  ///< held by worldHolder()
};

}  // namespace vorn::physics::test
