// Recursive-descent parser: tokens -> syntax tree, with Lua's scope limits checked on the way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vuvu/compiler/ast.h"
#include "vuvu/compiler/lexer.h"

namespace vorn::vuvu {

struct ParseResult {
  Block* chunk = nullptr;  // null on error
  int error_line = 0;
  std::string error;
};

/// Nesting levels allowed in source; below LuaJIT's own limit so the emitted wrappers still fit.
constexpr int kMaxSyntaxLevels = 180;

ParseResult parse(std::string_view src, const std::vector<Token>& toks, Arena& arena);

}  // namespace vorn::vuvu
