// Tokens of Vuvu source; the whole source is tokenized up front so the parser can look ahead freely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

/// A token is 8 bytes: a statement as long as the source keeps all of its own. Sources are
/// smaller than 16 MiB, so offsets and lines take 24 bits; the length, short but for names,
/// numbers and strings, takes 8 and is looked up past that (TokenStream::len).
struct Token {
  uint32_t pos : 24;       // byte offset of the token text in the source
  Tok kind : 8;
  uint32_t line : 24;      // line of the first character (TokenStream::end_line gives the last's)
  uint32_t short_len : 8;  // byte length of the token text, or kLongToken for a longer one
};
static_assert(sizeof(Token) == 8);
inline constexpr uint32_t kLongToken = 255;

class Lexer;

/// Error of a malformed token, raised when the parser reaches it.
struct LexError {
  uint32_t line;
  std::string msg;
};

/// Tokens lexed in batches into a sliding window of blocks; indices stay absolute while the
/// blocks of finished statements are dropped, so memory follows the statement, not the file.
/// Blocks are never moved or grown: a statement as long as the source costs its tokens only.
/// A malformed token is reported only when the parser asks for it.
class TokenStream {
 public:
  using Blocks = std::vector<std::unique_ptr<Token[]>>;
  static constexpr uint32_t kBlockBits = 12;  // 4,096 tokens a block, a whole number of batches
  static constexpr uint32_t kBlock = 1u << kBlockBits;
  static constexpr size_t kBlockBytes = kBlock * sizeof(Token);
  /// `spare` holds free blocks, kept between compilations; the stream takes and gives back.
  TokenStream(std::string_view src, Blocks& spare);
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  /// Token i (Eof past the end); throws LexError if the source is malformed before it.
  const Token& at(uint32_t i) {
    uint32_t k = i - base_;
    if (k < count_) return slot(k);
    return fill(i);
  }
  /// Forgets tokens before index i (their memory is reused at the next batch).
  void drop_before(uint32_t i);

  /// Byte length of a token's text.
  uint32_t len(const Token& t) const { return t.short_len != kLongToken ? t.short_len : long_len(t.pos); }
  std::string_view text(const Token& t) const { return src_.substr(t.pos, len(t)); }
  /// Line of the last character of a token: only strings span lines.
  uint32_t end_line(const Token& t) const;
  /// Text shown after "near" in messages for the token.
  std::string display(const Token& t) const;

 private:
  static constexpr uint32_t kBatch = 256;
  static_assert(kBlock % kBatch == 0);
  const Token& slot(uint32_t k) const { return live_[head_ + (k >> kBlockBits)][k & (kBlock - 1)]; }
  const Token& fill(uint32_t i);
  void refill();
  uint32_t long_len(uint32_t pos) const;
  std::string_view src_;
  Blocks& spare_;
  Blocks live_;        // from head_ on: the blocks that hold the count_ tokens from base_ on
  size_t head_ = 0;
  uint32_t count_ = 0;
  uint32_t base_ = 0;  // absolute index of the first token of live_[head_]
  uint32_t drop_ = 0;  // tokens before this index may be dropped
  bool done_ = false;
  Lexer* lexer_;
  // (offset, length) of each token of kLongToken bytes or more, in source order: at most one
  // for every 255 bytes of source.
  std::vector<std::pair<uint32_t, uint32_t>> long_;
};

}  // namespace vorn::vuvu
