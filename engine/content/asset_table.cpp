// Asset table reading.
#include "content/asset_table.h"

#include <cmath>
#include <stdexcept>

#include "content/content_address.h"
#include "object/json.h"

namespace vorn::content {

namespace {

// Leaves `out` as it was when the member is missing or isn't a string, so these columns are
// optional and never make a row fail.
void copyString(const JsonValue& row, std::string_view name, std::string& out) {
  const JsonValue* value = row.find(name);
  if (value != nullptr && value->type == JsonType::String) out = value->text;
}

// A whole number in [0, 2^64); anything else would convert with undefined behaviour
// or silently change the id.
bool toAssetId(double number, std::uint64_t& out) {
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  // The negated comparison also rejects NaN, which fails every ordering test. The limit itself is
  // excluded because 2^64 no longer fits the integer, and 1.5 fails the trunc test.
  if (!(number >= 0.0) || number >= kLimit || std::trunc(number) != number) return false;
  out = static_cast<std::uint64_t>(number);
  return true;
}

}  // namespace

AssetTable parseAssetTable(std::string_view text) {
  const JsonValue document = parseJson(text);
  const JsonValue* rows = document.find("dozezo");
  if (rows == nullptr || rows->type != JsonType::Object) {
    throw std::runtime_error("assets.json: no \"dozezo\" object");
  }
  AssetTable table;
  for (const auto& [name, row] : rows->members) {
    // Only the leading digits count: "25" gives 25, while "abc" and "0" give 0 and are refused
    // below.
    const std::uint64_t key = parseAssetId(name);
    const JsonValue* assetId = row.find("assetId");
    AssetEntry entry;
    // The null and type tests must come before the number is read. An assetId of 0 passes here;
    // the asset service source refuses it at fetch time.
    if (key == 0 || assetId == nullptr || assetId->type != JsonType::Number ||
        !toAssetId(assetId->number, entry.assetId)) {
      throw std::runtime_error("assets.json: bad entry " + name);
    }
    copyString(row, "type", entry.type);
    copyString(row, "sha256", entry.sha256);
    copyString(row, "contentType", entry.contentType);
    // When two names give the same key, the later row replaces the earlier one.
    table.insert_or_assign(key, std::move(entry));
  }
  return table;
}

}  // namespace vorn::content
