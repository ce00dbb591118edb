// Recursive-descent parser: tokens -> syntax tree, with Lua's scope limits checked on the way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vuvu/compiler/ast.h"
#include "vuvu/compiler/lexer.h"

namespace vorn::vuvu {

class ChunkEmitter;

/// Nesting levels allowed in source; below LuaJIT's own limit so the emitted wrappers still fit.
constexpr int kMaxSyntaxLevels = 180;

/// Parses the chunk statement by statement, handing each statement (at any depth) to `emitter`
/// as it is read and then dropping its tokens and nodes. False with line and message on a
/// compile error.
bool parse_chunk(std::string_view src, TokenStream& ts, Arena& arena, ChunkEmitter& emitter, int* line,
                 std::string* error);

}  // namespace vorn::vuvu
