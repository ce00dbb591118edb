// Files built into the program: the icon, the asset list and the files it names.
#pragma once

#include <string_view>

namespace vorn::assets {

/// Id of the program's icon (PNG).
inline constexpr int kIconResource = 1;
/// Id of the asset list: lines of "<id> <path relative to the assets folder>".
inline constexpr int kAssetListResource = 100;

/// The bytes of a built-in file, or an empty view when there is none with that id.
std::string_view resource(int id) noexcept;

}  // namespace vorn::assets
