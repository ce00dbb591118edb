// Reading compiled functions through jit.util: their instruction words, lines and constants,
// and what each opcode number of this VM does (learnt once, when an instruction is first read).
#pragma once

#include "vuvu/internal.h"

#include <cstdint>
#include <string>

namespace vorn::vuvu {

/// What an instruction does, as far as error messages and method names need to know.
enum Kind : uint8_t {
  kNone, kIndexS, kIndexV, kIndexB, kArithVV, kArithVN, kArithNV, kUnm, kLess, kLessEq, kCat,
  kFor,
  kGlobal, kMove, kUpvalue, kString,  // not errors: they only name the value a slot holds
  kJumpIfTrue, kJumpIfFalse, kJump  // followed to find which operations of a line ran
};

struct OpInfo {
  Kind kind = kNone;
  const char* name = nullptr;  ///< arithmetic: add, sub, ...
  bool get = false;            ///< index: a read (its A is the result), not a write
};

/// What each opcode number of this VM does: known once instructionAt has been called.
extern OpInfo gOps[256];

/// A thread of the layer's own on which jit.util is called.
lua_State* scratchThread(lua_State* L);
/// Calls jit.util's `name`(function at fn, arg): true with its one result pushed.
bool callUtil(lua_State* L, const char* name, int fn, int arg);
/// Instruction word at pc of the function at fn, or -1 past the end. The first call learns
/// gOps (on L, which must be a thread of the layer's own).
int64_t instructionAt(lua_State* L, int fn, int pc);
/// Line of the instruction at pc of the function at fn, or -1.
int lineAt(lua_State* L, int fn, int pc);
/// Constant string `idx` of the function at fn (as a bytecode operand names it), or empty.
std::string constantText(lua_State* L, int fn, uint32_t idx);

}  // namespace vorn::vuvu
