#pragma once

// The generated enum table as constant rows; only registerEnums reads it.

#include <cstddef>
#include <cstdint>

namespace vorn::enums {

/// One item row: name (plain ASCII, not zero-checked) and value.
struct EnumItemRow {
    const char* name;
    uint32_t length;
    int32_t value;
};

/// One type row: its items are kEnumItemRows[first, first + count), ascending value.
struct EnumTypeRow {
    const char* name;
    uint32_t length;
    uint32_t first;
    uint32_t count;
};

/// Types in byte order of name.
extern const EnumTypeRow kEnumTypeRows[];
extern const EnumItemRow kEnumItemRows[];
extern const std::size_t kEnumTypeCount;
extern const std::size_t kEnumItemCount;

}  // namespace vorn::enums
