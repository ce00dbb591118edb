/*
 * Builds the enum registry from static row tables and answers lookups by enum name, item name and
 * item value. registerEnums creates the records first, then the list and name index that point
 * into them. enumRegistry runs it on first use and keeps the result, and the free lookup functions
 * go through that shared instance. A failed find returns null, while enumItem aborts.
 */
#include "enums/enum_registry.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "enums/enum_table.h"

namespace vorn {

namespace {

// Holds the registry so that a throw while filling destroys the partial one and
// leaves the function-local static uninitialised, to be built again next call.
struct BuiltRegistry {
    EnumRegistry registry;
    BuiltRegistry() { registerEnums(registry); }
};

// The precision of "%.*s" is an int, so longer views are cut to INT_MAX.
int printfLength(std::string_view text) {
    return text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

// A default-constructed view has no characters to point at; printf still wants a pointer.
const char* printfData(std::string_view text) { return text.data() ? text.data() : ""; }

[[noreturn]] void unknownItem(std::string_view enumName, std::string_view itemName) {
    std::fprintf(stderr, "internal error: unknown enum item Enum.%.*s.%.*s\n", printfLength(enumName),
                 printfData(enumName), printfLength(itemName), printfData(itemName));
    std::abort();
}

}  // namespace

const EnumItemDesc* EnumDesc::itemByName(std::string_view wanted) const noexcept {
    for (const auto& item : items) {
        if (std::string_view(item->name) == wanted) return item.get();
    }
    return nullptr;
}

const EnumItemDesc* EnumDesc::itemByValue(int32_t wanted) const noexcept {
    // When several items share a value, the first in table order is returned.
    for (const auto& item : items) {
        if (item->value == wanted) return item.get();
    }
    return nullptr;
}

EnumRegistry& registerEnums(EnumRegistry& registry) {
    // The index and the list refer into the records, so they are emptied before the records are
    // destroyed.
    registry.byName.clear();
    registry.list.clear();
    registry.types.clear();

    registry.types.reserve(enums::kEnumTypeCount);
    for (std::size_t t = 0; t < enums::kEnumTypeCount; ++t) {
        const enums::EnumTypeRow& row = enums::kEnumTypeRows[t];
        // Each record has its own allocation, so the address its items keep in enumType does not
        // depend on where the vector stores its pointers.
        registry.types.push_back(std::make_unique<EnumDesc>());
        EnumDesc& type = *registry.types.back();
        type.name.assign(row.name, row.length);
        type.items.reserve(row.count);
        // Items of different types sit in one shared table; a type takes the rows from first up
        // to, but not including, first + count.
        for (uint32_t i = row.first; i < row.first + row.count; ++i) {
            const enums::EnumItemRow& itemRow = enums::kEnumItemRows[i];
            auto item = std::make_unique<EnumItemDesc>();
            item->enumType = &type;
            item->name.assign(itemRow.name, itemRow.length);
            item->value = itemRow.value;
            type.items.push_back(std::move(item));
        }
    }

    // Indexed only once every record exists; keys view the records' own names.
    registry.list.reserve(registry.types.size());
    registry.byName.reserve(registry.types.size());
    for (const auto& type : registry.types) {
        registry.list.push_back(type.get());
        registry.byName.emplace(std::string_view(type->name), type.get());
    }
    return registry;
}

EnumRegistry& enumRegistry() {
    static BuiltRegistry built;
    return built.registry;
}

const std::vector<const EnumDesc*>& allEnums() { return enumRegistry().list; }

const EnumDesc* findEnum(std::string_view name) {
    const auto& byName = enumRegistry().byName;
    auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

// For names that must exist: the result is never null, since a missing enum or item ends the
// process.
const EnumItemDesc* enumItem(std::string_view enumName, std::string_view itemName) {
    if (const EnumDesc* type = findEnum(enumName)) {
        if (const EnumItemDesc* item = type->itemByName(itemName)) return item;
    }
    unknownItem(enumName, itemName);
}

}  // namespace vorn
