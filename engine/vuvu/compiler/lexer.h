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

struct LexResult {
  std::vector<Token> tokens;  // always ends with Eof when ok
  bool ok = true;
  int error_line = 0;
  std::string error;
};

/// Splits `src` into tokens; stops at the first malformed token with a Lua-like message.
LexResult lex(std::string_view src);
/// The same into `r`, reusing the capacity of r.tokens.
void lex_into(std::string_view src, LexResult& r);

/// Text shown after "near" in messages for the token.
std::string token_display(std::string_view src, const Token& t);

}  // namespace vorn::vuvu
