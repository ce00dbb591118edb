// Tokens of Vuvu source; the whole source is tokenized up front so the parser can look ahead freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vuvu {

enum class Tok : uint8_t {
  Eof,
  Name,
  Number,
  String,        // quoted string, text includes its quotes
  LongString,    // [[...]] / [==[...]==]
  InterpSimple,  // `text` without braces; text is the content between the backticks
  InterpBegin,   // `text{   content before the first brace
  InterpMid,     // }text{   content between two expressions
  InterpEnd,     // }text`   content after the last expression
  // keywords
  And, Break, Do, Else, Elseif, End, False, For, Function, If, In, Local, Nil, Not, Or,
  Repeat, Return, Then, True, Until, While,
  // symbols
  Plus, Minus, Star, Slash, SlashSlash, Percent, Caret, Hash,
  Eq, Ne, Le, Ge, Lt, Gt, Assign,
  LParen, RParen, LBrace, RBrace, LBracket, RBracket,
  Semi, Colon, ColonColon, Comma, Dot, DotDot, Ellipsis,
  PlusAssign, MinusAssign, StarAssign, SlashAssign, SlashSlashAssign, PercentAssign,
  CaretAssign, DotDotAssign,
  Arrow, Question, Amp, Pipe, At,
};

struct Token {
  Tok kind;
  uint32_t line;      // line of the first character
  uint32_t end_line;  // line of the last character (differs for multi-line strings)
  uint32_t pos;       // byte offset of the token text in the source
  uint32_t len;       // byte length of the token text
};

class Lexer;

/// Error of a malformed token, raised when the parser reaches it.
struct LexError {
  uint32_t line;
  std::string msg;
};

/// Tokens lexed in batches into a sliding window; indices stay absolute while the
/// tokens of finished statements are dropped, so memory follows the statement, not the file.
/// A malformed token is reported only when the parser asks for it.
class TokenStream {
 public:
  /// `storage` is reused scratch memory (cleared here).
  TokenStream(std::string_view src, std::vector<Token>& storage);
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  /// Token i (Eof past the end); throws LexError if the source is malformed before it.
  const Token& at(uint32_t i) {
    uint32_t k = i - base_;
    if (k < count_) return data_[k];
    return fill(i);
  }
  /// Forgets tokens before index i (their memory is reused at the next batch).
  void drop_before(uint32_t i);

 private:
  static constexpr uint32_t kBatch = 256;
  static constexpr uint32_t kWindow = 4096;  // slots kept before released tokens are dropped
  const Token& fill(uint32_t i);
  void refill();
  std::vector<Token>& buf_;      // slots; the first count_ hold tokens
  const Token* data_ = nullptr;  // buf_.data(), cached for at()
  uint32_t count_ = 0;
  uint32_t base_ = 0;  // absolute index of buf_[0]
  uint32_t drop_ = 0;  // tokens before this index may be dropped
  bool done_ = false;
  Lexer* lexer_;
};

/// Text shown after "near" in messages for the token.
std::string token_display(std::string_view src, const Token& t);

}  // namespace vorn::vuvu
