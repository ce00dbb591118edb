#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn {

struct EnumDesc;

/// One enum item; its address is its identity for the life of the process.
struct EnumItemDesc {
    const EnumDesc* enumType = nullptr;  ///< the type that owns this item
    std::string name;                    ///< exactly as scripts spell it
    int32_t value = 0;
};

/// One enum type; items are in ascending value order and never move.
struct EnumDesc {
    std::string name;
    std::vector<std::unique_ptr<EnumItemDesc>> items;

    /// First item whose name equals `name` byte for byte, or null.
    const EnumItemDesc* itemByName(std::string_view name) const noexcept;
    /// First item with this value, or null.
    const EnumItemDesc* itemByValue(int32_t value) const noexcept;
};

/// The process-wide enum registry: filled once, read-only afterwards.
/// Members are destroyed in reverse order: byName, list, then the types.
struct EnumRegistry {
    EnumRegistry() = default;
    EnumRegistry(const EnumRegistry&) = delete;
    EnumRegistry& operator=(const EnumRegistry&) = delete;

    std::vector<std::unique_ptr<EnumDesc>> types;  ///< owner of every type, in table order
    /// The same vector as `types`; both names are in use by callers.
    std::vector<std::unique_ptr<EnumDesc>>& owned = types;
    std::vector<const EnumDesc*> list;             ///< same types, same order
    /// Every type under its name; each key views the record's own `name`.
    std::unordered_map<std::string_view, const EnumDesc*> byName;
};

/// Fills an empty registry from the generated table (types in byte order of name).
/// Allocation failure propagates; the caller then discards the registry.
EnumRegistry& registerEnums(EnumRegistry& registry);

/// The one registry, built by the first call (thread-safe; retried after a throw).
EnumRegistry& enumRegistry();

/// Every enum type in byte order of name.
const std::vector<const EnumDesc*>& allEnums();

/// The type named exactly `name`, or null.
const EnumDesc* findEnum(std::string_view name);

/// An item named in the program's own tables; never null. A miss means a broken
/// build: it prints "internal error: unknown enum item Enum.<type>.<item>" and aborts.
const EnumItemDesc* enumItem(std::string_view enumName, std::string_view itemName);

}  // namespace vorn
