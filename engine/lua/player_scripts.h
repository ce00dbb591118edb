// The built-in default player scripts: a camera and keyboard control for the local
// character, built as an unparented script tree when the game starts.
#pragma once

#include <memory>
#include <string>

namespace vorn {
class Instance;
}  // namespace vorn

namespace vorn::lua {

class Runtime;

/// Texts of the four built-in scripts, embedded from engine/lua/player_scripts/*.vuvu.
extern const char* const playerModuleText;
extern const char* const cameraModuleText;
extern const char* const controlModuleText;
extern const char* const playerScriptsLoaderText;

/// A new script object of `className` named `name` holding `source`, parented to `parent`.
std::shared_ptr<Instance> makeScript(const std::string& className, const std::string& name,
                                     const char* source, Instance* parent);
/// Builds a new "DefaultPlayerScripts" folder (dropping the previous one) and starts its loader.
void runDefaultPlayerScripts(Runtime& runtime);
/// The folder of the last runDefaultPlayerScripts, or null.
std::shared_ptr<Instance> defaultPlayerScripts();

}  // namespace vorn::lua
