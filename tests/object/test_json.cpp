/*
 * Checks the JSON reader and writer by what comes out of them: error messages with byte offsets,
 * trees of JsonValue nodes, events handed to a handler, converted numbers and strings, and written
 * text. parseJson builds a tree and throws std::runtime_error on bad input, which errorOf turns
 * into a string that tables can compare; JsonParser instead reports to a handler as it reads. The
 * writer tests feed text back through parseJson, so they rest on the reader being right. The tests
 * keep their data local, but one of them changes the process locale and has to put it back.
 */
#include "object/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The message of the runtime_error parseJson throws, or "<no error>".
std::string errorOf(std::string_view text) {
  try {
    // Only runtime_error is caught here. An exception of another kind leaves the function and
    // fails the calling test, so it cannot pass for a parse error.
    parseJson(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // Reached when the text parses. The marker matches no expected message, so bad input that is
  // accepted shows up as a plain mismatch.
  return "<no error>";
}

// One malformed text and the full message it must give. The text is a view with its own length
// because some cases contain a NUL: "\0"sv is one byte long, while a C string would look empty.
struct ErrorCase {
  std::string_view text;
  const char* message;
};

TEST(JsonErrors, MessageAndOffsetPerCase) {
  const ErrorCase cases[] = {
      // unexpected end
      {""sv, "JSON: unexpected end at offset 0"},
      {"   "sv, "JSON: unexpected end at offset 3"},
      {"["sv, "JSON: unexpected end at offset 1"},
      {"[1,"sv, "JSON: unexpected end at offset 3"},
      {"{\"a\": "sv, "JSON: unexpected end at offset 6"},
      // unexpected character
      {"\xEF\xBB\xBF{}"sv, "JSON: unexpected character at offset 0"},
      {"[1,]"sv, "JSON: unexpected character at offset 3"},
      {"-"sv, "JSON: unexpected character at offset 1"},
      {"-a"sv, "JSON: unexpected character at offset 1"},
      {"--1"sv, "JSON: unexpected character at offset 1"},
      {"[-]"sv, "JSON: unexpected character at offset 2"},
      {".5"sv, "JSON: unexpected character at offset 0"},
      {"+1"sv, "JSON: unexpected character at offset 0"},
      {"tru"sv, "JSON: unexpected character at offset 0"},
      {"nul"sv, "JSON: unexpected character at offset 0"},
      {"True"sv, "JSON: unexpected character at offset 0"},
      {"NaN"sv, "JSON: unexpected character at offset 0"},
      {"Infinity"sv, "JSON: unexpected character at offset 0"},
      {"{\"a\":}"sv, "JSON: unexpected character at offset 5"},
      {"'a'"sv, "JSON: unexpected character at offset 0"},
      {"\0"sv, "JSON: unexpected character at offset 0"},
      // only space, tab, LF and CR are blanks
      {"\f1"sv, "JSON: unexpected character at offset 0"},
      {"\v1"sv, "JSON: unexpected character at offset 0"},
      {"\xC2\xA0" "1"sv, "JSON: unexpected character at offset 0"},
      // bad number
      {"1."sv, "JSON: bad number at offset 2"},
      {"1.e5"sv, "JSON: bad number at offset 2"},
      {"-0.x"sv, "JSON: bad number at offset 3"},
      {"1e"sv, "JSON: bad number at offset 2"},
      {"1E"sv, "JSON: bad number at offset 2"},
      {"1e+"sv, "JSON: bad number at offset 3"},
      {"1E-x"sv, "JSON: bad number at offset 3"},
      {"[1.]"sv, "JSON: bad number at offset 3"},
      // number out of range
      {"1e400"sv, "JSON: number out of range at offset 5"},
      {"-1e400"sv, "JSON: number out of range at offset 6"},
      {"[1.8e308]"sv, "JSON: number out of range at offset 8"},
      // expected string
      {"{"sv, "JSON: expected string at offset 1"},
      {"{\"a\":1,}"sv, "JSON: expected string at offset 7"},
      {"{1:2}"sv, "JSON: expected string at offset 1"},
      {"{,}"sv, "JSON: expected string at offset 1"},
      {"{'a':1}"sv, "JSON: expected string at offset 1"},
      {"{\"a\":1, "sv, "JSON: expected string at offset 8"},
      // expected ':' (one past the character found, or the length)
      {"{\"a\" 1}"sv, "JSON: expected ':' at offset 6"},
      {"{\"a\"="sv, "JSON: expected ':' at offset 5"},
      {"{\"a\""sv, "JSON: expected ':' at offset 4"},
      {"{\"a\"  "sv, "JSON: expected ':' at offset 6"},
      // expected ',' or '}'
      {"{\"a\":1]"sv, "JSON: expected ',' or '}' at offset 6"},
      {"{\"a\":1"sv, "JSON: expected ',' or '}' at offset 6"},
      {"{\"a\":1 \"b\":2}"sv, "JSON: expected ',' or '}' at offset 7"},
      // expected ',' or ']'
      {"[1 2]"sv, "JSON: expected ',' or ']' at offset 3"},
      {"[1"sv, "JSON: expected ',' or ']' at offset 2"},
      {"[1}"sv, "JSON: expected ',' or ']' at offset 2"},
      {"[true false]"sv, "JSON: expected ',' or ']' at offset 6"},
      // bad escape
      {"\"\\"sv, "JSON: bad escape at offset 2"},
      {"[\"ab\\"sv, "JSON: bad escape at offset 5"},
      // bad \u escape: short, not hexadecimal, or a high surrogate paired with a non-low one
      {"\"\\u12\""sv, "JSON: bad \\u escape at offset 3"},
      {"\"\\u12"sv, "JSON: bad \\u escape at offset 3"},
      {"\"\\u\""sv, "JSON: bad \\u escape at offset 3"},
      {"\"\\uZZZZ\""sv, "JSON: bad \\u escape at offset 3"},
      {"\"\\u12G4\""sv, "JSON: bad \\u escape at offset 3"},
      {"\"\\u-123\""sv, "JSON: bad \\u escape at offset 3"},
      {"\"\\u 123\""sv, "JSON: bad \\u escape at offset 3"},
      {"\"\\uD83D\\u0041\""sv, "JSON: bad \\u escape at offset 9"},
      {"\"\\uD83D\\uD83D\""sv, "JSON: bad \\u escape at offset 9"},
      {"\"\\uD83D\\uDE0\""sv, "JSON: bad \\u escape at offset 9"},
      {"\"\\uD83D\\uDE"sv, "JSON: bad \\u escape at offset 9"},
      {"\"\\uD83D\\uE000\""sv, "JSON: bad \\u escape at offset 9"},
      // unterminated string
      {"\"abc"sv, "JSON: unterminated string at offset 4"},
      {"\""sv, "JSON: unterminated string at offset 1"},
      {"\"a\\\""sv, "JSON: unterminated string at offset 4"},
      {"{\"a"sv, "JSON: unterminated string at offset 3"},
      // unexpected trailing characters
      {"[1, 2] x"sv, "JSON: unexpected trailing characters at offset 7"},
      {"01"sv, "JSON: unexpected trailing characters at offset 1"},
      {"nullx"sv, "JSON: unexpected trailing characters at offset 4"},
      {"truex"sv, "JSON: unexpected trailing characters at offset 4"},
      {"1 2"sv, "JSON: unexpected trailing characters at offset 2"},
      {"\"a\" \"b\""sv, "JSON: unexpected trailing characters at offset 4"},
      {"{}}"sv, "JSON: unexpected trailing characters at offset 2"},
      {"1\0"sv, "JSON: unexpected trailing characters at offset 1"},
      {"-0-"sv, "JSON: unexpected trailing characters at offset 2"},
      {"1.5.2"sv, "JSON: unexpected trailing characters at offset 3"},
  };
  for (const auto& c : cases) {
    // The loop goes on after a failure, so one run shows each case that differs. The text is
    // printed because the cases have no names.
    EXPECT_EQ(errorOf(c.text), c.message) << "text: " << std::string(c.text);
  }
}

TEST(JsonErrors, TextLongerThanTheViewIsNotRead) {
  // The view ends inside the literal; the bytes after it must not complete "true".
  const std::string backing = "[tr" "ue]";
  // Offset 1 is the start of the literal, right after the bracket, not the place where the view
  // runs out.
  EXPECT_EQ(errorOf(std::string_view(backing).substr(0, 3)), "JSON: unexpected character at offset 1");
  // Here the byte just past the view is a t, which would begin a valid value if it were read.
  EXPECT_EQ(errorOf(std::string_view(backing).substr(0, 1)), "JSON: unexpected end at offset 1");
}

TEST(JsonDepth, BoundedNestingFailsInsteadOfOverflowingTheStack) {
  // The bound is the parser's own constant, so it can change without edits here as long as it
  // stays below 100000, the depth of the overlong inputs.
  const std::size_t n = kJsonMaxDepth;
  // Exactly at the bound still parses.
  JsonValue deepest = parseJson(std::string(n, '[') + std::string(n, ']'));
  const JsonValue* node = &deepest;
  // The root is level 1, so n - 1 steps down reach the innermost array; with n = 3, "[[[]]]" takes
  // two steps. The asserts stop the test before items[0] could be read from an empty array.
  for (std::size_t i = 1; i < n; ++i) {
    ASSERT_EQ(node->type, JsonType::Array);
    ASSERT_EQ(node->items.size(), 1u);
    node = &node->items[0];
  }
  EXPECT_EQ(node->type, JsonType::Array);
  EXPECT_TRUE(node->items.empty());

  // Offsets start at 0, so bracket number n + 1, the first one beyond the bound, stands at offset
  // n.
  const std::string tooDeep = "JSON: nesting too deep at offset " + std::to_string(n);
  EXPECT_EQ(errorOf(std::string(n + 1, '[') + std::string(n + 1, ']')), tooDeep);
  // The closing brackets are missing, yet the depth error must win: parsing stops at bracket n +
  // 1, long before the end of the text.
  EXPECT_EQ(errorOf(std::string(100000, '[')), tooDeep);
  EXPECT_EQ(errorOf(std::string(100000, '[') + std::string(100000, ']')), tooDeep);

  std::string objects;
  // Each level is five bytes long, so the brace that opens level n + 1 stands at offset 5 * n. The
  // objects are never closed, which must not matter.
  for (std::size_t i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(errorOf(objects), "JSON: nesting too deep at offset " + std::to_string(5 * n));
  // Mixed nesting counts both kinds.
  std::string mixed;
  // Opens exactly n levels, arrays at even i and objects at odd i. The bracket added below is
  // level n + 1, and its offset is the length of this prefix.
  for (std::size_t i = 0; i < n; ++i) mixed += (i % 2 == 0) ? "[" : "{\"k\":";
  EXPECT_EQ(errorOf(mixed + "[]"), "JSON: nesting too deep at offset " + std::to_string(mixed.size()));
}

TEST(JsonStructure, ValuesMembersAndOrder) {
  // The four accepted blanks stand before, between and after the tokens and must leave no trace in
  // the tree.
  const JsonValue root = parseJson(
      " \t\r\n{\"zeta\" : [1, \"x\", true, false, null, {}, []],\n\"alpha\":{\"k\":\t-2.5}} \r\n\t");
  ASSERT_EQ(root.type, JsonType::Object);
  ASSERT_EQ(root.members.size(), 2u);
  // Document order, not key order.
  EXPECT_EQ(root.members[0].first, "zeta");
  EXPECT_EQ(root.members[1].first, "alpha");

  const JsonValue& arr = root.members[0].second;
  ASSERT_EQ(arr.type, JsonType::Array);
  // An assert, because the checks below index up to items[6].
  ASSERT_EQ(arr.items.size(), 7u);
  EXPECT_EQ(arr.items[0].type, JsonType::Number);
  EXPECT_EQ(arr.items[0].number, 1.0);
  EXPECT_EQ(arr.items[1].type, JsonType::String);
  EXPECT_EQ(arr.items[1].text, "x");
  EXPECT_EQ(arr.items[2].type, JsonType::Bool);
  EXPECT_TRUE(arr.items[2].boolean);
  EXPECT_EQ(arr.items[3].type, JsonType::Bool);
  EXPECT_FALSE(arr.items[3].boolean);
  EXPECT_EQ(arr.items[4].type, JsonType::Null);
  EXPECT_EQ(arr.items[5].type, JsonType::Object);
  EXPECT_TRUE(arr.items[5].members.empty());
  EXPECT_EQ(arr.items[6].type, JsonType::Array);
  EXPECT_TRUE(arr.items[6].items.empty());

  // Members that do not belong to the node's type stay empty or zero.
  EXPECT_EQ(arr.number, 0.0);
  EXPECT_TRUE(arr.text.empty());
  EXPECT_TRUE(arr.members.empty());
  EXPECT_FALSE(arr.items[1].boolean);
  EXPECT_EQ(arr.items[1].number, 0.0);

  // find can return null, so the chain is guarded: with "alpha" missing, k is null and the assert
  // below ends the test instead of a null dereference.
  const JsonValue* k = root.find("alpha") ? root.find("alpha")->find("k") : nullptr;
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->number, -2.5);

  const JsonValue spaced = parseJson("  [1, 2]  ");
  ASSERT_EQ(spaced.items.size(), 2u);
  EXPECT_EQ(spaced.items[1].number, 2.0);
  EXPECT_EQ(parseJson("{}").type, JsonType::Object);
  EXPECT_EQ(parseJson("[]").type, JsonType::Array);
  EXPECT_EQ(parseJson("null").type, JsonType::Null);
  EXPECT_EQ(parseJson("\"s\"").text, "s");
}

TEST(JsonStructure, DuplicateKeysAreAllKeptAndFindReturnsTheFirst) {
  const JsonValue root = parseJson(R"({"a": 1, "b": 3, "a": 2})");
  ASSERT_EQ(root.members.size(), 3u);
  EXPECT_EQ(root.members[0].first, "a");
  EXPECT_EQ(root.members[2].first, "a");
  EXPECT_EQ(root.members[2].second.number, 2.0);
  // Both "a" members are in the tree, but a lookup sees 1 and not 2. Code that wants a later
  // duplicate has to walk members itself.
  ASSERT_NE(root.find("a"), nullptr);
  EXPECT_EQ(root.find("a")->number, 1.0);

  // Keys compare byte for byte: no case folding, no prefix match, NUL is a byte like any other.
  EXPECT_EQ(root.find("A"), nullptr);
  EXPECT_EQ(root.find(""), nullptr);
  const JsonValue nul = parseJson("{\"a\\u0000b\": 1, \"a\": 2}");
  ASSERT_NE(nul.find("a\0b"sv), nullptr);
  EXPECT_EQ(nul.find("a\0b"sv)->number, 1.0);
  // The key with the NUL comes first in the document, so a comparison that stopped at the NUL
  // would return 1 here.
  EXPECT_EQ(nul.find("a")->number, 2.0);

  // Nodes that are not objects have no members.
  EXPECT_EQ(parseJson("[\"a\"]").find("a"), nullptr);
  EXPECT_EQ(parseJson("\"a\"").find("a"), nullptr);
}

// Writes the events a parse hands to its handler, one word each.
struct EventRecorder {
  // Words in order of arrival, separated by single spaces, so that a whole parse can be compared
  // with one string.
  std::string events;

  // The conditional is evaluated before the append, so the first word gets no leading space: "["
  // and then "1" give "[ 1".
  void word(const std::string& w) { events += events.empty() ? w : " " + w; }
  void null() { word("null"); }
  void boolean(bool b) { word(b ? "true" : "false"); }
  // The cast drops the fraction to keep the words short: 1.0 becomes 1, where to_string on a
  // double would write 1.000000. Texts for this recorder should therefore use whole numbers.
  void number(double d) { word(std::to_string(static_cast<long long>(d))); }
  // The bytes are copied into events at once, so the recorder does not depend on how long the view
  // stays valid.
  void string(std::string_view s) { word("\"" + std::string(s) + "\""); }
  void beginArray() { word("["); }
  // The count is joined to the bracket, so "]3" closes an array of three items and cannot be
  // mistaken for a number event.
  void endArray(std::size_t items) { word("]" + std::to_string(items)); }
  void beginObject() { word("{"); }
  void key(std::string_view k) { word("k:" + std::string(k)); }
  void endObject(std::size_t members) { word("}" + std::to_string(members)); }
};

TEST(JsonEvents, DocumentOrderKeysBeforeValuesCountsAtTheEnd) {
  const std::string text = R"( {"a": [1, null, "x\ty"], "b": {}, "a": true, "\u0063": [[]]} )";
  JsonParser parser(text);
  EventRecorder first;
  parser.parseDocument(first);
  EXPECT_EQ(first.events, "{ k:a [ 1 null \"x\ty\" ]3 k:b { }0 k:a true k:c [ [ ]0 ]1 }4");
  // A second pass over the same text hands out the same events.
  EventRecorder second;
  // The same parser object runs again, so parseDocument has to begin at the start of the text on
  // each call.
  parser.parseDocument(second);
  EXPECT_EQ(second.events, first.events);

  // An error ends the events where it is found.
  EventRecorder broken;
  // The parse fails at x, with three containers still open.
  JsonParser bad(R"([1, {"k": [2, x]}])");
  EXPECT_THROW(bad.parseDocument(broken), std::runtime_error);
  // No end events follow for the open containers. A handler that builds something must cope with
  // being left half done.
  EXPECT_EQ(broken.events, "[ 1 { k:k [ 2");
}

// A number text and the double it must become. The compiler's own conversion of the literal serves
// as the reference.
struct NumberCase {
  const char* text;
  double value;
};

TEST(JsonNumbers, ConvertToTheNearestDouble) {
  // A tie worked through: 9007199254740993 is 2^53 + 1, midway between the doubles ending in 992
  // and 994, and the one with the even significand, 992, is chosen.
  const NumberCase cases[] = {
      {"0", 0.0},
      {"7", 7.0},
      {"-12", -12.0},
      {"0.5", 0.5},
      {"0.1", 0.1},
      {"-1.5e-3", -1.5e-3},
      {"1E2", 100.0},
      {"1e+2", 100.0},
      {"25e-1", 2.5},
      {"0e0", 0.0},
      {"123456789012345", 123456789012345.0},
      {"9007199254740993", 9007199254740992.0},  // rounds to even, past 2^53
      {"12345678901234567890", 12345678901234567890.0},
      {"-18446744073709551616", -18446744073709551616.0},
      {"100000000000000000000000000000", 1e29},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"1e-310", 1e-310},  // subnormal
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"1e-400", 0.0},  // underflow is accepted as zero
      {"-1e-400", -0.0},
      {"0.000000000000000000000000000001", 1e-30},
  };
  for (const auto& c : cases) {
    const JsonValue v = parseJson(c.text);
    ASSERT_EQ(v.type, JsonType::Number) << c.text;
    // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal. The "-1e-400" case
    // needs this, since its sign must survive the underflow.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.number), std::bit_cast<std::uint64_t>(c.value)) << c.text;
  }
  // Long digit runs are converted exactly, not cut short.
  EXPECT_EQ(parseJson("1" + std::string(400, '0') + "e-400").number, 1.0);
  // These digits are the exact decimal expansion of the double nearest to 0.1, so the conversion
  // must land on that very double.
  EXPECT_EQ(parseJson("0.1000000000000000055511151231257827021181583404541015625").number, 0.1);
  // The value is 1e-401, far below the smallest subnormal, so it becomes zero without an error.
  EXPECT_EQ(parseJson("0." + std::string(400, '0') + "1").number, 0.0);
  // One bracket and 401 digits put the end of the number at offset 402. The value, 1e400, is out
  // of range although no exponent is written.
  EXPECT_EQ(errorOf("[1" + std::string(400, '0') + "]"), "JSON: number out of range at offset 402");

  const JsonValue negZero = parseJson("-0");
  // This passes for either zero. The signbit checks below are what show that the minus sign was
  // kept.
  EXPECT_EQ(negZero.number, 0.0);
  EXPECT_TRUE(std::signbit(negZero.number));
  EXPECT_TRUE(std::signbit(parseJson("-0.0e5").number));
}

TEST(JsonNumbers, IgnoreTheProcessLocale) {
  // A locale with a decimal comma must not change how "1.5" reads.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"};
  // With a null name setlocale only reports the current setting. The text is copied because a
  // later setlocale call may overwrite the buffer behind the returned pointer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* found = nullptr;
  for (const char* name : names) {
    // The locale is already switched when its decimal point is read, so a candidate without a
    // comma stays active until the next one replaces it or the saved one is restored.
    if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
      found = name;
      break;
    }
  }
  if (found == nullptr) {
    // Restoring has to come before GTEST_SKIP, which returns from the test.
    std::setlocale(LC_ALL, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  // Results are only stored while the comma locale is active and are checked once the saved one is
  // back, so the checks and their output run under the usual locale.
  const double plain = parseJson("1.5").number;
  const double exponent = parseJson("[2.25e1]").items[0].number;
  const double underflow = parseJson("1.5e-400").number;
  const std::string overflow = errorOf("1.5e400");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(plain, 1.5) << found;
  EXPECT_EQ(exponent, 22.5) << found;
  EXPECT_EQ(underflow, 0.0) << found;
  EXPECT_EQ(overflow, "JSON: number out of range at offset 7") << found;
}

// The quoted JSON text and the bytes it must decode to. Both are views with a length because
// either may hold a NUL.
struct StringCase {
  std::string_view json;
  std::string_view bytes;
};

TEST(JsonStrings, EscapesAndRawBytes) {
  // An escape without a special meaning yields the character after the backslash, so \q gives q;
  // this also holds for the first byte of a raw multi-byte character.
  const StringCase cases[] = {
      {R"("")"sv, ""sv},
      {R"("a\qb")"sv, "aqb"sv},
      {R"("\"\\\/")"sv, "\"\\/"sv},
      {R"("\b\f\n\r\t")"sv, "\b\f\n\r\t"sv},
      {R"("\u0041\u00E9\u00e9")"sv, "A\xC3\xA9\xC3\xA9"sv},
      {R"("\u0000")"sv, "\0"sv},
      {R"("\u007F\u0080\u07FF\u0800\uFFFF")"sv, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"sv},
      // surrogate pairs, either case
      {R"("\uD83D\uDE00")"sv, "\xF0\x9F\x98\x80"sv},
      {R"("\ud83d\ude00")"sv, "\xF0\x9F\x98\x80"sv},
      {R"("\uD800\uDC00\uDBFF\uDFFF")"sv, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv},
      // lone surrogates stay code points of their own
      {R"("\uD800")"sv, "\xED\xA0\x80"sv},
      {R"("\uDC00")"sv, "\xED\xB0\x80"sv},
      {R"("\uD800x")"sv, "\xED\xA0\x80x"sv},
      {R"("\uD800\n")"sv, "\xED\xA0\x80\n"sv},
      {R"("\uDE00\uD83D")"sv, "\xED\xB8\x80\xED\xA0\xBD"sv},
      // raw control characters, line breaks, NUL and non-UTF-8 bytes are copied
      {"\"a\tb\nc\rd\x01\""sv, "a\tb\nc\rd\x01"sv},
      {"\"a\0b\""sv, "a\0b"sv},
      {"\"\xC3\xA9\xFF\xFE\""sv, "\xC3\xA9\xFF\xFE"sv},
      {"\"\\\xC3\xA9\""sv, "\xC3\xA9"sv},
  };
  for (const auto& c : cases) {
    const JsonValue v = parseJson(c.json);
    ASSERT_EQ(v.type, JsonType::String) << std::string(c.json);
    EXPECT_EQ(v.text, c.bytes) << std::string(c.json);
  }
}

TEST(JsonStrings, LongTextsWithEscapesKeepEveryByte) {
  std::string body;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    // Puts two escapes between plain runs in each round. Their eight source characters decode to
    // three bytes, a newline and the two-byte form of U+00E9, so source and result drift ever
    // further apart.
    body += "chunk" + std::to_string(i) + "\\n\\u00e9";
    expected += "chunk" + std::to_string(i) + "\n\xC3\xA9";
  }
  // The same body serves as key and as value, so both places where a string is stored are checked.
  const JsonValue v = parseJson("{\"" + body + "\":\"" + body + "\"}");
  ASSERT_EQ(v.members.size(), 1u);
  EXPECT_EQ(v.members[0].first, expected);
  EXPECT_EQ(v.members[0].second.text, expected);
}

TEST(JsonValueNode, ResetEmptiesEveryMember) {
  JsonValue v = parseJson(R"({"a": [1, "s"]})");
  // Parsing has set type and members. The next lines fill the other four fields, though they do
  // not belong to an object, so that reset has something to undo in each of the six.
  v.boolean = true;
  v.number = 3.0;
  v.text = "t";
  v.items.resize(2);
  v.reset();
  EXPECT_EQ(v.type, JsonType::Null);
  EXPECT_FALSE(v.boolean);
  EXPECT_EQ(v.number, 0.0);
  EXPECT_TRUE(v.text.empty());
  EXPECT_TRUE(v.items.empty());
  EXPECT_TRUE(v.members.empty());
}

TEST(JsonWriter, NumbersInEveryLayoutReadBackExactly) {
  // The layout depends on magnitude: plain digits from 1e-6 up to but not including 1e21, an
  // exponent outside that range. So 1e20 is written out and 1e21 is not, and 1.5e-6 is plain while
  // 1e-7 is not. The exponent has no plus sign and no padding. Places beyond the shortest digits
  // are filled with zeros, as in 123456789012345680000.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {100, "100"},
      {9007199254740992.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {1e21, "1e21"},
      {123.456, "123.456"},
      {1.0 / 3, "0.3333333333333333"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {1.5e300, "1.5e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {123456789012345678901.0, "123456789012345680000"},
      {0, "0"},
      {-0.0, "-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = formatJsonNumber(c.value);
    EXPECT_EQ(text, c.text);
    const JsonValue back = parseJson(text);
    // Compares bits so that "-0" must come back with its sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(back.number), std::bit_cast<uint64_t>(c.value));
  }
}

// Whole numbers and numbers of up to three decimals take shortcuts; whatever the path, the
// text must be the shortest one that reads back, which the library's fixed form also gives.
TEST(JsonWriter, ShortcutNumbersMatchTheShortestFixedText) {
  // The fixed seed makes a given build draw the same numbers on each run, so a failure can be
  // repeated.
  std::mt19937_64 random(7);
  // Hand-picked awkward values: 0.1 + 0.2 needs 17 digits, 1.005 and 2.675 have no exact binary
  // form, 1e-3 * 0.999 lies just below 0.001, and 8589934591.5 and 8589934592.25 lie on either
  // side of 2^33.
  std::vector<double> values = {0.001, 0.005, 0.009, 0.1 + 0.2, 0.7, 1.005, 2.675, 8589934591.5,
                                8589934592.25, 1e-3 * 0.999, 4503599627370495.5, 0.125};
  for (int i = 0; i < 100000; ++i) {
    // Divisors for one to four decimals. The last goes one past the three decimals that take a
    // shortcut, so both sides of that limit are drawn.
    const double decimals[] = {10.0, 100.0, 1000.0, 10000.0};
    const auto k = static_cast<double>(random() % 20000000000ull);
    values.push_back(k / decimals[i % 4]);                        // few decimals, exactly
    // Shifting by 11 leaves 53 random bits, which a double holds exactly. ldexp then moves the
    // binary point by 0 to 59 places without rounding, which gives values with long fractions.
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 60)));
  }
  for (const double v : values) {
    // Zero, which k can be, is left out here as well.
    if (!(v >= 1e-6 && v < 1e21)) continue;  // the range where the layout is plain
    char fixed[400];
    // Without a precision to_chars gives the shortest text that reads back. It writes no
    // terminating NUL, so r.ptr marks the end.
    const auto r = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
    // An assert, so that the first mismatch ends the test instead of repeating over some 200000
    // values. hexfloat shows the value without rounding.
    ASSERT_EQ(formatJsonNumber(v), std::string(fixed, r.ptr)) << std::hexfloat << v;
    ASSERT_EQ(formatJsonNumber(-v), "-" + std::string(fixed, r.ptr)) << std::hexfloat << v;
  }
}

TEST(JsonWriter, StringsEscapeControlsOnlyAndReadBackByteForByte) {
  // Uses std::string with the s suffix where a NUL is inside, as a plain literal would end there.
  // In these cases 0x7f, the slash and the non-ASCII bytes pass through unescaped.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"\x0b\x1f\x7f", "\"\\u000b\\u001f\x7f\""},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"q\"b\\/", R"("q\"b\\/")"},
      {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that escapeJsonString appends, quotes included, and keeps what the
    // buffer already holds.
    std::string out = "x";
    escapeJsonString(out, c.bytes);
    EXPECT_EQ(out, "x" + c.text);
    EXPECT_EQ(parseJson(c.text).text, c.bytes);
  }
}

TEST(JsonWriter, Utf8CheckLooksAtStructureOnly) {
  // What counts is a lead byte followed by the right number of continuation bytes: \xf7 may lead
  // four bytes, \xf8 is refused. A true result therefore does not mean strict UTF-8. The literal
  // "\xc3" "A" is split because A is a hexadecimal digit and would be read as part of the escape.
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"ascii \0 zero"s, true},
      {"\xc3\xa9", true},
      {"\xed\xa0\x80", true},        // an encoded surrogate passes
      {"\xc0\x80", true},            // overlong passes
      {"\xf4\x8f\xbf\xbf", true},
      {"\xf7\xbf\xbf\xbf", true},
      {"\xff", false},
      {"\x80", false},
      {"\xf8\x88\x80\x80\x80", false},
      {"\xc3", false},               // runs past the end
      {"\xe2\x82", false},
      {"\xc3" "A", false},
      {"ok\xe2\x82\xac", true},
  };
  for (const Case& c : cases) {
    // PrintToString escapes unprintable bytes, so a broken sequence stays readable in the trace.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(isJsonUtf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace vorn
