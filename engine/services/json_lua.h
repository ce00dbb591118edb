// JSON between script values and text: the writer walks a Vuvu value, pushJsonValue builds
// Vuvu values straight from the reader, with no tree between.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn {

/// The JSON text of the value at `index`; raises a script error (and returns nothing) on any
/// failure. `dataStoreRules` refuses non-finite numbers and values JSON cannot carry.
std::string luaToJson(lua_State* L, int index, bool dataStoreRules);
/// Pushes the JSON text of the value at `index` as a script string; raises like luaToJson.
void pushJson(lua_State* L, int index, bool dataStoreRules);
/// Appends the text of the value at `index`; `tables` holds the tables being written.
void writeJsonValue(lua_State* L, int index, std::string& out, std::vector<const void*>& tables,
                    bool dataStoreRules);
/// Parses `text` and pushes one value for it; false (nothing pushed, nothing built) when it
/// does not parse. Each table is made at its final size: an array's items, an object's
/// distinct names.
bool pushJsonValue(lua_State* L, std::string_view text);

}  // namespace vorn
