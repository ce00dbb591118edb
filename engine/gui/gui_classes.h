// Registration of the GUI and adornment classes.
#pragma once

namespace vorn {

/// Registers every GUI and adornment class.
void registerGuiClasses();

}  // namespace vorn
