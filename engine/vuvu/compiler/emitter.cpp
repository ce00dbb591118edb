// Lua emission. Synthetic text only ever lands on the line of the construct it belongs to,
// so a runtime error in the output names the source line. This file writes statements as the
// parser reads them, and function bodies; the expressions are emit_expr's.
#include "vuvu/compiler/emitter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "vuvu/compiler/emit_expr.h"

namespace vorn::vuvu {

void Layout::cut() {
  const auto end = static_cast<uint32_t>(out_.size());
  if (end > open_) append(Span{open_, end});
  open_ = end;
}

// Text that follows the last span in the OutBuf extends it, unless that span lies below the
// text being held (whose spans release() takes).
void Layout::append(Span p) {
  if (text(p) && spans_.size() > floor_ && text(spans_.back()) && spans_.back().end == p.begin) {
    spans_.back().end = p.end;
    return;
  }
  spans_.push_back(p);
}

uint32_t Layout::hole() {
  cut();
  const auto id = static_cast<uint32_t>(holes_.size());
  holes_.emplace_back(0, 0);
  spans_.push_back(Span{id, kNone});
  return id;
}

size_t Layout::fill(uint32_t hole, std::string_view text) {
  const size_t at = side_.size();
  side_ += text;
  holes_[hole] = {static_cast<uint32_t>(at), static_cast<uint32_t>(text.size())};
  return at;
}

size_t Layout::hold() {
  cut();
  floors_.push_back(floor_);
  floor_ = spans_.size();
  return floor_;
}

Layout::Held Layout::release(size_t mark) {
  cut();
  // Every hole in held text is filled by now (its function or loop has ended): empty ones go,
  // and the text around them is one span again. Held text placed in it stays a reference, so
  // that no span is copied again at each level of nesting.
  const size_t first = held_.size();
  for (size_t i = mark; i < spans_.size(); ++i) {
    const Span& p = spans_[i];
    if (p.end == kNone && holes_[p.begin].second == 0) continue;
    if (text(p) && held_.size() > first && text(held_.back()) && held_.back().end == p.begin) {
      held_.back().end = p.end;
      continue;
    }
    held_.push_back(p);
  }
  const Held held{static_cast<uint32_t>(first), static_cast<uint32_t>(held_.size() - first)};
  spans_.resize(mark);
  floor_ = floors_.back();
  floors_.pop_back();
  return held;
}

void Layout::place(Held held) {
  cut();
  if (held.count == 0) return;
  spans_.push_back(Span{static_cast<uint32_t>(refs_.size()), kHeldRef});
  refs_.push_back(held);
}

uint32_t Layout::begin_optional() {
  cut();
  const auto id = static_cast<uint32_t>(dropped_.size());
  dropped_.push_back(false);
  spans_.push_back(Span{id, kOptionalBegin});
  return id;
}

void Layout::end_optional(uint32_t id) {
  cut();
  spans_.push_back(Span{id, kOptionalEnd});
}

void Layout::drop_optional(uint32_t id) { dropped_[id] = true; }

void Layout::assemble() {
  cut();
  expand();
  // Where each span goes: the spans in order, those left out skipped, and a space between two
  // that would merge. The text is moved in place, from the end back. A span that moves right
  // (a function's or a table's, written ahead of its statement's text) starts at or before its
  // place, which lies before the place of every span after it: moving the spans from the last
  // one back never writes over one still to be moved. What moves left (that statement's text)
  // is kept aside first, and written last.
  std::vector<uint8_t> kept(spans_.size());  // 1: kept, 3: kept, a space before it
  std::string aside;
  std::vector<std::pair<size_t, size_t>> moved_left;  // (to, length) of each span kept aside
  size_t at = 0;  // where the next span goes
  bool in_order = true;
  unsigned char last = 0;
  uint32_t leaving = 0;  // optional texts left out around the span
  for (size_t i = 0; i < spans_.size(); ++i) {
    const Span& p = spans_[i];
    if (p.end == kOptionalBegin || p.end == kOptionalEnd) {
      if (dropped_[p.begin]) {
        in_order = false;
        if (p.end == kOptionalBegin) ++leaving;
        else --leaving;
      }
      continue;
    }
    const std::string_view span = bytes(p);
    if (span.empty() || leaving) continue;
    const bool space = kJoin.sep[last] & kJoin.cls[static_cast<unsigned char>(span[0])];
    kept[i] = space ? 3 : 1;
    at += space;
    if (p.end == kNone || at != p.begin || space) in_order = false;
    if (p.end != kNone && at < p.begin) {
      moved_left.emplace_back(at, span.size());
      aside += span;
    }
    at += span.size();
    last = static_cast<unsigned char>(span.back());
  }
  if (in_order && at == out_.size()) return;
  out_.reserve(at + 16);
  char* d = out_.data();
  size_t end = at;
  for (size_t i = spans_.size(); i-- > 0;) {
    if (!kept[i]) continue;
    const Span& p = spans_[i];
    const size_t n = p.end == kNone ? holes_[p.begin].second : p.end - p.begin;
    end -= n;
    if (p.end == kNone) std::memcpy(d + end, side_.data() + holes_[p.begin].first, n);
    else if (end > p.begin) std::memmove(d + end, d + p.begin, n);
    if (kept[i] & 2) d[--end] = ' ';
  }
  size_t from = 0;
  for (const auto& [to, n] : moved_left) {
    std::memcpy(d + to, aside.data() + from, n);
    from += n;
  }
  out_.set_size(at);
}

// The spans with every held text in place of its reference (a returned call's arguments are
// placed twice), and text that lies in order in the OutBuf one span.
void Layout::expand() {
  std::vector<Span> order;
  order.reserve(spans_.size() + held_.size());
  const auto add = [&](Span p) {
    if (text(p) && !order.empty() && text(order.back()) && order.back().end == p.begin) {
      order.back().end = p.end;
      return;
    }
    order.push_back(p);
  };
  std::vector<std::pair<uint32_t, uint32_t>> open;  // held_ ranges being expanded, innermost last
  for (const Span& top : spans_) {
    if (top.end != kHeldRef) {
      add(top);
      continue;
    }
    open.emplace_back(refs_[top.begin].first, refs_[top.begin].first + refs_[top.begin].count);
    while (!open.empty()) {
      if (open.back().first == open.back().second) {
        open.pop_back();
        continue;
      }
      const Span p = held_[open.back().first++];
      if (p.end == kHeldRef) open.emplace_back(refs_[p.begin].first, refs_[p.begin].first + refs_[p.begin].count);
      else add(p);
    }
  }
  spans_.swap(order);
  std::vector<Span>().swap(held_);
  std::vector<Held>().swap(refs_);
}

std::string_view Layout::bytes(const Span& p) const {
  if (p.end == kNone) return std::string_view(side_).substr(holes_[p.begin].first, holes_[p.begin].second);
  return std::string_view(out_.data() + p.begin, p.end - p.begin);
}

class ChunkEmitter::Impl final : private ExprEmitter {
 public:
  using ExprEmitter::table_close;
  using ExprEmitter::table_field;
  using ExprEmitter::table_next;
  using ExprEmitter::table_open;
  Impl(std::string_view src, TokenStream& ts, OutBuf& out) : ExprEmitter(src, ts, out) {}

  void begin() {
    layout_.reserve(src_.size());
    out_ += kPrologue;
    line_ = 1;
    imported_.clear();
    fns_.push_back(Function{.known = true});
    blocks_.push_back(BlockState{});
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
    layout_.assemble();
  }

  // ---- statements, as read ---------------------------------------------------

  void open(const Stat* s) {
    BlockState& b = blocks_.back();
    loop_openers(b, s);
    if (take_straight_test()) loop_check();
    if (b.looking) {
      b.stat_hole = layout_.hole();
      b.stat_sites = sites_.size();
    }
  }

  void end_stat(const Stat* s) {
    BlockState& b = blocks_.back();
    if (has_blocks(s->kind)) {
      if (s->semi) tok(s->semi);
    } else {
      // A statement starting with '(' must not read as call arguments of the one before (the
      // test ends with ';' itself).
      const bool tested = take_straight_test();
      if (b.n > 0 && !b.prev_semi && !tested && starts_with_paren(s)) raw(";");
      loop_openers(b, s);
      if (tested) loop_check();
      const bool terminal = b.loop && b.loop->label && (s->kind == SK::Return || s->kind == SK::Break);
      if (terminal) syn(ln(s->first), "do");  // a label may not follow 'return'/'break'
      if (b.looking && (calls(b, s) || (b.body && b.n == 0))) {
        b.stat_hole = layout_.hole();
        b.stat_sites = sites_.size();
      }
      stat(s);
      if (terminal) raw(" end");
    }
    if (b.stat_hole != Layout::kNone) place_test(b, s);
    b.prev_semi = s->semi != 0;
    b.leaves = s->kind == SK::Return || s->kind == SK::Break;
    ++b.n;
  }

  void straight_test() { straight_due_ = fns_.size(); }

  void if_branch(uint32_t keyword, const Expr* cond, uint32_t then_tok) {
    if (ts_.at(keyword).kind == Tok::Elseif) blocks_.pop_back();
    tok(keyword);
    expr(cond);
    tok(then_tok);
    push_branch();
  }
  void if_else(uint32_t else_tok) {
    blocks_.pop_back();
    tok(else_tok);
    push_branch();
  }
  void if_end(uint32_t end_tok) {
    blocks_.pop_back();
    tok(end_tok);
  }

  void do_head(uint32_t do_tok) {
    tok(do_tok);
    blocks_.push_back(BlockState{});
  }
  void do_end(uint32_t end_tok) {
    blocks_.pop_back();
    tok(end_tok);
  }

  void while_head(const Stat* s, uint32_t while_tok, const Expr* cond, uint32_t do_tok) {
    tok(while_tok);
    expr(cond);
    tok(do_tok);
    blocks_.push_back(BlockState{.loop = s});
    loops_few_.push_back(0);
  }

  void for_head(const Stat* s) {
    BlockState body{.loop = s};
    if (s->kind == SK::NumFor) {
      body.few_from = few_checks_.size();
      if (s->few == kFewAtRun) {
        // The bounds asked again as the loop starts (see kFewPassesLocal), left out unless its
        // end shows no loop inside. The copy stays on the for's line, which its tokens follow.
        go_line(ln(s->toks[0]));
        body.few_copy = layout_.begin_optional();
        syn(ln(s->toks[0]), kFewPassesLocal);
        const uint32_t at = line_;
        line_ = UINT32_MAX;
        exprs(s->rhs, s->nr);
        line_ = at;
        raw(");");
        layout_.end_optional(body.few_copy);
      }
      tok(s->toks[0]);
      name(s->names[0]);
      tok(s->toks[1]);
      exprs(s->rhs, s->nr);
    } else {
      // Whether the iteration helper goes through a local named next (Stat::next_alias) is
      // known at the loop's end.
      go_line(ln(s->toks[0]));
      body.alias = layout_.hole();
      tok(s->toks[0]);
      for (uint32_t i = 0; i < s->nnames; ++i) {
        if (i > 0) raw(",");
        name(s->names[i]);
      }
      tok(s->toks[1]);
      if (s->nr == 1) {
        go_line(eline(s->rhs[0]));
        body.iterate = layout_.hole();
        expr(s->rhs[0]);
        raw(")");
      } else {
        exprs(s->rhs, s->nr);
      }
    }
    tok(s->toks[2]);
    blocks_.push_back(body);
    loops_few_.push_back(s->kind == SK::NumFor ? s->few : 0);
  }

  void loop_end(const Stat* s, uint32_t end_tok) {
    const BlockState b = blocks_.back();
    blocks_.pop_back();
    loop_tail(s, b);
    settle_few(s, b);
    tok(end_tok);
    if (s->few == kFewAtRun) raw(" end");
    if (s->kind == SK::GenFor && s->nr == 1) {
      layout_.fill(b.iterate, s->next_alias ? "next(" : "__vuvu_iter(");
      if (s->next_alias) {
        layout_.fill(b.alias, kNextAlias);
        raw(" end");
      }
    }
  }

  void repeat_head(const Stat* s, uint32_t repeat_tok) {
    tok(repeat_tok);
    blocks_.push_back(BlockState{.loop = s});
    loops_few_.push_back(0);
  }
  void repeat_end(const Stat* s, uint32_t until_tok, const Expr* cond) {
    const BlockState b = blocks_.back();
    blocks_.pop_back();
    loop_tail(s, b);
    loops_few_.pop_back();
    tok(until_tok);
    expr(cond);
  }

  void function_head(const Stat* s) {
    tok(s->toks[0]);
    if (s->kind == SK::LocalFunction) {
      tok(s->toks[1]);
      name(s->names[0]);
      return;
    }
    name(s->names[0]);
    for (uint32_t i = 1; i < s->nnames; ++i) {
      go(ln(s->names[i]), '.');
      out_ += (s->is_method && i + 1 == s->nnames) ? ':' : '.';
      out_ += text(s->names[i]);
    }
  }

  void body_open(FuncBody* f, uint32_t keyword, bool calls_before) {
    Function fn;
    fn.expression = keyword != 0;
    if (fn.expression) {
      // Its text, from its `function` on, goes where the expression is written, which comes
      // once its statement is read.
      fn.held_mark = layout_.hold();
      fn.outer_line = line_;
      line_ = ln(keyword);
      raw(text(keyword));  // what comes before it is written later: the layout spaces the two
    }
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
    fn.header = layout_.hole();
    fn.loop_checks_from = loop_checks_.size();
    fn.methods_from = methods_.size();
    fn.sites_from = sites_.size();
    fns_.push_back(fn);
    blocks_.push_back(BlockState{.looking = true, .body = true, .first_calls = calls_before});
  }

  void body_close(FuncBody* f) {
    if (straight_due_ == fns_.size()) straight_due_ = 0;  // asked before a statement that wrote nothing
    blocks_.pop_back();
    const Function fn = fns_.back();
    fns_.pop_back();
    // What goes after the parameters: the helpers' locals where the function has no room for
    // their upvalues, the entry test of a function that returns a call (see below), the loop
    // test's locals where a loop test reads them, the method finder's and the length helper's.
    std::string header;
    if (f->helper_locals) header += helper_locals(f->helper_locals);
    const bool tail_entry = !f->self_loops && f->may_call && f->returns;
    const std::string_view plain = f->recurses ? kRecursionCheck : kCallCheck;
    const size_t entry = header.size();
    if (tail_entry) {
      // The test of a function that returns a call, unless the chunk's end shows that no
      // endless chain of returned calls can pass through it without meeting another such
      // test or a loop's: then the test of any function that calls (see the parser's
      // light_entries), written over it.
      static_assert(kTailCallCheck.size() <= kCallCheck.size() && kCallCheck.size() <= kRecursionCheck.size());
      header += kTailCallCheck;
      header.append(plain.size() - kTailCallCheck.size(), ' ');
      header += ' ';  // the next token may touch either text
    }
    if (f->loop_locals && fn.loop_tested) header += kLoopLocals;
    if (f->finder_local) header += kFinderLocal;
    if (f->length_local) header += kLengthLocal;
    if (!header.empty()) {
      const size_t at = layout_.fill(fn.header, header);
      if (tail_entry) {
        rewrites_.push_back(Rewrite{f->recurses ? Rewrite::kRecursionEntry : Rewrite::kEntry, true, f->returns - 1,
                                    at + entry, plain.size()});
      }
    }
    if (f->loop_locals) {
      static_assert(kLoopCheck.size() == kLoopCheckUpvalues.size());
      for (size_t i = fn.loop_checks_from; i < loop_checks_.size(); ++i) out_.overwrite(loop_checks_[i], kLoopCheck);
    }
    loop_checks_.resize(fn.loop_checks_from);
    if (f->namecall_methods) {
      for (size_t i = fn.methods_from; i < methods_.size(); ++i) {
        const MethodPatch& p = methods_[i];
        std::string helper(namecall_helper(p.arity));
        helper.resize(11, ' ');  // the width of "__vuvu_mf( "
        out_.overwrite(p.prefix, helper);
        out_.blank(p.mid, p.mid_len);
      }
    }
    methods_.resize(fn.methods_from);
    // The test of a function that may run other code, just before its first statement that
    // may: those ahead of it call nothing, so they cannot recurse, and a loop among them tests
    // itself. Reading the flag needs the frame's function, which a compiled caller has just
    // stored (in two halves): read at the entry, it stalls on that store. Fibonacci, whose base
    // case comes first, took 1.7 times raw LuaJIT's time over tools/fib_family.py's texts so,
    // 1.33 with the test after the base case. A function that returns a call of itself tests
    // there too, in its own way (kSelfLoopCheck).
    std::string_view test;
    if (f->self_loops) test = kSelfLoopCheck;
    else if (f->may_call && !f->returns) test = plain;
    if (!test.empty()) {
      if (fn.site_found) {
        for (size_t i = fn.sites_from; i < sites_.size(); ++i) layout_.fill(sites_[i], test);
      } else if (fn.first_hole != Layout::kNone && !fn.first_is_if) {
        // Only a declaration may run other code (a type's typeof): at the first statement.
        layout_.fill(fn.first_hole, test);
      }
    }
    sites_.resize(fn.sites_from);
    tok(f->end_tok);
    if (fn.expression) {
      const Layout::Held held = layout_.release(fn.held_mark);
      f->held = held;
      f->end_line = line_;
      line_ = fn.outer_line;
    }
  }

 private:
  // A block being read. The test of a function goes before the first statement of its body
  // that may run other code; where that is an if whose conditions run nothing else (`if m == 0
  // then return n + 1 end`), into each branch before its own first statement that may, and
  // the way past it before the next one. At the entry, the test's read of the frame's function
  // (through which it reaches its flag) comes right after a recursive caller's store of that
  // function, and waits for it: Ackermann ran 2.6 times raw LuaJIT so. Statements come before
  // it is known whether they may: a block still looking for the place leaves a hole before each
  // (sites_ gathers those taken), and an if in it looks in its branches as well.
  struct BlockState {
    const Stat* loop = nullptr;  // the loop whose body it is
    uint32_t n = 0;              // its statements so far
    bool prev_semi = false;      // the last one ended with ';'
    bool leaves = false;         // the last one is a return or a break
    bool looking = false;        // its function's test has no place in it yet
    bool body = false;           // a function's body
    bool first_calls = false;    // its first statement counts as one that may (see body_open)
    uint32_t stat_hole = Layout::kNone;  // the hole before the statement being read, while looking
    size_t stat_sites = 0;       // sites_ when that statement started
    uint32_t wrap = Layout::kNone;  // a while's or for's body: the hole for its `do` (Stat::wrap_body)
    uint32_t alias = Layout::kNone, iterate = Layout::kNone;  // a generic for's (see for_head)
    size_t few_from = 0;  // a numeric for's entries in few_checks_
    uint32_t few_copy = Layout::kNone;  // the optional text that asks its bounds (kFewAtRun)
  };
  std::vector<BlockState> blocks_;
  size_t straight_due_ = 0;  // the depth of the function whose next statement the test goes before

  bool take_straight_test() {
    if (straight_due_ != fns_.size()) return false;
    straight_due_ = 0;
    return true;
  }

  bool calls(const BlockState& b, const Stat* s) const { return s->calls || (b.first_calls && b.n == 0); }

  void push_branch() {
    const bool looking = blocks_.back().looking;
    blocks_.push_back(BlockState{.looking = looking});
  }

  // Where the statement just read, which has a hole before it, leaves the test's place in its
  // block.
  void place_test(BlockState& b, const Stat* s) {
    const uint32_t hole = b.stat_hole;
    b.stat_hole = Layout::kNone;
    if (calls(b, s)) {
      if (b.body) fns_.back().site_found = true;
      if (s->kind == SK::If && s->plain_tests) return;  // its branches' places stay, and the way past
      sites_.resize(b.stat_sites);
      sites_.push_back(hole);
      b.looking = false;
      return;
    }
    sites_.resize(b.stat_sites);
    if (b.body && b.n == 0) {
      fns_.back().first_hole = hole;
      fns_.back().first_is_if = s->kind == SK::If;
    }
  }

  // A loop body's statement: its body goes into do...end where it declares locals (known at its
  // end), and a repeat's statements after a 'continue' do.
  void loop_openers(BlockState& b, const Stat* s) {
    if (!b.loop) return;
    if (b.n == 0 && b.loop->kind != SK::Repeat) {
      go_line(ln(s->first));
      b.wrap = layout_.hole();
    }
    if (b.loop->kind == SK::Repeat && b.n == b.loop->wrap_from) syn(ln(s->first), "do");
  }

  // The end of a loop's body; each pass ends with the budget test, unless the body always leaves
  // the loop at its end. A 'continue' jumps to a label placed last.
  void loop_tail(const Stat* loop, const BlockState& b) {
    const bool tested = !(b.n > 0 && b.leaves) || loop->label;
    const bool wrap = tested && loop->wrap_body;
    if (loop->kind == SK::Repeat && loop->wrap_from != UINT32_MAX && loop->wrap_from < b.n) raw(" end");
    if (wrap) {
      layout_.fill(b.wrap, "do");
      raw(" end");
    }
    // The budget test goes last, so that a compiled loop's first guards are the body's own
    // (a side trace from them can then close a loop of its own). A 'continue' tests first.
    if (tested) pass_check(loop->few);
    if (loop->label) label(loop->label);
  }

  // The test of a pass of a loop whose Stat::few is known (see kFewPassesCheck).
  void pass_check(uint8_t few) {
    if (few == kFewKnown) return;
    if (few == kFewAtRun) raw(kFewPassesCheck);
    loop_check();
    if (few == kFewAtRun) raw(" end");
  }

  // A numeric for's Stat::few is settled at its end (is there a loop inside?), after its
  // 'continue's are written: the test of each is optional text between two holes, and counts
  // toward the function's loop tests only once kept.
  struct FewCheck {
    uint32_t before, test, after;
  };
  std::vector<FewCheck> few_checks_;
  std::vector<uint8_t> loops_few_;  // by loop being read: its Stat::few as its head was read

  void continue_check() {
    if (loops_few_.empty() || loops_few_.back() == 0) {
      loop_check();
      return;
    }
    FewCheck c;
    c.before = layout_.hole();
    c.test = layout_.begin_optional();
    const bool tested = fns_.back().loop_tested;
    loop_check();
    fns_.back().loop_tested = tested;
    layout_.end_optional(c.test);
    c.after = layout_.hole();
    few_checks_.push_back(c);
  }

  void settle_few(const Stat* s, const BlockState& b) {
    loops_few_.pop_back();
    if (s->kind != SK::NumFor) return;
    for (size_t i = b.few_from; i < few_checks_.size(); ++i) {
      const FewCheck& c = few_checks_[i];
      if (s->few == kFewKnown) {
        layout_.drop_optional(c.test);
        continue;
      }
      fns_.back().loop_tested = true;
      if (s->few == kFewAtRun) {
        layout_.fill(c.before, kFewPassesCheck);
        layout_.fill(c.after, " end");
      }
    }
    few_checks_.resize(b.few_from);
    if (b.few_copy != Layout::kNone && s->few != kFewAtRun) layout_.drop_optional(b.few_copy);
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

  void label(uint32_t id) {
    raw(" ::__vuvu_c");
    out_ += std::to_string(id);
    raw("::");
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
        continue_check();
        raw(" goto __vuvu_c");
        out_ += std::to_string(s->label);
        raw(" end");
        return;
      default:  // statements with blocks are written around their blocks as they are read
        return;
    }
  }
};

ChunkEmitter::ChunkEmitter(std::string_view src, TokenStream& ts, OutBuf& out) : impl_(new Impl(src, ts, out)) {}
ChunkEmitter::~ChunkEmitter() { delete impl_; }
void ChunkEmitter::begin() { impl_->begin(); }
void ChunkEmitter::open(const Stat* s) { impl_->open(s); }
void ChunkEmitter::end_stat(const Stat* s) { impl_->end_stat(s); }
void ChunkEmitter::straight_test() { impl_->straight_test(); }
void ChunkEmitter::if_branch(uint32_t keyword, const Expr* cond, uint32_t then_tok) {
  impl_->if_branch(keyword, cond, then_tok);
}
void ChunkEmitter::if_else(uint32_t else_tok) { impl_->if_else(else_tok); }
void ChunkEmitter::if_end(uint32_t end_tok) { impl_->if_end(end_tok); }
void ChunkEmitter::do_head(uint32_t do_tok) { impl_->do_head(do_tok); }
void ChunkEmitter::do_end(uint32_t end_tok) { impl_->do_end(end_tok); }
void ChunkEmitter::while_head(const Stat* s, uint32_t while_tok, const Expr* cond, uint32_t do_tok) {
  impl_->while_head(s, while_tok, cond, do_tok);
}
void ChunkEmitter::for_head(const Stat* s) { impl_->for_head(s); }
void ChunkEmitter::loop_end(const Stat* s, uint32_t end_tok) { impl_->loop_end(s, end_tok); }
void ChunkEmitter::repeat_head(const Stat* s, uint32_t repeat_tok) { impl_->repeat_head(s, repeat_tok); }
void ChunkEmitter::repeat_end(const Stat* s, uint32_t until_tok, const Expr* cond) {
  impl_->repeat_end(s, until_tok, cond);
}
void ChunkEmitter::function_head(const Stat* s) { impl_->function_head(s); }
void ChunkEmitter::body_open(FuncBody* f, uint32_t keyword, bool calls_before) {
  impl_->body_open(f, keyword, calls_before);
}
void ChunkEmitter::body_close(FuncBody* f) { impl_->body_close(f); }
void ChunkEmitter::table_open(const Expr* table) { impl_->table_open(table); }
void ChunkEmitter::table_next(uint32_t index) { impl_->table_next(index); }
void ChunkEmitter::table_field(const Expr* field) { impl_->table_field(field); }
void ChunkEmitter::table_close(Expr* table) { impl_->table_close(table); }
void ChunkEmitter::finish(const uint8_t* var_flags, const std::vector<uint8_t>& light_entry) {
  impl_->finish(var_flags, light_entry);
}

}  // namespace vorn::vuvu
