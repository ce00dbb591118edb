// Script side of the spatial queries: the WorldRoot methods, GetTouchingParts and the
// pushing of their results.
#pragma once

#include <vector>

#include "datatypes/query_types.h"
#include "vuvu/vuvu.h"

namespace vorn {
class BasePart;
struct ClassDescriptor;
}  // namespace vorn

namespace vorn {

/// Pushes nil for a miss, else a new RaycastResult holding the part alive; 1.
int pushRaycastResult(lua_State* L, const PartRayHit& hit);
/// Pushes a new array of the parts, in list order; 1.
int pushPartArray(lua_State* L, const std::vector<BasePart*>& parts);
/// Casts the Ray at index 2 (else the type error "Ray") and pushes part, position, normal
/// and material; a miss pushes nil, the ray's end, (0, 0, 0) and Air; 4.
int findPartOnRay(lua_State* L, const QueryFilter& filter);

/// Adds Raycast, Blockcast, Spherecast, Shapecast, the part lists and FindPartOnRay.
void registerQueryMethods(ClassDescriptor& worldRoot);
/// Adds GetTouchingParts.
void registerTouchingParts(ClassDescriptor& basePart);

}  // namespace vorn
