#include "object/json.h"

#include <array>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

namespace vorn {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

// The offset of the first quote or backslash at or after `from`, or `size`. Eight bytes at a
// time: strings such as hashes and ids are long runs of neither.
std::size_t plainRunEnd(const char* data, std::size_t from, std::size_t size) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    for (; size - from >= 8; from += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + from, 8);
      const std::uint64_t quote = word ^ (ones * '"');
      const std::uint64_t backslash = word ^ (ones * '\\');
      // The lowest flagged byte of each is its first zero byte, that is its first match.
      const std::uint64_t found = (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs;
      if (found != 0) return from + static_cast<std::size_t>(std::countr_zero(found)) / 8;
    }
  }
  while (from < size && data[from] != '"' && data[from] != '\\') ++from;
  return from;
}

// Slow path for what std::from_chars reports as out of range: strtod in the "C" locale tells
// overflow (infinity) from underflow (zero or a subnormal), whatever the process locale is.
double strtodC(const char* first, const char* last) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string copy(first, last);  // strtod needs a terminated string; rare path
  return cLocale != static_cast<locale_t>(nullptr) ? strtod_l(copy.c_str(), nullptr, cLocale)
                                                   : std::strtod(copy.c_str(), nullptr);
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  for (const auto& member : members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

void JsonValue::reset() noexcept {
  type = JsonType::Null;
  boolean = false;
  number = 0.0;
  text.clear();
  items.clear();
  members.clear();
}

namespace {

// Builds the tree: each value lands in the slot its container opened for it.
class TreeBuilder {
 public:
  explicit TreeBuilder(JsonValue& root) noexcept : root_(root) {}

  void null() { slot(); }
  void boolean(bool value) {
    JsonValue& v = slot();
    v.type = JsonType::Bool;
    v.boolean = value;
  }
  void number(double value) {
    JsonValue& v = slot();
    v.type = JsonType::Number;
    v.number = value;
  }
  void string(std::string_view text) {
    JsonValue& v = slot();
    v.type = JsonType::String;
    v.text.assign(text.data(), text.size());
  }
  void beginArray() { open(JsonType::Array); }
  void endArray(std::size_t) { --depth_; }
  void beginObject() { open(JsonType::Object); }
  void key(std::string_view name) {
    auto& members = open_[depth_ - 1]->members;
    if (members.capacity() == 0) members.reserve(4);  // most objects are small records
    members.emplace_back(std::piecewise_construct, std::forward_as_tuple(name.data(), name.size()),
                         std::forward_as_tuple());
  }
  void endObject(std::size_t) { --depth_; }

 private:
  // A container's vector does not grow while a child of it is open, so the pointers to open
  // containers stay valid.
  JsonValue& slot() {
    if (depth_ == 0) return root_;
    JsonValue& parent = *open_[depth_ - 1];
    if (parent.type == JsonType::Object) return parent.members.back().second;
    if (parent.items.capacity() == 0) parent.items.reserve(4);
    return parent.items.emplace_back();
  }
  void open(JsonType type) {
    JsonValue& v = slot();
    v.type = type;
    open_[depth_++] = &v;
  }

  JsonValue& root_;
  std::array<JsonValue*, kJsonMaxDepth> open_{};
  std::size_t depth_ = 0;
};

}  // namespace

JsonValue parseJson(std::string_view text) {
  JsonValue root;
  TreeBuilder builder(root);
  JsonParser(text).parseDocument(builder);
  return root;
}

void JsonParser::fail(std::string_view message) const {
  std::string text;
  text.reserve(message.size() + 32);
  text.append("JSON: ").append(message).append(" at offset ").append(std::to_string(pos_));
  throw std::runtime_error(text);
}

bool JsonParser::match(std::string_view word) noexcept {
  if (size_ - pos_ < word.size()) return false;
  if (std::string_view(data_ + pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

double JsonParser::parseNumber() {
  const std::size_t start = pos_;
  bool negative = false;
  if (data_[pos_] == '-') {
    negative = true;
    ++pos_;
    if (atEnd()) fail("unexpected character");
  }
  const std::size_t intStart = pos_;
  if (data_[pos_] == '0') {
    ++pos_;
  } else if (isDigit(data_[pos_])) {
    while (pos_ < size_ && isDigit(data_[pos_])) ++pos_;
  } else {
    fail("unexpected character");
  }
  const std::size_t intDigits = pos_ - intStart;
  bool integral = true;
  if (pos_ < size_ && data_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (atEnd() || !isDigit(data_[pos_])) fail("bad number");
    while (pos_ < size_ && isDigit(data_[pos_])) ++pos_;
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
    if (atEnd() || !isDigit(data_[pos_])) fail("bad number");
    while (pos_ < size_ && isDigit(data_[pos_])) ++pos_;
  }

  double value;
  if (integral && intDigits <= 15) {
    // Exact in a double, so no rounding question: skip the general conversion.
    std::uint64_t whole = 0;
    for (std::size_t i = intStart; i < pos_; ++i) whole = whole * 10 + static_cast<unsigned>(data_[i] - '0');
    value = static_cast<double>(whole);
    if (negative) value = -value;
  } else {
    // from_chars ignores the process locale, unlike plain strtod.
    const char* first = data_ + start;
    const char* last = data_ + pos_;
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
      value = strtodC(first, last);
    } else if (result.ec != std::errc() || result.ptr != last) {
      value = strtodC(first, last);  // cannot happen for validated syntax; stay correct anyway
    }
  }
  if (std::isinf(value)) fail("number out of range");
  return value;
}

std::uint32_t JsonParser::readHex4() {
  if (size_ - pos_ < 4) fail("bad \\u escape");
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hexDigit(data_[pos_ + i]);
    if (digit < 0) fail("bad \\u escape");  // offset of the first of the four, as for a short one
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  pos_ += 4;
  return value;
}

std::string_view JsonParser::parseString() {
  if (atEnd() || data_[pos_] != '"') fail("expected string");
  const std::size_t start = ++pos_;
  // Most strings hold no escape: they are handed out as a view of the text.
  pos_ = plainRunEnd(data_, pos_, size_);
  if (atEnd()) fail("unterminated string");
  if (data_[pos_] == '"') return std::string_view(data_ + start, pos_++ - start);
  std::string& out = unescaped_;
  out.assign(data_ + start, pos_ - start);
  for (;;) {
    // At a backslash here. Escapes are decoded; runs between them are copied in one append.
    ++pos_;
    if (atEnd()) fail("bad escape");
    const char escape = data_[pos_++];
    switch (escape) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = readHex4();
        if (cp >= 0xD800 && cp <= 0xDBFF && size_ - pos_ >= 2 && data_[pos_] == '\\' && data_[pos_ + 1] == 'u') {
          pos_ += 2;
          const std::size_t lowStart = pos_;
          const std::uint32_t low = readHex4();
          if (low < 0xDC00 || low > 0xDFFF) {
            // Pairing a high surrogate with anything else would silently corrupt the text.
            pos_ = lowStart;
            fail("bad \\u escape");
          }
          cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
        }
        appendUtf8(out, cp);
        break;
      }
      default:
        out.push_back(escape);
        break;
    }
    const std::size_t runStart = pos_;
    pos_ = plainRunEnd(data_, pos_, size_);
    if (pos_ != runStart) out.append(data_ + runStart, pos_ - runStart);
    if (atEnd()) fail("unterminated string");
    if (data_[pos_] == '"') {
      ++pos_;
      return out;
    }
  }
}

// -- Writing ------------------------------------------------------------------------------

void appendJsonNumber(std::string& out, double value) {
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.push_back('0');
    return;
  }
  const double a = std::fabs(value);
  // Whole numbers below 2^53 have exactly their integer digits, always in the plain layout;
  // the integer conversion is several times cheaper than the shortest-digits search.
  if (a < 9007199254740992.0 && a == std::trunc(a)) {
    char buf[20];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(a));
    out.append(buf, r.ptr);
    return;
  }
  // Up to three decimals (halves, prices, tenths), the same shortcut. Below 2^33 a double's
  // spacing times 1000 is far below 1, so at each count of decimals at most one integer k
  // can read back as the value, and it is the nearest one to value * 10^d; the first count
  // where k / 10^d gives the value back exactly is the shortest text.
  if (a < 8589934592.0 && a >= 0.001) {
    static constexpr double scales[] = {10.0, 100.0, 1000.0};
    for (int d = 0; d < 3; ++d) {
      const double m = a * scales[d];
      const double k = std::nearbyint(m);
      if (std::fabs(m - k) > 0.01 || k / scales[d] != a) continue;
      const auto whole = static_cast<long long>(k);
      const auto unit = static_cast<long long>(scales[d]);
      char buf[32];
      char* end = std::to_chars(buf, buf + sizeof buf, whole / unit).ptr;
      *end++ = '.';
      long long fraction = whole % unit;
      for (int i = d; i >= 0; --i) {
        end[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
      }
      out.append(buf, end + d + 1);
      return;
    }
  }
  // Shortest round-trip digits in scientific form, "d.ddde±XX", then laid out by our rules.
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                       std::chars_format::scientific);
  if (ec != std::errc()) return;  // cannot happen for a finite double in 32 bytes
  char digits[20];
  int k = 0;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  while (k > 1 && digits[k - 1] == '0') --k;
  int e = 0;
  bool negative = false;
  if (p < end) {
    ++p;  // 'e'
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p < end; ++p) e = e * 10 + (*p - '0');
  }
  if (negative) e = -e;
  const int n = e + 1;
  if (k <= n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out.push_back('e');
    char exp[8];
    const auto r = std::to_chars(exp, exp + sizeof exp, e);
    out.append(exp, r.ptr);
  }
}

std::string formatJsonNumber(double value) {
  std::string out;
  appendJsonNumber(out, value);
  return out;
}

namespace {

// Bytes a JSON string holds as they are with no UTF-8 check: printable ASCII but '"' and '\\'.
constexpr std::array<bool, 256> kPlainJsonByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

bool appendPlainJsonString(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    if (!kPlainJsonByte[static_cast<unsigned char>(c)]) return false;
  }
  out.push_back('"');
  out.append(bytes.data(), bytes.size());
  out.push_back('"');
  return true;
}

std::string& escapeJsonString(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  if (appendPlainJsonString(out, bytes)) return out;
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes copied unchanged
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(bytes.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(bytes.data() + run, bytes.size() - run);
  out.push_back('"');
  return out;
}

bool isJsonUtf8(std::string_view bytes) noexcept {
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t follow = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC0 && c <= 0xDF) {
      follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2;
    } else if (c >= 0xF0 && c <= 0xF7) {
      follow = 3;
    } else {
      return false;
    }
    if (n - i - 1 < follow) return false;
    for (std::size_t j = 1; j <= follow; ++j) {
      const auto b = static_cast<unsigned char>(bytes[i + j]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += follow + 1;
  }
  return true;
}

}  // namespace vorn
