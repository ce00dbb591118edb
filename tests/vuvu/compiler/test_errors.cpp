// Compile errors: the blob carries ":LINE: message" with Lua-like wording.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lua_runner.h"
#include "vuvu/compiler/compile.h"
#include "vuvu/compiler/emitter.h"

namespace vorn::vuvu {
namespace {

// Compiles short or generated programs and checks the exact error text, the size limits and the
// layout of the returned blob. Table rows reach compile_error through the CompileError fixture; it
// folds a blob into one string, the message for tag 1 and "(compiled)" for another tag. Several
// limits are tested from both sides, with the largest input that fits in CompileLimits and one
// step more in the table. Where LuaJIT's own limits matter, run_error also loads and runs the
// translation. The CompileBlob tests read the raw bytes instead, and free each blob themselves.
std::string compile_error(const std::string& src) {
  size_t n = 0;
  char* blob = vuvu_compile(src.data(), src.size(), nullptr, &n);
  EXPECT_NE(blob, nullptr);
  // EXPECT_NE records a failure but carries on, and gtest's ASSERT macros cannot be used in a
  // function that returns a value, so this return keeps a null blob from being read.
  if (!blob) return "";
  // n counts the tag byte, so the message is the n - 1 bytes after it, taken by length and not up
  // to a terminator. The copy has to be made before the blob is freed.
  std::string out = blob[0] == 1 ? std::string(blob + 1, n - 1) : std::string("(compiled)");
  std::free(blob);
  return out;
}

// src is a std::string so that rows can be built with the generators below. error is the whole
// message with its ":LINE:" prefix, since the test compares for equality.
struct ErrorCase {
  const char* name;
  std::string src;
  const char* error;
};

// The leading :: is needed: inside vorn::vuvu a plain testing finds vorn::vuvu::testing, the
// namespace of the runner helpers, before gtest's.
class CompileError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CompileError, ReportsLineAndMessage) {
  EXPECT_EQ(compile_error(GetParam().src), GetParam().error);
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string many_locals(int n) {
  std::string s = "local a0";
  for (int i = 1; i < n; ++i) s += ", a" + std::to_string(i);
  return s;
}

// Reads the names many_locals declares; sum_of_locals(3) is "a0 + a1 + a2". n must not exceed the
// number declared, or the extra names would be globals and not count as upvalues.
std::string sum_of_locals(int n) {
  std::string s = "a0";
  for (int i = 1; i < n; ++i) s += " + a" + std::to_string(i);
  return s;
}

// The sum is an operation on values, so f falls under the lower limit of 59: with n = 60 it gets
// the message about the runtime needing one, with n = 61 the one about more than 60.
std::string many_upvalues(int n) { return many_locals(n) + "\nlocal function f() return " + sum_of_locals(n) + " end"; }

// A function on line 2 that uses 59 upvalues (too many to leave room for the runtime's helpers
// one by one), `locals` locals of its own and a call with `args` arguments, then a call of it.
std::string at_the_upvalue_limit(int locals, int args) {
  std::string s = many_locals(59) + "\nlocal function f()\n";
  // Repeating the name b is enough, because each entry in the list takes a local of its own: 196
  // gives b0 and 195 times b. With 0 the line is left out.
  if (locals) s += "  local b0" + repeat(", b", locals - 1) + "\n";
  // args must be at least 1, as the first 0 is always written. Nothing in the source sets the
  // global x, so the loop body has to compile and load but does not run, and g need not exist.
  s += "  while x do x = g(0" + repeat(", 0", args - 1) + ") .. (" + sum_of_locals(59) + ") end\nend\nf()";
  return s;
}

const ErrorCase kCases[] = {
    {"UnexpectedSymbol", "x = = 1", ":1: unexpected symbol near '='"},
    {"UnexpectedEof", "local x = 1 +", ":1: unexpected symbol near '<eof>'"},
    {"FirstErrorInSourceOrder", "x = 1\ny = = 2\nz = 0b2\nw = 'open", ":2: unexpected symbol near '='"},
    {"MalformedTokenAfterValidCode", "x = 1\nfunction f()\n  return 0b2\nend", ":3: malformed number near '0b2'"},
    {"UnclosedIfSameLine", "if x then", ":1: 'end' expected near '<eof>'"},
    {"UnclosedFunctionNamesOpener", "function f()\n  g()\n", ":3: 'end' expected (to close 'function' at line 1) near '<eof>'"},
    {"UnclosedParen", "f(1,\n2", ":2: ')' expected (to close '(' at line 1) near '<eof>'"},
    {"ExpectedEof", "return 1\nx = 2", ":2: '<eof>' expected near 'x'"},
    {"BareExpression", "local y\ny", ":2: '=' expected near '<eof>'"},
    {"AssignToCall", "f() = 1", ":1: syntax error near '='"},
    {"CompoundOnCall", "f() += 1", ":1: syntax error near '+='"},
    {"AmbiguousCall", "local a = f\n(g)()", ":2: ambiguous syntax (function call x new statement) near '('"},
    {"UnfinishedString", "x = \"abc\ny = 1", ":1: unfinished string near '\"abc'"},
    {"UnfinishedLongString", "x = [[abc\n\n", ":3: unfinished long string near '<eof>'"},
    {"UnfinishedLongComment", "--[==[ c\n]]", ":2: unfinished long comment near '<eof>'"},
    {"InvalidLongDelimiter", "x = [==", ":1: invalid long string delimiter near '[='"},
    {"MalformedNumber", "x = 3..2", ":1: malformed number near '3..2'"},
    {"MalformedBinary", "x = 0b102", ":1: malformed number near '0b102'"},
    {"NumberSuffixRejected", "x = 1LL", ":1: malformed number near '1LL'"},
    {"InvalidEscape", "x = '\\q'", ":1: invalid escape sequence near ''\\q'"},
    {"DecimalEscapeTooLarge", "x = '\\300'", ":1: escape sequence too large near ''\\300'"},
    {"UnicodeEscapeTooLarge", "x = '\\u{110000}'", ":1: escape sequence too large near ''\\u{110000'"},
    {"UnicodeEscapeUnclosed", "x = '\\u{41'", ":1: invalid escape sequence near ''\\u{41''"},
    {"StrayTilde", "x = 5 ~ 3", ":1: unexpected symbol near '~'"},
    {"ControlByte", std::string("x = 1\n\x01"), ":2: unexpected symbol near '<\\1>'"},
    {"BreakOutsideLoop", "if x then break end", ":1: no loop to break near 'break'"},
    {"ContinueOutsideLoop", "local function f()\n  continue\nend", ":2: no loop to continue near 'continue'"},
    {"ContinueInFunctionInsideLoop", "while true do\n  local f = function() continue end\nend",
     ":2: no loop to continue near 'continue'"},
    {"StatementAfterBreak", "while true do break x = 1 end", ":1: 'end' expected near 'x'"},
    {"VarargOutsideVarargFunction", "function f() return ... end", ":1: cannot use '...' outside a vararg function near '...'"},
    {"GotoIsNotAStatement", "goto done", ":1: '=' expected near 'done'"},
    {"LabelsAreNotSyntax", "::done::", ":1: unexpected symbol near '::'"},
    {"IfExpressionNeedsElse", "local v = if a then b\nprint(v)", ":2: 'else' expected near 'print'"},
    {"EmptyInterpolation", "x = `a{}b`", ":1: malformed interpolated string, expected expression inside '{}' near '`a{}'"},
    {"EmptyInterpolationRightAfterName", "x`a{}`",
     ":1: malformed interpolated string, expected expression inside '{}' near '`a{}'"},
    {"UnfinishedInterpolation", "x = `abc\n", ":1: unfinished string near '`abc'"},
    {"InterpolationMissingBrace", "x = `a{b c}`", ":1: '}' expected near 'c'"},
    {"InterpolationInvalidEscape", "x = `\\q`", ":1: invalid escape sequence near '`\\q'"},
    {"TypeExpected", "local x: = 1", ":1: type expected near '='"},
    {"TypeDeclNeedsAssign", "type T number", ":1: '=' expected near 'number'"},
    {"ContinueSkipsUntilLocal",
     "repeat\n  if a then continue end\n  local done = true\nuntil done",
     ":4: local 'done' used in the 'until' condition is skipped by 'continue' at line 2"},
    {"ContinueSkipsUntilLocalInClosure",
     "repeat\n  if a then\n    continue\n  end\n  local n = 1\nuntil (function() return n end)()",
     ":6: local 'n' used in the 'until' condition is skipped by 'continue' at line 3"},
    {"ParseErrorBeforeMalformedTokenFarIn", repeat("x = 1\n", 200) + "y = = 2\nz = 0b2",
     ":201: unexpected symbol near '='"},
    {"MalformedTokenBeforeParseErrorFarIn", repeat("x = 1\n", 200) + "z = 0b2\ny = = 2",
     ":201: malformed number near '0b2'"},
    {"ErrorAfterLongStatements", "x = {" + repeat("1, ", 5000) + "}\nlocal t = {" + repeat("2, ", 5000) + "} y = = 1",
     ":2: unexpected symbol near '='"},
    {"TooManySyntaxLevels", "x = " + repeat("(", 300) + "1" + repeat(")", 300),
     ":1: chunk has too many syntax levels"},
    {"TooManyLocals", many_locals(201), ":1: main function has more than 200 local variables"},
    {"TooManyLocalsWithLoopSlots", many_locals(197) + "\nfor i = 1, 2 do end",
     ":2: main function has more than 200 local variables"},
    {"TooManyUpvalues", many_upvalues(61),
     ":2: function at line 2 uses more than 60 upvalues; at most 60 are allowed (59 in a function that calls, loops or "
     "operates on values)"},
    {"NoUpvalueLeftForTheRuntime", many_upvalues(60),
     ":2: function at line 2 uses 60 upvalues; at most 59 are allowed in a function that calls, loops or operates on "
     "values (the runtime needs one)"},
    {"NoLocalsLeftForTheRuntime", at_the_upvalue_limit(197, 1),
     ":2: function at line 2 uses 59 upvalues and 197 local variables; with that many upvalues at most 196 local "
     "variables are allowed here (the runtime needs 4)"},
    {"NoSlotsLeftForTheRuntime", at_the_upvalue_limit(0, 242),
     ":2: function at line 2 uses 59 upvalues; with that many, it or an expression in it is too complex"},
};

// The row's name becomes the end of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Translator, CompileError, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// "(ran)" when the translation compiles and LuaJIT loads and runs what it gives, else the error.
std::string run_error(const std::string& src) {
  const testing::RunResult r = testing::run_vuvu(src);
  return r.ran ? "(ran)" : r.error;
}

// Counterparts of the table's limit rows: 200 locals against 201, and 196 plus the four loop slots
// against 197. The 60-upvalue function only builds a table, so it keeps the full limit of 60;
// substr(6) cuts "local " off to leave the bare list of names.
TEST(CompileLimits, LimitsThatStillFitCompile) {
  EXPECT_EQ(compile_error(many_locals(200)), "(compiled)");
  EXPECT_EQ(compile_error(many_locals(196) + "\nfor i = 1, 2 do end"), "(compiled)");
  // At LuaJIT's limits, with the helpers through their table where the function needs them.
  EXPECT_EQ(run_error(many_locals(60) + "\nlocal function f() return {" + many_locals(60).substr(6) + "} end\nf()"),
            "(ran)");
  // 196 locals and the 4 the runtime needs make exactly 200; the table's row with 197 fails.
  // Below, 241 arguments fit and 242 do not.
  EXPECT_EQ(run_error(at_the_upvalue_limit(196, 1)), "(ran)");
  EXPECT_EQ(run_error(at_the_upvalue_limit(0, 241)), "(ran)");
}

TEST(CompileBlob, SuccessHasTagZeroPrologueAndEnd) {
  // print and math are each read twice, so the list at the end of the output shows both that
  // repeats are dropped and that names stand in order of first use.
  const std::string src = "print(1)\nprint(math.pi, type(1), math.huge)";
  size_t n = 0;
  char* blob = vuvu_compile(src.data(), src.size(), nullptr, &n);
  ASSERT_NE(blob, nullptr);
  std::string text(blob + 1, n - 1);
  EXPECT_EQ(blob[0], 0);
  std::free(blob);
  const std::string prologue(kPrologue);
  EXPECT_EQ(text.substr(0, prologue.size()), prologue);
  // then the names it reads through its imports, each once
  EXPECT_TRUE(text.ends_with("\nend,\"print\",\"math\",\"type\"")) << text;
}

// Covers a null source of length 0 with null options, then an empty string with an options struct.
// Each call returns a new blob, so the first is freed before the pointer is reused.
TEST(CompileBlob, EmptyAndNullSourceCompile) {
  size_t n = 0;
  char* blob = vuvu_compile(nullptr, 0, nullptr, &n);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob[0], 0);
  std::free(blob);
  vuvu_CompileOptions opts;
  blob = vuvu_compile("", 0, &opts, &n);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob[0], 0);
  std::free(blob);
}

}  // namespace
}  // namespace vorn::vuvu

namespace vorn::vuvu {
namespace {

// A call's '(' on the line a multi-line string ends on continues the expression; each of
// \r\n, \n\r, \r and \n ends one line.
TEST(CompileLimits, CallOnTheLineAMultiLineStringEnds) {
  EXPECT_EQ(compile_error("local a = f[[x\r\ny\n\rz\rw\nv]](g)"), "(compiled)");
  EXPECT_EQ(compile_error("local a = f'x\\\r\ny'(g)"), "(compiled)");
  EXPECT_EQ(compile_error("local a = f[[x\r\ny]]\n(g)"),
            ":3: ambiguous syntax (function call x new statement) near '('");
}

TEST(CompileLimits, SourceOfMoreThanTheLimitIsRefusedUpFront) {
  // The two dashes and kMaxSourceBytes - 2 letters make exactly the limit, which is still
  // accepted. The source is a single comment, so after one more letter only its size can be the
  // reason for the error.
  std::string src = "--" + std::string(kMaxSourceBytes - 2, 'x');
  EXPECT_EQ(compile_error(src), "(compiled)");
  src += 'x';
  EXPECT_EQ(compile_error(src), ":1: source too large (" + std::to_string(kMaxSourceBytes + 1) +
                                    " bytes; at most 8 MiB are allowed)");
}

}  // namespace
}  // namespace vorn::vuvu
