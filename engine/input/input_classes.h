// Registration of the input classes.
#pragma once

namespace vorn::input {

/// Registers UserInputService, ContextActionService and the input object classes.
void registerClasses();

}  // namespace vorn::input
