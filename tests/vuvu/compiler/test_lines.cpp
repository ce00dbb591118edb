// Line N of the output is line N of the source, whatever construct spans the lines.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "lua_runner.h"
#include "vuvu/compiler/compile.h"

namespace vorn::vuvu::testing {
namespace {

// Every identifier "mN" in the output must sit on line N.
void expect_markers_on_their_lines(const std::string& lua) {
  int line = 1, seen = 0;
  for (size_t i = 0; i < lua.size(); ++i) {
    char c = lua[i];
    if (c == '\n') {
      ++line;
      continue;
    }
    // An 'm' inside a longer name, as in "loop_m3", is no marker, so the character before it must
    // not belong to an identifier. The casts to unsigned char keep isalnum and isdigit defined for
    // bytes above 127.
    bool word_start = i == 0 || !(std::isalnum(static_cast<unsigned char>(lua[i - 1])) || lua[i - 1] == '_');
    if (c == 'm' && word_start && i + 1 < lua.size() && std::isdigit(static_cast<unsigned char>(lua[i + 1]))) {
      size_t j = i + 1;
      int n = 0;
      while (j < lua.size() && std::isdigit(static_cast<unsigned char>(lua[j]))) n = n * 10 + (lua[j++] - '0');
      // A digit run that goes on as a name, such as "m3x", is skipped whole. The scan itself moves
      // on by one character, and digits can't start a marker.
      if (j < lua.size() && (std::isalnum(static_cast<unsigned char>(lua[j])) || lua[j] == '_')) continue;
      EXPECT_EQ(n, line) << "marker m" << n << " emitted on line " << line << "\n" << lua;
      ++seen;
    }
  }
  // Without this, an output that lost its markers would pass with nothing compared.
  EXPECT_GT(seen, 0);
}

// Counts lines as Lua's lexer does: "\r\n" and "\n\r" end one line, a lone '\r' or '\n' also one,
// and text without any is one line. The CrLfLineEndings source has five "\r\n" pairs and so six
// lines; counting each byte would give eleven.
int count_lines(const std::string& s) {
  int n = 1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      ++n;
    } else if (s[i] == '\n') {
      if (i + 1 < s.size() && s[i + 1] == '\r') ++i;
      ++n;
    }
  }
  return n;
}

struct LineCase {
  const char* name;
  const char* src;  // ends with error('boom') on its last line
};

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, MarkersAndRuntimeErrorsKeepTheirLines) {
  std::string src = GetParam().src;
  RunResult r = run_vuvu(src);
  ASSERT_TRUE(r.loaded) << r.error << "\n" << r.lua;
  expect_markers_on_their_lines(r.lua);
  int src_lines = count_lines(src);
  EXPECT_EQ(count_lines(r.lua), src_lines + 1) << r.lua;  // plus the closing "end"
  // The text and the line the runtime reports are checked separately. MethodCallArgs has 5 source
  // lines, so its output has 6 and its error must read "t:5: boom".
  EXPECT_EQ(r.error, "t:" + std::to_string(src_lines) + ": boom") << r.lua;
}

// In a new case, mN must stand on line N and at least one marker must reach the output. Many
// markers are globals nobody sets, so they read nil: where nil would fail, as in arithmetic, the
// source writes (m3 or 0).
const LineCase kCases[] = {
    {"MethodCallArgs", "local o = {f = function(self, a, b) return a end}\nlocal r = o:f(\nm3,\nm4)\nerror('boom')"},
    {"MethodChain", "local o = {}\nfunction o:g() return self end\nlocal x = o\n:g()\n:g(m5)\nerror('boom')"},
    {"CompoundIndexTarget", "local t, k = {1}, 1\nt[\nk + (m3 or 0) * 0\n] += (\nm5 or 0) +\n1\nerror('boom')"},
    {"CompoundFieldAndConcat", "local o = {s = ''}\no.s ..=\n'x' ..\n(m4 or '')\no.s = 3 o.s //= 2 local m5 = 0\nerror('boom')"},
    {"IfExpression", "local c = true\nlocal v = if m2\nthen m3\nelseif m4 then\nm5\nelse\nm7\nerror('boom')"},
    {"Interpolation", "local m1 = 1\nlocal s = `a{m2} {\nm3 } b{\nm4\n}`\nerror('boom')"},
    {"ConcatAndFloorDivChains", "local a, b = 1, 2\nlocal s = a ..\n(m3 or b)\n.. a // b\n//\n(m6 or b)\nerror('boom')"},
    {"LongStringsAndComments",
     "local m1 = [[\nline\n]] --[==[ comment\n\n]==] local m5 = 'a\\\nb' .. \"\\z\n   c\"\nlocal m8 = #'x'\nerror('boom')"},
    {"TypeDeclarations",
     "type m1 = {\n  x: number,\n  f: (number) -> (\n    string)\n}\nexport type m7<T> =\nT?\nlocal m8: {\n  number\n} = {}\nerror('boom')"},
    {"FunctionAnnotations",
     "local function m1<T>(\n  m2: T,\n  m3: {\n    number }\n): (\n  T, number)\n  return m7\nend\nerror('boom')"},
    {"RepeatContinueWrapping",
     "local i = 0\nrepeat\n  i += 1\n  if m4 or i < 3 then\n    continue\n  end\n  local m7 = i\nuntil i > 3\nerror('boom')"},
    {"LoopContinueBeforeReturn",
     "local function f()\n  while m2 do\n    if m3 then continue end\n    return m4\n  end\nend\nerror('boom')"},
    {"GeneralizedFor", "for m1, k in\n{m2}\ndo\nlocal m4 = k\nend\nerror('boom')"},
    {"LengthAndCasts", "local t = {n = 1}\nlocal n = #\n(m3 or '') .. (t ::\nany).n + (m4 or 0)\nerror('boom')"},
    {"AttributeAndStatementParen", "@native\nfunction m2() end local f = m2\nlocal m3 = `x`\n(f)()\nerror('boom')"},
    {"CallTestAfterABaseCase",
     "local function f(n, m1)\n  if n < 1 then return 0 end\n  return m3 or f(n - 1)\nend\nlocal m5 = f(3)\n"
     "error('boom')"},
    // Functions and tables are written as they are read, and placed where their expression goes.
    {"HeldFunctionsAndTables",
     "local t = {\n  a = function(x)\n    return m3\n  end,\n  b = {m5,\n  {m6}},\n  c = function() return function()\n"
     "    return m8 end end\n}\nerror('boom')"},
    {"ChainsAndOperatorsAsTheirTokens",
     "local a = {b = {c = {d = {}}}}\nlocal x = a\n.b\n.c\n.d[\nm6] or 1 +\n(m7 or 1) *\n(m8 or 1)\nerror('boom')"},
    // A short loop's bounds in locals are asked again before its `for`, on the for's line.
    {"ShortLoopBoundsOnLaterLines", "local a, b = 1, 3\nfor m2 = a,\nb do\n  local m4 = 1\nend\nerror('boom')"},
    {"CrLfLineEndings", "local m1 = 1\r\nlocal m2 = [[a\r\nb]]\r\n\r\nlocal m5 = `x{m5}`\r\nerror('boom')"},
};

// The case's name becomes the test's suffix, so it must be unique here and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Translator, Lines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// A token's length is kept in a byte up to 254 and looked up past it: text and lines around that.
TEST(Translator, TokensOfAnyLengthKeepTheirTextAndLines) {
  for (size_t n : {254, 255, 256, 5000}) {
    const std::string name(n, 'v'), body(n, 's');
    // A long string drops the newline right after its opening brackets and keeps the one before
    // its closing ones, so the value is n + 1 characters plus the n of the quoted body: 509 for n
    // = 254. The zeros after "+ 0" make a numeral of n + 1 characters that adds nothing.
    const std::string src = "local " + name + " = [[\n" + body + "\n]] .. '" + body + "'\n" +  // lines 1-3
                            "local m4, len = 0, #" + name + " + 0" + std::string(n, '0') + "\n" +
                            "if len ~= " + std::to_string(2 * n + 1) + " then error('length') end error('boom')";
    RunResult r = run_vuvu(src);
    ASSERT_TRUE(r.loaded) << n << ": " << r.error;
    expect_markers_on_their_lines(r.lua);
    // One comparison covers both promises: a wrong length raises 'length' in place of 'boom', and
    // a lost line changes the 5.
    EXPECT_EQ(r.error, "t:5: boom") << n;
  }
}

}  // namespace
}  // namespace vorn::vuvu::testing
