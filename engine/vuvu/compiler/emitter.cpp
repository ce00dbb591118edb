// Lua emission. Synthetic text only ever lands on the line of the construct it belongs to,
// so a runtime error in the output names the source line.
#include "vuvu/compiler/emitter.h"

namespace vorn::vuvu {
namespace {

constexpr std::string_view kReservedPrefix = "__vuvu_";
constexpr std::string_view kRenamePrefix = "__vuvu_u";  // no helper or generated name starts with it

// Which characters may not touch: word characters, "--", "..", "[[", "[=", "]]", and any two of "=<>~:".
// cls[c] is c's bit; sep[p] has the bits of the characters that may not follow p. One test per token.
enum : uint8_t { kWordBit = 1, kDotBit = 2, kMinusBit = 4, kOpBit = 8, kLBrackBit = 16, kRBrackBit = 32, kEqBit = 64 };

constexpr struct JoinTable {
  uint8_t cls[256] = {};
  uint8_t sep[256] = {};
  constexpr JoinTable() {
    for (int c = 0; c < 256; ++c) {
      bool w = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (w) cls[c] = kWordBit;
    }
    cls['.'] = kDotBit;
    cls['-'] = kMinusBit;
    cls['<'] = cls['>'] = cls['~'] = cls[':'] = kOpBit;
    cls['='] = kOpBit | kEqBit;
    cls['['] = kLBrackBit;
    cls[']'] = kRBrackBit;
    for (int c = 0; c < 256; ++c) {
      if (cls[c] & kWordBit) sep[c] = kWordBit | kDotBit;
      if (cls[c] & kOpBit) sep[c] = kOpBit;
    }
    sep['.'] = kDotBit | kWordBit;
    sep['-'] = kMinusBit;
    sep['['] = kLBrackBit | kEqBit;
    sep[']'] = kRBrackBit;
  }
} kJoin;

}  // namespace

class ChunkEmitter::Impl {
 public:
  Impl(std::string_view src, TokenStream& ts, OutBuf& out) : src_(src), ts_(ts), out_(out) {}

  void begin() {
    out_ += kPrologue;
    line_ = 1;
  }

  void top(const Stat* s) {
    if (have_prev_ && !prev_semi_ && ts_.at(s->first).kind == Tok::LParen) raw(";");
    stat(s);
    have_prev_ = true;
    prev_semi_ = s->semi != 0;
  }

  void finish() { out_ += "\nend"; }

 private:
  std::string_view src_;
  TokenStream& ts_;
  OutBuf& out_;
  bool have_prev_ = false, prev_semi_ = false;
  bool loop_locals_ = false;  // the function being written holds the loop test's tables in locals
  uint32_t line_ = 1;
  std::vector<const Expr*> spine_;  // scratch for left-deep chains, used as a stack

  // ---- output primitives ---------------------------------------------------

  uint32_t ln(uint32_t tok) { return ts_.at(tok).line; }
  std::string_view text(uint32_t tok) {
    const Token& t = ts_.at(tok);
    return src_.substr(t.pos, t.len);
  }

  // Moves to line l (never back); a space only where two tokens would otherwise merge.
  void go(uint32_t l, char next) {
    if (l > line_) {
      out_.append(l - line_, '\n');
      line_ = l;
      return;
    }
    if (out_.empty()) return;
    if (kJoin.sep[static_cast<unsigned char>(out_.back())] & kJoin.cls[static_cast<unsigned char>(next)]) out_ += ' ';
  }
  void go(uint32_t l) { go(l, ' '); }
  // Source text of a token into the output.
  void copy(const Token& t) { out_.append_text(src_.data() + t.pos, t.len, src_.size() - t.pos); }

  void tok(uint32_t i) {
    const Token& t = ts_.at(i);
    go(t.line, t.len == 0 ? ' ' : src_[t.pos]);
    copy(t);
    if (t.end_line > line_) line_ = t.end_line;
  }
  void syn(uint32_t l, std::string_view s) {
    go(l, s[0]);
    out_ += s;
  }
  void raw(std::string_view s) { out_ += s; }

  void name(uint32_t i) {
    const Token& t = ts_.at(i);
    std::string_view n = src_.substr(t.pos, t.len);
    go(t.line, n[0]);
    if (n[0] == '_' && n.size() >= kReservedPrefix.size() && n.substr(0, kReservedPrefix.size()) == kReservedPrefix)
      out_ += kRenamePrefix;
    copy(t);
  }

  void number(uint32_t i) {
    const Token& t = ts_.at(i);
    std::string_view s = src_.substr(t.pos, t.len);
    go(t.line, s[0]);
    bool binary = s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B');
    if (!binary) {
      bool separators = false;
      for (char c : s) separators |= c == '_';
      if (!separators) {
        copy(t);  // already Lua
        return;
      }
      for (char c : s)
        if (c != '_') out_ += c;
      return;
    }
    std::string bits;
    for (size_t k = 2; k < s.size(); ++k)
      if (s[k] != '_') bits += s[k];
    size_t pad = (4 - bits.size() % 4) % 4;
    bits.insert(0, pad, '0');
    out_ += "0x";
    for (size_t k = 0; k < bits.size(); k += 4) {
      int v = (bits[k] - '0') * 8 + (bits[k + 1] - '0') * 4 + (bits[k + 2] - '0') * 2 + (bits[k + 3] - '0');
      out_ += "0123456789abcdef"[v];
    }
  }

  // Backtick text -> double-quoted Lua string; escapes LuaJIT lacks become plain characters.
  void segment_text(uint32_t i) {
    std::string_view s = text(i);
    out_ += '"';
    for (size_t k = 0; k < s.size(); ++k) {
      char c = s[k];
      if (c == '\\' && k + 1 < s.size()) {
        char d = s[k + 1];
        if (d == '`' || d == '{' || d == '}') {
          out_ += d;
        } else {
          out_ += c;
          out_ += d;
        }
        ++k;
      } else if (c == '"') {
        out_ += "\\\"";
      } else {
        out_ += c;
      }
    }
    out_ += '"';
    if (ts_.at(i).end_line > line_) line_ = ts_.at(i).end_line;
  }

  // ---- expressions -----------------------------------------------------------

  uint32_t eline(const Expr* e) { return ln(e->first); }

  void expr(const Expr* e) {
    switch (e->kind) {
      case EK::Nil: case EK::True: case EK::False: case EK::Vararg: case EK::String:
        tok(e->tok);
        return;
      case EK::Number:
        number(e->tok);
        return;
      case EK::Segment:
        go(ln(e->tok), '"');
        segment_text(e->tok);
        return;
      case EK::Interp:
        interp(e);
        return;
      case EK::Function:
        tok(e->tok);
        funcbody(e->fn);
        return;
      case EK::Table:
        table(e);
        return;
      case EK::TField:
        return;  // emitted by table()
      case EK::Binop:
        binop(e);
        return;
      case EK::Unop:
        if (e->op == static_cast<uint8_t>(Tok::Hash)) {
          syn(ln(e->tok), "__vuvu_len(");
          expr(e->a);
          raw(")");
        } else {
          tok(e->tok);
          expr(e->a);
        }
        return;
      case EK::Name:
        name(e->tok);
        return;
      case EK::Index: case EK::Field: case EK::Call: case EK::Method:
        chain(e);
        return;
      case EK::Paren:
        tok(e->first);
        expr(e->a);
        tok(e->last);
        return;
      case EK::IfElse:
        if_expr(e);
        return;
    }
  }

  void interp(const Expr* e) {
    syn(eline(e), "(");
    bool any = false;
    for (uint32_t i = 0; i < e->n; ++i) {
      const Expr* part = e->list[i];
      if (part->kind == EK::Segment) {
        if (ts_.at(part->tok).len == 0) continue;
        if (any) syn(ln(part->tok), "..");
        go(ln(part->tok), '"');
        segment_text(part->tok);
      } else {
        if (any) syn(eline(part), "..");
        syn(eline(part), "__vuvu_ts(");
        expr(part);
        raw(")");
      }
      any = true;
    }
    raw(")");
  }

  void if_expr(const Expr* e) {
    syn(eline(e), "((");
    uint32_t pairs = (e->n - 1) / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
      if (i > 0) syn(eline(e->list[2 * i]), "or (");
      expr(e->list[2 * i]);
      raw(")");
      syn(eline(e->list[2 * i + 1]), "and {(");
      expr(e->list[2 * i + 1]);
      raw(")}");
    }
    syn(eline(e->list[e->n - 1]), "or {(");
    expr(e->list[e->n - 1]);
    raw(")})[1]");
  }

  // An if-expression as the whole value of a statement becomes an if statement;
  // `branch` emits what each branch does with its value.
  template <class F>
  void if_branches(const Expr* e, F branch) {
    syn(eline(e), "if");
    uint32_t pairs = (e->n - 1) / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
      if (i > 0) syn(eline(e->list[2 * i]), "elseif");
      expr(e->list[2 * i]);
      raw(" then");
      branch(e->list[2 * i + 1]);
    }
    syn(eline(e->list[e->n - 1]), "else");
    branch(e->list[e->n - 1]);
    raw(" end");
  }

  // Whether the tokens of `e` name `name_tok` (the new local would capture that name).
  bool mentions(const Expr* e, uint32_t name_tok) {
    std::string_view n = text(name_tok);
    for (uint32_t i = e->first; i <= e->last; ++i)
      if (ts_.at(i).kind == Tok::Name && text(i) == n) return true;
    return false;
  }

  void table(const Expr* e) {
    tok(e->first);
    for (uint32_t i = 0; i < e->n; ++i) {
      const Expr* f = e->list[i];
      if (i > 0) raw(",");
      switch (static_cast<FieldKind>(f->op)) {
        case FieldKind::Positional:
          expr(f->b);
          break;
        case FieldKind::Named:
          tok(f->tok);
          raw(" =");
          expr(f->b);
          break;
        case FieldKind::Keyed:
          tok(f->tok);
          expr(f->a);
          raw("] =");
          expr(f->b);
          break;
      }
    }
    tok(e->last);
  }

  static bool string_literal(const Expr* e) {
    return e->kind == EK::String || e->kind == EK::Segment || e->kind == EK::Interp;
  }

  // An operand of '..': numbers go through the runtime's number-to-text rule.
  void cat_operand(const Expr* e) {
    if (string_literal(e)) {
      expr(e);
      return;
    }
    syn(eline(e), "__vuvu_cs(");
    expr(e);
    raw(")");
  }

  static bool is_op(const Expr* e, Tok k) { return e->kind == EK::Binop && e->op == static_cast<uint8_t>(k); }

  // Whether the emitted text of `e` is, as a whole, one call of a runtime helper.
  static bool lowers_to_helper_call(const Expr* e) {
    return (e->kind == EK::Unop && e->op == static_cast<uint8_t>(Tok::Hash)) || is_op(e, Tok::SlashSlash);
  }

  void binop(const Expr* e) {
    size_t base = spine_.size();
    const Expr* x = e;
    while (x->kind == EK::Binop) {
      spine_.push_back(x);
      x = x->a;
    }
    size_t top = spine_.size();
    // Wrappers open outermost first; their left operands are the next node down the spine.
    for (size_t i = base; i < top; ++i) {
      const Expr* n = spine_[i];
      if (is_op(n, Tok::SlashSlash)) {
        syn(eline(e), "__vuvu_idiv(");
      } else if (is_op(n, Tok::DotDot) && !string_literal(n->a)) {
        syn(eline(e), "__vuvu_cs(");
      }
    }
    expr(x);
    for (size_t i = top; i-- > base;) {
      const Expr* n = spine_[i];
      if (is_op(n, Tok::SlashSlash)) {
        syn(ln(n->tok), ",");
        expr(n->b);
        raw(")");
      } else if (is_op(n, Tok::DotDot)) {
        if (!string_literal(n->a)) raw(")");
        tok(n->tok);
        const Expr* r = n->b;
        while (is_op(r, Tok::DotDot)) {
          cat_operand(r->a);
          tok(r->tok);
          r = r->b;
        }
        cat_operand(r);
      } else {
        tok(n->tok);
        expr(n->b);
      }
    }
    spine_.resize(base);
  }

  void args(const Expr* c, bool after_receiver) {
    if (c->op != 0) {  // f"str" / f{...}
      if (after_receiver) raw(",");
      expr(c->list[0]);
      return;
    }
    if (!after_receiver) tok(c->tok);
    for (uint32_t i = 0; i < c->n; ++i) {
      if (i > 0 || after_receiver) raw(",");
      expr(c->list[i]);
    }
    if (!after_receiver) tok(c->last);
  }

  void chain(const Expr* e) {
    size_t base = spine_.size();
    const Expr* x = e;
    while (x->kind == EK::Index || x->kind == EK::Field || x->kind == EK::Call || x->kind == EK::Method) {
      spine_.push_back(x);
      x = x->a;
    }
    size_t top = spine_.size();
    for (size_t i = base; i < top; ++i) {
      if (spine_[i]->kind != EK::Method) continue;
      // Calls of a known small arity take a helper without a vararg frame, which the JIT
      // handles as a plain call.
      static constexpr std::string_view kHelper[] = {"__vuvu_nc0(", "__vuvu_nc1(", "__vuvu_nc2(", "__vuvu_nc3("};
      static_assert(std::size(kHelper) == kMaxFixedArity + 1);
      if (direct_method_call(spine_[i])) {
        syn(eline(e), "__vuvu_mf(");
        continue;
      }
      int arity = fixed_arity(spine_[i]);
      syn(eline(e), arity < 0 ? std::string_view("__vuvu_nc(") : kHelper[arity]);
    }
    expr(x);
    for (size_t i = top; i-- > base;) {
      const Expr* n = spine_[i];
      switch (n->kind) {
        case EK::Field:
          go(ln(n->tok), '.');
          out_ += '.';
          out_ += text(n->tok);
          break;
        case EK::Index:
          tok(n->tok);
          expr(n->b);
          tok(n->last);
          break;
        case EK::Call:
          args(n, false);
          break;
        case EK::Method:
          raw(",");
          go(ln(n->tok), '"');
          out_ += '"';
          out_ += text(n->tok);
          out_ += '"';
          if (direct_method_call(n)) {
            raw(")(");
            expr(n->a);
          }
          args(n, true);
          if (n->op == 0) {
            tok(n->last);  // the source ')' closes the helper call
          } else {
            raw(")");
          }
          break;
        default:
          break;
      }
    }
    spine_.resize(base);
  }

  // Whether a function literal is anywhere in e.
  static bool has_function(const Expr* e) {
    if (!e) return false;
    if (e->kind == EK::Function) return true;
    if (has_function(e->a) || has_function(e->b)) return true;
    for (uint32_t i = 0; i < e->n; ++i)
      if (has_function(e->list[i])) return true;
    return false;
  }

  // Whether e only reads variables and fields by name or constant key, so that reading it
  // twice gives the same value (short of an __index with side effects).
  static bool plain_read(const Expr* e) {
    switch (e->kind) {
      case EK::Name: return true;
      case EK::Field: return plain_read(e->a);
      case EK::Index:
        return plain_read(e->a) &&
               (e->b->kind == EK::Name || e->b->kind == EK::String || e->b->kind == EK::Number);
      default: return false;
    }
  }

  // `return f(x)`: a tail call when f is a script function, so that recursion through it
  // runs in constant stack; a native function (or the layer's own) is called from this
  // frame, which keeps the line of the call for its errors. __vuvu_ret[f] tells which (the
  // answer is kept per function), and __vuvu_sel(1, ...) (select) passes every result on:
  // the JIT counts tail calls against its loop unroll limit, and select is the only one
  // there, as in `return f(x)` of a native f without the layer. The callee
  // is read again and the call written twice, once per way: a callee that does more than
  // read names, a call over several lines or one holding a function keeps its frame.
  void returned_call(uint32_t ret, const Expr* c) {
    const bool method = c->kind == EK::Method;
    if (c->op != 0 || eline(c) != ln(c->last) || !plain_read(c->a) || has_function(c)) {
      tok(ret);
      syn(eline(c), "__vuvu_sel(1,");
      expr(c);
      raw(")");
      return;
    }
    auto callee = [&] {
      if (!method) {
        expr(c->a);
        return;
      }
      raw("__vuvu_mf(");
      expr(c->a);
      raw(",\"");
      out_ += text(c->tok);
      raw("\")");
    };
    auto call = [&] {
      callee();
      raw("(");
      if (method) expr(c->a);
      for (uint32_t i = 0; i < c->n; ++i) {
        if (i > 0 || method) raw(",");
        expr(c->list[i]);
      }
      raw(")");
    };
    syn(eline(c), "if __vuvu_ret[");
    callee();
    raw("] then ");
    tok(ret);
    raw(" __vuvu_sel(1,");
    call();
    raw(") end return ");
    call();
  }

  void exprs(Expr* const* list, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      if (i > 0) raw(",");
      expr(list[i]);
    }
  }

  void funcbody(const FuncBody* f) {
    tok(f->lparen);
    for (uint32_t i = 0; i < f->np; ++i) {
      if (i > 0) raw(",");
      name(f->params[i]);
    }
    if (f->vararg) {
      if (f->np > 0) raw(",");
      tok(f->vararg_tok);
    }
    tok(f->rparen);
    if (f->may_call) raw(f->tail_call ? kTailCallCheck : kCallCheck);
    const bool outer = loop_locals_;
    loop_locals_ = f->loop_locals;
    if (loop_locals_) raw(kLoopLocals);
    block(f->body);
    loop_locals_ = outer;
    tok(f->end_tok);
  }

  // ---- statements ------------------------------------------------------------


  // A statement starting with '(' must not read as call arguments of the previous statement.
  void separate(const Block* b, uint32_t i) {
    if (i > 0 && b->stats[i - 1]->semi == 0 && ts_.at(b->stats[i]->first).kind == Tok::LParen) raw(";");
  }

  void block(const Block* b) {
    for (uint32_t i = 0; i < b->n; ++i) {
      separate(b, i);
      stat(b->stats[i]);
    }
  }

  void label(uint32_t id) {
    raw(" ::__vuvu_c");
    out_ += std::to_string(id);
    raw("::");
  }

  // Body of a loop whose 'continue' jumps to a label placed last in the body.
  void loop_body(const Stat* loop, const Block* b) {
    for (uint32_t i = 0; i < b->n; ++i) {
      const Stat* s = b->stats[i];
      separate(b, i);
      if (loop->kind == SK::Repeat && i == loop->wrap_from) syn(ln(s->first), "do");
      bool terminal = loop->label && i + 1 == b->n && (s->kind == SK::Return || s->kind == SK::Break);
      if (terminal) syn(ln(s->first), "do");  // a label may not follow 'return'/'break'
      stat(s);
      if (terminal) raw(" end");
    }
    if (loop->kind == SK::Repeat && loop->wrap_from != UINT32_MAX && loop->wrap_from < b->n) raw(" end");
    // The budget test goes last, so that a compiled loop's first guards are the body's own
    // (a side trace from them can then close a loop of its own). A 'continue' tests first.
    const Stat* last = b->n ? b->stats[b->n - 1] : nullptr;
    bool endsLeaving = last && (last->kind == SK::Return || last->kind == SK::Break);
    if (!endsLeaving || loop->label) raw(loop_locals_ ? kLoopCheck : kLoopCheckUpvalues);
    if (loop->label) label(loop->label);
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
        exprs(s->lhs, s->nl);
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
      case SK::If: {
        uint32_t k = 0;
        tok(s->toks[k++]);
        for (uint32_t i = 0; i < s->nr; ++i) {
          if (i > 0) tok(s->toks[k++]);  // elseif
          expr(s->rhs[i]);
          tok(s->toks[k++]);  // then
          block(s->blocks[i]);
        }
        if (s->nb > s->nr) {
          tok(s->toks[k++]);  // else
          block(s->blocks[s->nr]);
        }
        tok(s->toks[k]);
        return;
      }
      case SK::NumFor:
        tok(s->toks[0]);
        name(s->names[0]);
        tok(s->toks[1]);
        exprs(s->rhs, s->nr);
        tok(s->toks[2]);
        loop_body(s, s->blocks[0]);
        tok(s->toks[3]);
        return;
      case SK::GenFor:
        tok(s->toks[0]);
        for (uint32_t i = 0; i < s->nnames; ++i) {
          if (i > 0) raw(",");
          name(s->names[i]);
        }
        tok(s->toks[1]);
        if (s->nr == 1) {
          syn(eline(s->rhs[0]), "__vuvu_iter(");
          expr(s->rhs[0]);
          raw(")");
        } else {
          exprs(s->rhs, s->nr);
        }
        tok(s->toks[2]);
        loop_body(s, s->blocks[0]);
        tok(s->toks[3]);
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
          returned_call(s->toks[0], s->rhs[0]);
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
        raw(loop_locals_ ? kLoopCheck : kLoopCheckUpvalues);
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
void ChunkEmitter::finish() { impl_->finish(); }

}  // namespace vorn::vuvu
