// Syntax tree -> Lua text for LuaJIT, every token on its source line.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vuvu/compiler/ast.h"
#include "vuvu/compiler/compile.h"
#include "vuvu/compiler/lexer.h"

namespace vorn::vuvu {

/// First text of line 1: binds the runtime helpers passed by the loader.
/// `__vuvu_f` is assigned once so that the JIT treats it as mutable and reads it at every test.
/// The helper functions are assigned once as well: a compiled trace that reads an immutable
/// function upvalue pins its own function to a constant, and every exit back into a loop then
/// writes that constant into the frame in two halves, which the loop's entry reads whole (a
/// store-forwarding stall on each re-entry, about 7% of a method-heavy program).
inline constexpr std::string_view kPrologue =
    "local __vuvu_nc, __vuvu_idiv, __vuvu_iter, __vuvu_len, __vuvu_cs, __vuvu_ts, __vuvu_ret, __vuvu_nc0, __vuvu_nc1, "
    "__vuvu_nc2, __vuvu_nc3, __vuvu_sf, __vuvu_sd, __vuvu_st, __vuvu_f, __vuvu_mf, __vuvu_sel, __vuvu_lr, __vuvu_lw, "
    "__vuvu_lib, __vuvu_h = ...; "
    "__vuvu_f = __vuvu_f; "
    "__vuvu_nc, __vuvu_idiv, __vuvu_iter, __vuvu_len, __vuvu_cs, __vuvu_ts, __vuvu_ret, __vuvu_nc0, __vuvu_nc1, "
    "__vuvu_nc2, __vuvu_nc3, __vuvu_mf, __vuvu_sel = __vuvu_nc, __vuvu_idiv, __vuvu_iter, __vuvu_len, __vuvu_cs, "
    "__vuvu_ts, __vuvu_ret, __vuvu_nc0, __vuvu_nc1, __vuvu_nc2, __vuvu_nc3, __vuvu_mf, __vuvu_sel; "
    "return function(...) ";

/// The prologue's helpers by position (kPrologueHelpers names them).
enum class Helper : uint8_t {
  Nc, Idiv, Iter, Len, Cs, Ts, Ret, Nc0, Nc1, Nc2, Nc3, Sf, Sd, St, F, Mf, Sel, Lr, Lw, Lib, Table, Count
};
static_assert(size_t(Helper::Count) == std::size(kPrologueHelpers));
inline constexpr uint32_t helper_bit(Helper h) { return uint32_t{1} << unsigned(h); }

// The prologue's first locals are kPrologueHelpers, in order: the loader passes them so.
constexpr bool prologue_binds_helpers() {
  std::string_view p = kPrologue;
  if (!p.starts_with("local ")) return false;
  p.remove_prefix(6);
  for (size_t i = 0; i < std::size(kPrologueHelpers); ++i) {
    const std::string_view name = kPrologueHelpers[i];
    const std::string_view next = i + 1 < std::size(kPrologueHelpers) ? ", " : " = ...;";
    if (!p.starts_with(name) || !p.substr(name.size()).starts_with(next)) return false;
    p.remove_prefix(name.size() + next.size());
  }
  return true;
}
static_assert(prologue_binds_helpers());

/// Last text of every pass of every loop body (and first of a 'continue'): stops a loop that
/// runs past its time budget, whatever its bounds and body, after one pass.
/// The runtime's flag tables make the copy fail when the budget is spent (see pushStopTables, whose
/// field is this .s); copying from one table into another keeps the JIT from moving the read out of
/// a compiled loop. A field, not an array slot, so that the copy does not make the loop's own array
/// accesses look as if they could touch it.
/// A function with loops holds the tables in locals (kLoopLocals, first in its body) where its
/// frame has room for two more: the test then reads two registers instead of two upvalues. The
/// main chunk, whose locals are known only as it is read, tests through the upvalues.
/// Every text the compiler inserts ends so that a next statement starting with '(' cannot
/// continue it: an expression at its end is closed with ';'.
inline constexpr std::string_view kLoopCheck = " __vuvu_ld.s=__vuvu_lf.s;";
inline constexpr std::string_view kLoopCheckUpvalues = " __vuvu_sd.s=__vuvu_sf.s;";
inline constexpr std::string_view kLoopLocals = " local __vuvu_ld,__vuvu_lf=__vuvu_sd,__vuvu_sf;";
/// The test inside an expression, where no statement can go (an operand, a table constructor's
/// value): the loop test's read alone, whose value is the flag's 0 while the budget lasts (or
/// nothing, once the stop function has restarted the JIT), then the value, as
/// `kValueCheck value))`.
inline constexpr std::string_view kValueCheck = "((__vuvu_sf.s or 0) and (";

/// A numeric for with no loop in its body that runs at most 16 passes tests none of them:
/// the work between two tests stays bounded (16 passes of a body that loops nowhere; what it
/// calls tests as it is entered, and library calls of real work test themselves), and the
/// copy in each pass cost short loops run from recursion a third of their time (a search
/// whose every call runs one to eight passes). Its bounds decide it: numbers of the source
/// (Stat::few kFewKnown: no test at all), or locals, which kFewPassesLocal hands to the
/// loader's `manypasses` as the loop starts (kFewAtRun: each pass tests when it answers
/// true). Anything else (a step of -0 or 0, bounds past 2^40 where a step may not move the
/// variable, NaN, a non-number) tests every pass.
inline constexpr std::string_view kFewPassesLocal = "do local __vuvu_many=__vuvu_h.manypasses(";
inline constexpr std::string_view kFewPassesCheck = " if __vuvu_many then";

/// Opens a generic for of one expression whose text reads no `next` (Stat::next_alias), which
/// then calls the iteration helper as `next(...)`: LuaJIT's parser gives a loop whose
/// iterator is read from a variable named `next` or `pairs` its own bytecode, which steps
/// through a table in place while the iterator is the VM's next (and falls back to a call
/// each pass otherwise), and compiles it; through `__vuvu_iter` each pass called next, three
/// times slower. The loop's `end` closes the block.
inline constexpr std::string_view kNextAlias = "do local next=__vuvu_iter; ";

/// The method finder in a local of the function's own (FuncBody::finder_local), of the name
/// its calls read and tracebacks look for.
inline constexpr std::string_view kFinderLocal = " local __vuvu_mf=__vuvu_mf;";
/// The length helper in a local of the function's own (FuncBody::length_local).
inline constexpr std::string_view kLengthLocal = " local __vuvu_len=__vuvu_len;";

/// In every function body that may run other code (see FuncBody::may_call), just before its
/// first statement that may (FuncBody::calls_from; the entry where that is the first): recursion
/// that never loops (f calls g calls f ...) still meets a budget test at each call. A body, or
/// the statements ahead of the test, that only move values, make closures and tables and test
/// them run briefly and cannot recurse; a loop among them has its own test.
/// The flag is an upvalue the loader shares among all chunks, false until the watchdog sets it (to
/// the stop function, which the test calls): one load whose type is its only guard in compiled
/// code. Hoisting it out of a compiled loop is harmless: the loop's own test stays.
inline constexpr std::string_view kCallCheck = " if __vuvu_f then __vuvu_f() end";

/// kCallCheck in a function that calls itself by its own name, local or global (Fibonacci).
/// Its traces loop back to its entry, whose first read of an upvalue needs the frame's
/// function, just stored in two halves by the call: read for the flag, the flag's load waits
/// on that store. Reading an immutable helper first pins the function to a constant (a guard,
/// which waits on nothing), and the flag's upvalue then lies at a constant address. A local
/// function's call of itself pins it later in the same traces anyway. Fibonacci over
/// tools/fib_family.py's texts went from 1.58 to 1.21 times raw LuaJIT so, its slowest call
/// from 4.26 to 2.90 ns. A recursion that also returns a call takes it where the chunk's end
/// writes the plain test over its entry (Fibonacci returning `id(...)`: 1.47 to 1.08).
inline constexpr std::string_view kRecursionCheck = " if __vuvu_lr and __vuvu_f then __vuvu_f() end";

/// First text of a function body that returns a call, in place of kCallCheck: tail calls
/// (f returns g(x) returns f(x) ...) run as a loop that the JIT compiles like one, and
/// there the upvalue's read would be hoisted out of it. The loop test's copy is read at
/// every pass. A returned call whose callee the chunk cannot name makes that copy itself,
/// just before the tail call (a native callee, asked first, keeps the frame and needs none);
/// where every chain of plain tail calls through the function meets such a copy, a function
/// that returns a call of itself, or one that returns no call, the chunk's end writes
/// kCallCheck over it.
inline constexpr std::string_view kTailCallCheck = kLoopCheckUpvalues;

/// The test of a function body that returns a call of itself, in place of the other tests
/// (and where kCallCheck would go, in the branches of an if too): the JIT compiles such a
/// function's calls of itself as a loop, where it hoists the upvalue's read out, and the loop
/// test's copy, a dozen guarded loads on every entry outside such a loop, made Ackermann half
/// as slow again. Here compiled code reads one byte through one FFI pointer and copies it
/// through another, which it cannot tell apart, so the read stays in each pass (a constant
/// written instead is a store the JIT drops as a repeat, and the read then leaves the loop):
/// the watchdog sets the byte, and the test calls the stop function. (The interpreter pays more for these accesses, about 0.1 us a call, than for the
/// others' tests: such a function is a loop, which the JIT soon compiles.)
/// What such a test costs is mostly its read of the frame's function: on a path that needs it
/// nowhere else (Ackermann's `return n + 1`), a side trace loads it just after the trace before
/// stored it in two halves. Ackermann's up-recursion traces take 1.5 times raw LuaJIT's time so,
/// and as long with only that read in place of the test. The path must still test: operators'
/// metamethods alone can recurse.
inline constexpr std::string_view kSelfLoopCheck =
    " if __vuvu_lr[0]~=0 then __vuvu_st() end __vuvu_lw[0]=__vuvu_lr[0];";

/// Growable malloc'd text; release() hands the buffer over (it becomes the compile blob).
class OutBuf {
 public:
  OutBuf() = default;
  OutBuf(const OutBuf&) = delete;
  OutBuf& operator=(const OutBuf&) = delete;
  ~OutBuf() { std::free(data_); }

  void reserve(size_t n) {
    if (n > cap_) grow_to(n);
  }
  OutBuf& operator+=(char c) {
    if (size_ == cap_) grow_to(size_ + 1);
    data_[size_++] = c;
    return *this;
  }
  OutBuf& operator+=(std::string_view s) {
    if (size_ + s.size() > cap_) grow_to(size_ + s.size());
    if (s.size() <= 16) {
      // most tokens are short; a loop beats a library call here
      for (size_t i = 0; i < s.size(); ++i) data_[size_ + i] = s[i];
    } else {
      std::memcpy(data_ + size_, s.data(), s.size());
    }
    size_ += s.size();
    return *this;
  }
  /// Appends n bytes of s, where `readable` bytes from s may be read: short text is moved
  /// as one 16-byte block (the excess lands past size_ and is overwritten later).
  void append_text(const char* s, size_t n, size_t readable) {
    if (n <= 16 && readable >= 16 && cap_ - size_ >= 16) {
      std::memcpy(data_ + size_, s, 16);
      size_ += n;
      return;
    }
    *this += std::string_view(s, n);
  }
  void append(size_t n, char c) {
    if (size_ + n > cap_) grow_to(size_ + n);
    std::memset(data_ + size_, c, n);
    size_ += n;
  }
  /// Replaces text already written, byte for byte.
  void overwrite(size_t pos, std::string_view s) { std::memcpy(data_ + pos, s.data(), s.size()); }
  /// Blanks n bytes from pos, keeping line breaks.
  void blank(size_t pos, size_t n) {
    for (size_t i = pos; i < pos + n; ++i)
      if (data_[i] != '\n') data_[i] = ' ';
  }
  /// Sets the size, the text up to it written through data().
  void set_size(size_t n) { size_ = n; }
  char* data() { return data_; }
  bool empty() const { return size_ == 0; }
  char back() const { return data_[size_ - 1]; }
  size_t size() const { return size_; }
  const char* data() const { return data_; }
  void swap(OutBuf& o) {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
  }
  char* release() {
    char* d = data_;
    data_ = nullptr;
    size_ = cap_ = 0;
    return d;
  }

 private:
  void grow_to(size_t need) {
    size_t cap = cap_ + cap_ / 2;
    if (cap < need) cap = need;
    if (cap < 256) cap = 256;
    char* d = static_cast<char*>(std::realloc(data_, cap));
    if (!d) throw std::bad_alloc();
    data_ = d;
    cap_ = cap;
  }
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

/// The text of a chunk in spans, put in order at the end. The OutBuf takes text in the order
/// the source is read, statement by statement, so that no statement keeps its nested ones: a
/// function's text is held back until the expression it belongs to is written (once its
/// statement is read whole), and text only known at the end of a function or a loop goes into
/// a hole, filled then. Every span lies on the lines it was written for.
class Layout {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  /// Held spans (a function's or a table's text), in held order.
  using Held = HeldText;
  explicit Layout(OutBuf& out) : out_(out) {}
  /// Room for the spans and holes of a source of this size, so that they do not grow by copies
  /// (8 MB of game code has a span for every 40 bytes, a hole for every 80 and a third of its
  /// size in their texts; reserved pages that stay unused cost nothing).
  void reserve(size_t source_bytes) {
    spans_.reserve(source_bytes / 40);
    holes_.reserve(source_bytes / 80);
    side_.reserve(source_bytes / 3);
  }

  /// A place for text known later, here.
  uint32_t hole();
  /// The hole's text; returns its offset among the holes' texts (see side_text).
  size_t fill(uint32_t hole, std::string_view text);
  /// Marks the start of text to hold back; release() takes what came since out of the order.
  size_t hold();
  Held release(size_t mark);
  /// Puts held text here (a reference to it, resolved by assemble()).
  void place(Held held);
  /// Marks text (on one line) that the chunk's end may leave out, spans placed in it included.
  uint32_t begin_optional();
  void end_optional(uint32_t id);
  void drop_optional(uint32_t id);
  /// The holes' texts, for changes in place.
  char* side_text() { return side_.data(); }
  /// Replaces the OutBuf's text by the spans in order. Where two spans meet, a space keeps
  /// tokens that would merge apart (as TextWriter::go does).
  void assemble();

 private:
  struct Span {
    uint32_t begin, end;  // OutBuf bytes [begin, end), or hole `begin` when end == kNone, or
                          // the start or end of optional text `begin`, or held text refs_[begin]
  };
  static constexpr uint32_t kOptionalBegin = kNone - 1, kOptionalEnd = kNone - 2, kHeldRef = kNone - 3;
  std::vector<bool> dropped_;  // by optional text
  static bool text(const Span& p) { return p.end < kHeldRef; }
  void expand();
  std::string_view bytes(const Span& p) const;
  void cut();
  void append(Span p);
  OutBuf& out_;
  std::vector<Span> spans_, held_;  // held_: every held text's spans, each text's in one run
  std::vector<Held> refs_;           // by reference span
  size_t floor_ = 0;            // spans_ below this are the text around the held text being written
  std::vector<size_t> floors_;  // of the held texts around it
  std::vector<std::pair<uint32_t, uint32_t>> holes_;  // (offset, length) in side_
  std::string side_;
  uint32_t open_ = 0;  // the OutBuf's text from here on is the last span, still open
};

/// Emits a chunk as the parser reads it. A simple statement (no block inside it) is written
/// whole once read; a statement with blocks is written around them as read: open() at its
/// first token, its heads as read, its blocks' statements each as read, end_stat() after it.
class ChunkEmitter {
 public:
  ChunkEmitter(std::string_view src, TokenStream& ts, OutBuf& out);
  ~ChunkEmitter();
  ChunkEmitter(const ChunkEmitter&) = delete;
  ChunkEmitter& operator=(const ChunkEmitter&) = delete;

  void begin();  // the prologue
  /// A statement with blocks starts (nothing of it read but its kind and first token).
  void open(const Stat* s);
  /// A statement read whole: a simple one is written (`calls` and `semi` set), one with blocks
  /// gets its ';'.
  void end_stat(const Stat* s);
  /// The budget's test goes before the next statement of the function being read.
  void straight_test();
  /// `if`/`elseif` cond `then` (ending the branch before), `else`, and the closing `end`.
  void if_branch(uint32_t keyword, const Expr* cond, uint32_t then_tok);
  void if_else(uint32_t else_tok);
  void if_end(uint32_t end_tok);
  void do_head(uint32_t do_tok);
  void do_end(uint32_t end_tok);
  /// Loops: the head up to the body (a for's tokens, names and values in s), and the end.
  void while_head(const Stat* s, uint32_t while_tok, const Expr* cond, uint32_t do_tok);
  void for_head(const Stat* s);
  void loop_end(const Stat* s, uint32_t end_tok);
  void repeat_head(const Stat* s, uint32_t repeat_tok);
  void repeat_end(const Stat* s, uint32_t until_tok, const Expr* cond);
  /// `function a.b:c` / `local function f`, before the function's body.
  void function_head(const Stat* s);
  /// A function's parameters, before its body. `keyword`: a function expression's `function`,
  /// its text then held back for the expression (0 for a statement's); calls_before: it may
  /// call before its first statement (a parameter's typeof).
  void body_open(FuncBody* f, uint32_t keyword, bool calls_before);
  /// The function's `end`, its fields all set.
  void body_close(FuncBody* f);
  /// A table constructor's `{`, the separator before each field but the first, each field once
  /// read, and its `}` (`last` set): its text is held back for the expression.
  void table_open(const Expr* table);
  void table_next(uint32_t index);
  void table_field(const Expr* field);
  void table_close(Expr* table);
  /// The closing "\nend". var_flags: VarFlag bits by variable id; light_entry: by FuncBody::returns
  /// (less one), whether the function's entry needs only the test of any function that calls.
  void finish(const uint8_t* var_flags, const std::vector<uint8_t>& light_entry);

 private:
  class Impl;
  Impl* impl_;
};

}  // namespace vorn::vuvu
