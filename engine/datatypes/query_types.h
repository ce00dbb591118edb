// Payloads of RaycastParams, OverlapParams and RaycastResult, shared with the world's queries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "object/math.h"

namespace vorn {

class Instance;
struct EnumItemDesc;

/// Settings of a spatial query (tags 28 and 29).
struct QueryParams {
  std::vector<std::shared_ptr<Instance>> filterDescendantsInstances;
  uint8_t filterType = 0;  ///< 0 Exclude, 1 Include
  std::string collisionGroup = "Default";
  bool respectCanCollide = false;
  bool ignoreWater = false;
  bool bruteForceAllSlow = false;
  int32_t maxParts = 0;
};

/// One hit of a ray or shape cast (tag 30).
struct RaycastResult {
  std::shared_ptr<Instance> instance;
  Vector3 position;
  Vector3 normal;
  float distance = 0;
  const EnumItemDesc* material = nullptr;
};

}  // namespace vorn
