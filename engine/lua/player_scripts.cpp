// Building and starting the built-in default player scripts.
#include "lua/player_scripts.h"

#include <stdexcept>

#include "lua/runtime.h"
#include "lua/script_classes.h"
#include "object/class_registry.h"
#include "object/instance.h"

namespace vorn::lua {

namespace {

// The current folder; replaced at each game start, released at process exit.
std::shared_ptr<Instance>& holder() {
  // Created on first use and empty until runDefaultPlayerScripts fills it.
  static std::shared_ptr<Instance> folder;
  return folder;
}

// The built-in classes are registered by the program itself: a miss is a broken build.
std::shared_ptr<Instance> make(const std::string& className) {
  const ClassDescriptor* cls = findClass(className);
  // A class that is known but has no factory cannot be instantiated and is refused too.
  if (!cls || !cls->factory) {
    throw std::logic_error("internal error: class " + className + " is not registered");
  }
  return cls->factory();
}

}  // namespace

// The source must be non-null, NUL-terminated text. Parenting comes last, so the script already
// has its name and source when it joins the parent.
std::shared_ptr<Instance> makeScript(const std::string& className, const std::string& name,
                                     const char* source, Instance* parent) {
  std::shared_ptr<Instance> script = make(className);
  script->setName(name);
  const PropertyDescriptor* sourceProperty = script->classDescriptor()->findProperty("Source");
  if (!sourceProperty || !sourceProperty->setter) {
    throw std::logic_error("internal error: class " + className + " has no Source");
  }
  sourceProperty->setter(*script, Value(std::string(source)));
  script->setParent(parent);
  return script;
}

void runDefaultPlayerScripts(Runtime& runtime) {
  std::shared_ptr<Instance>& folder = holder();
  // Replacing the pointer drops this holder's share of the previous folder; anyone still holding
  // that folder keeps it.
  folder = make("Folder");
  folder->setName("DefaultPlayerScripts");
  std::shared_ptr<Instance> playerModule =
      makeScript("ModuleScript", "PlayerModule", playerModuleText, folder.get());
  makeScript("ModuleScript", "CameraModule", cameraModuleText, playerModule.get());
  makeScript("ModuleScript", "ControlModule", controlModuleText, playerModule.get());
  // Built after the modules, so the whole tree stands before the loader starts.
  std::shared_ptr<Instance> loader =
      makeScript("LocalScript", "PlayerScriptsLoader", playerScriptsLoaderText, folder.get());
  auto* script = dynamic_cast<BaseScript*>(loader.get());
  if (!script) throw std::logic_error("internal error: LocalScript is not a script class");
  // The folder has no parent, so entering the game tree cannot start the loader; it is started
  // directly.
  runtime.runScript(*script);
}

// Returns a share of the folder, which outlives a later rebuild.
std::shared_ptr<Instance> defaultPlayerScripts() { return holder(); }

}  // namespace vorn::lua
