// Syntax tree of a Vuvu chunk, arena-allocated. Type annotations never reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vorn::vuvu {

/// Bump allocator for trivially destructible nodes. reset() keeps the blocks so a
/// thread compiling script after script touches no fresh memory.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  [[gnu::always_inline]] void* alloc(size_t size) {
    size = (size + 7) & ~size_t{7};
    if (used_ + size > cap_) grow(size);
    void* p = cur_ + used_;
    used_ += size;
    return p;
  }
  template <class T>
  [[gnu::always_inline]] T* make() {
    return new (alloc(sizeof(T))) T();
  }
  template <class T>
  T* array(size_t n) {
    if (n == 0) return nullptr;
    return static_cast<T*>(alloc(sizeof(T) * n));
  }

  /// Where allocation stands; rewind() forgets every node made since, and keeps the blocks.
  struct Mark {
    size_t next = 0;
    char* cur = nullptr;
    size_t cap = 0, used = 0;
  };
  Mark mark() const { return Mark{next_, cur_, cap_, used_}; }
  void rewind(const Mark& m) {
    next_ = m.next;
    cur_ = m.cur;
    cap_ = m.cap;
    used_ = m.used;
  }

  /// Forgets every node; blocks are kept unless they add up to more than `keep` bytes.
  /// Whether it released them.
  bool reset(size_t keep) {
    size_t total = 0;
    for (const Block& b : blocks_) total += b.size;
    const bool release = total > keep;
    if (release) blocks_.clear();
    next_ = 0;
    cur_ = nullptr;
    cap_ = used_ = 0;
    return release;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    size_t size;
  };
  void grow(size_t need) {
    while (next_ < blocks_.size() && blocks_[next_].size < need) ++next_;
    if (next_ == blocks_.size()) {
      size_t cap = need > kChunk ? need : kChunk;
      blocks_.push_back(Block{std::unique_ptr<char[]>(new char[cap]), cap});  // no zero fill
    }
    cur_ = blocks_[next_].data.get();
    cap_ = blocks_[next_].size;
    used_ = 0;
    ++next_;
  }
  static constexpr size_t kChunk = 1024 * 1024;
  std::vector<Block> blocks_;
  size_t next_ = 0;  // first block not yet handed out
  char* cur_ = nullptr;
  size_t cap_ = 0;
  size_t used_ = 0;
};

/// What the parser learns of a variable, by id (the chunk's end has the final answer).
enum VarFlag : uint8_t {
  kBoundToFunction = 1,  // declared with a function as its value
  kAssigned = 2,         // assigned somewhere after its declaration
  kCaptured = 4,         // read or written by a nested function
  kNumericFor = 8,       // a numeric for's counter
};

enum class EK : uint8_t {
  Nil, True, False, Vararg, Number, String, Interp, Segment, Function, Table, TField,
  Binop, Unop, Name, Index, Field, Call, Method, Paren, IfElse,
  // Its operand `a`, evaluated once the budget's flag is read (see kValueCheck).
  Tested,
  // Operators over names and literals whose text is their tokens, first to last, each written
  // as it would be alone (a name renamed, a number made Lua's): no helper, no import, no type
  // assertion. A chain of them as long as the source is one node.
  Text,
};

/// Kind of a TField; a positional field is its value itself, in the table's list.
enum class FieldKind : uint8_t { Named, Keyed };

struct FuncBody;

/// Text the emitter holds back for the expression it belongs to (see Layout): a function's,
/// a table's.
struct HeldText {
  uint32_t first, count;
};

struct Expr {
  EK kind;
  uint8_t op = 0;       // Tok of the operator (Binop/Unop), FieldKind (TField), call-arg kind (Call/Method),
                        // 1 for a local (Name)
  bool typed = false;   // a type assertion (`x :: T`) follows it: its tokens are not all its text
  uint32_t first = 0;   // index of the first token
  uint32_t tok = 0;     // main token: name, literal, operator, field name, method name
  // A node holds what its kind uses: a source the size of the budget may make tens of millions.
  union {
    uint32_t var = 0;   // Name: id of the variable a local reads
    uint32_t last;      // index of a closing token (')' of calls and parentheses, ']', '}' of tables),
                        // the last one of Text
  };
  union {
    Expr* a = nullptr;  // left operand / object / condition
    HeldText held;      // Table: its text, written as its fields were read
  };
  union {
    Expr* b = nullptr;  // Binop, Index, TField: right operand / key / value
    Expr** list;        // Call, Method, Interp, IfElse: args, interpolated texts and values, branches
    FuncBody* fn;       // Function
  };

  /// Entries of list. The count is kept in the word ahead of the first entry (see
  /// counted_list): a node is then 32 bytes, and most nodes have no list.
  uint32_t count() const {
    if (!list) return 0;
    uint64_t n;
    std::memcpy(&n, list - 1, sizeof n);
    return static_cast<uint32_t>(n);
  }
};
static_assert(sizeof(Expr) == 32);

/// An array for Expr::list of n entries, its count ahead of it (nullptr for none).
inline Expr** counted_list(Arena& arena, uint32_t n) {
  if (n == 0) return nullptr;
  Expr** p = arena.array<Expr*>(size_t(n) + 1);
  const uint64_t count = n;
  std::memcpy(p, &count, sizeof count);
  return p + 1;
}

enum class SK : uint8_t {
  Local, LocalFunction, Function, Assign, Compound, Call, Do, While, Repeat, If,
  NumFor, GenFor, Return, Break, Continue,
};

struct Stat {
  SK kind;
  uint8_t op = 0;        // Tok of a compound operator
  bool is_method = false;     // function a:b()
  bool has_explist = false;   // local with '='
  uint32_t first = 0;    // first token
  uint32_t* toks = nullptr;  // keyword tokens (do/then/end/else/...), per statement kind
  uint32_t ntoks = 0;
  uint32_t nr = 0;       // entries of rhs (beside ntoks: no padding)
  // A statement holds what its kind uses (each count is 0 where its array is not).
  union {
    uint32_t* names = nullptr;  // name tokens (locals, loop vars, function name path)
    Expr** lhs;                 // assignment targets
  };
  uint32_t nnames = 0;
  uint32_t nl = 0;
  Expr** rhs = nullptr;  // values / conditions
  FuncBody* fn = nullptr;  // Function, LocalFunction
  uint32_t label = 0;         // continue label id of a loop, 0 when unused
  uint32_t wrap_from = 0;     // repeat: first body statement wrapped in do...end (UINT32_MAX none)
  uint32_t semi = 0;          // the ';' that ended the statement, 0 when none
  // return f(...): the id of f when f is a local bound to a function where declared (0 when
  // not). Unless f is ever assigned, the call is a plain tail call of a script function.
  uint32_t callee = 0;
  // while/for: the body goes into do...end ahead of the pass's budget test, whose temporaries
  // then reuse the locals' slots: compiled guards in the body stop keeping them for an exit.
  bool wrap_body : 1 = false;
  bool calls : 1 = false;       // it may run other code (a call, a metamethod, a global's __index)
  // Generic for of one expression whose text reads no variable named `next`: its iteration
  // helper is called through a local of that name (see kNextAlias).
  bool next_alias : 1 = false;
  bool plain_tests : 1 = false; // if: its conditions run no other code, so a test may go into its branches
  // return f(...) of a field or a method: the number of hidden locals (1 or 2) that hold the
  // callee (and a method's object) so that each is read once; 0 where the frame lacks room.
  uint8_t held : 2 = 0;
  // Numeric for: kFewKnown when its literal bounds give few passes, kFewAtRun when its bounds
  // are locals whose values decide it as the loop starts (see kFewPassesCheck), else 0.
  uint8_t few : 2 = 0;
};
inline constexpr uint8_t kFewKnown = 1, kFewAtRun = 2;

/// Whether a numeric for from a to b by step c runs at most 16 passes, and surely ends: each
/// bound within 2^40 and a step of at least 2^-10, so that every step moves the loop variable.
/// The loader's `manypasses` helper asks the same of bounds known only at run time.
inline bool few_passes_of(double a, double b, double c) {
  constexpr double kBound = 1099511627776.0, kStep = 1.0 / 1024;
  return a < kBound && a > -kBound && b < kBound && b > -kBound && (c >= kStep || c <= -kStep) && (b - a) / c < 16;
}

/// Whether a statement holds blocks: those are written around their blocks as they are read.
inline bool has_blocks(SK k) {
  switch (k) {
    case SK::Do: case SK::While: case SK::Repeat: case SK::If: case SK::NumFor: case SK::GenFor:
    case SK::Function: case SK::LocalFunction:
      return true;
    default:
      return false;
  }
}

struct FuncBody {
  uint32_t* params = nullptr;  // name tokens
  uint32_t np = 0;
  bool vararg = false;
  uint32_t lparen = 0, rparen = 0, vararg_tok = 0, end_tok = 0;
  bool may_call = false;  // the body calls, indexes, operates on values or reads a global
  bool loop_locals = false;  // it has a loop, and the loop test's tables in locals (kLoopLocals)
  bool finder_local = false;  // it has a loop, and the method finder of its method calls in a local
  bool length_local = false;  // it has a loop, and the length helper of its `#` in a local
  bool tail_call = false;    // the body returns a call: recursion through it runs as a loop
  uint32_t self_id = 0;      // variable id of a local function's own name, 0 otherwise
  bool self_loops = false;   // it returns a call of itself by its own name: a loop, tested by kSelfLoopCheck
  bool recurses = false;     // it calls itself by its own name, local or global: tested by kRecursionCheck
  uint32_t returns = 0;      // 1 + index of what the parser knows of its returned calls, 0 for none
  // Helper bits (see emitter.h) of the helpers it reads from their table into hidden locals at its
  // entry, where LuaJIT's upvalue limit leaves it no room for them one by one; 0 for none.
  uint32_t helper_locals = 0;
  bool namecall_methods = false;  // its calls of methods of locals take the namecall helpers too
  // A function expression's text, held back by the emitter until the expression is written, and
  // the line it ends on.
  HeldText held{};
  uint32_t end_line = 0;
};

/// Whether e holds a function expression. The left operand and the object of a suffix are
/// followed in a loop: their chains are as long as the source. Any other child is one level
/// deeper, and the parser bounds those; a table's fields are written as read, and it tells.
inline bool holds_function(const Expr* e) {
  for (; e; e = e->a) {
    switch (e->kind) {
      case EK::Function:
        return true;
      case EK::Table:
        return e->op != 0;
      case EK::Binop: case EK::Index: case EK::TField:
        if (holds_function(e->b)) return true;
        break;
      case EK::Call: case EK::Method: case EK::Interp: case EK::IfElse:
        for (uint32_t i = 0; i < e->count(); ++i)
          if (holds_function(e->list[i])) return true;
        break;
      case EK::Unop: case EK::Field: case EK::Paren: case EK::Tested:
        break;
      default:
        return false;  // no operand
    }
  }
  return false;
}

/// Number of arguments of a method call when it is fixed and small enough for a helper of
/// that arity (0..kMaxFixedArity); -1 when the last argument may give several values.
inline constexpr int kMaxFixedArity = 3;
inline int fixed_arity(const Expr* m) {
  if (m->op != 0) return 1;  // o:m"s" / o:m{...}
  const uint32_t n = m->count();
  if (n > uint32_t(kMaxFixedArity)) return -1;
  if (n == 0) return 0;
  EK last = m->list[n - 1]->kind;
  if (last == EK::Call || last == EK::Method || last == EK::Vararg) return -1;
  return static_cast<int>(n);
}

/// Whether a method call is compiled as `__vuvu_mf(o, "k")(o, ...)`: the method found by a
/// helper and called from the caller's frame, which the JIT follows as cheaply as a plain
/// call. The object is read twice, which only a local (a register or an upvalue) allows;
/// any other object goes through a namecall helper that reads it once.
inline bool direct_method_call(const Expr* m) { return m->a->kind == EK::Name && m->a->op != 0; }

}  // namespace vorn::vuvu
