// Construction of table payloads for vorn::Value.
#pragma once

#include <memory>

#include "object/value.h"

namespace vorn {

/// A new empty table payload.
inline std::shared_ptr<ValueTable> makeValueTable() { return std::make_shared<ValueTable>(); }

}  // namespace vorn
