// [ContentAddress] parsing of content addresses and asset ids.
#include <gtest/gtest.h>

#include <string>

#include "content/content_address.h"

namespace vorn::content {
namespace {

using Kind = ContentAddress::Kind;

// Digits are read from the start up to the first other character, and 0 means that there is no
// usable id. Any 19-digit number is below 2^64, so the length limit alone rules out overflow. It
// also refuses 12345678901234567890, which would still fit in 64 bits.
TEST(ContentAddress, ParseAssetId) {
  struct Case {
    const char* text;
    std::uint64_t id;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"12abc", 12},
      {"0", 0},
      {"007", 7},
      {"1234567890123456789", 1234567890123456789ULL},    // 19 digits fit
      {"12345678901234567890", 0},                        // 20 digits are refused, not cut
      {"9999999999999999999x", 9999999999999999999ULL},   // 19 nines, then a letter
      {" 5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseAssetId(c.text), c.id) << '"' << c.text << '"';
}

TEST(ContentAddress, Parse) {
  struct Case {
    std::string text;
    Kind kind;
    std::uint64_t id;
    // Filled only for BuiltInPath; the other kinds must leave it empty, just as kinds without an
    // id must leave that at 0.
    std::string path;
  } cases[] = {
      {"", Kind::Empty, 0, ""},
      {"duzezezida://123", Kind::DozezoAssetId, 123, ""},
      {"DUZEZEZIDA://123", Kind::DozezoAssetId, 123, ""},
      {"duzezezida://", Kind::Unsupported, 0, ""},
      {"duzezezida://0", Kind::Unsupported, 0, ""},
      {"duzezezida://abc", Kind::Unsupported, 0, ""},
      {"duzezezida://12345678901234567890", Kind::Unsupported, 0, ""},
      {"duzezezida://1234567890123456789", Kind::DozezoAssetId, 1234567890123456789ULL, ""},
      {"duzezezida://12abc", Kind::DozezoAssetId, 12, ""},
      {"vornasset://77", Kind::OwnAssetId, 77, ""},
      {"VornAsset://77", Kind::OwnAssetId, 77, ""},
      {"vornasset://", Kind::Unsupported, 0, ""},
      {"vornfile://Textures/Sky.PNG", Kind::BuiltInPath, 0, "Textures/Sky.PNG"},
      {"VORNFILE://A/b", Kind::BuiltInPath, 0, "A/b"},
      {"vornfile://", Kind::BuiltInPath, 0, ""},
      {"https://www.dozezo.com/asset/?id=5", Kind::DozezoAssetId, 5, ""},
      {"http://www.dozezo.com/asset?id=5", Kind::DozezoAssetId, 5, ""},
      {"dozezo.com/asset/?id=5", Kind::DozezoAssetId, 5, ""},
      {"HTTPS://WWW.DOZEZO.COM/ASSET/?ID=5", Kind::DozezoAssetId, 5, ""},
      {"https://web.dozezo.com/asset/?a=1&b=two&id=5", Kind::DozezoAssetId, 5, ""},
      {"https://www.dozezo.com/asset/?id=12345678901234567890", Kind::DozezoAssetId, 1234567890123456789ULL, ""},
      {"https://wwww.dozezo.com/asset/?id=5", Kind::Unsupported, 0, ""},  // 13 characters before it
      {"https://www.dozezo.com/asset/?id=0", Kind::Unsupported, 0, ""},
      {"https://www.dozezo.com/asset/?a=x y&id=5", Kind::Unsupported, 0, ""},
      {"https://www.dozezo.com/assets/?id=5", Kind::Unsupported, 0, ""},
      {"https://www.dozezo.org/asset/?id=5", Kind::Unsupported, 0, ""},
      {" duzezezida://5", Kind::Unsupported, 0, ""},  // the first alternative wins the search
      {"otherscheme://textures/a.png", Kind::Unsupported, 0, ""},
      {"http://example.com/5.png", Kind::Unsupported, 0, ""},
  };
  // All three fields are checked for each row, so a refused address may not carry a half-read id
  // or path.
  for (const Case& c : cases) {
    const ContentAddress address = parseAddress(c.text);
    EXPECT_EQ(address.kind, c.kind) << c.text;
    EXPECT_EQ(address.id, c.id) << c.text;
    EXPECT_EQ(address.path, c.path) << c.text;
  }
}

// Compares addresses, not contents: both calls must return a reference to the same object, so a
// pattern rebuilt for each call would fail here.
TEST(ContentAddress, PatternIsBuiltOnce) {
  EXPECT_EQ(&assetUrlPattern(), &assetUrlPattern());
}

}  // namespace
}  // namespace vorn::content
