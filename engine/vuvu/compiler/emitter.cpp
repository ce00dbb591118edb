// Lua emission. Synthetic text only ever lands on the line of the construct it belongs to,
// so a runtime error in the output names the source line. This part writes statements; the
// expressions are emit_expr's.
#include "vuvu/compiler/emitter.h"

#include <string>

#include "vuvu/compiler/emit_expr.h"

namespace vorn::vuvu {

class ChunkEmitter::Impl final : private ExprEmitter {
 public:
  Impl(std::string_view src, TokenStream& ts, OutBuf& out) : ExprEmitter(src, ts, out) {}

  void begin() {
    out_ += kPrologue;
    line_ = 1;
    imported_.clear();
  }

  void top(const Stat* s) {
    if (have_prev_ && !prev_semi_ && starts_with_paren(s)) raw(";");
    stat(s);
    have_prev_ = true;
    prev_semi_ = s->semi != 0;
  }

  void finish(const uint8_t* var_flags, const std::vector<uint8_t>& light_entry) {
    apply_rewrites(var_flags, light_entry);
    out_ += "\nend";
    // The names the chunk imports, after its function: the loader fills their entries.
    for (std::string_view name : imported_) {
      out_ += ",\"";
      out_ += name;
      out_ += '"';
    }
  }

 private:
  bool have_prev_ = false, prev_semi_ = false;
  uint8_t few_ = 0;  // Stat::few of the loop whose body is being written

  // The test of a pass (and of a 'continue') of the loop being written.
  void pass_check() {
    if (few_ == kFewKnown) return;
    if (few_ == kFewAtRun) raw(kFewPassesCheck);
    raw(loop_check());
    if (few_ == kFewAtRun) raw(" end");
  }

  // Whether the emitted text of `e` is, as a whole, one call of a runtime helper.
  static bool lowers_to_helper_call(const Expr* e) {
    return (e->kind == EK::Unop && e->op == static_cast<uint8_t>(Tok::Hash)) || is_op(e, Tok::SlashSlash);
  }

  // An if-expression as the whole value of a statement becomes an if statement;
  // `branch` emits what each branch does with its value.
  template <class F>
  void if_branches(const Expr* e, F branch) {
    syn(eline(e), "if");
    uint32_t pairs = (e->count() - 1) / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
      if (i > 0) syn(eline(e->list[2 * i]), "elseif");
      expr(e->list[2 * i]);
      raw(" then");
      branch(e->list[2 * i + 1]);
    }
    syn(eline(e->list[e->count() - 1]), "else");
    branch(e->list[e->count() - 1]);
    raw(" end");
  }

  // Whether the tokens of `e` name `name_tok` (the new local would capture that name). A long
  // one is taken to: nested ones would scan the same tokens again at each level.
  bool mentions(const Expr* e, uint32_t name_tok) {
    constexpr uint32_t kMostScanned = 4096;
    if (e->last - e->first > kMostScanned) return true;
    std::string_view n = text(name_tok);
    for (uint32_t i = e->first; i <= e->last; ++i)
      if (ts_.at(i).kind == Tok::Name && text(i) == n) return true;
    return false;
  }

  // ---- statements ------------------------------------------------------------

  // A statement starting with '(' must not read as call arguments of the previous statement.
  void separate(const Block* b, uint32_t i) {
    if (i > 0 && b->stats[i - 1]->semi == 0 && starts_with_paren(b->stats[i])) raw(";");
  }

  void block(const Block* b) { block(b, kNoTest, {}); }
  void block(const Block* b, uint32_t test_at, std::string_view test) override {
    for (uint32_t i = 0; i < b->n; ++i) {
      separate(b, i);
      const Stat* s = b->stats[i];
      if (i == test_at && s->kind == SK::If && s->plain_tests) {
        // Its conditions run nothing else (`if m == 0 then return n + 1 end`): each branch
        // tests before its own first statement that may, the way past it before the next
        // one. At the entry, the test's read of the frame's function (through which it
        // reaches its flag) comes right after a recursive caller's store of that function,
        // and waits for it: Ackermann ran 2.6 times raw LuaJIT so.
        if_stat(s, test);
        while (++test_at < b->n && !b->stats[test_at]->calls) {
        }
        continue;
      }
      // Last on the line before, as at the entry: the wording of an error is read back from
      // the instructions of its line (vmerrors), which stop at the test's branch.
      if (i == test_at) raw(test);
      stat(s);
    }
  }

  // An if statement; with a test, each branch holds it before its first statement that may
  // run other code.
  void if_stat(const Stat* s, std::string_view test) {
    auto branch = [&](const Block* b) { test.empty() ? block(b) : block(b, b->calls_from, test); };
    uint32_t k = 0;
    tok(s->toks[k++]);
    for (uint32_t i = 0; i < s->nr; ++i) {
      if (i > 0) tok(s->toks[k++]);  // elseif
      expr(s->rhs[i]);
      tok(s->toks[k++]);  // then
      branch(s->blocks[i]);
    }
    if (s->nb > s->nr) {
      tok(s->toks[k++]);  // else
      branch(s->blocks[s->nr]);
    }
    tok(s->toks[k]);
  }

  void label(uint32_t id) {
    raw(" ::__vuvu_c");
    out_ += std::to_string(id);
    raw("::");
  }

  // Body of a loop whose 'continue' jumps to a label placed last in the body; each pass ends
  // with the budget test, unless the body always leaves the loop at its end.
  void loop_body(const Stat* loop, const Block* b) {
    const uint8_t outer_few = few_;
    few_ = loop->kind == SK::NumFor ? loop->few : 0;
    const Stat* last = b->n ? b->stats[b->n - 1] : nullptr;
    const bool endsLeaving = last && (last->kind == SK::Return || last->kind == SK::Break);
    const bool tested = !endsLeaving || loop->label;
    const bool wrap = tested && loop->wrap_body;
    for (uint32_t i = 0; i < b->n; ++i) {
      const Stat* s = b->stats[i];
      separate(b, i);
      if (wrap && i == 0) syn(ln(s->first), "do");
      if (loop->kind == SK::Repeat && i == loop->wrap_from) syn(ln(s->first), "do");
      bool terminal = loop->label && i + 1 == b->n && (s->kind == SK::Return || s->kind == SK::Break);
      if (terminal) syn(ln(s->first), "do");  // a label may not follow 'return'/'break'
      stat(s);
      if (terminal) raw(" end");
    }
    if (loop->kind == SK::Repeat && loop->wrap_from != UINT32_MAX && loop->wrap_from < b->n) raw(" end");
    if (wrap) raw(" end");
    // The budget test goes last, so that a compiled loop's first guards are the body's own
    // (a side trace from them can then close a loop of its own). A 'continue' tests first.
    if (tested) pass_check();
    if (loop->label) label(loop->label);
    few_ = outer_few;
  }

  void numeric_for(const Stat* s) {
    if (s->few == kFewAtRun) {
      syn(ln(s->toks[0]), kFewPassesLocal);
      exprs(s->rhs, s->nr);  // locals and numbers: read again to no effect
      raw(");");
    }
    tok(s->toks[0]);
    name(s->names[0]);
    tok(s->toks[1]);
    exprs(s->rhs, s->nr);
    tok(s->toks[2]);
    loop_body(s, s->blocks[0]);
    tok(s->toks[3]);
    if (s->few == kFewAtRun) raw(" end");
  }

  void compound(const Stat* s) {
    const Expr* target = s->lhs[0];
    const Expr* rhs = s->rhs[0];
    Tok op = static_cast<Tok>(s->op);
    uint32_t opl = ln(s->toks[0]);
    if (target->kind == EK::Name) {
      name(target->tok);
      raw(" =");
    } else if (target->kind == EK::Field) {
      syn(eline(target), "do local __vuvu_t =");
      expr(target->a);
      raw(";");
      go(opl, '_');
      out_ += "__vuvu_t.";
      out_ += text(target->tok);
      out_ += " =";
    } else {
      syn(eline(target), "do local __vuvu_t, __vuvu_k =");
      expr(target->a);
      raw(",");
      expr(target->b);
      raw(";");
      syn(opl, "__vuvu_t[__vuvu_k] =");
    }
    // the current value, read through the hoisted object and key
    auto current = [&] {
      if (target->kind == EK::Name) {
        name(target->tok);
      } else if (target->kind == EK::Field) {
        syn(opl, "__vuvu_t.");
        out_ += text(target->tok);
      } else {
        syn(opl, "__vuvu_t[__vuvu_k]");
      }
    };
    switch (op) {
      case Tok::SlashSlashAssign:
        syn(opl, "__vuvu_idiv(");
        current();
        raw(",");
        expr(rhs);
        raw(")");
        break;
      case Tok::DotDotAssign:
        syn(opl, "__vuvu_cs(");
        current();
        raw(") ..");
        cat_operand(rhs);
        break;
      default: {
        current();
        const char* sym = op == Tok::PlusAssign ? " + (" : op == Tok::MinusAssign ? " - (" : op == Tok::StarAssign ? " * ("
                        : op == Tok::SlashAssign ? " / (" : op == Tok::PercentAssign ? " % (" : " ^ (";
        raw(sym);
        expr(rhs);
        raw(")");
        break;
      }
    }
    if (target->kind != EK::Name) raw(" end");
  }

  void stat(const Stat* s) {
    stat_body(s);
    if (s->semi) tok(s->semi);
  }

  void stat_body(const Stat* s) {
    switch (s->kind) {
      case SK::Local:
        if (s->nnames == 1 && s->nr == 1 && s->rhs[0]->kind == EK::IfElse && !mentions(s->rhs[0], s->names[0])) {
          // local x; if c then x = a else x = b end: no table per evaluation
          tok(s->toks[0]);
          name(s->names[0]);
          raw(";");
          if_branches(s->rhs[0], [&](const Expr* v) {
            name(s->names[0]);
            raw(" =");
            expr(v);
          });
          return;
        }
        tok(s->toks[0]);
        for (uint32_t i = 0; i < s->nnames; ++i) {
          if (i > 0) raw(",");
          name(s->names[i]);
        }
        if (s->has_explist) {
          tok(s->toks[1]);
          exprs(s->rhs, s->nr);
        }
        return;
      case SK::LocalFunction:
        tok(s->toks[0]);
        tok(s->toks[1]);
        name(s->names[0]);
        funcbody(s->fn);
        return;
      case SK::Function:
        tok(s->toks[0]);
        name(s->names[0]);
        for (uint32_t i = 1; i < s->nnames; ++i) {
          go(ln(s->names[i]), '.');
          out_ += (s->is_method && i + 1 == s->nnames) ? ':' : '.';
          out_ += text(s->names[i]);
        }
        funcbody(s->fn);
        return;
      case SK::Assign:
        if (s->nl == 1 && s->nr == 1 && s->lhs[0]->kind == EK::Name && s->rhs[0]->kind == EK::IfElse) {
          if_branches(s->rhs[0], [&](const Expr* v) {
            name(s->lhs[0]->tok);
            raw(" =");
            expr(v);
          });
          return;
        }
        for (uint32_t k = 0; k < s->nl; ++k) {
          if (k > 0) raw(",");
          assigning_ = s->lhs[k];
          expr(s->lhs[k]);
        }
        assigning_ = nullptr;
        tok(s->toks[0]);
        exprs(s->rhs, s->nr);
        return;
      case SK::Compound:
        compound(s);
        return;
      case SK::Call:
        expr(s->rhs[0]);
        return;
      case SK::Do:
        tok(s->toks[0]);
        block(s->blocks[0]);
        tok(s->toks[1]);
        return;
      case SK::While:
        tok(s->toks[0]);
        expr(s->rhs[0]);
        tok(s->toks[1]);
        loop_body(s, s->blocks[0]);
        tok(s->toks[2]);
        return;
      case SK::Repeat:
        tok(s->toks[0]);
        loop_body(s, s->blocks[0]);
        tok(s->toks[1]);
        expr(s->rhs[0]);
        return;
      case SK::If:
        if_stat(s, {});
        return;
      case SK::NumFor:
        numeric_for(s);
        return;
      case SK::GenFor:
        if (s->next_alias) syn(ln(s->toks[0]), kNextAlias);
        tok(s->toks[0]);
        for (uint32_t i = 0; i < s->nnames; ++i) {
          if (i > 0) raw(",");
          name(s->names[i]);
        }
        tok(s->toks[1]);
        if (s->nr == 1) {
          syn(eline(s->rhs[0]), s->next_alias ? "next(" : "__vuvu_iter(");
          expr(s->rhs[0]);
          raw(")");
        } else {
          exprs(s->rhs, s->nr);
        }
        tok(s->toks[2]);
        loop_body(s, s->blocks[0]);
        tok(s->toks[3]);
        if (s->next_alias) raw(" end");
        return;
      case SK::Return:
        if (s->nr == 1 && s->rhs[0]->kind == EK::IfElse) {
          if_branches(s->rhs[0], [&](const Expr* v) {
            syn(eline(v), "return (");
            expr(v);
            raw(")");
          });
          return;
        }
        if (s->nr == 1 && (s->rhs[0]->kind == EK::Call || s->rhs[0]->kind == EK::Method)) {
          returned_call(s);
          return;
        }
        tok(s->toks[0]);
        if (s->nr == 1 && lowers_to_helper_call(s->rhs[0])) {
          // Parentheses keep the helper call out of tail position: a tail call would drop
          // this frame, and an error in the helper would name the caller's line.
          syn(eline(s->rhs[0]), "(");
          expr(s->rhs[0]);
          raw(")");
          return;
        }
        exprs(s->rhs, s->nr);
        return;
      case SK::Break:
        tok(s->first);
        return;
      case SK::Continue:
        syn(ln(s->first), "do");
        pass_check();
        raw(" goto __vuvu_c");
        out_ += std::to_string(s->label);
        raw(" end");
        return;
    }
  }
};

ChunkEmitter::ChunkEmitter(std::string_view src, TokenStream& ts, OutBuf& out) : impl_(new Impl(src, ts, out)) {}
ChunkEmitter::~ChunkEmitter() { delete impl_; }
void ChunkEmitter::begin() { impl_->begin(); }
void ChunkEmitter::stat(const Stat* s) { impl_->top(s); }
void ChunkEmitter::finish(const uint8_t* var_flags, const std::vector<uint8_t>& light_entry) {
  impl_->finish(var_flags, light_entry);
}

}  // namespace vorn::vuvu