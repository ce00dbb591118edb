// [AssetTable] reading the game's asset table.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "content/asset_table.h"

namespace vorn::content {
namespace {

// Turns the outcome into text, so that an input wrongly accepted shows up as "(no error)" in the
// comparison. Only runtime_error is caught; another exception type escapes and fails the test.
std::string errorOf(const std::string& text) {
  try {
    parseAssetTable(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// Only assetId is required in a row. Text fields that are missing or of another type become empty
// strings and do not make the row bad.
TEST(AssetTable, ReadsRows) {
  const AssetTable table = parseAssetTable(R"({"dozezo": {
      "12": {"assetId": 77, "type": "Image", "sha256": "ab", "contentType": "image/png"},
      "5": {"assetId": 9, "type": 3},
      "7": {"assetId": 0}
  }})");
  ASSERT_EQ(table.size(), 3u);
  const AssetEntry& row = table.at(12);
  EXPECT_EQ(row.assetId, 77u);
  EXPECT_EQ(row.type, "Image");
  EXPECT_EQ(row.sha256, "ab");
  EXPECT_EQ(row.contentType, "image/png");
  EXPECT_EQ(table.at(5).assetId, 9u);
  EXPECT_EQ(table.at(5).type, "");  // not a string: left empty
  // The table keeps an asset id of 0. It is the asset-service source that later treats such a row
  // as absent.
  EXPECT_EQ(table.at(7).assetId, 0u);
}

TEST(AssetTable, EmptyDozezoObjectGivesEmptyTable) {
  EXPECT_TRUE(parseAssetTable(R"({"dozezo": {}})").empty());
}

// "12" and "012" are different JSON keys but the same number. The empty type shows that the second
// row replaces the first and is not merged into it, or "Image" would remain.
TEST(AssetTable, LaterRowWithSameIdReplacesAllFields) {
  const AssetTable table = parseAssetTable(
      R"({"dozezo": {"12": {"assetId": 1, "type": "Image"}, "012": {"assetId": 2}}})");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(12).assetId, 2u);
  EXPECT_EQ(table.at(12).type, "");
}

// This id is 2^53, the end of the range in which a double holds every whole number exactly.
TEST(AssetTable, LargestWholeIdsFit) {
  const AssetTable table = parseAssetTable(R"({"dozezo": {"1": {"assetId": 9007199254740992}}})");
  EXPECT_EQ(table.at(1).assetId, 9007199254740992ULL);
}

// The message quotes the key as written. A key of 0 is refused although an assetId of 0 is not,
// and one bad row fails the whole table, even after a good one. 18446744073709551616 is 2^64, one
// more than 64 bits can hold.
TEST(AssetTable, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{}", "assets.json: no \"dozezo\" object"},
      {"[1]", "assets.json: no \"dozezo\" object"},
      {R"({"dozezo": [1]})", "assets.json: no \"dozezo\" object"},
      {R"({"dozezo": {"abc": {"assetId": 1}}})", "assets.json: bad entry abc"},
      {R"({"dozezo": {"0": {"assetId": 1}}})", "assets.json: bad entry 0"},
      {R"({"dozezo": {"5": {"type": "Image"}}})", "assets.json: bad entry 5"},
      {R"({"dozezo": {"5": 17}})", "assets.json: bad entry 5"},
      {R"({"dozezo": {"5": {"assetId": "17"}}})", "assets.json: bad entry 5"},
      // Ids that no unsigned 64-bit integer holds exactly are refused, not converted.
      {R"({"dozezo": {"5": {"assetId": -1}}})", "assets.json: bad entry 5"},
      {R"({"dozezo": {"5": {"assetId": 7.9}}})", "assets.json: bad entry 5"},
      {R"({"dozezo": {"5": {"assetId": 1e300}}})", "assets.json: bad entry 5"},
      {R"({"dozezo": {"5": {"assetId": 18446744073709551616}}})", "assets.json: bad entry 5"},
      {R"({"dozezo": {"5": {"assetId": 1}, "x": {"assetId": 2}}})", "assets.json: bad entry x"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
}

// The text stops after the colon. The JSON reader's own message must come through without the
// "assets.json: " prefix; rfind with position 0 matches only at the start.
TEST(AssetTable, JsonErrorsPassUnchanged) {
  const std::string error = errorOf("{\"dozezo\": ");
  EXPECT_EQ(error.rfind("JSON: ", 0), 0u) << error;
  EXPECT_NE(error.find(" at offset "), std::string::npos) << error;
}

}  // namespace
}  // namespace vorn::content
