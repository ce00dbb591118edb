// Animation class records; Animator, AnimationTrack and the keyframe classes are added here.
#include "animation/animation_classes.h"

#include "object/class_registry.h"

namespace vorn {

void registerAnimation() {
  ClassDescriptor& provider = defineClass("KeyframeSequenceProvider", "Instance");
  ClassDescriptor* self = &provider;
  provider.factory = [self] { return makeInstance(*self); };
  provider.isService = true;
}

}  // namespace vorn
