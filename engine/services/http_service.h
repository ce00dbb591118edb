// HttpService: JSON conversion, GUIDs and URL encoding computed locally; every request refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn {

/// Appends the bytes with every byte but ASCII letters and digits as "%XX".
void appendUrlEncoded(std::string& out, std::string_view bytes);
/// A version-4 GUID from two 64-bit draws, lower-case, optionally in braces.
std::string formatGuid(uint64_t first, uint64_t second, bool braces);

int httpJsonEncode(lua_State* L);
int httpJsonDecode(lua_State* L);
int httpGenerateGuid(lua_State* L);
int httpUrlEncode(lua_State* L);
/// GetAsync, PostAsync, RequestAsync, GetSecret.
int httpRefuse(lua_State* L);

}  // namespace vorn
