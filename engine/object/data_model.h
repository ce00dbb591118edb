// vorn::DataModel, the root of the instance tree, and the service lookups on it.
#pragma once

#include <string_view>

#include "object/instance.h"

namespace vorn {

/// The root of the instance tree; made once by the runtime, never by a factory.
class DataModel : public Instance {
 public:
  using Instance::Instance;
};

/// First direct child of `parent` whose class name is exactly `className`, or null.
Instance* findService(Instance& parent, std::string_view className) noexcept;

/// findService, else a new instance of a service class parented to `parent`; null when the
/// class is unknown, not a service or cannot be created.
Instance* getService(Instance& parent, std::string_view className);

/// The Workspace of the data model, made when missing; never null once the world classes
/// are registered.
Instance* workspace(Instance& dataModel);

}  // namespace vorn
