// GUI class records; the GUI classes themselves are added here.
#include "gui/gui_classes.h"

#include "object/class_registry.h"

namespace vorn {

void registerGuiClasses() {
  ClassDescriptor& textService = defineClass("TextService", "Instance");
  ClassDescriptor* self = &textService;
  textService.factory = [self] { return makeInstance(*self); };
  textService.isService = true;
}

}  // namespace vorn
