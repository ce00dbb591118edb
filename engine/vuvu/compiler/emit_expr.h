// Expressions and function bodies into Lua text. The statements of a function body are the
// subclass's (block), so that this part of the emitter knows nothing of statements.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "vuvu/compiler/emit_text.h"

namespace vorn::vuvu {

class ExprEmitter : protected TextWriter {
 protected:
  ExprEmitter(std::string_view src, TokenStream& ts, OutBuf& out) : TextWriter(src, ts, out) {}
  virtual ~ExprEmitter() = default;

  /// Writes the statements of a block, the budget test `test` just before statement `test_at`
  /// (kNoTest: none; an if statement whose conditions run no other code takes it into its branches).
  static constexpr uint32_t kNoTest = UINT32_MAX;
  virtual void block(const Block* b, uint32_t test_at, std::string_view test) = 0;

  uint32_t eline(const Expr* e) { return ln(e->first); }
  static bool is_op(const Expr* e, Tok k) { return e->kind == EK::Binop && e->op == static_cast<uint8_t>(k); }
  static bool string_literal(const Expr* e);

  void expr(const Expr* e);
  void interp(const Expr* e);
  void if_expr(const Expr* e);
  void table(const Expr* e);
  void cat_operand(const Expr* e);
  void binop(const Expr* e);
  void args(const Expr* c, bool after_receiver);
  void chain(const Expr* e);
  std::string_view field_name(const Expr* e);
  void returned_call(const Stat* s);
  void exprs(Expr* const* list, uint32_t n);
  void helper_locals(uint32_t bits);
  void funcbody(const FuncBody* f);

  /// Text written for the case that a variable is assigned after its declaration, and
  /// rewritten in place (blanks keep every line) when the chunk's end shows it is not. An
  /// entry test is rewritten when the chunk's end finds the lighter one enough (`id` is then
  /// the function's FuncBody::returns less one).
  struct Rewrite {
    enum Kind : uint8_t { kBlank, kEntry, kRecursionEntry } kind;
    uint32_t id;
    size_t pos, len;
  };
  void rewrite_later(Rewrite::Kind kind, uint32_t id, size_t pos) {
    rewrites_.push_back(Rewrite{kind, id, pos, out_.size() - pos});
  }
  void apply_rewrites(const uint8_t* var_flags, const std::vector<uint8_t>& light_entry);

  bool loop_locals_ = false;  // the function being written holds the loop test's tables in locals
  bool loop_locals_read_ = false;  // and some test has read them
  std::string_view loop_check() {
    loop_locals_read_ = loop_locals_read_ || loop_locals_;
    return loop_locals_ ? kLoopCheck : kLoopCheckUpvalues;
  }
  bool namecall_methods_ = false;  // the function being written calls methods of locals as of any value
  const Expr* assigning_ = nullptr;  // the assignment target being written, if any
  /// Whether the text of statement s starts with '(': its own, or that of a library's field.
  bool starts_with_paren(const Stat* s);
  bool imported_base(const Expr* base, const Expr* first, bool whole_store_target);
  void import(uint32_t name_tok);
  std::vector<std::string_view> imported_;  // the globals the chunk reads through its imports
  bool direct(const Expr* m) const { return !namecall_methods_ && direct_method_call(m); }
  std::vector<Rewrite> rewrites_;
  // Scratch for left-deep chains, used as a stack: in blocks that never move, as a chain as
  // long as the source would otherwise be copied into a larger array beside its whole tree.
  std::deque<const Expr*> spine_;
};

}  // namespace vorn::vuvu
