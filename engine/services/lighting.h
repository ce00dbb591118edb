// The properties of the Lighting service, which the renderer reads by name every frame.
#pragma once

namespace vorn {

struct ClassDescriptor;

/// Adds Lighting's properties, in order, to its class record.
void addLightingProperties(ClassDescriptor& lighting);

}  // namespace vorn
