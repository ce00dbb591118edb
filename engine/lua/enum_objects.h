// The script Enum tree: the global `Enum`, one object per enum type and the item objects'
// metatables.
#pragma once

#include "vuvu/vuvu.h"

namespace vorn {
struct EnumDesc;
}  // namespace vorn

namespace vorn::lua {

/// Installs the Enums, Enum and EnumItem metatables and sets the global "Enum".
void registerEnumMetatables(lua_State* L);
/// Pushes the one script object of the enum type.
void pushEnum(lua_State* L, const EnumDesc* desc);
/// The enum type of a tag-20 userdata, else null; never raises.
const EnumDesc* toEnum(lua_State* L, int index) noexcept;
/// Forgets the enum-type cache of a state that is closing.
void resetEnumCache() noexcept;

}  // namespace vorn::lua
