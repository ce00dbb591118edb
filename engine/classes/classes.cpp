#include "classes/classes.h"

#include "animation/animation_classes.h"
#include "datatypes/bind/data_types_lua.h"
#include "gui/gui_classes.h"
#include "lua/registration.h"
#include "net/remote_calls.h"
#include "services/services.h"
#include "world/world_classes.h"

namespace vorn::classes {

void install() {
  lua::ClassList list;
  // Each class after the classes it builds on; the services after every class they make;
  // the network's script members once their classes exist.
  list.classes = {
      registerInstanceClasses,  registerWorldClasses, registerScriptClasses,
      registerGuiClasses,       registerServices,     registerPlatformServices,
      registerAnimation,        net::registerRemoteMembers,
  };
  list.stateSetup = {lua::registerDataTypes};
  lua::installClassList(std::move(list));
}

}  // namespace vorn::classes

// Linking vorn_classes installs the list before main (the library's link options keep this
// symbol), so every program and test that makes a runtime gets every class.
extern "C" {
extern const bool vorn_classes_installed;
const bool vorn_classes_installed = (vorn::classes::install(), true);
}
