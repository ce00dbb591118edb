// A hook that runs before an instance changes parent, while the tree is still as it was: the
// world finishes there what it deferred on the tree. Kept apart from instance.h so that only
// its two users see it.
#pragma once

namespace vorn {

class Instance;

/// Called with the moving instance before every change of parent. Null: nothing.
extern void (*reparentHook)(Instance& moving);

}  // namespace vorn
