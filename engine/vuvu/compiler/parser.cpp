// Vuvu parser. Types are parsed and dropped here, so the tree holds only what is emitted.
#include "vuvu/compiler/parser.h"

#include "vuvu/compiler/emitter.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace vorn::vuvu {
namespace {

constexpr int kMaxLocals = 200;    // LuaJIT's active locals per function
constexpr int kMaxUpvalues = 60;   // LuaJIT's upvalues per function
constexpr int kMaxSlots = 248;   // LuaJIT's frame slots (250), less a margin for the estimate
// LuaJIT resolves a name by scanning the active locals of its function and of each one around
// it, and the upvalues of those between: a global read where 4,000 are in scope cost 2 us, and
// 16 MB of such reads a minute. The compiler counts what LuaJIT would scan: at this many, LuaJIT
// loads a source of nothing but reads of globals at about 0.4 s per MB (0.1 with few in scope).
// A function at LuaJIT's limits of locals and upvalues inside one of 60 locals still fits.
constexpr uint32_t kMaxVisibleNames = 400;
// LuaJIT walks a list of pending jumps to its end for each jump it adds to it, so a list of n
// takes time in n squared: an expression's 'and'/'or' in a row, an if statement's branches, a
// loop's exits. At these lengths a source that is nothing but such lists loads at under 0.1 s
// per MB (at 4,000 each, it was 1 s per MB; at 10,000, LuaJIT refuses the jumps' range).
constexpr uint32_t kMaxJumps = 128;      // 'and'/'or' in one chain; an if-expression's branch counts two
constexpr uint32_t kMaxElseifs = 256;    // 'elseif' of one if statement
constexpr uint32_t kMaxLoopExits = 128;  // 'break' and 'continue' of one loop
// Between two budget tests a run of statements holds at most this many operations that work in
// proportion to their operands or enter other code (see count_op), on any path through it; the
// passes of a short loop, which test none of them, count one by one.
constexpr uint32_t kStraightOps = 16;
constexpr uint32_t kFewPasses = 16;  // the most passes of a short loop (few_passes_of)
constexpr uint32_t kOpsCap = uint32_t{1} << 30;
constexpr uint32_t kNone = UINT32_MAX;

// The innermost local of each name in scope, by index in the parser's actives: asked at every
// name a script reads. Open addressing, each slot with its name's hash beside it.
class NameMap {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;
  void clear() {
    slots_.assign(slots_.size(), Slot{});
    count_ = 0;
  }
  uint32_t find(std::string_view name) const {
    if (slots_.empty()) return kAbsent;
    const uint32_t h = hash(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.data) return kAbsent;
      if (s.hash == h && same(s, name)) return s.value;
    }
  }
  // Sets the name's entry; returns the one it replaces, kAbsent for none.
  uint32_t put(std::string_view name, uint32_t value) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const uint32_t h = hash(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.data) {
        s = Slot{name.data(), static_cast<uint32_t>(name.size()), h, value};
        ++count_;
        return kAbsent;
      }
      if (s.hash == h && same(s, name)) return std::exchange(s.value, value);
    }
  }
  void erase(std::string_view name) {
    const uint32_t h = hash(name);
    size_t i = h & mask_;
    while (!(slots_[i].hash == h && same(slots_[i], name))) i = (i + 1) & mask_;
    // Moves back the entries after it that would no longer be found past the gap.
    for (size_t j = (i + 1) & mask_; slots_[j].data; j = (j + 1) & mask_) {
      const size_t home = slots_[j].hash & mask_;
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --count_;
  }

 private:
  struct Slot {
    const char* data = nullptr;
    uint32_t len = 0, hash = 0, value = 0;
  };
  static uint32_t hash(std::string_view s) {
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(s.size());
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  }
  static bool same(const Slot& s, std::string_view name) {
    return s.len == name.size() && std::memcmp(s.data, name.data(), name.size()) == 0;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const Slot& s : old)
      if (s.data) put(std::string_view(s.data, s.len), s.value);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0, mask_ = 0;
};

struct ParseError {
  uint32_t line;
  std::string msg;
};

struct Var {
  std::string_view name;
  uint32_t func;  // owning function level
  uint32_t uid;
  uint32_t shadows = UINT32_MAX;  // index in actives_ of the local of that name it hides
};

struct Loop {
  Stat* stat;
  bool is_repeat;
  uint32_t first_continue_line = 0;
  uint32_t exits = 0;  // its breaks and continues, for kMaxLoopExits
};

struct FuncState {
  uint32_t base;       // first index in actives_ owned by this function
  uint32_t line;       // line of 'function', 0 for the main chunk
  bool vararg;
  std::vector<uint32_t> upvals;  // uids captured by this function
  uint32_t helpers = 0;  // Helper bits: the prologue's helpers its text and its functions' read
  uint32_t direct_methods = 0;  // Helper bits of the namecall helpers its calls of methods of locals would take
  std::vector<Loop> loops;
  int slots = 0;  // estimated registers held by pending temporaries of the emitted code
  bool may_call = false;  // the body may run other code: a call, a metamethod, a global's __index
  bool has_loop = false;
  uint32_t loops_seen = 0;  // loops its text holds so far (not its functions')
  bool reads_length = false;  // its own text takes a length (`#`), through the length helper
  bool tail_call = false;  // the body returns a call
  int peak_locals = 0, peak_slots = 0;  // the most the body holds at once
  uint32_t self_id = 0;     // variable id of a local function's own name
  std::vector<uint32_t> targets;  // variables of the local functions whose calls it returns
  bool self_calls = false;        // it returns a call of itself, by its own name
  bool recurses = false;          // it calls itself by its own name, local or global
  uint32_t straight = 0;          // costly operations on the way from the last budget test (see kStraightOps)
  uint32_t ops = 0;               // costly operations its text holds so far
  bool straight_tests = false;    // a test goes between statements or into an expression (the loop test's helpers)
  uint32_t tests = 0;             // tests put between its statements and before operands so far
  std::string_view global_name;   // the global a `function name()` statement assigns
};

// The returned calls of a function, for the choice of its entry test at the chunk's end.
struct Returns {
  bool self_loops;
  uint32_t first, n;  // its targets in Parser::return_targets_
};

class Parser {
 public:
  Parser(std::string_view src, TokenStream& ts, Arena& arena) : src_(src), ts_(ts), a_(arena) {}

  // The main block, one statement at a time: each is emitted, then its tokens and nodes are dropped.
  bool run(ChunkEmitter& em, int* err_line, std::string* err) {
    var_flags_.clear();
    named_.clear();
    upvals_ = 0;
    returns_.clear();
    return_targets_.clear();
    bound_returns_.clear();
    try {
      k_ = ts_.at(0).kind;
      em_ = &em;
      push_func(0, 0, false);  // wrapper chunk holding the helpers
      push_func(0, 0, true);   // main function
      enter();
      em.begin();
      while (!block_follow(kind())) {
        bool last = false;
        const Arena::Mark mark = a_.mark();
        straight_check();
        Stat* s = statement(&last);
        if (kind() == Tok::Semi) {
          uint32_t semi = advance();
          if (s) s->semi = semi;
        }
        if (s) em.end_stat(s);
        a_.rewind(mark);
        release_tokens();
        if (last) break;
      }
      if (kind() != Tok::Eof) error_expected("'<eof>'");
      var_flags_.resize(next_uid_);
      em.finish(var_flags_.data(), light_entries());
      return true;
    } catch (ParseError& e) {
      *err_line = static_cast<int>(e.line);
      *err = std::move(e.msg);
    } catch (LexError& e) {
      *err_line = static_cast<int>(e.line);
      *err = std::move(e.msg);
    }
    return false;
  }

 private:
  std::string_view src_;
  TokenStream& ts_;
  Arena& a_;
  ChunkEmitter* em_ = nullptr;
  uint32_t p_ = 0;
  Tok k_ = Tok::Eof;  // kind of token p_, asked for far more often than p_ moves
  int level_ = 0;
  int deepest_ = 0;  // the deepest level reached, the blocks the emitter adds included
  uint32_t next_uid_ = 1;  // 0 stands for no variable
  uint32_t next_label_ = 0;
  std::vector<Var> actives_;
  // The innermost active local of each name, by index in actives_ (each hides the next by Var::shadows).
  NameMap named_;
  uint32_t upvals_ = 0;  // upvalues of the live functions, for kMaxVisibleNames
  std::vector<uint8_t> var_flags_;  // VarFlag bits by variable id
  std::vector<Returns> returns_;    // by FuncBody::returns less one
  std::vector<uint32_t> return_targets_;
  std::vector<uint32_t> bound_returns_;  // by variable id: FuncBody::returns of the function it is bound to
  std::vector<FuncState> funcs_;
  uint32_t nfuncs_ = 0;  // live entries of funcs_
  // Lists being parsed, as stacks: in blocks of their own, so that a list as long as the source
  // is never copied into a larger array while its nodes are all held.
  std::deque<Expr*> escratch_;
  std::vector<Expr> folded_;  // a chain's top suffix's operands (see fold)
  std::vector<uint32_t> uscratch_;
  std::vector<uint32_t> nscratch_;  // loop variable names
  // Function expressions being read: their statement's tokens are all written once it is read
  // whole, so none is dropped until then.
  uint32_t open_expr_functions_ = 0;
  // Locals the current 'until' condition may not read: [guard_lo_, guard_hi_) of actives_.
  uint32_t guard_lo_ = 0, guard_hi_ = 0;
  uint32_t next_reads_ = 0;  // reads of variables named `next` so far (see Stat::next_alias)
  uint32_t guard_line_ = 0;
  uint32_t jumps_ = 0;        // pending 'and'/'or' of the expression just parsed (see kMaxJumps)
  uint32_t paren_jumps_ = 0;  // those of the last one in parentheses

  // ---- token access -------------------------------------------------------

  Tok kind() const { return k_; }
  Tok kind_at(uint32_t i) { return ts_.at(i).kind; }
  const Token& tok() { return ts_.at(p_); }
  uint32_t line() { return ts_.at(p_).line; }
  std::string_view text(uint32_t i) {
    return ts_.text(ts_.at(i));
  }
  [[gnu::always_inline]] uint32_t advance() {
    uint32_t i = p_;
    if (k_ != Tok::Eof) k_ = ts_.at(++p_).kind;
    return i;
  }
  bool test(Tok k) {
    if (kind() != k) return false;
    advance();
    return true;
  }

  // Tokens of statements written are no longer read.
  void release_tokens() {
    if (open_expr_functions_ == 0 && p_ > 0) ts_.drop_before(p_ - 1);
  }

  [[noreturn]] void fail(const std::string& msg) { throw ParseError{line(), msg}; }
  [[noreturn]] void fail_near(const std::string& msg) {
    throw ParseError{line(), msg + " near '" + ts_.display(tok()) + "'"};
  }
  [[noreturn]] void error_expected(const char* what) { fail_near(std::string(what) + " expected"); }

  uint32_t check(Tok k, const char* what) {
    if (kind() != k) error_expected(what);
    return advance();
  }
  uint32_t check_match(Tok k, const char* what, const char* opener, uint32_t open_line) {
    if (kind() == k) return advance();
    if (open_line == line()) error_expected(what);
    fail_near(std::string(what) + " expected (to close '" + opener + "' at line " + std::to_string(open_line) + ")");
  }
  uint32_t check_name() {
    if (kind() != Tok::Name) error_expected("<name>");
    return advance();
  }

  void enter(int n = 1) {
    level_ += n;
    if (level_ > kMaxSyntaxLevels) fail("chunk has too many syntax levels");
    deepest_ = std::max(deepest_, level_);
  }
  void leave(int n = 1) { level_ -= n; }

  // Register pressure of the emitted code, estimated from LuaJIT's frame layout (a call holds the
  // callee and a frame slot, then its arguments). Exceeding it is LuaJIT's "too complex" error.
  [[gnu::always_inline]] void need(int extra) {
    FuncState& f = top();
    int n = static_cast<int>(actives_.size() - f.base) + f.slots + extra;
    if (n > kMaxSlots) fail("function or expression too complex");
    if (n > f.peak_slots) f.peak_slots = n;
  }
  void hold(int n) {
    top().slots += n;
    need(0);
  }
  void release(int n) { top().slots -= n; }

  // ---- scope bookkeeping --------------------------------------------------

  uint32_t cur_func() const { return nfuncs_ - 1; }

  // Function states are reused, so their vectors keep their capacity across functions.
  void push_func(uint32_t base, uint32_t line, bool vararg) {
    if (nfuncs_ == funcs_.size()) funcs_.emplace_back();
    FuncState& f = funcs_[nfuncs_++];
    f.base = base;
    f.line = line;
    f.vararg = vararg;
    f.upvals.clear();
    f.helpers = 0;
    f.direct_methods = 0;
    f.loops.clear();
    f.slots = 0;
    f.may_call = false;
    f.has_loop = false;
    f.reads_length = false;
    f.tail_call = false;
    f.peak_locals = f.peak_slots = 0;
    f.self_id = 0;
    f.recurses = false;
    f.global_name = {};
    f.targets.clear();
    f.self_calls = false;
    f.straight = f.ops = 0;
    f.straight_tests = false;
  }
  FuncState& top() { return funcs_[nfuncs_ - 1]; }
  const FuncState& top() const { return funcs_[nfuncs_ - 1]; }

  std::string func_what() const {
    const FuncState& f = top();
    return f.line == 0 ? std::string("main function") : "function at line " + std::to_string(f.line);
  }

  void check_locals(uint32_t extra) {
    uint32_t n = static_cast<uint32_t>(actives_.size()) - top().base + extra;
    if (n > kMaxLocals) fail(func_what() + " has more than " + std::to_string(kMaxLocals) + " local variables");
    if (int(n) > top().peak_locals) top().peak_locals = int(n);
  }

  void declare(uint32_t name_tok) { push_var(text(name_tok)); }

  void push_var(std::string_view name) {
    check_locals(1);
    check_visible(1);
    Var v{name, cur_func(), next_uid_++};
    if (!name.empty()) {
      const uint32_t hidden = named_.put(name, uint32_t(actives_.size()));
      if (hidden != NameMap::kAbsent) v.shadows = hidden;
    }
    actives_.push_back(v);
  }

  // Ends the scope of the locals from index `scope` on.
  void close_scope(size_t scope) {
    for (size_t i = actives_.size(); i-- > scope;) {
      const Var& v = actives_[i];
      if (v.name.empty()) continue;
      if (v.shadows == kNone) named_.erase(v.name);
      else named_.put(v.name, v.shadows);
    }
    actives_.resize(scope);
  }

  void check_visible(uint32_t extra) {
    if (actives_.size() + upvals_ + extra > kMaxVisibleNames) {
      fail("too many local variables and upvalues in scope (at most " + std::to_string(kMaxVisibleNames) +
           " in a function and the functions around it)");
    }
  }
  void flag_var(uint32_t id, uint8_t bits) {
    if (id >= var_flags_.size()) var_flags_.resize(id + 1 + id / 2);
    var_flags_[id] |= bits;
  }
  bool var_has(uint32_t id, uint8_t bits) const { return id < var_flags_.size() && (var_flags_[id] & bits); }
  void declare_hidden(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) push_var(std::string_view());
  }

  // A function that has the upvalue was given it with every function around it up to the
  // owner's: only those inside the innermost one that has it take it now.
  void capture(uint32_t uid, uint32_t from_level) {
    uint32_t have = cur_func();
    while (have >= from_level) {
      const std::vector<uint32_t>& ups = funcs_[have].upvals;
      if (std::find(ups.begin(), ups.end(), uid) != ups.end()) break;
      --have;
    }
    for (uint32_t f = have + 1; f <= cur_func(); ++f) {
      std::vector<uint32_t>& ups = funcs_[f].upvals;
      check_visible(1);
      ups.push_back(uid);
      ++upvals_;
      if (ups.size() > kMaxUpvalues) {
        fail("function at line " + std::to_string(funcs_[f].line) + " uses more than " + std::to_string(kMaxUpvalues) +
             " upvalues; at most " + std::to_string(kMaxUpvalues) + " are allowed (" +
             std::to_string(kMaxUpvalues - 1) + kWhereHelpersNeedOne + ")");
      }
    }
  }

  static constexpr const char* kWhereHelpersNeedOne = " in a function that calls, loops or operates on values";

  void use_helper(Helper h) { top().helpers |= helper_bit(h); }

  // Operations whose work grows with their operands (a concatenation, a comparison of strings)
  // or that enter other code (a call) run no budget test of their own; a run of statements
  // holding many of them, however long, meets one after each kStraightOps of them on any path.
  void count_op(uint32_t n = 1) {
    FuncState& f = top();
    f.ops = std::min(f.ops + n, kOpsCap);
    f.straight = std::min(f.straight + n, kOpsCap);
  }
  void straight_check() {
    if (top().straight < kStraightOps) return;
    test_here();
    em_->straight_test();
  }
  // A test goes here: the count starts again after it. Inside an expression, where no
  // statement goes, the operand read next reads the flag first (`tested`, once it is read).
  void test_here() {
    FuncState& f = top();
    f.straight = 0;
    f.straight_tests = true;
    ++f.tests;
  }
  Expr* tested(Expr* e) {
    Expr* t = mk(EK::Tested, e->first, e->first);
    t->a = e;
    return t;
  }

  // The helpers of the tests of the time budget a function's text holds: at its entry (see the
  // emitter's body_close; the test of a function that returns a call may become the plain one at
  // the chunk's end) and in its loops.
  static uint32_t test_helpers(const FuncState& f) {
    uint32_t h = 0;
    if (f.self_calls) {
      h |= helper_bit(Helper::Lr) | helper_bit(Helper::St) | helper_bit(Helper::Lw);
    } else if (f.may_call) {
      h |= helper_bit(Helper::F);
      if (f.tail_call) h |= helper_bit(Helper::Sd) | helper_bit(Helper::Sf);
    }
    if (f.has_loop || f.straight_tests) h |= helper_bit(Helper::Sd) | helper_bit(Helper::Sf);
    return h;
  }

  // The upvalues LuaJIT gives a function that has just ended are its script's (upvals) and the
  // helpers its text reads. Where the limit leaves no room for the helpers one by one, it reads
  // them from their table (one upvalue) into hidden locals of their names at its entry, so that
  // the rest of its text and its functions' stay as they are. The function-entry flag, which no
  // table holds, stays an upvalue where there is room for it too; else the table's entry for it
  // makes the loop test's copy, a call at every entry. Returns the helpers the enclosing
  // function must then reach for it.
  uint32_t settle_upvalues(FuncBody* body, FuncState& f) {
    uint32_t helpers = f.helpers | test_helpers(f);
    const int own = static_cast<int>(f.upvals.size());
    const uint32_t finder = f.direct_methods ? helper_bit(Helper::Mf) : 0;
    // A recursion's plain entry test (which one that returns calls may get at the chunk's end)
    // reads a constant helper first where there is room for it (see kRecursionCheck); it only
    // makes the test faster, so it never takes a hidden local. One that returns a call of
    // itself tests otherwise.
    const uint32_t pin = helper_bit(Helper::Lr);
    body->recurses = body->recurses && f.may_call && !f.self_calls &&
                     ((helpers & pin) || own + std::popcount(helpers | finder | pin) <= kMaxUpvalues);
    if (body->recurses) helpers |= pin;
    if (own + std::popcount(helpers | finder) <= kMaxUpvalues) return helpers | finder;
    const std::string what =
        "function at line " + std::to_string(f.line) + " uses " + std::to_string(own) + " upvalues";
    if (own >= kMaxUpvalues) {
      throw ParseError{f.line, what + "; at most " + std::to_string(kMaxUpvalues - 1) + " are allowed" +
                                   kWhereHelpersNeedOne + " (the runtime needs one)"};
    }
    // Method calls on locals take the namecall helpers here: tracebacks know the method finder's
    // calls by its upvalue (see compiledMethodName), which this function does not have.
    helpers |= f.direct_methods;
    body->namecall_methods = f.direct_methods != 0;
    const uint32_t flag = helper_bit(Helper::F);
    const uint32_t kept = helper_bit(Helper::Table) | ((helpers & flag) && own + 2 <= kMaxUpvalues ? flag : 0);
    body->helper_locals = helpers & ~kept;
    const int n = std::popcount(body->helper_locals);
    if (f.peak_locals + n > kMaxLocals) {
      throw ParseError{f.line, what + " and " + std::to_string(f.peak_locals) +
                                   " local variables; with that many upvalues at most " +
                                   std::to_string(kMaxLocals - n) +
                                   " local variables are allowed here (the runtime needs " + std::to_string(n) + ")"};
    }
    if (f.peak_slots + n > kMaxSlots) {
      throw ParseError{f.line, what + "; with that many, it or an expression in it is too complex"};
    }
    f.peak_locals += n;
    f.peak_slots += n;
    return kept;
  }

  // Names are short: a plain loop beats a library call.
  static bool same_text(const char* a, const char* b, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (a[k] != b[k]) return false;
    return true;
  }

  // The id of the local (of this function or an enclosing one) the name reads, kNone for a global.
  uint32_t resolve(uint32_t name_tok) {
    std::string_view name = text(name_tok);
    if (name.size() == 4 && same_text(name.data(), "next", 4)) ++next_reads_;
    if (const uint32_t i = named_.find(name); i != NameMap::kAbsent) {
      const Var& v = actives_[i];
      if (i >= guard_lo_ && i < guard_hi_) {
        throw ParseError{ts_.at(name_tok).line, "local '" + std::string(name) +
                                                "' used in the 'until' condition is skipped by 'continue' at line " +
                                                std::to_string(guard_line_)};
      }
      if (v.func < cur_func()) {
        capture(v.uid, v.func + 1);
        flag_var(v.uid, kCaptured);
      }
      return v.uid;
    }
    top().may_call = true;  // a global: the environment's lookup
    return kNone;
  }

  // `return f(...)`: notes whether f is a local that holds a script function, and whether
  // that is the function being parsed.
  void note_returned_call(Stat* s) {
    FuncState& f = top();
    const Expr* c = s->rhs[0];
    if (c->kind != EK::Call || c->a->kind != EK::Name || !c->a->op || !var_has(c->a->var, kBoundToFunction)) return;
    s->callee = c->a->var;
    if (s->callee == f.self_id) f.self_calls = true;
    else f.targets.push_back(s->callee);
  }

  // `return g(...)`, `return o.f(...)` and `return o:m(...)` ask whether the callee is native
  // before calling it: hidden locals hold the callee (and an object that is not a local) so
  // that neither is read twice, where the frame has room for them. A local is read again.
  void hold_returned_callee(Stat* s) {
    const Expr* c = s->rhs[0];
    const bool method = c->kind == EK::Method;
    if (!method && c->a->kind == EK::Name && c->a->op) return;
    const int n = method && !direct_method_call(c) ? 2 : 1;
    FuncState& f = top();
    const int locals = static_cast<int>(actives_.size() - f.base) + n;
    if (locals > kMaxLocals || f.peak_slots + n > kMaxSlots) return;
    s->held = static_cast<uint8_t>(n);
    f.peak_locals = std::max(f.peak_locals, locals);
    f.peak_slots += n;  // at most: the statement's own need is not known here
  }

  void bind_returns(uint32_t id, uint32_t returns) {
    if (!returns) return;
    if (id >= bound_returns_.size()) bound_returns_.resize(id + 1 + id / 2);
    bound_returns_[id] = returns;
  }

  // By function that returns calls: whether its entry needs only the test of any function
  // that calls. An endless chain of returned calls is a loop to the JIT, which would hoist
  // that test out of it; the test of a function that returns a call is not hoisted. A
  // returned call of anything but a local function never assigned makes the loop test
  // itself before its tail call, so only chains of plain tail calls of such functions need
  // one: the lighter test does where each one the function makes reaches a function that
  // returns no call, returns a call of itself (which has a test of its own), makes no plain
  // tail call, or was given the heavier test already. Functions are decided in the order
  // they end, each once: a callee not yet decided counts as one that needs the chain tested.
  std::vector<uint8_t> light_entries() const {
    auto assigned = [&](uint32_t id) { return (var_flags_[id] & kAssigned) != 0; };
    std::vector<uint8_t> light(returns_.size());
    for (size_t i = 0; i < returns_.size(); ++i) {
      const Returns& r = returns_[i];
      bool ok = true;
      for (uint32_t k = 0; ok && k < r.n; ++k) {
        const uint32_t t = return_targets_[r.first + k];
        if (assigned(t)) continue;  // asked at run time, tested before the tail call
        const uint32_t j = t < bound_returns_.size() ? bound_returns_[t] : 0;
        ok = j == 0 || returns_[j - 1].self_loops || returns_[j - 1].n == 0 || (j - 1 < i && !light[j - 1]);
      }
      light[i] = ok;
    }
    return light;
  }

  // ---- lists ---------------------------------------------------------------

  // The list's count into *n, or, for n null, ahead of the list (an Expr's list).
  Expr** take_exprs(size_t base, uint32_t* n) {
    const auto count = static_cast<uint32_t>(escratch_.size() - base);
    Expr** out;
    if (n) {
      *n = count;
      out = a_.array<Expr*>(count);
    } else {
      out = counted_list(a_, count);
    }
    std::copy(escratch_.begin() + std::ptrdiff_t(base), escratch_.end(), out);
    escratch_.resize(base);
    return out;
  }
  uint32_t* take_toks(size_t base, uint32_t* n) {
    *n = static_cast<uint32_t>(uscratch_.size() - base);
    uint32_t* out = a_.array<uint32_t>(*n);
    if (*n) std::memcpy(out, uscratch_.data() + base, *n * sizeof(uint32_t));
    uscratch_.resize(base);
    return out;
  }

  [[gnu::always_inline]] Expr* mk(EK k, uint32_t first, uint32_t tk) {
    Expr* e = a_.make<Expr>();
    e->kind = k;
    e->first = first;
    e->tok = tk;
    return e;
  }
  Stat* mks(SK k, uint32_t first) {
    Stat* s = a_.make<Stat>();
    s->kind = k;
    s->first = first;
    s->wrap_from = kNone;
    return s;
  }

  // ---- blocks and statements -----------------------------------------------

  static bool block_follow(Tok k) {
    return k == Tok::Else || k == Tok::Elseif || k == Tok::End || k == Tok::Until || k == Tok::Eof;
  }

  // What a block's reading tells its statement.
  struct BlockInfo {
    uint32_t n = 0;          // its statements
    bool declares = false;   // one of them declares a local
  };

  // Parses statements up to a block end, each written (and its nodes and tokens dropped) once
  // read. `rep` is the repeat statement whose body this is. Does not close the scope: callers
  // do, since 'until' reads the body's locals.
  BlockInfo block_open(Stat* rep, uint32_t* wrap_active) {
    enter();
    BlockInfo info;
    // Index, not pointer: nested loops grow the vector.
    size_t loop_idx = rep ? top().loops.size() - 1 : 0;
    // Whether each statement may run other code, apart from those before it (may_call gathers
    // the function's, so it is put back with theirs added).
    bool pending = false;  // a declaration that may (a parameter's typeof): the next statement counts
    while (!block_follow(kind())) {
      if (rep && top().loops[loop_idx].first_continue_line != 0 && rep->wrap_from == kNone) {
        rep->wrap_from = info.n;
        *wrap_active = static_cast<uint32_t>(actives_.size());
      }
      bool last = false;
      const bool called = top().may_call;
      top().may_call = false;
      const Arena::Mark mark = a_.mark();
      straight_check();
      Stat* s = statement(&last);
      const bool calls = top().may_call;
      top().may_call = called || calls;
      if (s) {
        s->calls = calls || pending;
        pending = false;
      } else {
        pending = pending || calls;
      }
      // One ';' may end a statement, as in Lua 5.1; LuaJIT refuses empty statements.
      if (kind() == Tok::Semi) {
        uint32_t semi = advance();
        if (s) s->semi = semi;
      }
      if (s) {
        info.declares = info.declares || s->kind == SK::Local || s->kind == SK::LocalFunction;
        em_->end_stat(s);
        ++info.n;
      }
      a_.rewind(mark);
      release_tokens();
      if (last) break;
    }
    leave();
    return info;
  }

  BlockInfo block(Stat* rep) {
    size_t scope = actives_.size();
    uint32_t wa = 0;
    BlockInfo b = block_open(rep, &wa);
    close_scope(scope);
    return b;
  }

  // A loop's body that declares locals goes into a block of its own where the levels inside
  // it leave room for one more (see Stat::wrap_body).
  void loop_block(Stat* s) {
    const int outside = deepest_;
    deepest_ = level_;
    const BlockInfo b = block(nullptr);
    if (b.declares && deepest_ < kMaxSyntaxLevels) {
      s->wrap_body = true;
      ++deepest_;
    }
    deepest_ = std::max(outside, deepest_);
  }

  Stat* statement(bool* last) {
    uint32_t first = p_;
    switch (kind()) {
      case Tok::If: return if_stat();
      case Tok::While: return while_stat();
      case Tok::Do: {
        Stat* s = mks(SK::Do, first);
        em_->open(s);
        uint32_t ln = line();
        em_->do_head(advance());
        block(nullptr);
        em_->do_end(check_match(Tok::End, "'end'", "do", ln));
        return s;
      }
      case Tok::For: return for_stat();
      case Tok::Repeat: return repeat_stat();
      case Tok::Function: return function_stat(first);
      case Tok::Local: return local_stat();
      case Tok::At:
        attributes();
        if (kind() == Tok::Function) return function_stat(first);
        if (kind() == Tok::Local && kind_at(p_ + 1) == Tok::Function) return local_stat();
        error_expected("'function'");
      case Tok::Return: {
        *last = true;
        Stat* s = mks(SK::Return, first);
        size_t tb = uscratch_.size();
        uscratch_.push_back(advance());
        s->toks = take_toks(tb, &s->ntoks);
        if (!block_follow(kind()) && kind() != Tok::Semi) s->rhs = exprlist(&s->nr);
        if (s->nr == 1 && (s->rhs[0]->kind == EK::Call || s->rhs[0]->kind == EK::Method)) {
          top().tail_call = true;
          // the callee's question, the loop test before the tail call, the method's lookup
          top().helpers |= helper_bit(Helper::Ret) | helper_bit(Helper::Sel) | helper_bit(Helper::Sd) |
                           helper_bit(Helper::Sf) | (s->rhs[0]->kind == EK::Method ? helper_bit(Helper::Mf) : 0);
          note_returned_call(s);
          hold_returned_callee(s);
        }
        return s;
      }
      case Tok::Break: {
        *last = true;
        Stat* s = mks(SK::Break, first);
        if (top().loops.empty()) fail_near("no loop to break");
        count_exit();
        advance();
        return s;
      }
      case Tok::Name: {
        std::string_view n = text(p_);
        if (n == "type" && kind_at(p_ + 1) == Tok::Name) {
          type_decl();
          return nullptr;
        }
        if (n == "export" && kind_at(p_ + 1) == Tok::Name && text(p_ + 1) == "type" && kind_at(p_ + 2) == Tok::Name) {
          advance();
          type_decl();
          return nullptr;
        }
        if (n == "continue" && continue_follows(kind_at(p_ + 1))) {
          *last = true;
          return continue_stat(first);
        }
        return expr_stat();
      }
      default:
        return expr_stat();
    }
  }

  // 'continue' is a statement unless the next token makes it an expression.
  static bool continue_follows(Tok k) {
    switch (k) {
      case Tok::LParen: case Tok::Assign: case Tok::Dot: case Tok::LBracket: case Tok::Colon:
      case Tok::Comma: case Tok::String: case Tok::LongString: case Tok::LBrace:
      case Tok::PlusAssign: case Tok::MinusAssign: case Tok::StarAssign: case Tok::SlashAssign:
      case Tok::SlashSlashAssign: case Tok::PercentAssign: case Tok::CaretAssign: case Tok::DotDotAssign:
        return false;
      default:
        return true;
    }
  }

  void count_exit() {
    if (++top().loops.back().exits > kMaxLoopExits)
      fail("loop has more than " + std::to_string(kMaxLoopExits) + " 'break' and 'continue' statements");
  }

  Stat* continue_stat(uint32_t first) {
    FuncState& f = top();
    if (f.loops.empty()) fail_near("no loop to continue");
    count_exit();
    Loop& l = f.loops.back();
    if (l.stat->label == 0) l.stat->label = ++next_label_;
    if (l.first_continue_line == 0) l.first_continue_line = line();
    Stat* s = mks(SK::Continue, first);
    s->label = l.stat->label;
    advance();
    return s;
  }

  Stat* if_stat() {
    Stat* s = mks(SK::If, p_);
    em_->open(s);
    uint32_t ln = line();
    // Whether the conditions alone may run other code (may_call gathers the statement's).
    bool tests_call = false;
    // Each branch runs after the conditions before it; past the if, any branch's way counts.
    uint32_t conds = top().straight, most = 0;
    auto branch = [&] {
      const uint32_t keyword = advance();
      const bool before = top().may_call;
      top().may_call = false;
      top().straight = conds;
      Expr* cond = expr();
      conds = top().straight;
      tests_call = tests_call || top().may_call;
      top().may_call = before || top().may_call;
      em_->if_branch(keyword, cond, check(Tok::Then, "'then'"));
      block(nullptr);
      most = std::max(most, top().straight);
    };
    branch();
    for (uint32_t elseifs = 1; kind() == Tok::Elseif; ++elseifs) {
      if (elseifs > kMaxElseifs)
        fail_near("if statement has more than " + std::to_string(kMaxElseifs) + " 'elseif' branches");
      branch();
    }
    top().straight = conds;
    if (kind() == Tok::Else) {
      em_->if_else(advance());
      block(nullptr);
    }
    top().straight = std::max(most, top().straight);
    em_->if_end(check_match(Tok::End, "'end'", "if", ln));
    s->plain_tests = !tests_call;
    return s;
  }

  Stat* while_stat() {
    Stat* s = mks(SK::While, p_);
    em_->open(s);
    uint32_t ln = line();
    const uint32_t while_tok = advance();
    const uint32_t before = top().straight;
    Expr* cond = expr();
    em_->while_head(s, while_tok, cond, check(Tok::Do, "'do'"));
    top().has_loop = true;
    ++top().loops_seen;
    top().loops.push_back(Loop{s, false, 0});
    // Each pass ends with the loop's test: a pass's way starts after it, at the condition.
    const uint32_t past = top().straight;
    top().straight = past - before;
    loop_block(s);
    top().straight = std::max(past, top().straight);
    top().loops.pop_back();
    em_->loop_end(s, check_match(Tok::End, "'end'", "while", ln));
    return s;
  }

  Stat* repeat_stat() {
    Stat* s = mks(SK::Repeat, p_);
    em_->open(s);
    uint32_t ln = line();
    em_->repeat_head(s, advance());
    size_t scope = actives_.size();
    top().has_loop = true;
    ++top().loops_seen;
    top().loops.push_back(Loop{s, true, 0});
    uint32_t wrap_active = 0;
    const uint32_t past = top().straight;
    top().straight = 0;
    block_open(s, &wrap_active);
    uint32_t cont_line = top().loops.back().first_continue_line;
    top().loops.pop_back();
    const uint32_t until_tok = check_match(Tok::Until, "'until'", "repeat", ln);
    // The body's locals declared after the first 'continue' end up inside a do-block.
    uint32_t lo = guard_lo_, hi = guard_hi_, gl = guard_line_;
    if (s->wrap_from != kNone) {
      guard_lo_ = wrap_active;
      guard_hi_ = static_cast<uint32_t>(actives_.size());
      guard_line_ = cont_line;
    }
    Expr* cond = expr();
    top().straight = std::max(past, top().straight);
    guard_lo_ = lo;
    guard_hi_ = hi;
    guard_line_ = gl;
    close_scope(scope);
    em_->repeat_end(s, until_tok, cond);
    return s;
  }

  Stat* for_stat() {
    uint32_t first = p_;
    uint32_t ln = line();
    size_t tb = uscratch_.size();
    uint32_t for_tok = advance();
    uint32_t next_reads = 0;
    size_t nb = nscratch_.size();
    nscratch_.push_back(check_name());
    skip_opt_annotation();
    Stat* s;
    if (kind() == Tok::Assign) {
      s = mks(SK::NumFor, first);
      em_->open(s);
      uint32_t eq = advance();
      size_t eb = escratch_.size();
      escratch_.push_back(expr());
      check(Tok::Comma, "','");
      escratch_.push_back(expr());
      if (test(Tok::Comma)) escratch_.push_back(expr());
      s->rhs = take_exprs(eb, &s->nr);
      uscratch_.push_back(for_tok);
      uscratch_.push_back(eq);
    } else if (kind() == Tok::Comma || kind() == Tok::In) {
      s = mks(SK::GenFor, first);
      em_->open(s);
      while (test(Tok::Comma)) {
        nscratch_.push_back(check_name());
        skip_opt_annotation();
      }
      uint32_t in = check(Tok::In, "'in'");
      next_reads = next_reads_;
      hold(2);  // iteration helper call
      s->rhs = exprlist(&s->nr);
      release(2);
      if (s->nr == 1) use_helper(Helper::Iter);
      top().may_call = true;
      uscratch_.push_back(for_tok);
      uscratch_.push_back(in);
    } else {
      error_expected("'=' or 'in'");
    }
    uscratch_.push_back(check(Tok::Do, "'do'"));
    s->toks = take_toks(tb, &s->ntoks);
    s->nnames = static_cast<uint32_t>(nscratch_.size() - nb);
    s->names = a_.array<uint32_t>(s->nnames);
    std::memcpy(s->names, nscratch_.data() + nb, s->nnames * sizeof(uint32_t));
    nscratch_.resize(nb);
    if (s->kind == SK::NumFor) s->few = few_passes_bounds(s);
    em_->for_head(s);
    size_t scope = actives_.size();
    // The loop's own peak, apart from the function's: a local the loop alone holds (a short
    // loop's answer, an iterator's alias) raises the peak inside it, not for the rest.
    const int outer_locals = top().peak_locals, outer_slots = top().peak_slots;
    top().peak_locals = static_cast<int>(scope - top().base);
    top().peak_slots = top().peak_locals + top().slots;
    declare_hidden(3);
    for (uint32_t i = 0; i < s->nnames; ++i) declare(s->names[i]);
    if (s->kind == SK::NumFor) flag_var(next_uid_ - 1, kNumericFor);
    top().has_loop = true;
    const uint32_t loops_before = ++top().loops_seen;
    top().loops.push_back(Loop{s, false, 0});
    const uint32_t past = top().straight, ops_before = top().ops;
    top().straight = 0;
    loop_block(s);
    const uint32_t pass = top().straight, body_ops = top().ops - ops_before;
    top().loops.pop_back();
    close_scope(scope);
    const uint32_t end_tok = check_match(Tok::End, "'end'", "for", ln);
    FuncState& f = top();
    const int inner_locals = f.peak_locals, inner_slots = f.peak_slots;
    // Room is judged against the function's peak so far, as for any local.
    f.peak_locals = std::max(outer_locals, inner_locals);
    f.peak_slots = std::max(outer_slots, inner_slots);
    int around = 0;
    if (s->few && settle_few_passes(s, f.loops_seen == loops_before)) ++around;
    // A short loop's passes meet no test between them (see kFewPassesCheck).
    f.straight = s->few ? std::min(past + kFewPasses * body_ops, kOpsCap) : std::max(past, pass);
    if (s->kind == SK::GenFor && s->nr == 1 && next_reads_ == next_reads) {
      // The alias is one more local around the loop; room is left for the helpers' locals too.
      constexpr int kMost = 1 + static_cast<int>(Helper::Count);
      if (f.peak_locals + kMost <= kMaxLocals && f.peak_slots + kMost <= kMaxSlots) {
        s->next_alias = true;
        ++around;
      }
    }
    f.peak_locals = std::max(outer_locals, inner_locals + around);
    f.peak_slots = std::max(outer_slots, inner_slots + around);
    em_->loop_end(s, end_tok);
    return s;
  }

  // The value of a number token as the emitter writes it (separators dropped, binary read).
  double number_value(uint32_t tok) {
    std::string digits;
    for (char c : text(tok))
      if (c != '_') digits += c;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
      double v = 0;
      for (size_t k = 2; k < digits.size(); ++k) v = v * 2 + (digits[k] - '0');
      return v;
    }
    return std::strtod(digits.c_str(), nullptr);
  }

  // A numeric for with no loop in its body whose bounds are numbers written in the source, or
  // locals (read again without effect), may run few passes; see kFewPassesCheck. Its bounds
  // are judged as its head is read (their tokens are gone by its end): kFewKnown where they are
  // numbers that give few passes, kFewAtRun where some are locals, else 0.
  uint8_t few_passes_bounds(const Stat* s) {
    double v[3] = {0, 0, 1};
    bool literal = true;
    for (uint32_t i = 0; i < s->nr; ++i) {
      const Expr* e = s->rhs[i];
      const bool negated = e->kind == EK::Unop && e->op == static_cast<uint8_t>(Tok::Minus);
      if (negated) e = e->a;
      if (e->kind == EK::Number) {
        v[i] = number_value(e->tok) * (negated ? -1 : 1);
      } else if (e->kind == EK::Name && e->op != 0 && !negated) {
        literal = false;
      } else {
        return 0;
      }
    }
    if (literal) return few_passes_of(v[0], v[1], v[2]) ? kFewKnown : 0;
    return kFewAtRun;
  }

  // At the loop's end: only a body with no loop inside keeps the form, and bounds in locals
  // need one more local around the loop (true when it takes it).
  bool settle_few_passes(Stat* s, bool no_loop_inside) {
    if (!no_loop_inside) {
      s->few = 0;
      return false;
    }
    if (s->few != kFewAtRun) return false;
    FuncState& f = top();
    if (f.peak_locals + 1 <= kMaxLocals && f.peak_slots + 1 <= kMaxSlots) {
      use_helper(Helper::Table);
      return true;
    }
    s->few = 0;
    return false;
  }

  Stat* function_stat(uint32_t first) {
    Stat* s = mks(SK::Function, first);
    em_->open(s);
    top().may_call = true;  // a field store at least
    uint32_t ln = line();
    size_t tb = uscratch_.size();
    uscratch_.push_back(advance());
    s->toks = take_toks(tb, &s->ntoks);
    size_t nb = uscratch_.size();
    if (kind() != Tok::Name) error_expected("<name>");
    const uint32_t target = resolve(p_);  // before advancing: its error comes before one of the next token
    uint32_t n0 = advance();
    uscratch_.push_back(n0);
    while (kind() == Tok::Dot) {
      advance();
      uscratch_.push_back(check_name());
    }
    if (kind() == Tok::Colon) {
      advance();
      uscratch_.push_back(check_name());
      s->is_method = true;
    }
    s->names = take_toks(nb, &s->nnames);
    if (s->nnames == 1 && target != kNone) flag_var(target, kAssigned);
    em_->function_head(s);
    s->fn = funcbody(s->is_method, ln, 0, 0, s->nnames == 1 && target == kNone ? text(s->names[0]) : "");
    return s;
  }

  Stat* local_stat() {
    uint32_t first = p_;
    uint32_t local_tok = advance();
    if (kind() == Tok::At) attributes();
    if (kind() == Tok::Function) {
      Stat* s = mks(SK::LocalFunction, first);
      em_->open(s);
      uint32_t ln = line();
      size_t tb = uscratch_.size();
      uscratch_.push_back(local_tok);
      uscratch_.push_back(advance());
      s->toks = take_toks(tb, &s->ntoks);
      uint32_t name = check_name();
      s->names = a_.array<uint32_t>(1);
      s->names[0] = name;
      s->nnames = 1;
      declare(name);  // visible inside its own body
      const uint32_t id = next_uid_ - 1;
      flag_var(id, kBoundToFunction);
      em_->function_head(s);
      s->fn = funcbody(false, ln, 0, id);
      bind_returns(id, s->fn->returns);
      return s;
    }
    Stat* s = mks(SK::Local, first);
    size_t nb = uscratch_.size();
    do {
      uscratch_.push_back(check_name());
      skip_opt_annotation();
    } while (test(Tok::Comma));
    s->names = take_toks(nb, &s->nnames);
    size_t tb = uscratch_.size();
    uscratch_.push_back(local_tok);
    if (kind() == Tok::Assign) {
      uscratch_.push_back(advance());
      s->has_explist = true;
      s->rhs = exprlist(&s->nr);
    }
    s->toks = take_toks(tb, &s->ntoks);
    for (uint32_t i = 0; i < s->nnames; ++i) declare(s->names[i]);
    if (s->nnames == 1 && s->nr == 1 && s->rhs[0]->kind == EK::Function) {
      flag_var(next_uid_ - 1, kBoundToFunction);
      bind_returns(next_uid_ - 1, s->rhs[0]->fn->returns);
    }
    return s;
  }

  static bool assignable(const Expr* e) { return e->kind == EK::Name || e->kind == EK::Index || e->kind == EK::Field; }
  void note_assigned(const Expr* target) {
    if (target->kind == EK::Name && target->op) flag_var(target->var, kAssigned);
  }

  static bool is_compound(Tok k) {
    switch (k) {
      case Tok::PlusAssign: case Tok::MinusAssign: case Tok::StarAssign: case Tok::SlashAssign:
      case Tok::SlashSlashAssign: case Tok::PercentAssign: case Tok::CaretAssign: case Tok::DotDotAssign:
        return true;
      default:
        return false;
    }
  }

  Stat* expr_stat() {
    uint32_t first = p_;
    Expr* e = suffixed_expr();
    if (is_compound(kind())) {
      if (!assignable(e)) fail_near("syntax error");
      note_assigned(e);
      Stat* s = mks(SK::Compound, first);
      top().may_call = true;
      s->op = static_cast<uint8_t>(kind());
      if (kind() == Tok::SlashSlashAssign) use_helper(Helper::Idiv);
      if (kind() == Tok::DotDotAssign) {
        use_helper(Helper::Cs);
        count_op();
      }
      size_t tb = uscratch_.size();
      uscratch_.push_back(advance());
      s->toks = take_toks(tb, &s->ntoks);
      if (e->kind != EK::Name) check_locals(2);  // the hoisted object and key
      s->lhs = a_.array<Expr*>(1);
      s->lhs[0] = e;
      s->nl = 1;
      s->rhs = a_.array<Expr*>(1);
      int h = 2 + 3;  // hoisted object and key, current value inside a helper call
      hold(h);
      s->rhs[0] = expr();
      release(h);
      s->nr = 1;
      return s;
    }
    if (kind() == Tok::Assign || kind() == Tok::Comma) {
      Stat* s = mks(SK::Assign, first);
      size_t eb = escratch_.size();
      escratch_.push_back(e);
      if (!assignable(e)) fail_near("syntax error");
      note_assigned(e);
      int extra = 0, held = e->kind == EK::Name ? 0 : 2;
      hold(held);
      while (test(Tok::Comma)) {
        enter();
        ++extra;
        Expr* t = suffixed_expr();
        if (!assignable(t)) fail_near("syntax error");
        note_assigned(t);
        if (t->kind != EK::Name) {
          hold(2);  // object and key stay in registers until the store
          held += 2;
        }
        escratch_.push_back(t);
      }
      size_t tb = uscratch_.size();
      uscratch_.push_back(check(Tok::Assign, "'='"));
      s->toks = take_toks(tb, &s->ntoks);
      s->lhs = take_exprs(eb, &s->nl);
      s->rhs = exprlist(&s->nr);
      need(static_cast<int>(s->nl));  // every target's value lands in a register of its own first
      release(held);
      leave(extra);
      return s;
    }
    if (e->kind != EK::Call && e->kind != EK::Method) {
      if (assignable(e)) error_expected("'='");
      fail_near("syntax error");
    }
    Stat* s = mks(SK::Call, first);
    s->rhs = a_.array<Expr*>(1);
    s->rhs[0] = e;
    s->nr = 1;
    return s;
  }

  // ---- functions -------------------------------------------------------------

  void attributes() {
    while (kind() == Tok::At) {
      advance();
      if (kind() == Tok::LBracket) {
        skip_balanced(Tok::LBracket, Tok::RBracket);
      } else {
        check_name();
        if (kind() == Tok::LParen) skip_balanced(Tok::LParen, Tok::RParen);
      }
    }
  }

  // `keyword`: a function expression's `function`, 0 for a statement's; `self_id`: the variable
  // a local function is bound to, 0 for any other function; `global_name`: the name of a global
  // one (`function name()`), empty for any other.
  FuncBody* funcbody(bool is_method, uint32_t fn_line, uint32_t keyword, uint32_t self_id = 0,
                     std::string_view global_name = {}) {
    const bool expression = keyword != 0;
    FuncBody* f = a_.make<FuncBody>();
    if (kind() == Tok::Lt) skip_generic_params();
    f->lparen = check(Tok::LParen, "'('");
    push_func(static_cast<uint32_t>(actives_.size()), fn_line, false);
    size_t scope = actives_.size();
    if (is_method) {
      push_var("self");
    }
    size_t pb = uscratch_.size();
    if (kind() != Tok::RParen) {
      do {
        if (kind() == Tok::Ellipsis) {
          f->vararg = true;
          f->vararg_tok = advance();
          if (kind() == Tok::Colon) {
            advance();
            skip_type_or_pack();
          }
          break;
        }
        uint32_t n = check_name();
        skip_opt_annotation();
        uscratch_.push_back(n);
      } while (test(Tok::Comma));
    }
    f->params = take_toks(pb, &f->np);
    for (uint32_t i = 0; i < f->np; ++i) declare(f->params[i]);
    top().vararg = f->vararg;
    top().self_id = self_id;
    top().global_name = global_name;
    f->self_id = self_id;
    f->rparen = check(Tok::RParen, "')'");
    if (kind() == Tok::Colon) {
      advance();
      skip_return_type();
    }
    em_->body_open(f, expression ? keyword : 0, top().may_call);
    open_expr_functions_ += expression;
    block(nullptr);
    open_expr_functions_ -= expression;
    f->may_call = top().may_call;
    f->tail_call = top().tail_call;
    FuncState& fs = top();
    f->self_loops = fs.self_calls;
    f->recurses = fs.recurses;
    if (f->tail_call) {
      returns_.push_back(Returns{f->self_loops, uint32_t(return_targets_.size()),
                                 uint32_t(fs.targets.size())});
      return_targets_.insert(return_targets_.end(), fs.targets.begin(), fs.targets.end());
      f->returns = uint32_t(returns_.size());
    }
    f->end_tok = check_match(Tok::End, "'end'", "function", fn_line);
    const uint32_t reached = settle_upvalues(f, fs);
    // Two more locals hold the loop test's tables where it has loops (see kLoopLocals).
    const auto room = [&](int n) { return fs.peak_locals + n <= kMaxLocals && fs.peak_slots + n <= kMaxSlots; };
    f->loop_locals = fs.has_loop && room(2);
    const int held = f->loop_locals ? 2 : 0;
    // And one the method finder, where its loops call methods: a compiled loop that reads an
    // upvalue reads the frame's function first, which the caller has just stored in two halves
    // when it entered the loop from a call (a store-forwarding stall at each entry).
    f->finder_local = fs.has_loop && fs.direct_methods != 0 && !f->namecall_methods && room(held + 1);
    // And one the length helper, where it takes lengths (a loop's bound, most often), for the
    // same reason.
    f->length_local = fs.has_loop && fs.reads_length && !(f->helper_locals & helper_bit(Helper::Len)) &&
                      room(held + f->finder_local + 1);
    em_->body_close(f);
    close_scope(scope);
    upvals_ -= uint32_t(fs.upvals.size());
    --nfuncs_;
    top().helpers |= reached;
    return f;
  }

  // ---- expressions -----------------------------------------------------------

  // Values of a list land in consecutive registers. Its count into *n (n null: an Expr's list).
  Expr** exprlist(uint32_t* n) {
    size_t eb = escratch_.size();
    int held = 0;
    for (;;) {
      escratch_.push_back(expr());
      if (!test(Tok::Comma)) break;
      hold(1);
      ++held;
    }
    release(held);
    return take_exprs(eb, n);
  }

  Expr* expr() { return subexpr(0); }

  struct Prio {
    uint8_t left, right;
  };
  static bool binop(Tok k, Prio* pr) {
    switch (k) {
      case Tok::Plus: case Tok::Minus: *pr = {6, 6}; return true;
      case Tok::Star: case Tok::Slash: case Tok::SlashSlash: case Tok::Percent: *pr = {7, 7}; return true;
      case Tok::Caret: *pr = {10, 9}; return true;
      case Tok::DotDot: *pr = {5, 4}; return true;
      case Tok::Eq: case Tok::Ne: case Tok::Lt: case Tok::Le: case Tok::Gt: case Tok::Ge: *pr = {3, 3}; return true;
      case Tok::And: *pr = {2, 2}; return true;
      case Tok::Or: *pr = {1, 1}; return true;
      default: return false;
    }
  }
  static constexpr int kUnaryPrio = 8;

  // A comparison with a literal runs no metamethod: __lt and __le are tried only between two
  // tables or two userdata, __eq as well, and anything else compares plainly or raises. (Cdata,
  // whose metamethods break that rule, never reach scripts.)
  static bool order(Tok k) { return k == Tok::Lt || k == Tok::Le || k == Tok::Gt || k == Tok::Ge; }
  static bool comparison(Tok k) { return k == Tok::Eq || k == Tok::Ne || order(k); }
  static bool literal(const Expr* e) {
    switch (e->kind) {
      case EK::Number: case EK::String: case EK::Segment: case EK::Nil: case EK::True: case EK::False:
        return true;
      default:
        return false;
    }
  }

  // Whether e's text is its tokens (see EK::Text), and the last of them.
  bool plain(const Expr* e) {
    if (e->typed) return false;
    switch (e->kind) {
      case EK::Text: case EK::Number: case EK::String: case EK::Nil: case EK::True: case EK::False: case EK::Vararg:
        return true;
      case EK::Name:
        return e->op || !imported_value(text(e->tok));
      case EK::Paren:
        return plain(e->a);
      case EK::Unop:
        return e->op != static_cast<uint8_t>(Tok::Hash) && plain(e->a);
      default:
        return false;
    }
  }
  static uint32_t last_token(const Expr* e) {
    for (; e->kind == EK::Unop; e = e->a) {
    }
    return e->kind == EK::Text || e->kind == EK::Paren ? e->last : e->tok;
  }

  Expr* subexpr(int limit) {
    enter();
    int extra = 0;
    Expr* e;
    uint32_t jumps;  // its 'and'/'or' whose jumps LuaJIT keeps in one list (see kMaxJumps)
    Tok k = kind();
    if (k == Tok::Not || k == Tok::Minus || k == Tok::Hash) {
      uint32_t op = advance();
      if (k == Tok::Hash) {
        use_helper(Helper::Len);
        top().reads_length = true;
      }
      if (k != Tok::Not) top().may_call = true;
      e = mk(EK::Unop, op, op);
      e->op = static_cast<uint8_t>(k);
      int h = k == Tok::Hash ? 2 : 0;
      hold(h);
      e->a = subexpr(kUnaryPrio);
      jumps = k == Tok::Not ? jumps_ : 0;
      release(h);
    } else {
      e = simple_expr();
      jumps = jumps_;
    }
    Prio pr;
    int wrappers = 0;
    while (binop(kind(), &pr) && pr.left > limit) {
      Tok opk = kind();
      uint32_t op = advance();
      int h = 1;  // the left operand
      if (opk == Tok::SlashSlash) {
        use_helper(Helper::Idiv);
        enter();  // each wrapper call nests one level deeper in the output
        ++extra;
        ++wrappers;
        h = 3;
      } else if (opk == Tok::DotDot) {
        use_helper(Helper::Cs);
        need(3);  // the wrapper call around the right operand
      }
      hold(h);
      const Arena::Mark right = a_.mark();
      // A long expression tests as a run of statements does, before an operand. (A chain of
      // '..' counts its operations on the way back from its last operand, so one test at most
      // goes before it and it stays one concatenation; one nested in parentheses does not.)
      const bool test = top().straight >= kStraightOps;
      if (test) test_here();
      Expr* r = subexpr(pr.right);
      release(h);
      const bool with_literal = literal(e) || literal(r);
      if (opk != Tok::And && opk != Tok::Or && !(comparison(opk) && with_literal)) top().may_call = true;
      // An order comparison may go through two long texts; with a literal it works in
      // proportion to the literal, or fails.
      if (opk == Tok::DotDot || (order(opk) && !with_literal)) count_op();
      if (test) r = tested(r);
      if (opk != Tok::SlashSlash && opk != Tok::DotDot && plain(e) && plain(r)) {
        // Written as its tokens: the right operand's nodes go, the left one's text grows.
        const uint32_t last = last_token(r);
        a_.rewind(right);
        if (e->kind != EK::Text) e = mk(EK::Text, e->first, e->first);
        e->last = last;
      } else {
        Expr* b = mk(EK::Binop, e->first, op);
        b->op = static_cast<uint8_t>(opk);
        b->a = e;
        b->b = r;
        e = b;
      }
      // Any other operator takes both operands' values, which closes their lists.
      jumps = opk == Tok::And || opk == Tok::Or ? add_jumps(jumps, jumps_ + 1) : 0;
    }
    need(2 * wrappers + 2);  // the leftmost operand is evaluated inside every wrapper call
    leave(extra + 1);
    jumps_ = jumps;
    return e;
  }

  uint32_t add_jumps(uint32_t have, uint32_t more) {
    if (have + more > kMaxJumps) {
      fail("expression too complex (more than " + std::to_string(kMaxJumps) +
           " 'and' and 'or' in a chain, an if-expression's branch counting two)");
    }
    return have + more;
  }

  // Sets jumps_ to the expression's pending 'and'/'or': those of one in parentheses or of an
  // if-expression, which LuaJIT's list carries on; a call, a table or an index closes them.
  Expr* simple_expr() {
    uint32_t first = p_;
    uint32_t jumps = 0;
    Expr* e;
    switch (kind()) {
      case Tok::Number: e = mk(EK::Number, first, advance()); break;
      case Tok::String: case Tok::LongString: e = mk(EK::String, first, advance()); break;
      case Tok::InterpSimple: e = mk(EK::Segment, first, advance()); break;
      case Tok::InterpBegin: e = interp(); break;
      case Tok::Nil: e = mk(EK::Nil, first, advance()); break;
      case Tok::True: e = mk(EK::True, first, advance()); break;
      case Tok::False: e = mk(EK::False, first, advance()); break;
      case Tok::Ellipsis:
        if (!top().vararg) fail_near("cannot use '...' outside a vararg function");
        e = mk(EK::Vararg, first, advance());
        break;
      case Tok::LBrace: e = table(); break;
      case Tok::At:
        attributes();
        if (kind() != Tok::Function) error_expected("'function'");
        [[fallthrough]];
      case Tok::Function: {
        uint32_t ft = p_;
        uint32_t ln = line();
        advance();
        e = mk(EK::Function, first, ft);
        e->fn = funcbody(false, ln, ft);
        break;
      }
      case Tok::If:
        e = if_expr();
        jumps = jumps_;
        break;
      default:
        e = suffixed_expr();
        if (e->kind == EK::Paren) jumps = paren_jumps_;
        break;
    }
    while (kind() == Tok::ColonColon) {
      advance();
      skip_type();
      e->typed = true;
    }
    jumps_ = jumps;
    return e;
  }

  Expr* if_expr() {
    uint32_t first = p_;
    enter(4);  // parentheses and table constructor around each branch
    hold(2);
    size_t eb = escratch_.size();
    // Written as `c1 and v1 or c2 and v2 ... or v`, whose lists take the branches' own.
    uint32_t jumps = 0;
    auto part = [&] {
      escratch_.push_back(expr());
      jumps = add_jumps(jumps, jumps_);
    };
    do {
      advance();  // 'if' or 'elseif'
      part();
      check(Tok::Then, "'then'");
      part();
      jumps = add_jumps(jumps, 2);
    } while (kind() == Tok::Elseif);
    check(Tok::Else, "'else'");
    part();
    jumps_ = jumps;
    release(2);
    leave(4);
    Expr* e = mk(EK::IfElse, first, first);
    e->list = take_exprs(eb, nullptr);
    e->last = p_ - 1;
    return e;
  }

  Expr* interp() {
    uint32_t first = p_;
    use_helper(Helper::Ts);
    size_t eb = escratch_.size();
    escratch_.push_back(mk(EK::Segment, p_, advance()));
    int extra = 0;
    for (;;) {
      enter(2);  // one more '..' and a wrapper call per part
      extra += 2;
      hold(1);  // parts are concatenated from consecutive registers
      need(2);
      escratch_.push_back(expr());
      if (kind() == Tok::InterpMid) {
        escratch_.push_back(mk(EK::Segment, p_, advance()));
        continue;
      }
      if (kind() == Tok::InterpEnd) {
        escratch_.push_back(mk(EK::Segment, p_, advance()));
        break;
      }
      error_expected("'}'");
    }
    release(extra / 2);
    leave(extra);
    top().may_call = true;
    Expr* e = mk(EK::Interp, first, first);
    e->list = take_exprs(eb, nullptr);
    uint32_t parts = 0;  // each a text's conversion and its concatenation
    for (uint32_t i = 0; i < e->count(); ++i) parts += e->list[i]->kind != EK::Segment;
    count_op(parts);
    return e;
  }

  // Each field is written once read (see ChunkEmitter::table_open) and its nodes dropped: a
  // table of data as long as the source holds none of them.
  Expr* table() {
    uint32_t first = p_;
    uint32_t ln = line();
    Expr* e = mk(EK::Table, first, first);
    em_->table_open(e);
    advance();
    enter();
    hold(2);  // the table and a pending key
    uint32_t n = 0;
    bool holds = false;
    while (kind() != Tok::RBrace) {
      const Arena::Mark mark = a_.mark();
      em_->table_next(n);  // ahead of the field's text: what it holds back then lies right after
      // A constructor of many fields is one statement: its values test as statements do (unless
      // one of its operands already did).
      const uint32_t before = top().straight, tests = top().tests;
      Expr* f;
      if (kind() == Tok::LBracket) {
        f = mk(EK::TField, p_, p_);
        f->op = static_cast<uint8_t>(FieldKind::Keyed);
        advance();
        f->a = expr();
        check(Tok::RBracket, "']'");
        check(Tok::Assign, "'='");
        f->b = expr();
      } else if (kind() == Tok::Name && kind_at(p_ + 1) == Tok::Assign) {
        f = mk(EK::TField, p_, p_);
        f->op = static_cast<uint8_t>(FieldKind::Named);
        advance();
        advance();
        f->b = expr();
      } else {
        f = expr();  // a positional field is its value
      }
      holds = holds || holds_function(f);
      // A positional value that may give many (the last one's all count) is left as it is.
      const bool many = f->kind == EK::Call || f->kind == EK::Method || f->kind == EK::Vararg;
      if (before >= kStraightOps && !many && top().tests == tests) {
        top().straight -= before;
        top().straight_tests = true;
        if (f->kind == EK::TField) {
          f->b = tested(f->b);
        } else {
          f = tested(f);
        }
      }
      em_->table_field(f);
      ++n;
      a_.rewind(mark);
      if (kind() == Tok::Comma || kind() == Tok::Semi) {
        advance();
      } else {
        break;
      }
    }
    e->last = check_match(Tok::RBrace, "'}'", "{", ln);
    e->op = holds;
    release(2);
    leave();
    em_->table_close(e);
    return e;
  }

  Expr* primary_expr() {
    uint32_t first = p_;
    if (kind() == Tok::Name) {
      const uint32_t var = resolve(p_);  // before advancing: its error comes before one of the next token
      uint32_t n = advance();
      Expr* e = mk(EK::Name, first, n);
      if (var != kNone) {
        e->op = 1;
        e->var = var;
      } else if (imported_value(text(n))) {
        use_helper(Helper::Lib);
      }
      return e;
    }
    if (kind() == Tok::LParen) {
      uint32_t ln = line();
      advance();
      Expr* e = mk(EK::Paren, first, first);
      e->a = expr();
      paren_jumps_ = jumps_;
      e->last = check_match(Tok::RParen, "')'", "(", ln);
      return e;
    }
    fail_near("unexpected symbol");
  }

  // Whether a chain's suffix shows in its tokens (see EK::Text) with `base` under it: an
  // imported base does not (its first suffix decides), nor a method call's helper.
  bool plain_suffix(const Expr* s) {
    const Expr* base = s->a;
    if (base->kind == EK::Name && !base->op) {
      const std::string_view name = text(base->tok);
      if (imported_value(name) || (s->kind == EK::Field && imported_library(name))) return false;
    } else if (!plain(base)) {
      return false;
    }
    return own_operands_plain(s);
  }
  // Whether a suffix's key or arguments are plain (a field has none).
  bool own_operands_plain(const Expr* s) {
    switch (s->kind) {
      case EK::Field:
        return true;
      case EK::Index:
        return plain(s->b);
      case EK::Call:
        if (s->op == 2) return false;  // a table
        for (uint32_t i = 0; i < s->count(); ++i)
          if (!plain(s->list[i])) return false;
        return true;
      default:
        return false;
    }
  }
  static uint32_t suffix_last(const Expr* s) {
    if (s->kind == EK::Field) return s->tok;
    if (s->kind == EK::Call && s->op == 1) return s->list[0]->tok;
    return s->last;
  }
  // A plain operand as a node of its own: a leaf as it is, anything else as its tokens.
  Expr flat(const Expr* x) {
    switch (x->kind) {
      case EK::Name: case EK::Number: case EK::String: case EK::Nil: case EK::True: case EK::False: case EK::Vararg:
        return *x;
      default: {
        Expr t{};
        t.kind = EK::Text;
        t.first = t.tok = x->first;
        t.last = last_token(x);
        return t;
      }
    }
  }

  // Only a chain's top suffix and the one under it are read after it is parsed (a call and its
  // callee, a field and its object): where the one under the top and the top's own operands show in
  // their tokens, the one under the top goes into the Text beneath it, and the top is copied
  // down, its operands flattened. A chain as long as the source then holds three nodes. `under`:
  // the mark before the node under the top; `top`: before the top, moved to before its copy.
  void fold(Expr*& e, const Arena::Mark& under, Arena::Mark& top) {
    Expr* second = e->a;
    if (!own_operands_plain(e) || !plain_suffix(second)) return;
    Expr* base = second->a;
    const uint32_t last = suffix_last(second);
    Expr copy = *e;
    folded_.clear();
    if (e->kind == EK::Index) folded_.push_back(flat(e->b));
    for (uint32_t i = 0; e->kind == EK::Call && i < e->count(); ++i) folded_.push_back(flat(e->list[i]));
    a_.rewind(under);
    if (base->kind != EK::Text) base = mk(EK::Text, base->first, base->first);
    base->last = last;
    top = a_.mark();
    e = a_.make<Expr>();
    *e = copy;
    e->a = base;
    auto operand = [&](size_t i) {
      Expr* p = a_.make<Expr>();
      *p = folded_[i];
      return p;
    };
    if (e->kind == EK::Index) e->b = operand(0);
    if (e->kind == EK::Call) {
      e->list = counted_list(a_, uint32_t(folded_.size()));
      for (size_t i = 0; i < folded_.size(); ++i) e->list[i] = operand(i);
    }
  }

  Expr* suffixed_expr() {
    uint32_t first = p_;
    Expr* e = primary_expr();
    int extra = 0;
    int suffixes = 0;
    Arena::Mark top_mark, under_mark;  // before the top suffix's node, before the one under it
    for (;;) {
      Tok k = kind();
      if (k == Tok::Dot || k == Tok::LBracket || k == Tok::Colon || k == Tok::LParen || k == Tok::String ||
          k == Tok::LongString || k == Tok::LBrace) {
        top().may_call = true;
        if (suffixes >= 2) fold(e, under_mark, top_mark);
        under_mark = top_mark;
        top_mark = a_.mark();
        ++suffixes;
      }
      switch (k) {
        case Tok::Dot: {
          advance();
          if (e->kind == EK::Name && e->op == 0 && imported_library(text(e->tok))) use_helper(Helper::Lib);
          Expr* f = mk(EK::Field, first, check_name());
          f->a = e;
          e = f;
          break;
        }
        case Tok::LBracket: {
          uint32_t lb = advance();
          Expr* f = mk(EK::Index, first, lb);
          f->a = e;
          hold(1);
          f->b = expr();
          release(1);
          f->last = check(Tok::RBracket, "']'");
          e = f;
          break;
        }
        case Tok::Colon: {
          advance();
          uint32_t name = check_name();
          enter();
          ++extra;
          Expr* m = mk(EK::Method, first, name);
          m->a = e;
          count_op();
          hold(4);  // helper, frame, object, name
          call_args(m);
          release(4);
          const int arity = fixed_arity(m);
          const Helper namecall = arity < 0 ? Helper::Nc : Helper(unsigned(Helper::Nc0) + unsigned(arity));
          if (direct_method_call(m)) {
            top().direct_methods |= helper_bit(namecall);
          } else {
            use_helper(namecall);
          }
          e = m;
          break;
        }
        case Tok::LParen: case Tok::String: case Tok::LongString: case Tok::LBrace: {
          Expr* c = mk(EK::Call, first, p_);
          c->a = e;
          count_op();
          if (e->kind == EK::Name && e->op && top().self_id && e->var == top().self_id) top().recurses = true;
          if (e->kind == EK::Name && !e->op && !top().global_name.empty() && text(e->tok) == top().global_name)
            top().recurses = true;
          hold(2);  // callee and frame
          call_args(c);
          release(2);
          e = c;
          break;
        }
        default:
          need(2 * extra + 2);  // the primary is evaluated inside every helper call of the chain
          leave(extra);
          return e;
      }
    }
  }

  void call_args(Expr* c) {
    switch (kind()) {
      case Tok::String: case Tok::LongString: {
        c->op = 1;
        size_t eb = escratch_.size();
        escratch_.push_back(mk(EK::String, p_, advance()));
        c->list = take_exprs(eb, nullptr);
        return;
      }
      case Tok::LBrace: {
        c->op = 2;
        size_t eb = escratch_.size();
        escratch_.push_back(table());
        c->list = take_exprs(eb, nullptr);
        return;
      }
      case Tok::LParen: {
        if (p_ > 0 && ts_.at(p_).line != ts_.end_line(ts_.at(p_ - 1))) fail_near("ambiguous syntax (function call x new statement)");
        uint32_t ln = line();
        uint32_t lp = advance();
        if (c->kind == EK::Call) c->tok = lp;  // a method keeps its name token
        if (kind() != Tok::RParen) {
          c->list = exprlist(nullptr);
        }
        c->last = check_match(Tok::RParen, "')'", "(", ln);
        return;
      }
      default:
        fail_near("function arguments expected");
    }
  }

  // ---- types (parsed only to be skipped) -------------------------------------

  void skip_balanced(Tok open, Tok close) {
    uint32_t ln = line();
    check(open, open == Tok::LParen ? "'('" : open == Tok::LBracket ? "'['" : "'{'");
    int depth = 1;
    for (;;) {
      Tok k = kind();
      if (k == Tok::Eof) {
        const char* w = close == Tok::RParen ? "')'" : close == Tok::RBracket ? "']'" : "'}'";
        check_match(close, w, open == Tok::LParen ? "(" : open == Tok::LBracket ? "[" : "{", ln);
      }
      if (k == open) ++depth;
      if (k == close && --depth == 0) {
        advance();
        return;
      }
      advance();
    }
  }

  void skip_opt_annotation() {
    if (kind() == Tok::Colon) {
      advance();
      skip_type();
    }
  }

  void type_decl() {
    advance();  // 'type'
    check_name();
    if (kind() == Tok::Lt) skip_generic_params();
    check(Tok::Assign, "'='");
    skip_type();
  }

  // <T, U..., V = number>
  void skip_generic_params() {
    check(Tok::Lt, "'<'");
    enter();
    if (kind() != Tok::Gt) {
      do {
        check_name();
        test(Tok::Ellipsis);
        if (test(Tok::Assign)) skip_type_or_pack();
      } while (test(Tok::Comma));
    }
    check(Tok::Gt, "'>'");
    leave();
  }

  // <number, (string) -> ()>
  void skip_type_args() {
    check(Tok::Lt, "'<'");
    enter();
    if (kind() != Tok::Gt) {
      do {
        skip_type_or_pack();
      } while (test(Tok::Comma));
    }
    check(Tok::Gt, "'>'");
    leave();
  }

  void skip_return_type() { skip_type_or_pack(); }

  // A type, a parenthesized pack "(A, B)" or a variadic "...T".
  void skip_type_or_pack() {
    if (kind() == Tok::Ellipsis) {
      advance();
      skip_type();
      return;
    }
    skip_type();
  }

  void skip_type() {
    enter();
    if (kind() == Tok::Pipe || kind() == Tok::Amp) advance();
    skip_simple_type();
    for (;;) {
      if (kind() == Tok::Question) {
        advance();
      } else if (kind() == Tok::Pipe || kind() == Tok::Amp) {
        advance();
        skip_simple_type();
      } else {
        break;
      }
    }
    leave();
  }

  void skip_simple_type() {
    switch (kind()) {
      case Tok::Nil: case Tok::True: case Tok::False: case Tok::String: case Tok::LongString:
      case Tok::InterpSimple:
        advance();
        return;
      case Tok::Name: {
        if (text(p_) == "typeof" && kind_at(p_ + 1) == Tok::LParen) {
          advance();
          uint32_t ln = line();
          advance();
          expr();
          check_match(Tok::RParen, "')'", "(", ln);
          return;
        }
        advance();
        if (kind() == Tok::Dot) {
          advance();
          check_name();
        }
        if (kind() == Tok::Lt) skip_type_args();
        if (kind() == Tok::Ellipsis) advance();  // generic pack T...
        return;
      }
      case Tok::LBrace: {
        skip_table_type();
        return;
      }
      case Tok::Lt:
        skip_generic_params();
        if (kind() != Tok::LParen) error_expected("'('");
        [[fallthrough]];
      case Tok::LParen: {
        skip_paren_types();
        if (kind() == Tok::Arrow) {
          advance();
          skip_return_type();
        }
        return;
      }
      case Tok::Ellipsis:
        advance();
        skip_type();
        return;
      default:
        fail_near("type expected");
    }
  }

  // "(a: A, B, ...C)" of a function type or pack.
  void skip_paren_types() {
    uint32_t ln = line();
    advance();
    if (kind() != Tok::RParen) {
      do {
        if (kind() == Tok::Name && kind_at(p_ + 1) == Tok::Colon) {
          advance();
          advance();
        }
        skip_type_or_pack();
      } while (test(Tok::Comma));
    }
    check_match(Tok::RParen, "')'", "(", ln);
  }

  void skip_table_type() {
    uint32_t ln = line();
    advance();
    enter();
    while (kind() != Tok::RBrace) {
      if (kind() == Tok::LBracket) {
        advance();
        skip_type();
        check(Tok::RBracket, "']'");
        check(Tok::Colon, "':'");
        skip_type();
      } else if (kind() == Tok::Name && (kind_at(p_ + 1) == Tok::Colon ||
                                         (kind_at(p_ + 1) == Tok::Name && kind_at(p_ + 2) == Tok::Colon &&
                                          (text(p_) == "read" || text(p_) == "write")))) {
        if (kind_at(p_ + 1) == Tok::Name) advance();
        advance();
        advance();
        skip_type();
      } else {
        skip_type();
      }
      if (kind() == Tok::Comma || kind() == Tok::Semi) {
        advance();
      } else {
        break;
      }
    }
    check_match(Tok::RBrace, "'}'", "{", ln);
    leave();
  }
};

}  // namespace

bool parse_chunk(std::string_view src, TokenStream& ts, Arena& arena, ChunkEmitter& emitter, int* line,
                 std::string* error) {
  return Parser(src, ts, arena).run(emitter, line, error);
}

}  // namespace vorn::vuvu
