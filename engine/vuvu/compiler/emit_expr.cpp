// Expressions and function bodies into Lua text.
#include "vuvu/compiler/emit_expr.h"

#include <algorithm>

namespace vorn::vuvu {

void ExprEmitter::expr(const Expr* e) {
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
      // Written as it was read, from its `function` on, and held back for here (the layout
      // spaces it from the text before).
      go_line(ln(e->tok));
      layout_.place(e->fn->held);
      line_ = e->fn->end_line;
      return;
    case EK::Table:
      // Written as its fields were read, and held back for here.
      go(eline(e), '{');
      layout_.place(e->held);
      line_ = ln(e->last);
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
      if (e != assigning_ && imported_base(e, nullptr, false)) {
        import(e->tok);
        name(e->tok);
        raw(")");
        return;
      }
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
    case EK::Tested:
      syn(eline(e), kValueCheck);
      expr(e->a);
      raw("))");
      return;
    case EK::Text:
      for (uint32_t i = e->first; i <= e->last; ++i) {
        switch (ts_.at(i).kind) {
          case Tok::Name:
            name(i);
            break;
          case Tok::Number:
            number(i);
            break;
          case Tok::Dot:  // a field, as chain() writes it
            go(ln(i + 1), '.');
            out_ += '.';
            out_ += text(++i);
            break;
          case Tok::Comma:  // between arguments, as args() writes it
            raw(",");
            break;
          default:
            tok(i);
            break;
        }
      }
      return;
  }
}

void ExprEmitter::interp(const Expr* e) {
  syn(eline(e), "(");
  bool any = false;
  for (uint32_t i = 0; i < e->count(); ++i) {
    const Expr* part = e->list[i];
    if (part->kind == EK::Segment) {
      if (ts_.at(part->tok).short_len == 0) continue;
      if (any) syn(ln(part->tok), "..");
      go(ln(part->tok), '"');
      segment_text(part->tok);
    } else {
      if (any) syn(eline(part), "..");
      syn(eline(part), "__vuvu_ts(");
      expr(part);
      cat_operand_close(part);
    }
    any = true;
  }
  raw(")");
}

void ExprEmitter::if_expr(const Expr* e) {
  uint32_t pairs = (e->count() - 1) / 2;
  // Each value goes into a table of one, so that a false or nil one is picked too. Where every
  // value but the last is a literal that is never either, `c and a or b` picks the same value
  // without a table per evaluation (which the interpreter pays for).
  bool truthy = true;
  for (uint32_t i = 0; i < pairs && truthy; ++i) {
    const Expr* v = e->list[2 * i + 1];
    truthy = v->kind == EK::Number || v->kind == EK::True || v->kind == EK::Table || v->kind == EK::Function ||
             string_literal(v);
  }
  syn(eline(e), "((");
  for (uint32_t i = 0; i < pairs; ++i) {
    if (i > 0) syn(eline(e->list[2 * i]), "or (");
    expr(e->list[2 * i]);
    raw(")");
    syn(eline(e->list[2 * i + 1]), truthy ? "and (" : "and {(");
    expr(e->list[2 * i + 1]);
    raw(truthy ? ")" : ")}");
  }
  syn(eline(e->list[e->count() - 1]), truthy ? "or (" : "or {(");
  expr(e->list[e->count() - 1]);
  raw(truthy ? "))" : ")})[1]");
}

void ExprEmitter::table_open(const Expr* e) {
  tables_.emplace_back(layout_.hold(), line_);
  line_ = eline(e);
  tok(e->first);
}

void ExprEmitter::table_field(const Expr* f) {
  if (f->kind != EK::TField) {
    expr(f);  // positional
    return;
  }
  switch (static_cast<FieldKind>(f->op)) {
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

void ExprEmitter::table_close(Expr* e) {
  tok(e->last);
  e->held = layout_.release(tables_.back().first);
  line_ = tables_.back().second;
  tables_.pop_back();
}

bool ExprEmitter::string_literal(const Expr* e) {
  return e->kind == EK::String || e->kind == EK::Segment || e->kind == EK::Interp;
}

// An operand of '..': numbers go through the runtime's number-to-text rule, and a long text
// tests the time budget first. A call's result is not tested: compiled code writes the text a
// string function makes straight into the concatenation, which a test of its length would
// make it build first (such functions judge their own work by their arguments); the call
// counts towards the compiler's tests instead.
void ExprEmitter::cat_operand(const Expr* e) {
  if (string_literal(e)) {
    expr(e);
    return;
  }
  syn(eline(e), "__vuvu_cs(");
  expr(e);
  cat_operand_close(e);
}

void ExprEmitter::cat_operand_close(const Expr* e) { raw(e->kind == EK::Call || e->kind == EK::Method ? ",0)" : ")"); }

void ExprEmitter::binop(const Expr* e) {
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
      if (!string_literal(n->a)) cat_operand_close(n->a);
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

void ExprEmitter::args(const Expr* c, bool after_receiver) {
  if (c->op != 0) {  // f"str" / f{...}
    if (after_receiver) raw(",");
    expr(c->list[0]);
    return;
  }
  if (!after_receiver) tok(c->tok);
  for (uint32_t i = 0; i < c->count(); ++i) {
    if (i > 0 || after_receiver) raw(",");
    expr(c->list[i]);
  }
  if (!after_receiver) tok(c->last);
}

// Calls of a known small arity take a helper without a vararg frame, which the JIT handles as a
// plain call.
std::string_view ExprEmitter::namecall_helper(int arity) {
  static constexpr std::string_view kHelper[] = {"__vuvu_nc0(", "__vuvu_nc1(", "__vuvu_nc2(", "__vuvu_nc3("};
  static_assert(std::size(kHelper) == kMaxFixedArity + 1);
  return arity < 0 ? std::string_view("__vuvu_nc(") : kHelper[arity];
}

void ExprEmitter::chain(const Expr* e) {
  size_t base = spine_.size();
  const Expr* x = e;
  while (x->kind == EK::Index || x->kind == EK::Field || x->kind == EK::Call || x->kind == EK::Method) {
    spine_.push_back(x);
    x = x->a;
  }
  size_t top = spine_.size();
  // A function's calls of methods of locals are written direct until its end tells (see
  // MethodPatch); the main chunk's are.
  const bool patched = !fns_.back().known;
  for (size_t i = base; i < top; ++i) {
    if (spine_[i]->kind != EK::Method) continue;
    const int arity = fixed_arity(spine_[i]);
    if (direct_method_call(spine_[i])) {
      syn(eline(e), "__vuvu_mf(");
      if (patched) {
        methods_.push_back(MethodPatch{out_.size() - 10, 0, 0, arity});
        raw(" ");
      }
      continue;
    }
    syn(eline(e), namecall_helper(arity));
  }
  size_t patch = methods_.size();
  // A library's field: its store first (kImportedLibraries); never as the target of a store,
  // which the library itself must refuse.
  const bool imported = top > base && x->kind == EK::Name && !imported_value(text(x->tok)) &&
                        imported_base(x, spine_[top - 1], top - 1 == base && e == assigning_);
  if (imported) import(x->tok);
  expr(x);
  if (imported) raw(")");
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
          const size_t mid = out_.size();
          raw(")(");
          expr(n->a);
          if (patched) {
            MethodPatch& p = methods_[--patch];
            p.mid = mid;
            p.mid_len = out_.size() - mid;
          }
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

bool ExprEmitter::starts_with_paren(const Stat* s) {
  if (ts_.at(s->first).kind == Tok::LParen) return true;
  const Expr* e = s->kind == SK::Call ? s->rhs[0] : s->kind == SK::Assign ? s->lhs[0] : nullptr;
  const Expr* first = nullptr;  // the suffix next to the chain's base
  while (e && (e->kind == EK::Index || e->kind == EK::Field || e->kind == EK::Call || e->kind == EK::Method)) {
    first = e;
    e = e->a;
  }
  return first && imported_base(e, first, s->kind == SK::Assign && first == s->lhs[0]);
}

// Whether `base`, a chain's base whose first suffix is `first` (null: read alone), is read
// through the imports: a runtime value by name, or a library whose field is read, unless that
// field is the whole target of a store, which the library itself must refuse.
bool ExprEmitter::imported_base(const Expr* base, const Expr* first, bool whole_store_target) {
  if (base->kind != EK::Name || base->op != 0) return false;
  const std::string_view name = text(base->tok);
  if (imported_value(name)) return true;
  return first && first->kind == EK::Field && !whole_store_target && imported_library(name);
}

// Opens the read of an imported global (kImportedLibraries, kImportedValues); the global's own
// read and a ')' close it.
void ExprEmitter::import(uint32_t name_tok) {
  const std::string_view name = text(name_tok);
  syn(ln(name_tok), "(__vuvu_lib.");
  out_ += name;
  raw(" or ");
  if (std::find(imported_.begin(), imported_.end(), name) == imported_.end()) imported_.push_back(name);
}

// The name of a field a callee is read from (`o.g`, `o["g"]`), empty for any other key.
std::string_view ExprEmitter::field_name(const Expr* e) {
  if (e->kind == EK::Field) return text(e->tok);
  if (e->kind != EK::Index || e->b->kind != EK::String) return {};
  const std::string_view lit = text(e->b->tok);
  if (lit.size() < 3 || (lit[0] != '"' && lit[0] != '\'') || lit.back() != lit[0] ||
      (lit[1] >= '0' && lit[1] <= '9'))
    return {};
  for (size_t i = 1; i + 1 < lit.size(); ++i)
    if (!(kJoin.cls[static_cast<unsigned char>(lit[i])] & kWordBit)) return {};
  return lit.substr(1, lit.size() - 2);
}

// `return f(x)`: a tail call when f is a script function, so that recursion through it
// runs in constant stack; a native function (or the layer's own) is called from this
// frame, which keeps the line of the call for its errors. __vuvu_ret[f] tells which (the
// answer is kept per function), and __vuvu_sel(1, ...) (select) passes every result on:
// the JIT counts tail calls against its loop unroll limit, and select is the only one
// there, as in `return f(x)` of a native f without the layer. The call is written twice,
// once per way, and only one of them runs. A callee in a local is read again; any other is
// read once into a hidden local (and a method's object, unless a local): a global's, a
// field's or a method's name goes into the local's for messages and tracebacks (see
// scriptName). Any callee (`ops[code[pc]](pc)`, `get()(x)`) is so held, so that a machine whose
// steps return calls of the next step runs in constant stack too. A call over several lines,
// one holding a function or one whose frame has no room for the hidden locals keeps its frame.
// A local bound to a function and never assigned holds a script function: the question (and
// the loop test before the tail call) is blanked out once the chunk's end shows that.
void ExprEmitter::returned_call(const Stat* s) {
  const uint32_t ret = s->toks[0];
  const Expr* c = s->rhs[0];
  const bool method = c->kind == EK::Method;
  const bool held = method || c->a->kind != EK::Name || c->a->op == 0;
  if (c->op != 0 || eline(c) != ln(c->last) || holds_function(c) || (held && !s->held)) {
    tok(ret);
    syn(eline(c), "__vuvu_sel(1,");
    expr(c);
    raw(")");
    return;
  }
  // The object a method is called on: a local read as often as needed, else the hidden one.
  auto object = [&] {
    if (s->held == 2) raw("__vuvu_o");
    else expr(c->a);
  };
  std::string name;
  if (held) {
    const bool global = !method && c->a->kind == EK::Name;
    const std::string_view shown = method ? text(c->tok) : global ? text(c->a->tok) : field_name(c->a);
    const std::string_view prefix = method ? kHeldMethodPrefix : global ? kHeldGlobalPrefix : kHeldFieldPrefix;
    name = shown.empty() ? kHeldCallee : std::string(prefix) += shown;
  }
  auto callee = [&] {
    if (held) raw(name);
    else expr(c->a);
  };
  auto call = [&] {
    callee();
    raw("(");
    if (method) object();
    for (uint32_t i = 0; i < c->count(); ++i) {
      if (i > 0 || method) raw(",");
      expr(c->list[i]);
    }
    raw(")");
  };
  // The question goes when the chunk's end shows the callee to be a local function never
  // assigned; it lies on the call's line.
  go(eline(c), held ? 'd' : 'i');
  const uint32_t question = s->callee ? layout_.begin_optional() : Layout::kNone;
  if (held) {
    syn(eline(c), "do local ");
    if (s->held == 2) {
      raw("__vuvu_o=");
      expr(c->a);
      raw(" local ");
    }
    raw(name);
    raw("=");
    if (method) {
      raw("__vuvu_mf(");
      object();
      raw(",\"");
      out_ += text(c->tok);
      raw("\")");
    } else {
      expr(c->a);
    }
    raw(" if ");
    // The layer's own setmetatable (constructors return its call), which __vuvu_ret keeps at
    // [1]: a compare in compiled code instead of a lookup keyed by the callee. A global of that
    // name holding anything else is asked as usual.
    if (!method && c->a->kind == EK::Name && text(c->a->tok) == "setmetatable") {
      raw(name);
      raw("==__vuvu_ret[1] or ");
    }
    raw("__vuvu_ret[");
  } else {
    syn(eline(c), "if __vuvu_ret[");
  }
  callee();
  raw("] then ");
  tok(ret);
  raw(" __vuvu_sel(1,");
  call();
  raw(") end");
  // A chain of such tail calls is a loop to the JIT: each meets the loop test (see
  // kTailCallCheck), which goes with the question when the callee proves to be a local
  // function never assigned.
  loop_check();
  if (s->callee) {
    layout_.end_optional(question);
    rewrites_.push_back(Rewrite{Rewrite::kDrop, false, s->callee, question, 0});
  }
  raw(" return ");
  call();
  if (held) raw(" end");
}

void ExprEmitter::apply_rewrites(const uint8_t* var_flags, const std::vector<uint8_t>& light_entry) {
  for (const Rewrite& r : rewrites_) {
    if (r.kind == Rewrite::kDrop ? (var_flags[r.id] & kAssigned) != 0 : !light_entry[r.id]) continue;
    switch (r.kind) {
      case Rewrite::kDrop:
        layout_.drop_optional(static_cast<uint32_t>(r.pos));
        break;
      case Rewrite::kEntry: case Rewrite::kRecursionEntry: {
        const std::string_view test = r.kind == Rewrite::kEntry ? kCallCheck : kRecursionCheck;
        char* at = r.side ? layout_.side_text() + r.pos : nullptr;
        if (at) std::copy(test.begin(), test.end(), at);
        else out_.overwrite(r.pos, test);
        break;
      }
    }
  }
  rewrites_.clear();
}

void ExprEmitter::exprs(Expr* const* list, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0) raw(",");
    expr(list[i]);
  }
}

void ExprEmitter::loop_check() {
  Function& f = fns_.back();
  if (!f.known) loop_checks_.push_back(out_.size());
  f.loop_tested = true;
  raw(kLoopCheckUpvalues);  // the same length as kLoopCheck, written over it at the end if need be
}

// A function with too many upvalues of its own to reach the helpers one by one reads those it
// needs from their table (the prologue's last helper) into hidden locals of their names. Each is
// assigned once more, as the prologue does, so that the JIT reads them as mutable where the
// function's own functions capture them (assigning a local to itself is no instruction).
std::string ExprEmitter::helper_locals(uint32_t bits) {
  std::string names, values, again;
  for (size_t i = 0; i < std::size(kPrologueHelpers); ++i) {
    if (!(bits & helper_bit(Helper(i)))) continue;
    const std::string_view name = kPrologueHelpers[i];
    if (!names.empty()) {
      names += ',';
      values += ',';
    }
    names += name;
    values += kPrologueHelpers[size_t(Helper::Table)];
    values += '[' + std::to_string(i + 1) + ']';
    again += ' ';
    again += name;
    again += '=';
    again += name;
  }
  return " local " + names + "=" + values + again + ";";
}

}  // namespace vorn::vuvu
