// The one JSON reader. JsonParser reads a text in one pass of recursive descent and hands its
// parts, in document order, to a handler; parseJson is the reader with the handler that builds
// a tree of JsonValue. Either fails with one std::runtime_error whose message is
// "JSON: <problem> at offset <byte offset>".
//
// The reader accepts every well-formed JSON text and is lenient in a few fixed places: an
// escape of any other character yields that character, raw control characters and bytes of
// 128 and above are copied unchanged, and lone surrogates are encoded as three-byte sequences.
// Nesting is bounded by kJsonMaxDepth so a hostile text fails with an error, not a stack
// overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

/// Kind of a JSON node; the numbers are stable.
enum class JsonType : std::int32_t {
  Null = 0,
  Bool = 1,
  Number = 2,
  String = 3,
  Array = 4,
  Object = 5,
};

/// Deepest nesting of arrays and objects that parseJson accepts.
inline constexpr std::size_t kJsonMaxDepth = 512;

/// One node of a parsed document. Only the member that belongs to `type` is meaningful; the
/// others stay empty or zero. Children are owned by value.
struct JsonValue {
  JsonType type = JsonType::Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // Out of line: the members hold the type itself, which is complete only in the source.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  /// Value of the first member whose key equals `key` byte for byte, or null (also for
  /// nodes that are not objects).
  const JsonValue* find(std::string_view key) const noexcept;

  /// Makes the node Null with every member empty.
  void reset() noexcept;
};


/// Parses a whole JSON text (one value, optionally surrounded by blanks). Throws
/// std::runtime_error on any problem; the text is never changed.
JsonValue parseJson(std::string_view text);

// -- Writing ------------------------------------------------------------------------------
// The script-value walk lives with the script host; these are its VM-free rules, kept beside
// the reader so that both ends of a round trip are in one place.

/// Appends the text of a finite number: shortest digits that read back exactly, plain up to
/// 21 integer digits and down to 1e-6, exponent form beyond ("1e21", "1e-7", "-0").
void appendJsonNumber(std::string& out, double value);
/// The text of a finite number (appendJsonNumber into a new string).
std::string formatJsonNumber(double value);
/// Appends the bytes as one quoted JSON string: the short escapes, other bytes below 0x20 as
/// \u00xx, everything else (slash, 0x7F, bytes from 0x80) unchanged. Returns `out`.
std::string& escapeJsonString(std::string& out, std::string_view bytes);
/// Appends the bytes quoted when every one is printable ASCII that needs no escape (the
/// common case, checked in one pass); false, appending nothing, otherwise.
bool appendPlainJsonString(std::string& out, std::string_view bytes);
/// Whether the bytes are UTF-8 by structure: lead bytes and continuation counts only
/// (overlong forms and encoded surrogates pass).
bool isJsonUtf8(std::string_view bytes) noexcept;

/// Reading state of one parse. A handler receives the document as it is read:
///
///   void null();  void boolean(bool);  void number(double);  void string(std::string_view);
///   void beginArray();   void endArray(std::size_t items);
///   void beginObject();  void key(std::string_view);  void endObject(std::size_t members);
///
/// A member is its key, then its value. Views are valid only during the call. An error throws
/// from the middle of the document, so a handler may see a beginning without its end.
class JsonParser {
 public:
  /// Starts at offset 0 of `text`; the text must outlive the parser.
  explicit JsonParser(std::string_view text) noexcept : data_(text.data()), size_(text.size()) {}

  /// Reads the whole text from its start: one value, optionally surrounded by blanks. May be
  /// called again, for another pass over the same text.
  template <class Handler>
  void parseDocument(Handler& handler);
  /// Reads one value, leading blanks skipped.
  template <class Handler>
  void parseValue(Handler& handler, std::size_t depth);
  /// Reads one quoted string: a view of the text itself when it holds no escape, else of the
  /// parser's buffer, valid until the next call.
  std::string_view parseString();
  /// Reads the four hex characters of a \u escape.
  std::uint32_t readHex4();
  /// Advances past `word` when the next bytes equal it.
  bool match(std::string_view word) noexcept;
  /// Throws "JSON: <message> at offset <position>".
  [[noreturn]] void fail(std::string_view message) const;

  /// Advances over space, tab, line feed and carriage return.
  void skipBlanks() noexcept {
    while (pos_ < size_ && isBlank(data_[pos_])) ++pos_;
  }
  /// True when every byte has been read.
  bool atEnd() const noexcept { return pos_ >= size_; }
  /// Current byte offset from the start of the text.
  std::size_t position() const noexcept { return pos_; }

 private:
  static bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  double parseNumber();
  /// After a container's element: past a ',' (false) or the closing `close` (true); fails
  /// with `expected` on anything else, at that character.
  bool pastSeparator(char close, std::string_view expected) {
    skipBlanks();
    if (atEnd()) fail(expected);
    const char c = data_[pos_];
    if (c != ',' && c != close) fail(expected);
    ++pos_;
    return c == close;
  }
  template <class Handler>
  void parseArray(Handler& handler, std::size_t depth);
  template <class Handler>
  void parseObject(Handler& handler, std::size_t depth);

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::string unescaped_;  // a string with escapes, decoded
};

template <class Handler>
void JsonParser::parseDocument(Handler& handler) {
  pos_ = 0;
  parseValue(handler, 0);
  skipBlanks();
  if (!atEnd()) fail("unexpected trailing characters");
}

template <class Handler>
void JsonParser::parseValue(Handler& handler, std::size_t depth) {
  skipBlanks();
  if (atEnd()) fail("unexpected end");
  switch (data_[pos_]) {
    case '{':
      parseObject(handler, depth);
      return;
    case '[':
      parseArray(handler, depth);
      return;
    case '"':
      handler.string(parseString());
      return;
    case 't':
      if (match("true")) return handler.boolean(true);
      break;
    case 'f':
      if (match("false")) return handler.boolean(false);
      break;
    case 'n':
      if (match("null")) return handler.null();
      break;
    default:
      break;
  }
  handler.number(parseNumber());  // also reports what is no value at all
}

template <class Handler>
void JsonParser::parseObject(Handler& handler, std::size_t depth) {
  // Checked before the bracket is consumed, so the error points at the bracket too deep.
  if (depth >= kJsonMaxDepth) fail("nesting too deep");
  ++pos_;
  handler.beginObject();
  skipBlanks();
  if (!atEnd() && data_[pos_] == '}') {
    ++pos_;
    handler.endObject(0);
    return;
  }
  std::size_t members = 0;
  for (;;) {
    skipBlanks();
    handler.key(parseString());
    skipBlanks();
    if (atEnd()) fail("expected ':'");
    if (data_[pos_++] != ':') fail("expected ':'");
    parseValue(handler, depth + 1);
    ++members;
    if (pastSeparator('}', "expected ',' or '}'")) break;
  }
  handler.endObject(members);
}

template <class Handler>
void JsonParser::parseArray(Handler& handler, std::size_t depth) {
  if (depth >= kJsonMaxDepth) fail("nesting too deep");
  ++pos_;
  handler.beginArray();
  skipBlanks();
  if (!atEnd() && data_[pos_] == ']') {
    ++pos_;
    handler.endArray(0);
    return;
  }
  std::size_t items = 0;
  for (;;) {
    parseValue(handler, depth + 1);
    ++items;
    if (pastSeparator(']', "expected ',' or ']'")) break;
  }
  handler.endArray(items);
}

}  // namespace vorn
