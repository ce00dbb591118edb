// The game's asset table: outside-platform asset ids mapped to the platform's own records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vorn::content {

/// One row of the asset table.
struct AssetEntry {
  std::uint64_t assetId = 0;  ///< id on the platform's asset service
  std::string type;           ///< copied when present as a string, else empty
  std::string sha256;
  std::string contentType;
};

/// Rows keyed by the outside platform's (Dozezo) asset id; empty is valid.
using AssetTable = std::map<std::uint64_t, AssetEntry>;

/// Reads the JSON asset table; throws std::runtime_error on bad input and returns no partial table.
AssetTable parseAssetTable(std::string_view text);

}  // namespace vorn::content
