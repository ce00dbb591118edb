// [Links] play links and percent-decoding.
#include <gtest/gtest.h>

#include <string>

#include "app/links.h"

namespace vorn::setup {
namespace {

// Checks the helpers that take a vorn: link apart, from recognising the scheme to pulling out the
// join code. They work on plain strings, and parseLink combines their rules: scheme and host match
// in either case, the query is split into fields, and the code is percent-decoded. A link that
// fails gives one of three messages: not a play link, no code, or a malformed code.
TEST(Links, IsLink) {
  EXPECT_TRUE(isLink("vorn:"));
  EXPECT_TRUE(isLink("VoRn://play?code=x"));
  EXPECT_FALSE(isLink("vorn"));
  EXPECT_FALSE(isLink("vornx:"));
  EXPECT_FALSE(isLink(" vorn:"));
  EXPECT_FALSE(isLink(""));
}

TEST(Links, AsciiLower) {
  EXPECT_EQ(asciiLower("VORN://Play/\xC3\x84Z"), "vorn://play/\xC3\x84z");  // only A-Z change
}

TEST(Links, PercentDecode) {
  struct Case {
    std::string text;
    bool ok;
    // The %00 case passes its length, 3, because a plain literal would end at the NUL.
    std::string out;
  } cases[] = {
      {"", true, ""},
      {"ab-_", true, "ab-_"},
      {"a%2Db", true, "a-b"},
      {"a%2db", true, "a-b"},
      {"a+b", true, "a+b"},
      {"%25%00x", true, std::string("%\0x", 3)},
      {"%ff", true, "\xff"},
      {"ab%2", false, ""},
      {"ab%", false, ""},
      {"%zz", false, ""},
      {"%2g", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "previous";
    EXPECT_EQ(percentDecode(c.text, out), c.ok) << c.text;
    // After a failed decode the content of out is left open, so it is not compared.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.text;
    }
  }
}

TEST(Links, ParseLink) {
  struct Case {
    std::string link;
    bool ok;
    // The fragment is cut off before the query is split: in x=1&code=ab%2Dcd#code=zz only the
    // first code counts and gives ab-cd. The last code field wins even when empty, so
    // code=abc&code= has no code. Field names are case-sensitive, unlike the scheme and host.
    std::string result;  // the code, or the error
  } cases[] = {
      {"vorn://play?code=ABC123", true, "ABC123"},
      {"VORN://PLAY/?code=abc", true, "abc"},
      {"vorn://Play/?code=abc", true, "abc"},
      {"vorn://play?x=1&code=ab%2Dcd#code=zz", true, "ab-cd"},
      {"vorn://play?code=first&code=second", true, "second"},
      {"vorn://play?&&code=a&", true, "a"},
      {"vorn://play?code=a+b", true, "a+b"},  // passes here; the join refuses it
      {"vorn://play", false, "not a vorn://play link"},
      {"vorn://play/", false, "not a vorn://play link"},
      {"vorn://join?code=a", false, "not a vorn://play link"},
      {"vorn://play/x?code=a", false, "not a vorn://play link"},
      {"vorn://play?", false, "the link has no join code"},
      {"vorn://play?Code=abc", false, "the link has no join code"},
      {"vorn://play?CODE=abc", false, "the link has no join code"},
      {"vorn://play?code=", false, "the link has no join code"},
      {"vorn://play?code=abc&code=", false, "the link has no join code"},
      {"vorn://play?#code=abc", false, "the link has no join code"},
      {"vorn://play?code=ab%2", false, "the link's join code is malformed"},
      {"vorn://play?code=ab%zz", false, "the link's join code is malformed"},
  };
  for (const Case& c : cases) {
    // If parseLink succeeded without writing the code, this value would show up in the comparison.
    std::string code = "previous";
    std::string error;
    const bool ok = parseLink(c.link, code, error);
    EXPECT_EQ(ok, c.ok) << c.link;
    EXPECT_EQ(ok ? code : error, c.result) << c.link;
  }
}

TEST(Links, CodeIsLeftAloneWhenNotAPlayLink) {
  std::string code = "kept";
  std::string error;
  EXPECT_FALSE(parseLink("https://example.com", code, error));
  EXPECT_EQ(code, "kept");
}

}  // namespace
}  // namespace vorn::setup
