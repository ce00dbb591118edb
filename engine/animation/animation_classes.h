// Registration of the animation classes.
#pragma once

namespace vorn {

/// Registers the animation classes.
void registerAnimation();

}  // namespace vorn
