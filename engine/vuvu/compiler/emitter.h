// Syntax tree -> Lua text for LuaJIT, every token on its source line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vuvu/compiler/ast.h"
#include "vuvu/compiler/lexer.h"

namespace vorn::vuvu {

/// First text of line 1: binds the six runtime helpers passed by the loader.
inline constexpr std::string_view kPrologue =
    "local __vuvu_nc, __vuvu_idiv, __vuvu_iter, __vuvu_len, __vuvu_cs, __vuvu_ts = ...; return function(...) ";

/// Appends the Lua text of `chunk` (prologue, body, closing "\nend") to `out`.
void emit(std::string_view src, const std::vector<Token>& toks, const Block* chunk, std::string& out);

}  // namespace vorn::vuvu
