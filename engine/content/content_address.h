// Content addresses: the strings that game objects use to name images and other content.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

namespace vorn::content {

/// A parsed content address; a plain value.
struct ContentAddress {
  /// What the text named; the numbers are stable.
  enum class Kind : std::int32_t {
    Empty = 0,          ///< the text was empty
    DozezoAssetId = 1,  ///< an asset id of the outside platform
    OwnAssetId = 2,     ///< an asset id of the platform's own asset service
    BuiltInPath = 3,    ///< a path after "vornfile://"
    Unsupported = 4,    ///< anything else, and any id of 0
  };

  Kind kind = Kind::Empty;
  std::uint64_t id = 0;  ///< meaningful for DozezoAssetId and OwnAssetId
  std::string path;      ///< BuiltInPath only, case as written
};

/// Value of the leading decimal digits; 0 when there are none or more than 19.
std::uint64_t parseAssetId(std::string_view text) noexcept;

/// Parses any text into an address; never fails.
ContentAddress parseAddress(std::string_view text);

/// The case-insensitive pattern of embedded ids and asset-page addresses, built once.
const std::regex& assetUrlPattern();

}  // namespace vorn::content
