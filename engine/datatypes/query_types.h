// Payloads of RaycastParams, OverlapParams and RaycastResult, shared with the world's queries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "object/math.h"

namespace vorn {

class BasePart;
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

/// The engine form of RaycastParams or OverlapParams for one query. It lives for one call;
/// the instances stay alive because the params or the argument table are on the script stack.
struct QueryFilter {
  std::vector<const Instance*> instances;  ///< FilterDescendantsInstances, in script order
  uint8_t filterType = 0;                  ///< 0 Exclude, anything else Include
  std::string collisionGroup = "Default";
  bool respectCanCollide = false;
  bool sorted = false;   ///< instances are in address order (see sortInstances)
  int32_t maxParts = 0;  ///< the most parts a list query returns; 0 or less: no limit

  /// Puts the instances in address order, so that accepts looks up the part and each of its
  /// ancestors instead of testing every listed instance: a script's long filter list costs
  /// the depth times log n per part, not n times the depth.
  void sortInstances() {
    std::sort(instances.begin(), instances.end(), std::less<const Instance*>());
    sorted = true;
  }

  /// Whether a query may report `part` (CanQuery, RespectCanCollide, groups, the list).
  /// Defined by the physics world, the only place queries run.
  bool accepts(const BasePart& part) const;
};

/// The answer of a ray or shape cast.
struct PartRayHit {
  BasePart* part = nullptr;
  Vector3 position;
  Vector3 normal;
  float distance = 0;
  bool hit = false;  ///< false: nothing was hit and the other fields are not set
};

}  // namespace vorn
