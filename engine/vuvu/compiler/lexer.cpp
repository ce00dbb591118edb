// Vuvu lexer: Lua 5.1 tokens plus `//`, compound assignments, backtick interpolation,
// type-annotation punctuation, 0b literals and digit separators.
#include "vuvu/compiler/lexer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vorn::vuvu {
namespace {

// Turns source text into a stream of small tokens, produced in batches on demand and kept in
// reusable blocks. TokenStream::fill() takes a running token index and calls refill() until that
// token exists; refill() has Lexer::run() write straight into the newest block, with lex_one()
// scanning one token at a time. Tokens hold a source offset, a line and a length instead of text,
// so the source must stay alive while they are read. The lexer stops at the first error, which
// fill() throws once a caller asks past the last good token.
enum : uint8_t { kAlpha = 1, kDigit = 2, kHex = 4 };

// One lookup per character in the hot loops instead of a chain of range tests.
constexpr struct CharClasses {
  // A byte can carry several classes: '7' holds kDigit | kHex = 6, 'a' holds kAlpha | kHex = 5 and
  // '_' holds 1. Bytes not set here stay 0, so nothing from 128 up can be part of a name.
  uint8_t v[256] = {};
  constexpr CharClasses() {
    for (int c = 'a'; c <= 'z'; ++c) v[c] |= kAlpha;
    for (int c = 'A'; c <= 'Z'; ++c) v[c] |= kAlpha;
    v[int{'_'}] |= kAlpha;
    for (int c = '0'; c <= '9'; ++c) v[c] |= kDigit | kHex;
    for (int c = 'a'; c <= 'f'; ++c) v[c] |= kHex;
    for (int c = 'A'; c <= 'F'; ++c) v[c] |= kHex;
  }
} kClass;

bool is_digit(unsigned char c) { return kClass.v[c] & kDigit; }
bool is_hex(unsigned char c) { return kClass.v[c] & kHex; }
bool is_alpha(unsigned char c) { return kClass.v[c] & kAlpha; }
bool is_alnum(unsigned char c) { return kClass.v[c] & (kAlpha | kDigit); }

// N counts the literal's terminating zero, so N - 1 characters are compared. The caller must have
// checked the length first, since memcmp reads that many bytes from p.
template <size_t N>
bool is(const char* p, const char (&word)[N]) {
  return std::memcmp(p, word, N - 1) == 0;
}

// Dispatch on the first letter: most names are not keywords and leave after one test.
Tok keyword(const char* p, size_t n) {
  // The shortest keywords have 2 letters ("do") and the longest has 8 ("function"). The test also
  // makes reading p[1] below valid.
  if (n < 2 || n > 8) return Tok::Name;
  switch (p[0]) {
    case 'a':
      if (n == 3 && is(p, "and")) return Tok::And;
      break;
    case 'b':
      if (n == 5 && is(p, "break")) return Tok::Break;
      break;
    case 'd':
      if (n == 2 && p[1] == 'o') return Tok::Do;
      break;
    case 'e':
      if (n == 3 && is(p, "end")) return Tok::End;
      if (n == 4 && is(p, "else")) return Tok::Else;
      if (n == 6 && is(p, "elseif")) return Tok::Elseif;
      break;
    case 'f':
      if (n == 3 && is(p, "for")) return Tok::For;
      if (n == 5 && is(p, "false")) return Tok::False;
      if (n == 8 && is(p, "function")) return Tok::Function;
      break;
    case 'i':
      if (n == 2 && p[1] == 'f') return Tok::If;
      if (n == 2 && p[1] == 'n') return Tok::In;
      break;
    case 'l':
      if (n == 5 && is(p, "local")) return Tok::Local;
      break;
    case 'n':
      if (n == 3 && is(p, "nil")) return Tok::Nil;
      if (n == 3 && is(p, "not")) return Tok::Not;
      break;
    case 'o':
      if (n == 2 && p[1] == 'r') return Tok::Or;
      break;
    case 'r':
      if (n == 6 && is(p, "repeat")) return Tok::Repeat;
      if (n == 6 && is(p, "return")) return Tok::Return;
      break;
    case 't':
      if (n == 4 && is(p, "then")) return Tok::Then;
      if (n == 4 && is(p, "true")) return Tok::True;
      break;
    case 'u':
      if (n == 5 && is(p, "until")) return Tok::Until;
      break;
    case 'w':
      if (n == 5 && is(p, "while")) return Tok::While;
      break;
    default:
      break;
  }
  return Tok::Name;
}

}  // namespace

// Scans forward through the source once, keeping its state between run() calls, so a batch may end
// between any two tokens, even inside an interpolation. Scanning methods move p_ past what they
// accept and report errors through fail() or failed_.
class Lexer {
 public:
  Lexer(std::string_view src, std::vector<std::pair<uint32_t, uint32_t>>& long_lens)
      : s_(src), n_(src.size()), long_(long_lens) {
    // Skips a "#!" first line but leaves its line break in place, so that newline() counts it and
    // the next line is still numbered 2.
    if (n_ >= 2 && s_[0] == '#' && s_[1] == '!') {
      while (p_ < n_ && s_[p_] != '\n' && s_[p_] != '\r') ++p_;
    }
  }

  // Writes up to `max` tokens at dst and returns their count; stops after Eof or a malformed token.
  size_t run(Token* dst, size_t max) {
    w_ = dst;
    Token* end = dst + max;
    while (w_ < end && !finished_) {
      Token* mark = w_;
      if (!lex_one()) {
        // lex_one() returns false both after writing Eof and on an error. Eof stays in the output;
        // only an error winds w_ back.
        finished_ = true;
        if (failed_) w_ = mark;  // a token written before its error is not reached
      }
    }
    return static_cast<size_t>(w_ - dst);
  }

  bool finished_ = false;  // Eof written or failed
  bool failed_ = false;
  uint32_t err_line_ = 0;
  std::string err_;

 private:
  std::string_view s_;
  size_t n_;
  // Offset of the next unread byte. It can pass n_ by one after newline() looks ahead or an escape
  // is cut short, which is why reads go through at() or test p_ < n_.
  size_t p_ = 0;
  uint32_t line_ = 1;
  Token* w_ = nullptr;  // next token slot of the current run()
  std::vector<std::pair<uint32_t, uint32_t>>& long_;  // TokenStream::long_
  // Innermost interpolation last. In `a{ {1} }b` the entry starts at 0, rises to 1 at the inner
  // '{' and returns to 0 at its '}', so the next '}' resumes the text.
  std::vector<uint32_t> interp_depth_;  // open braces per active interpolation

  // Returns -1 past the end, so lookahead needs no bounds test of its own. The unsigned cast keeps
  // byte 255 distinct from -1. Where a result is cast back, -1 becomes 255, which has no character
  // class and so fails the digit tests.
  int at(size_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : -1; }

  void fail(std::string msg, size_t from, size_t to) {
    // The first error wins; a later one must not replace its message or line.
    if (failed_) return;
    failed_ = true;
    // This is the line where scanning stopped, not where the token began, so an unfinished long
    // string reports the last line reached.
    err_line_ = line_;
    if (to > n_) to = n_;
    // An empty range means the input ran out. Otherwise at most 40 bytes of the source are quoted.
    if (from >= to) {
      err_ = std::move(msg) + " near '<eof>'";
    } else {
      std::string near(s_.substr(from, to - from < 40 ? to - from : 40));
      err_ = std::move(msg) + " near '" + near + "'";
    }
  }

  // Consumes a line break at p_ (\n, \r, \r\n or \n\r count once, as Lua does).
  void newline() {
    int c = at(p_);
    ++p_;
    int d = at(p_);
    // A second break character joins the first only when it differs: "\r\n" is one line, "\n\n" is
    // two.
    if ((d == '\n' || d == '\r') && d != c) ++p_;
    ++line_;
  }

  // Ends the token at p_, so the caller must move p_ past it first. start_line is passed in
  // because line_ may have advanced inside the token.
  void push(Tok k, size_t start, uint32_t start_line) { put(k, start, p_, start_line); }
  void put(Tok k, size_t start, size_t end, uint32_t start_line) {
    const auto pos = static_cast<uint32_t>(start), len = static_cast<uint32_t>(end - start);
    // A length too big for the token's field goes into a side table, and the field holds
    // kLongToken as the sign to look there. Tokens are written in source order, so the table stays
    // sorted by position, as long_len() needs.
    if (len >= kLongToken) long_.emplace_back(pos, len);
    // Built aside and copied whole: a store into the slot's bit-fields reads it first, and the
    // read of a fresh page maps it once for the read and again for the write.
    const Token t{pos, k, start_line, len < kLongToken ? len : kLongToken};
    std::memcpy(w_++, &t, sizeof t);
  }

  // Level of a long bracket at p_ ("[" "="* "["), or -1; p_ unchanged.
  int long_level(size_t p) const {
    if (at(p) != '[') return -1;
    size_t q = p + 1;
    while (at(q) == '=') ++q;
    // "[[" gives 0 and "[==[" gives 2. A lone '[' gives -1, while '=' signs without a second '['
    // give -2, which lex_one() rejects in code but treats as an ordinary line comment after "--".
    return at(q) == '[' ? static_cast<int>(q - p - 1) : (q == p + 1 ? -1 : -2);
  }

  // p_ at the opening '['; leaves p_ after the closing bracket.
  bool long_body(int level, const char* what) {
    // The opening bracket is two '[' plus level '=' signs, so "[==[" skips 4 bytes.
    p_ += static_cast<size_t>(level) + 2;
    for (;;) {
      int c = at(p_);
      if (c < 0) {
        fail(std::string("unfinished long ") + what, p_, p_);
        return false;
      }
      if (c == '\n' || c == '\r') {
        newline();
      } else if (c == ']') {
        size_t q = p_ + 1;
        while (at(q) == '=') ++q;
        if (at(q) == ']' && static_cast<int>(q - p_ - 1) == level) {
          p_ = q + 1;
          return true;
        }
        // Moves one byte only, because the ']' that ended a failed match may start the real
        // closer. With level 1, "]]=]" fails at the first ']' and closes at the second.
        ++p_;
      } else {
        ++p_;
      }
    }
  }

  // p_ just after a backslash inside a string. Validates one escape.
  bool escape(size_t start, bool backtick) {
    // The escape is checked but not decoded: the token still covers the raw source, backslashes
    // included. start serves only to quote the string in an error.
    int c = at(p_);
    switch (c) {
      case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v':
      case '\\': case '"': case '\'':
        ++p_;
        return true;
      case '\n': case '\r':
        // An escaped line break continues the string on the next line. Going through newline()
        // keeps line_ right and takes "\r\n" as one break.
        newline();
        return true;
      case 'x':
        if (is_hex(static_cast<unsigned char>(at(p_ + 1))) && is_hex(static_cast<unsigned char>(at(p_ + 2)))) {
          p_ += 3;
          return true;
        }
        fail("invalid escape sequence", start, p_ + 3);
        return false;
      case 'z':
        ++p_;
        // Swallows all white space that follows, line breaks included, and may match nothing.
        for (;;) {
          int d = at(p_);
          if (d == '\n' || d == '\r') newline();
          else if (d == ' ' || d == '\t' || d == '\v' || d == '\f') ++p_;
          else break;
        }
        return true;
      case 'u': {
        if (at(p_ + 1) != '{') {
          fail("invalid escape sequence", start, p_ + 2);
          return false;
        }
        size_t q = p_ + 2;
        uint32_t v = 0;
        bool any = false;
        while (is_hex(static_cast<unsigned char>(at(q)))) {
          int h = at(q);
          // Setting bit 0x20 lowers a letter, so 'F' becomes 'f' and gives 5 + 10 = 15.
          v = v * 16 + static_cast<uint32_t>(is_digit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
          // Tested after every digit so that v cannot overflow: it is at most 0x10FFFF before the
          // next step, and 16 times that plus 15 still fits in 32 bits.
          if (v > 0x10FFFF) {
            fail("escape sequence too large", start, q + 1);
            return false;
          }
          any = true;
          ++q;
        }
        if (!any || at(q) != '}') {
          fail("invalid escape sequence", start, q + 1);
          return false;
        }
        p_ = q + 1;
        return true;
      }
      default:
        if (c >= 0 && is_digit(static_cast<unsigned char>(c))) {
          int v = 0;
          // Takes at most three digits, so "\1234" is escape 123 followed by the character '4'.
          // Three digits can reach 999, hence the limit of 255 below.
          for (int i = 0; i < 3 && c >= 0 && is_digit(static_cast<unsigned char>(c)); ++i) {
            v = v * 10 + (c - '0');
            ++p_;
            c = at(p_);
          }
          if (v > 255) {
            fail("escape sequence too large", start, p_);
            return false;
          }
          return true;
        }
        // These three delimit interpolated text, so they can be escaped there but not in a quoted
        // string.
        if (backtick && (c == '`' || c == '{' || c == '}')) {
          ++p_;
          return true;
        }
        fail("invalid escape sequence", start, p_ + 1);
        return false;
    }
  }

  // The token spans both quotes. Failure is visible only through failed_, which the caller tests.
  void quoted(int quote) {
    size_t start = p_;
    uint32_t line = line_;
    ++p_;
    for (;;) {
      int c = at(p_);
      // A bare line break ends the string with an error; breaks after a backslash never get here
      // because escape() consumes them.
      if (c < 0 || c == '\n' || c == '\r') {
        fail("unfinished string", start, p_);
        return;
      }
      if (c == quote) {
        ++p_;
        break;
      }
      if (c == '\\') {
        ++p_;
        if (!escape(start, false)) return;
      } else {
        ++p_;
      }
    }
    push(Tok::String, start, line);
  }

  // Scans interpolated text from p_ (just after '`' or '}') up to '`' or '{'.
  void interp_segment(bool first) {
    size_t start = p_;
    size_t err_start = first ? p_ - 1 : p_ - 1;
    uint32_t line = line_;
    for (;;) {
      int c = at(p_);
      if (c < 0 || c == '\n' || c == '\r') {
        fail("unfinished string", err_start, p_);
        return;
      }
      if (c == '`' || c == '{') break;
      if (c == '\\') {
        ++p_;
        if (!escape(err_start, true)) return;
      } else {
        ++p_;
      }
    }
    // The token covers the text without its delimiters, so the end is saved before p_ steps over
    // '`' or '{'. For `a{x}b` this gives InterpBegin "a", then Name, then InterpEnd "b".
    size_t end = p_;
    bool closes = at(p_) == '`';
    ++p_;
    Tok k = first ? (closes ? Tok::InterpSimple : Tok::InterpBegin) : (closes ? Tok::InterpEnd : Tok::InterpMid);
    put(k, start, end, line);
    // Only the first segment opens an entry and only the last one removes it. A middle segment
    // reuses the entry, which is 0 whenever a '}' leads here.
    if (first && !closes) interp_depth_.push_back(0);
    if (!first && closes) interp_depth_.pop_back();
    // The token has already been written at this point; run() takes it back when it sees failed_.
    if (!closes && at(p_) == '}') {
      // Lua-like wording for `{}`: the expression is missing.
      fail("malformed interpolated string, expected expression inside '{}'", start - 1, p_ + 1);
    }
  }

  void number() {
    size_t start = p_;
    uint32_t line = line_;
    // Read greedily like Lua, then check the form.
    for (;;) {
      int c = at(p_);
      // Taking letters, digits, '_' and '.' in one go makes "3x" a single malformed number rather
      // than a number and a name. "1..2" is malformed for the same reason.
      if (c >= 0 && (is_alnum(static_cast<unsigned char>(c)) || c == '.')) {
        ++p_;
        if ((c == 'e' || c == 'E') && (at(p_) == '+' || at(p_) == '-')) {
          // exponent sign, except inside hex digits
          bool hex = p_ - start > 2 && (s_[start + 1] == 'x' || s_[start + 1] == 'X') && s_[start] == '0';
          if (!hex) ++p_;
        }
      } else {
        break;
      }
    }
    std::string_view t = s_.substr(start, p_ - start);
    if (!valid_number(t)) {
      fail("malformed number", start, p_);
      return;
    }
    push(Tok::Number, start, line);
  }

  // Checks the form without computing a value; each branch must use up the whole text, so any
  // leftover character makes it malformed.
  static bool valid_number(std::string_view t) {
    size_t i = 0, n = t.size();
    // Moves i over one run and returns the count of digits without separators. '_' is accepted
    // only after a digit of the same run, so "1_000" counts 4 while "1._5" stops at the '_' and is
    // rejected.
    auto digits = [&](bool (*ok)(unsigned char)) {
      size_t count = 0;
      while (i < n && (ok(static_cast<unsigned char>(t[i])) || (t[i] == '_' && count > 0))) {
        if (t[i] != '_') ++count;
        ++i;
      }
      return count;
    };
    if (n >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      // Separators straight after the prefix are allowed here, as in "0x_ff", but at least one
      // digit must follow. No fraction or exponent is accepted in this form.
      i = 2;
      while (i < n && t[i] == '_') ++i;
      return digits(is_hex) > 0 && i == n;
    }
    if (n >= 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B')) {
      i = 2;
      while (i < n && t[i] == '_') ++i;
      return digits([](unsigned char c) { return c == '0' || c == '1'; }) > 0 && i == n;
    }
    size_t intd = digits(is_digit), fracd = 0;
    if (i < n && t[i] == '.') {
      ++i;
      fracd = digits(is_digit);
    }
    // Digits may be missing on one side of the point but not both: "5." and ".5" pass.
    if (intd + fracd == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
      if (digits(is_digit) == 0) return false;
    }
    return i == n;
  }

  // Skips blanks and comments, then writes one token and returns true. Returns false after Eof or
  // an error.
  bool lex_one() {
    for (;;) {
      // runs of blanks (indentation) are the most common bytes; skip them without the dispatch
      while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
      int c = at(p_);
      switch (c) {
        case -1: {
          // Input that ends inside an interpolated expression is an error, even though the last
          // token was complete.
          if (!interp_depth_.empty()) {
            fail("unfinished string", p_, p_);
            return false;
          }
          push(Tok::Eof, p_, line_);
          return false;
        }
        case '\n': case '\r':
          newline();
          continue;
        case ' ': case '\t': case '\v': case '\f':
          ++p_;
          continue;
        case '-': {
          if (at(p_ + 1) != '-') {
            size_t st = p_;
            if (at(p_ + 1) == '=') { p_ += 2; push(Tok::MinusAssign, st, line_); }
            else if (at(p_ + 1) == '>') { p_ += 2; push(Tok::Arrow, st, line_); }
            else { ++p_; push(Tok::Minus, st, line_); }
            return true;
          }
          p_ += 2;
          int lvl = long_level(p_);
          // Any negative level means a line comment. Its line break is left for the next pass of
          // the loop, which counts it.
          if (lvl >= 0) {
            if (!long_body(lvl, "comment")) return false;
          } else {
            while (p_ < n_ && s_[p_] != '\n' && s_[p_] != '\r') ++p_;
          }
          continue;
        }
        case '[': {
          int lvl = long_level(p_);
          size_t st = p_;
          // Saved before long_body() runs, as that may advance line_; the token must carry the
          // line it starts on.
          uint32_t line = line_;
          if (lvl >= 0) {
            if (!long_body(lvl, "string")) return false;
            push(Tok::LongString, st, line);
            return true;
          }
          if (lvl == -2) {
            fail("invalid long string delimiter", st, p_ + 2);
            return false;
          }
          ++p_;
          push(Tok::LBracket, st, line);
          return true;
        }
        case '"': case '\'':
          quoted(c);
          return !failed_;
        case '`':
          ++p_;
          interp_segment(true);
          return !failed_;
        case '{': {
          // Counts braces of table constructors and the like inside an interpolation, so that
          // their closing brace is not taken for the end of the expression.
          if (!interp_depth_.empty()) ++interp_depth_.back();
          return single(Tok::LBrace);
        }
        case '}': {
          if (!interp_depth_.empty()) {
            // With no inner brace open, this '}' ends the expression and the string's text resumes
            // right after it.
            if (interp_depth_.back() == 0) {
              ++p_;
              interp_segment(false);
              return !failed_;
            }
            --interp_depth_.back();
          }
          return single(Tok::RBrace);
        }
        case '.': {
          size_t st = p_;
          // Longest match first: "..." and "..=" are tried before "..", and a dot starts a number
          // only when a digit follows it directly.
          if (at(p_ + 1) == '.') {
            if (at(p_ + 2) == '.') { p_ += 3; push(Tok::Ellipsis, st, line_); }
            else if (at(p_ + 2) == '=') { p_ += 3; push(Tok::DotDotAssign, st, line_); }
            else { p_ += 2; push(Tok::DotDot, st, line_); }
            return true;
          }
          if (at(p_ + 1) >= 0 && is_digit(static_cast<unsigned char>(at(p_ + 1)))) {
            number();
            return !failed_;
          }
          return single(Tok::Dot);
        }
        case '=': return pair('=', Tok::Eq, Tok::Assign);
        case '<': return pair('=', Tok::Le, Tok::Lt);
        case '>': return pair('=', Tok::Ge, Tok::Gt);
        case '~': {
          if (at(p_ + 1) == '=') {
            size_t st = p_;
            p_ += 2;
            push(Tok::Ne, st, line_);
            return true;
          }
          fail("unexpected symbol", p_, p_ + 1);
          return false;
        }
        case ':': return pair(':', Tok::ColonColon, Tok::Colon);
        case '+': return pair('=', Tok::PlusAssign, Tok::Plus);
        case '*': return pair('=', Tok::StarAssign, Tok::Star);
        case '%': return pair('=', Tok::PercentAssign, Tok::Percent);
        case '^': return pair('=', Tok::CaretAssign, Tok::Caret);
        case '/': {
          size_t st = p_;
          // "//" must be tested before "/=", and "//=" before "//", or the longer operators would
          // split into shorter ones.
          if (at(p_ + 1) == '/') {
            if (at(p_ + 2) == '=') { p_ += 3; push(Tok::SlashSlashAssign, st, line_); }
            else { p_ += 2; push(Tok::SlashSlash, st, line_); }
            return true;
          }
          return pair('=', Tok::SlashAssign, Tok::Slash);
        }
        case '#': return single(Tok::Hash);
        case '(': return single(Tok::LParen);
        case ')': return single(Tok::RParen);
        case ']': return single(Tok::RBracket);
        case ';': return single(Tok::Semi);
        case ',': return single(Tok::Comma);
        case '?': return single(Tok::Question);
        case '&': return single(Tok::Amp);
        case '|': return single(Tok::Pipe);
        case '@': return single(Tok::At);
        default: {
          unsigned char uc = static_cast<unsigned char>(c);
          if (is_digit(uc)) {
            number();
            return !failed_;
          }
          if (is_alpha(uc)) {
            size_t st = p_;
            ++p_;
            while (p_ < n_ && is_alnum(static_cast<unsigned char>(s_[p_]))) ++p_;
            push(keyword(s_.data() + st, p_ - st), st, line_);
            return true;
          }
          // Sets the error fields directly because the message shows an unprintable byte by its
          // decimal value: byte 200 appears as '<\200>'.
          failed_ = true;
          err_line_ = line_;
          char buf[64];
          if (uc >= 32 && uc < 127) std::snprintf(buf, sizeof buf, "unexpected symbol near '%c'", uc);
          else std::snprintf(buf, sizeof buf, "unexpected symbol near '<\\%d>'", uc);
          err_ = buf;
          return false;
        }
      }
    }
  }

  bool single(Tok k) {
    size_t st = p_;
    ++p_;
    push(k, st, line_);
    return true;
  }

  // Takes the two-character token when the next byte matches, otherwise the one-character token.
  bool pair(char second, Tok two, Tok one) {
    size_t st = p_;
    if (at(p_ + 1) == second) {
      p_ += 2;
      push(two, st, line_);
    } else {
      ++p_;
      push(one, st, line_);
    }
    return true;
  }
};

// The lexer keeps a reference to long_ and fills it while scanning; the destructor frees the
// lexer. Blocks come from spare and return to it, so spare must outlive this object.
TokenStream::TokenStream(std::string_view src, Blocks& spare)
    : src_(src), spare_(spare), lexer_(new Lexer(src, long_)) {}

uint32_t TokenStream::long_len(uint32_t pos) const {
  // Pairs compare by position first, and a length of 0 sorts before any recorded one, so this
  // lands on the entry for pos. Call it only for a token whose length was recorded, as the result
  // is not checked against end().
  auto it = std::lower_bound(long_.begin(), long_.end(), std::pair<uint32_t, uint32_t>(pos, 0));
  return it->second;  // the lexer recorded it
}

TokenStream::~TokenStream() {
  // Starts at head_ because refill() has already moved the earlier blocks out.
  for (size_t b = head_; b < live_.size(); ++b) spare_.push_back(std::move(live_[b]));
  delete lexer_;
}

// i counts tokens from the start of the source and must not lie below base_, or the unsigned
// subtraction wraps. The reference stays good until the token's block is released and refill()
// recycles it.
const Token& TokenStream::fill(uint32_t i) {
  for (;;) {
    uint32_t k = i - base_;
    if (k < count_) return slot(k);
    if (done_) {
      // Thrown only when i lies beyond the tokens lexed before the error, so a parser meets
      // problems in source order.
      if (lexer_->failed_) throw LexError{lexer_->err_line_, lexer_->err_};
      // Every index past the end yields the final Eof, so lookahead there needs no check.
      return slot(count_ - 1);  // Eof
    }
    refill();
  }
}

// Lexes the next batch behind the live tokens. When the last block is full, the blocks wholly
// released go back to the spare ones (the newest token stays), and a spare one takes the batch.
void TokenStream::refill() {
  // True for the very first batch and whenever the last block is exactly full. The mask relies on
  // kBlock being a power of two.
  if ((count_ & (kBlock - 1)) == 0) {
    // Releases a block only when all its tokens lie below drop_, and always keeps the last one.
    // base_ and count_ move together, so base_ + count_ remains the index of the next token.
    while (count_ > kBlock && drop_ - base_ >= kBlock) {
      spare_.push_back(std::move(live_[head_++]));
      base_ += kBlock;
      count_ -= kBlock;
    }
    // Erasing waits until at least half the entries are empty, so the pointers shifted never
    // outnumber those removed and the cost stays small per block.
    if (head_ > 0 && 2 * head_ >= live_.size()) {
      live_.erase(live_.begin(), live_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    if (spare_.empty()) spare_.push_back(std::make_unique_for_overwrite<Token[]>(kBlock));
    live_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
  // Writes at the first unused slot of the last block, so a batch must fit in what remains of it.
  // Blocks never move in memory, so references to earlier tokens survive this.
  count_ += static_cast<uint32_t>(lexer_->run(live_.back().get() + (count_ & (kBlock - 1)), kBatch));
  done_ = lexer_->finished_;
}

// Counts line breaks as the lexer did (\r\n and \n\r once); a pair never straddles a token's end.
uint32_t TokenStream::end_line(const Token& t) const {
  switch (t.kind) {
    // Only these kinds can contain a line break, inside long brackets or through an escape; the
    // others end on the line they start.
    case Tok::String: case Tok::LongString: case Tok::InterpSimple: case Tok::InterpBegin: case Tok::InterpMid:
    case Tok::InterpEnd:
      break;
    default:
      return t.line;
  }
  uint32_t line = t.line;
  const char* p = src_.data() + t.pos;
  const char* const end = p + len(t);
  while (p < end) {
    const char c = *p++;
    if (c != '\n' && c != '\r') continue;
    // The same pairing rule as Lexer::newline(), and the two must agree or end lines would drift
    // from the start lines of later tokens.
    if (p < end && (*p == '\n' || *p == '\r') && *p != c) ++p;
    ++line;
  }
  return line;
}

void TokenStream::drop_before(uint32_t i) {
  // Only raises the mark, so a smaller i has no effect. The blocks themselves are released later,
  // in refill().
  if (i > drop_) drop_ = i;
}

namespace {

std::string enclosed(char open, std::string_view body, char close) {
  std::string s;
  s.reserve(body.size() + 2);
  s += open;
  s.append(body);
  s += close;
  return s;
}

}  // namespace

// Interpolation tokens cover only their text, so the delimiters around them are put back here
// according to kind. Other tokens are shown as in the source, cut to 40 bytes.
std::string TokenStream::display(const Token& t) const {
  switch (t.kind) {
    case Tok::Eof:
      return "<eof>";
    case Tok::InterpSimple:
      return enclosed('`', text(t), '`');
    case Tok::InterpBegin:
      return enclosed('`', text(t), '{');
    case Tok::InterpMid:
      return enclosed('}', text(t), '{');
    case Tok::InterpEnd:
      return enclosed('}', text(t), '`');
    default: {
      const uint32_t n = len(t);
      return std::string(src_.substr(t.pos, n > 40 ? 40 : n));
    }
  }
}

}  // namespace vorn::vuvu
