// LocalizationTable entries: kept as JSON text in the hidden Contents property and reached
// by scripts only through GetEntries and SetEntries.
#pragma once

struct lua_State;

namespace vorn {

/// An array of entry tables (Key, Source, Context, Example, Values) decoded from Contents;
/// unreadable Contents gives an empty array.
int localizationGetEntries(lua_State* L);
/// Writes the entries as JSON into Contents; Contents changes only when every entry was
/// written.
int localizationSetEntries(lua_State* L);

}  // namespace vorn
