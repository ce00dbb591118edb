// Expressions into Lua text; the statements, function bodies among them, are the subclass's.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vuvu/compiler/emit_text.h"

namespace vorn::vuvu {

class ExprEmitter : protected TextWriter {
 protected:
  ExprEmitter(std::string_view src, TokenStream& ts, OutBuf& out) : TextWriter(src, ts, out), layout_(out) {}
  virtual ~ExprEmitter() = default;

  uint32_t eline(const Expr* e) { return ln(e->first); }
  static bool is_op(const Expr* e, Tok k) { return e->kind == EK::Binop && e->op == static_cast<uint8_t>(k); }
  static bool string_literal(const Expr* e);

  void expr(const Expr* e);
  void interp(const Expr* e);
  void if_expr(const Expr* e);
  // A table's text is held back as its fields are read (see the parser's table()).
  void table_open(const Expr* e);
  void table_next(uint32_t index) {
    if (index > 0) raw(",");
  }
  void table_field(const Expr* f);
  void table_close(Expr* e);
  std::vector<std::pair<size_t, uint32_t>> tables_;  // open tables: hold mark, the line outside
  void cat_operand(const Expr* e);
  void cat_operand_close(const Expr* e);
  void binop(const Expr* e);
  void args(const Expr* c, bool after_receiver);
  void chain(const Expr* e);
  std::string_view field_name(const Expr* e);
  void returned_call(const Stat* s);
  void exprs(Expr* const* list, uint32_t n);
  static std::string helper_locals(uint32_t bits);
  static std::string_view namecall_helper(int arity);

  /// Text written for the case that a variable is assigned after its declaration (`id`), left
  /// out when the chunk's end shows it is not (kDrop: the optional text `pos`, see Layout). An
  /// entry test (in the text of a hole: `side`) is rewritten when the chunk's end finds the
  /// lighter one enough (`id` is then the function's FuncBody::returns less one).
  struct Rewrite {
    enum Kind : uint8_t { kDrop, kEntry, kRecursionEntry } kind;
    bool side;
    uint32_t id;
    size_t pos, len;
  };
  void apply_rewrites(const uint8_t* var_flags, const std::vector<uint8_t>& light_entry);

  /// The function being written. What its text holds in some places is known only at its end
  /// (FuncBody's fields): until then the text for one case is written and its place noted.
  /// The main chunk's is known from the start.
  struct Function {
    bool known = false;        // the main chunk: no loop test's locals, no namecall helpers
    bool loop_tested = false;  // some loop test has been written
    uint32_t header = Layout::kNone;  // the hole after its parameters
    size_t loop_checks_from = 0, methods_from = 0, sites_from = 0;  // its entries in the lists below
    bool site_found = false;    // its body's first statement that may run other code has come
    uint32_t first_hole = Layout::kNone;  // the hole before its first statement
    bool first_is_if = false;
    bool expression = false;  // its text is held back
    size_t held_mark = 0;
    uint32_t outer_line = 0;  // the line the text outside it had reached
  };
  std::vector<Function> fns_;
  /// The loop test, through the locals where the function has them (kLoopLocals).
  void loop_check();
  /// A call of a method of a local (direct_method_call): `__vuvu_mf(o, "k")(o, ...)` unless the
  /// function takes namecall helpers for those (FuncBody::namecall_methods), then
  /// `__vuvu_ncK(o, "k", ...)` written over it: the helper's name fills the prefix, and blanks
  /// the second read of the object.
  struct MethodPatch {
    size_t prefix;     // "__vuvu_mf( " (the width of the helpers' names)
    size_t mid, mid_len;  // `)(o` after the name
    int arity;
  };
  std::vector<size_t> loop_checks_;  // loop tests written before the function's end was known
  std::vector<MethodPatch> methods_;
  std::vector<uint32_t> sites_;  // holes its body's test goes into (see ChunkEmitter::Impl)

  const Expr* assigning_ = nullptr;  // the assignment target being written, if any
  /// Whether the text of statement s starts with '(': its own, or that of a library's field.
  bool starts_with_paren(const Stat* s);
  bool imported_base(const Expr* base, const Expr* first, bool whole_store_target);
  void import(uint32_t name_tok);
  std::vector<std::string_view> imported_;  // the globals the chunk reads through its imports
  std::vector<Rewrite> rewrites_;
  Layout layout_;
  // Scratch for left-deep chains, used as a stack: in blocks that never move, as a chain as
  // long as the source would otherwise be copied into a larger array beside its whole tree.
  std::deque<const Expr*> spine_;
};

}  // namespace vorn::vuvu
