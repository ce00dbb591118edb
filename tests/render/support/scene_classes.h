// Test classes named like the services a frame reads, carrying the properties it reads,
// and a helper that builds a data model from them.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::test {

/// Defines the classes once per process and finalizes them.
inline void defineSceneClasses() {
  if (findClass("Lighting")) return;
  defineClass("Instance", "");
  define::cls<DataModel>("DataModel", "Instance", false);

  ClassDescriptor& ws = define::cls<Instance>("Workspace", "Instance", true);
  ws.isService = true;
  define::storedObject(ws, "CurrentCamera", "Camera");

  ClassDescriptor& camera = define::cls<Instance>("Camera", "Instance", true);
  define::stored(camera, "CFrame", PropKind::CFrame, Value(CFrame()));
  define::stored(camera, "FieldOfView", PropKind::Number, Value(70.0));

  ClassDescriptor& lighting = define::cls<Instance>("Lighting", "Instance", true);
  lighting.isService = true;
  define::stored(lighting, "GeographicLatitude", PropKind::Number, Value(0.0));
  define::stored(lighting, "ClockTime", PropKind::Number, Value(14.0));
  define::stored(lighting, "Brightness", PropKind::Number, Value(2.0));
  define::stored(lighting, "OutdoorAmbient", PropKind::Color3, Value(Color3{}));
  define::stored(lighting, "EnvironmentDiffuseScale", PropKind::Number, Value(1.0));
  define::stored(lighting, "Ambient", PropKind::Color3, Value(Color3{}));
  define::stored(lighting, "FogColor", PropKind::Color3, Value(Color3{}));
  define::stored(lighting, "FogStart", PropKind::Number, Value(0.0));
  define::stored(lighting, "FogEnd", PropKind::Number, Value(100000.0));

  // A camera-like class whose properties hold the wrong kinds.
  ClassDescriptor& odd = define::cls<Instance>("OddCamera", "Instance", true);
  define::stored(odd, "CFrame", PropKind::String, Value("not a frame"));
  define::stored(odd, "FieldOfView", PropKind::String, Value("wide"));

  // A camera-like class whose getters fail.
  ClassDescriptor& broken = define::cls<Instance>("BrokenCamera", "Instance", true);
  auto fail = [](const Instance&) -> Value { throw std::runtime_error("getter failed"); };
  broken.addProperty("CFrame", PropKind::CFrame, fail, nullptr);
  broken.addProperty("FieldOfView", PropKind::Number, fail, nullptr);

  finalizeClasses();
}

/// A new, empty data model.
inline std::shared_ptr<DataModel> makeGame() {
  defineSceneClasses();
  auto game = std::make_shared<DataModel>(*findClass("DataModel"));
  game->setName("Game");
  return game;
}

/// A new instance of `className` under `parent` (when given).
inline std::shared_ptr<Instance> make(const char* className, Instance* parent = nullptr) {
  defineSceneClasses();
  auto instance = findClass(className)->factory();
  if (parent) instance->setParent(parent);
  return instance;
}

/// Writes a property by name through its setter.
inline void set(Instance& instance, const char* name, const Value& value) {
  instance.classDescriptor()->findProperty(name)->setter(instance, value);
}

}  // namespace vorn::test
