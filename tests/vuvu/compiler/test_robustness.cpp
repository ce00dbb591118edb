// Whatever the bytes: a translation or a compile error, never a crash, and never text LuaJIT refuses.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lua_runner.h"
#include "vuvu/compiler/compile.h"

namespace vorn::vuvu::testing {
namespace {

// A script touching every construct, used as the seed of truncations and mutations.
const char* const kSample = R"(--!strict
type Pair<K, V> = {key: K, value: V, f: ((number) -> string)?}
export type Fn = <T>(T, ...number) -> (T | nil)
local t: {number} = {1, 2, 3, x = 0b1_0, ['y'] = 0xF_F, [[long]]}
local function sum<T>(...: number): number
  local s = 0
  for _, v in {...} do s += v end
  return s
end
@native function t.go(self, n: number?) return (n or 1) // 2 end
local o, band = {n = 1}, function(a, m) return a % (m + 1) end
function o:inc(k) self.n ..= `{k}` return self end
local i = 0
repeat
  i += 1
  if i % 2 == 0 then continue end
  local msg = if i > 2 then `big {i}` elseif i == 1 then "one" else nil
  print(msg, #t, o:inc(i):inc("x").n, (t :: any).x, t[band(i, 3) + 1], 1 + (if i > 3 then 1 else 0))
until i >= 5
while i > 0 do i -= 1 if i == 3 then continue end end
print("\u{48}\x41\65\z
      end", [==[ ]] ]==], sum(1, 2, 3) .. "!" .. 1.5e3)
)";

// The contract the generated inputs are held to: an accepted source must give text that loads,
// where load_lua's empty string means success, and a refused one must give a message and a line
// counted from 1. The expectations aren't fatal, so a loop over inputs goes on after a failure and
// reports the others as well.
void check(const std::string& src) {
  TranslateResult r = translate(src);
  if (r.ok) {
    std::string err = load_lua(r.lua);
    EXPECT_EQ(err, "") << "accepted source emitted invalid Lua\n--- source ---\n" << src << "\n--- lua ---\n" << r.lua;
  } else {
    EXPECT_GE(r.line, 1);
    EXPECT_FALSE(r.error.empty());
  }
}

// The tests below cut and mutate this sample. If it stopped compiling by itself, much of their
// input would end at that same error and reach little of the translator.
TEST(Robustness, SampleCompilesAndRuns) {
  RunResult r = run_vuvu(kSample);
  EXPECT_TRUE(r.ran) << r.error << "\n" << r.lua;
}

TEST(Robustness, EveryPrefixOfTheSample) {
  std::string s = kSample;
  // Both ends count: n = 0 is the empty source and n = s.size() the whole one. The cuts between
  // fall inside tokens too, leaving strings, comments, numbers and interpolations unfinished.
  for (size_t n = 0; n <= s.size(); ++n) check(s.substr(0, n));
}

TEST(Robustness, RandomBytes) {
  // A fixed seed makes a failing input come back on the next run. The standard fixes mt19937's
  // sequence, and plain remainders are used because the library's distributions may differ between
  // implementations.
  std::mt19937 rng(12345);
  const std::string alphabet = "abcxyz019_ \n\t()[]{}<>=~+-*/%^#.,;:'\"`\\@?|&!$\r\x01\xff";
  for (int iter = 0; iter < 3000; ++iter) {
    std::string s;
    size_t len = rng() % 120;
    for (size_t i = 0; i < len; ++i) {
      // About one byte in eight is drawn from the full range, zero included; std::string carries a
      // zero byte like any other. The rest come from characters that form tokens, so that runs of
      // them get past the lexer more often.
      s += (rng() % 8 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    check(s);
  }
}

TEST(Robustness, TokenMutationsOfTheSample) {
  static const char* const kFragments[] = {
      "end", "(", ")", "{", "}", "[", "]", "`", "`{", "}`", "::", ":", "continue", "+=", "..=", "//", "if",
      "then", "else", "local", "function", "return", "break", "repeat", "until", "do", "...", "type", "<", ">",
      "->", "?", "|", "@native", "\"", "'", "[[", "]]", "--", "\n", "=", "0b", "1_", "\\u{", ",", ";", "x",
  };
  std::mt19937 rng(777);
  const std::string base = kSample;
  for (int iter = 0; iter < 3000; ++iter) {
    // Each round starts from the intact sample, so edits don't pile up: an input is at most three
    // edits away from valid source.
    std::string s = base;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // A position equal to the size is valid for both edits: erase then removes nothing and
      // insert appends. Erase also stops at the end when fewer characters are left than asked for.
      size_t pos = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0:
          s.erase(pos, rng() % 8);
          break;
        case 1:
          // Inserted bare, a fragment can fuse with its neighbours into another token or split a
          // word; the default case puts spaces around it so that it stands as a token of its own.
          s.insert(pos, kFragments[rng() % (sizeof kFragments / sizeof kFragments[0])]);
          break;
        default:
          s.insert(pos, std::string(" ") + kFragments[rng() % (sizeof kFragments / sizeof kFragments[0])] + " ");
          break;
      }
    }
    check(s);
  }
}

// nest("(", "1", ")", 3) gives "(((1)))". Prefix and right-associative operators pass an empty
// close. The minus is passed with a space after it, since two minuses in a row would start a
// comment.
std::string nest(const std::string& open, const std::string& mid, const std::string& close, int depth) {
  std::string s;
  s.reserve((open.size() + close.size()) * static_cast<size_t>(depth) + mid.size());
  for (int i = 0; i < depth; ++i) s += open;
  s += mid;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(Robustness, DeepNestingIsACompileError) {
  const std::string cases[] = {
      nest("(", "1", ")", 100000),
      "x = " + nest("{", "", "}", 5000),
      "x = " + nest("- ", "1", "", 5000),
      "x = " + nest("not ", "1", "", 5000),
      "x = " + nest("f(", "", ")", 5000),
      "x = " + nest("t[", "1", "]", 5000),
      nest("do ", "", " end", 5000),
      nest("while x do ", "", " end", 5000),
      "x = " + nest("function() return ", "1", " end", 5000),
      "x = " + nest("if a then ", "1", " else 2", 5000),
      "x = " + nest("`{", "1", "}`", 5000),
      "x = " + nest("1 .. ", "1", "", 5000),
      "x = " + nest("2 ^ ", "1", "", 5000),
      "local x: " + nest("{", "number", "}", 5000) + " = 1",
      "local x: " + nest("(", "number", ")", 5000) + " = 1",
      "local x: " + nest("A<", "B", ">", 5000) + " = 1",
      "x = " + nest("o:m(", "", ")", 5000),
  };
  for (const std::string& src : cases) {
    TranslateResult r = translate(src);
    ASSERT_FALSE(r.ok) << src.substr(0, 60);
    // Either limit may be the one a shape meets first, so both messages are accepted. An ordinary
    // syntax error is not, even for the bare parentheses, which would be no statement at any
    // depth.
    EXPECT_TRUE(r.error == "chunk has too many syntax levels" || r.error == "function or expression too complex")
        << r.error << "\n" << src.substr(0, 60);
  }
}

TEST(Robustness, LongFlatChainsCompile) {
  std::string plus = "x = 1", fields = "x = a", calls = "x = f", ifs = "if a then", seq;
  // These chains grow in length and not in depth, so 100000 links must pass where 5000 nested
  // levels are refused.
  for (int i = 0; i < 100000; ++i) {
    plus += " + 1";
    fields += ".b";
    calls += "()";
    seq += "x = 1\n";
  }
  for (int i = 0; i < 256; ++i) ifs += " elseif a then";  // LuaJIT's time grows as the square of longer ones
  ifs += " end";
  std::string methods = "x = o";
  // Method chains and nested calls stay at 100, as they use up registers:
  // RegisterPressureIsACompileError expects 130 of either to be refused.
  for (int i = 0; i < 100; ++i) methods += ":m()";
  std::string nested_calls = "x = " + nest("f(", "", ")", 100);
  for (const std::string* src : {&plus, &fields, &calls, &ifs, &seq, &methods, &nested_calls}) {
    TranslateResult r = translate(*src);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(load_lua(r.lua), "");
  }
}

// The deepest nesting the translator accepts must still be within LuaJIT's own limits.
TEST(Robustness, DeepestAcceptedNestingLoads) {
  struct Shape {
    const char* open;
    const char* mid;
    const char* close;
  };
  const Shape shapes[] = {
      {"(", "1", ")"},           {"{", "", "}"},          {"- ", "1", ""},            {"f(", "", ")"},
      {"t[", "1", "]"},          {"o:m(", "", ")"},       {"1 .. ", "'x'", ""},       {"2 ^ ", "1", ""},
      {"1 // (", "1", ")"},      {"#", "'x'", ""},        {"`{", "1", "}`"},          {"if a then ", "1", " else 2"},
      {"function() return ", "1", " end"}, {"(function() while a do local b = ", "1", " end end)()"},
      {"{f(o:m(", "", "))}"},       {"t[band(", "1", ", 255)]"}, {"t[bit32.rshift(", "1", ", 4) + 1]"},
      {"1 + band(", "1", ", 255)"}, {"bit32.rshift(", "1", ", 4) - 1"},
  };
  // Statements: a loop's body that declares locals goes into a block of its own.
  const Shape statements[] = {
      {"while a do local b = a ", "x = 1", " end"},
      {"for i = 1, a do local b = i ", "x = 1", " end"},
      {"for k in t do local function g() end ", "x = 1", " end"},
      {"if a then for i = 1, a do local b = i ", "x = 1", " end end"},
  };
  // Adds one level at a time until the translator refuses, then loads the last accepted output. It
  // ends because the translator has a limit for the shape. A shape refused at once would leave
  // last_ok empty, which loads without error, so the depth check is what catches it: at least 10
  // levels must be accepted.
  auto deepest = [](const Shape& sh, const char* prefix) {
    int depth = 1;
    std::string last_ok;
    for (;; ++depth) {
      TranslateResult r = translate(prefix + nest(sh.open, sh.mid, sh.close, depth));
      if (!r.ok) break;
      last_ok = r.lua;
    }
    EXPECT_GT(depth, 10) << sh.open;
    EXPECT_EQ(load_lua(last_ok), "") << sh.open << " at depth " << depth - 1;
  };
  for (const Shape& sh : shapes) deepest(sh, "local a, f, o, t, band\nx = ");
  for (const Shape& sh : statements) deepest(sh, "local a, t\n");
}

// Register-hungry shapes LuaJIT would refuse are compile errors instead.
// LuaJIT refuses a number whose exponent has seven digits or more; the language reads its value.
TEST(Robustness, LongExponentsReadAsTheirValue) {
  // Leading zeros and digit separators count towards the length of the exponent but not its value:
  // 1_0e00000_01 is 10e1, which prints 100. Seven nines overflow to inf, or to 0 when negative.
  const RunCase cases[] = {
      {"huge", "print(1e9999999, -1e99999999, 1e9999999 == 1e999)", "inf\t-inf\ttrue\n"},
      {"tiny", "print(1e-9999999, 0.5e-99999999)", "0\t0\n"},
      {"leading_zeros", "print(1e0000001, 2.5E-000000001, 1_0e00000_01)", "10\t0.25\t100\n"},
      {"short_kept", "print(1e99999 == 1e999, 1e-5)", "true\t1e-05\n"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectPrints(c);
  }
}

TEST(Robustness, RegisterPressureIsACompileError) {
  std::string methods = "x = o";
  for (int i = 0; i < 130; ++i) methods += ":m()";
  // The 190 locals stay under Lua's limit of 200 and hold a register each; the call adds one for f
  // and 60 for its arguments, 251 together.
  std::string wide_call = "local a0";
  for (int i = 1; i < 190; ++i) wide_call += ", a" + std::to_string(i);
  wide_call += "\nf(a0";
  for (int i = 1; i < 60; ++i) wide_call += ", a" + std::to_string(i);
  wide_call += ")";
  // Every target of an assignment takes a register for its value before the stores.
  std::string many_targets = "local v0";
  // The same sum by another way: 150 locals, and 101 targets (v0 and then v1 to v100) that each
  // need a value, although the right side gives just one and the rest become nil.
  for (int i = 1; i < 150; ++i) many_targets += ", v" + std::to_string(i);
  many_targets += "\nv0";
  for (int i = 1; i <= 100; ++i) many_targets += ", v" + std::to_string(i);
  many_targets += " = 1";
  const std::string cases[] = {methods, "x = " + nest("f(", "", ")", 130), "x = " + nest("o:m(", "", ")", 70),
                               wide_call, many_targets};
  for (const std::string& src : cases) {
    TranslateResult r = translate(src);
    ASSERT_FALSE(r.ok) << src.substr(0, 60);
    EXPECT_EQ(r.error, "function or expression too complex") << src.substr(0, 60);
  }
}

}  // namespace
}  // namespace vorn::vuvu::testing

namespace vorn::vuvu::testing {
namespace {

std::string times(std::string_view piece, int n) {
  std::string s;
  s.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Opens each function inside the one before and closes them all at the end, so the innermost sees
// every name. Inner names shadow equal outer ones, which stay in scope: nested_functions(2, 195)
// has 2 * 196 = 392 with the functions' own names, nested_functions(3, 150) has 3 * 151 = 453. No
// single function passes 200 locals.
std::string nested_functions(int count, int locals) {
  std::string s, names = "local v0";
  for (int i = 1; i < locals; ++i) names += ", v" + std::to_string(i);
  for (int i = 0; i < count; ++i) s += "local function f" + std::to_string(i) + "()\n" + names + "\n";
  s += "x = g\n";
  for (int i = 0; i < count; ++i) s += "end\n";
  return s;
}

// Shapes that crashed the translator (recursion down a chain as long as the source) or that
// LuaJIT loads in time growing as the square of their length: each translates at once, or
// ends in an error that names what is too long. Empty `error`: it translates and LuaJIT
// loads the text (or refuses the jumps' range, which it checks in passing).
TEST(Robustness, HostileShapesTranslateOrNameTheirLimit) {
  struct Shape {
    const char* name;
    std::string src;
    const char* error;
  };
  // A call with 127 'or's in its argument. The case using it joins 128 such calls by 127 more, and
  // substr(3) drops "x =" from the repeated copies. It is accepted although it holds thousands of
  // operators, because each argument's chain is counted apart from the outer one.
  const std::string or_calls = "x = f(a" + times(" or a", 127) + ")";
  // Pairs of cases pin a limit from both sides: 128 'or's pass, while 65 copies of " or not (a and
  // a)" hold 130 operators and fail. An if-expression passes with 63 elseif branches and fails
  // with 64.
  const Shape shapes[] = {
      {"returned call of a long sum", "return f(" + times("a+", 200000) + "a)", ""},
      {"returned call of a long call chain", "return f" + times("()", 200000), ""},
      {"returned call through a long field chain", "return o" + times(".f", 200000) + "(1)", ""},
      {"while over a long sum", "while " + times("a+", 200000) + "a do end", ""},
      {"'or' at the limit", "x = a" + times(" or a", 128), ""},
      {"'or' past the limit", "x = a" + times(" or a", 200000), "expression too complex"},
      {"'and' in parentheses and under 'not' count", "x = a" + times(" or not (a and a)", 65),
       "expression too complex"},
      {"calls close their arguments' chains", or_calls + times(" or" + or_calls.substr(3), 127), ""},
      {"if-expression at the limit", "x = if a then 1" + times(" elseif a then 1", 63) + " else 2", ""},
      {"if-expression past the limit", "x = if a then 1" + times(" elseif a then 1", 64) + " else 2",
       "expression too complex"},
      {"elseif past the limit", "if a then" + times(" elseif a then", 100000) + " end",
       "if statement has more than 256 'elseif' branches"},
      {"breaks at the limit", "while a do " + times("if a then break end ", 128) + "end", ""},
      {"breaks past the limit", "while a do " + times("if a then break end ", 100000) + "end",
       "loop has more than 128 'break' and 'continue' statements"},
      {"continues past the limit", "for i = 1, 2 do " + times("if a then continue end ", 129) + "end",
       "loop has more than 128 'break' and 'continue' statements"},
      {"an inner loop's exits are its own", "while a do " + times("while a do break end ", 1000) + "end", ""},
      {"locals in scope at the limit", nested_functions(2, 195), ""},
      {"locals in scope past the limit", nested_functions(3, 150), "too many local variables and upvalues in scope"},
  };
  for (const Shape& sh : shapes) {
    const TranslateResult r = translate(sh.src);
    if (*sh.error == '\0') {
      ASSERT_TRUE(r.ok) << sh.name << ": " << r.error;
      const std::string load = load_lua(r.lua);
      EXPECT_TRUE(load.empty() || load.find("control structure too long") != std::string::npos)
          << sh.name << ": " << load;
    } else {
      ASSERT_FALSE(r.ok) << sh.name;
      // The expected text is searched for within the message, so wording around it may change
      // while the named limit may not.
      EXPECT_NE(r.error.find(sh.error), std::string::npos) << sh.name << ": " << r.error;
      EXPECT_GE(r.line, 1) << sh.name;
    }
  }
}

}  // namespace
}  // namespace vorn::vuvu::testing
