// Script, value, bindable and remote classes: not registered yet.
#include "lua/registration.h"

namespace vorn {

void registerScriptClasses() {}

}  // namespace vorn
