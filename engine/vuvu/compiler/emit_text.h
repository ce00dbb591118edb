// Text primitives of the emitter: tokens copied onto their source lines, synthetic text
// joined to them without merging into one token.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vuvu/compiler/compile.h"
#include "vuvu/compiler/emitter.h"

namespace vorn::vuvu {

inline constexpr std::string_view kRenamePrefix = "__vuvu_u";  // no helper or generated name starts with it

// Which characters may not touch: word characters, "--", "..", "[[", "[=", "]]", and any two of "=<>~:".
// cls[c] is c's bit; sep[p] has the bits of the characters that may not follow p. One test per token.
enum : uint8_t { kWordBit = 1, kDotBit = 2, kMinusBit = 4, kOpBit = 8, kLBrackBit = 16, kRBrackBit = 32, kEqBit = 64 };

inline constexpr struct JoinTable {
  uint8_t cls[256] = {};
  uint8_t sep[256] = {};
  constexpr JoinTable() {
    for (int c = 0; c < 256; ++c) {
      bool w = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (w) cls[c] = kWordBit;
    }
    // Through unsigned char: a plain char subscript could be negative.
    auto at = [](char c) { return static_cast<unsigned char>(c); };
    cls[at('.')] = kDotBit;
    cls[at('-')] = kMinusBit;
    for (char c : {'<', '>', '~', ':'}) cls[at(c)] = kOpBit;
    cls[at('=')] = kOpBit | kEqBit;
    cls[at('[')] = kLBrackBit;
    cls[at(']')] = kRBrackBit;
    for (int c = 0; c < 256; ++c) {
      if (cls[c] & kWordBit) sep[c] = kWordBit | kDotBit;
      if (cls[c] & kOpBit) sep[c] = kOpBit;
    }
    sep[at('.')] = kDotBit | kWordBit;
    sep[at('-')] = kMinusBit;
    sep[at('[')] = kLBrackBit | kEqBit;
    sep[at(']')] = kRBrackBit;
  }
} kJoin;

/// Writes the output of one chunk: each token on its own source line.
class TextWriter {
 protected:
  TextWriter(std::string_view src, TokenStream& ts, OutBuf& out) : src_(src), ts_(ts), out_(out) {}

  std::string_view src_;
  TokenStream& ts_;
  OutBuf& out_;
  uint32_t line_ = 1;

  uint32_t ln(uint32_t tok) { return ts_.at(tok).line; }
  std::string_view text(uint32_t tok) {
    return ts_.text(ts_.at(tok));
  }

  // Moves to line l (never back); a space only where two tokens would otherwise merge.
  void go(uint32_t l, char next) {
    if (l > line_) {
      out_.append(l - line_, '\n');
      line_ = l;
      return;
    }
    if (out_.empty()) return;
    const unsigned char back = static_cast<unsigned char>(out_.back()), c = static_cast<unsigned char>(next);
    if (!(kJoin.sep[back] & kJoin.cls[c])) return;
    // A word takes a '.' in only where it is a number (`1 .x`, `1 ..s`): a name's fields keep
    // their text (`a.b.c`), a third of it longer spaced.
    if (kJoin.cls[c] == kDotBit && (kJoin.cls[back] & kWordBit) && !number_ends_text()) return;
    out_ += ' ';
  }
  // Whether the word that ends the text is a number.
  bool number_ends_text() const {
    const char* d = out_.data();
    size_t i = out_.size();
    while (i > 0 && (kJoin.cls[static_cast<unsigned char>(d[i - 1])] & kWordBit)) --i;
    return d[i] >= '0' && d[i] <= '9';
  }
  void go(uint32_t l) { go(l, ' '); }
  // Moves to line l (never back) for text decided later (a hole): the layout spaces it.
  void go_line(uint32_t l) {
    if (l > line_) {
      out_.append(l - line_, '\n');
      line_ = l;
    }
  }
  // Source text of a token into the output.
  void copy(const Token& t) { out_.append_text(src_.data() + t.pos, ts_.len(t), src_.size() - t.pos); }

  void tok(uint32_t i) {
    const Token& t = ts_.at(i);
    go(t.line, t.short_len == 0 ? ' ' : src_[t.pos]);
    copy(t);
    if (const uint32_t end = ts_.end_line(t); end > line_) line_ = end;
  }
  void syn(uint32_t l, std::string_view s) {
    go(l, s[0]);
    out_ += s;
  }
  void raw(std::string_view s) { out_ += s; }

  void name(uint32_t i) {
    const Token& t = ts_.at(i);
    std::string_view n = ts_.text(t);
    go(t.line, n[0]);
    if (n[0] == '_' && n.size() >= kReservedPrefix.size() && n.substr(0, kReservedPrefix.size()) == kReservedPrefix)
      out_ += kRenamePrefix;
    copy(t);
  }

  // Whether a decimal number's exponent has more than five digits.
  static bool long_exponent(std::string_view s) {
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return false;
    const size_t e = s.find_first_of("eE");
    if (e == std::string_view::npos) return false;
    size_t digits = 0;
    for (size_t k = e + 1; k < s.size(); ++k) digits += s[k] >= '0' && s[k] <= '9';
    return digits > 5;
  }

  void number(uint32_t i) {
    const Token& t = ts_.at(i);
    std::string_view s = ts_.text(t);
    go(t.line, s[0]);
    bool binary = s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B');
    if (!binary) {
      bool separators = false;
      for (char c : s) separators |= c == '_';
      if (!separators && !long_exponent(s)) {
        copy(t);  // already Lua
        return;
      }
      std::string digits;
      for (char c : s)
        if (c != '_') digits += c;
      if (long_exponent(digits)) {
        // LuaJIT refuses an exponent of seven digits or more; the value is written instead.
        const double v = std::strtod(digits.c_str(), nullptr);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        out_ += std::isinf(v) ? "1e999" : buf;
        return;
      }
      out_ += digits;
      return;
    }
    std::string bits;
    for (size_t k = 2; k < s.size(); ++k)
      if (s[k] != '_') bits += s[k];
    size_t pad = (4 - bits.size() % 4) % 4;
    bits.insert(0, pad, '0');
    out_ += "0x";
    for (size_t k = 0; k < bits.size(); k += 4) {
      int v = (bits[k] - '0') * 8 + (bits[k + 1] - '0') * 4 + (bits[k + 2] - '0') * 2 + (bits[k + 3] - '0');
      out_ += "0123456789abcdef"[v];
    }
  }

  // Backtick text -> double-quoted Lua string; escapes LuaJIT lacks become plain characters.
  void segment_text(uint32_t i) {
    std::string_view s = text(i);
    out_ += '"';
    for (size_t k = 0; k < s.size(); ++k) {
      char c = s[k];
      if (c == '\\' && k + 1 < s.size()) {
        char d = s[k + 1];
        if (d == '`' || d == '{' || d == '}') {
          out_ += d;
        } else {
          out_ += c;
          out_ += d;
        }
        ++k;
      } else if (c == '"') {
        out_ += "\\\"";
      } else {
        out_ += c;
      }
    }
    out_ += '"';
    if (const uint32_t end = ts_.end_line(ts_.at(i)); end > line_) line_ = end;
  }
};

}  // namespace vorn::vuvu
