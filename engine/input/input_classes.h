// Registration of the input classes.
#pragma once

namespace vorn {
struct ClassDescriptor;
}

namespace vorn::input {

/// Adds the input-state methods to UserInputService's class, defines InputObject, and has
/// every runtime's shutdown drop the input state and the action bindings.
void registerClasses(ClassDescriptor& userInputService);

}  // namespace vorn::input
