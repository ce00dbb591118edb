// Every library function with optional arguments, called with and without them: an
// optional argument must be read before the function pushes anything of its own.
#include "vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

// Rows hold pointers to string literals, so they own nothing. An expr is pasted inside
// table.pack(...), so it must be a valid Lua expression rather than a statement.
struct Row {
  const char* expr;    // a call; its results are shown space-separated
  const char* result;  // or "error: <message>"
};

class OptionalArgs : public VuvuTest {
 protected:
  // GoogleTest builds a new fixture object for each TEST_F, so this runs once per test and not
  // once per row: the rows of one table all follow a single sandbox() call.
  void SetUp() override {
    VuvuTest::SetUp();
    sandbox();
  }

  // The library name only labels failures. The check is a non-fatal EXPECT, so a row that
  // mismatches does not stop the rows after it.
  void check(const char* library, std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(library) + ": " + row.expr);
      // table.pack records the count in r.n, so nil results still show: a lone nil gives "nil",
      // and string.byte('AB', 1, 2) gives "65 66". The expression stays on the chunk's first line,
      // which is why expected errors read "Script:1:".
      std::string lua = std::string("local r = table.pack(") + row.expr +
                        ")\nlocal out = {}\nfor i = 1, r.n do out[i] = tostring(r[i]) end\n"
                        "return table.concat(out, ' ')";
      Outcome r = run(lua);
      // The result string is read only when the status is 0; otherwise the error text is compared
      // with its "error: " prefix.
      EXPECT_EQ(r.status == 0 ? std::string(lua_tostring(last, -1)) : "error: " + r.error, row.result);
    }
  }
};

// A nil in the middle must count as absent while later arguments still apply, as in unpack({1, 2},
// nil, 1). A false fill value must not count as absent. The overlapping move expects 1,1,2,3;
// copying front to back would give 1,1,1,1.
TEST_F(OptionalArgs, TableLibrary) {
  check("table", {
      {"#table.create(3)", "0"},
      {"table.create(3)[1]", "nil"},
      {"table.concat(table.create(3, 'x'))", "xxx"},
      {"table.create(2, false)[2]", "false"},
      {"table.concat({1, 2, 3})", "123"},
      {"table.concat({1, 2, 3}, '-')", "1-2-3"},
      {"table.concat({1, 2, 3}, '-', 2)", "2-3"},
      {"table.concat({1, 2, 3}, '-', 1, 2)", "1-2"},
      {"table.concat({1, 2, 3}, nil, 3)", "3"},
      {"table.unpack({1, 2, 3})", "1 2 3"},
      {"table.unpack({1, 2, 3}, 2)", "2 3"},
      {"table.unpack({1, 2, 3}, 2, 2)", "2"},
      {"unpack({1, 2}, nil, 1)", "1"},
      {"table.find({'a', 'b', 'a'}, 'a')", "1"},
      {"table.find({'a', 'b', 'a'}, 'a', 2)", "3"},
      {"table.find({'a'}, 'z')", "nil"},
      {"table.concat(table.move({1, 2, 3}, 1, 3, 2), ',')", "1,1,2,3"},
      {"table.concat(table.move({1, 2, 3}, 1, 2, 1, {}), ',')", "1,2"},
      {"table.pack().n", "0"},
      {"table.remove({}) == nil", "true"},
      {"table.remove({1, 2, 3})", "3"},
      {"table.remove({1, 2, 3}, 1)", "1"},
  });
}

// The find rows tell pattern from plain search: '.' matches any character at 1, but with the
// fourth argument true only the dot at 2.
TEST_F(OptionalArgs, StringLibrary) {
  check("string", {
      {"string.sub('hello', 2)", "ello"},
      {"string.sub('hello', 2, 3)", "el"},
      {"string.byte('AB')", "65"},
      {"string.byte('AB', 2)", "66"},
      {"string.byte('AB', 1, 2)", "65 66"},
      {"string.rep('ab', 2)", "abab"},
      {"string.rep('ab', 2, ',')", "ab,ab"},
      {"string.find('a.b', '.')", "1 1"},
      {"string.find('a.b', '.', 2)", "2 2"},
      {"string.find('a.b', '.', 1, true)", "2 2"},
      {"string.match('abc', '%a', 2)", "b"},
      {"string.gsub('aaa', 'a', 'b')", "bbb 3"},
      {"string.gsub('aaa', 'a', 'b', 2)", "bba 2"},
      {"table.concat(string.split('a,b'), ' ')", "a b"},
      {"table.concat(string.split('a b', ' '), '|')", "a|b"},
      {"string.format('%d', 3)", "3"},
      {"string.format('%s %s', 1, true)", "1 true"},
      {"#tostring(nil)", "3"},
  });
}

// Noise is compared with explicit zeros, so no noise value is pinned. Omitted widths mean 1 bit:
// extract(255, 4) is 1, while width 4 gives 15. The doubled backslashes leave the decimal escapes
// for Lua to read, and those two bytes form one character.
TEST_F(OptionalArgs, MathBitUtf8) {
  check("math/bit32/utf8", {
      {"math.log(1)", "0"},
      {"math.log(8, 2)", "3"},
      {"math.noise(0.5) == math.noise(0.5, 0, 0)", "true"},
      {"math.noise(0.5, 0.25) == math.noise(0.5, 0.25, 0)", "true"},
      {"math.random(1) ", "1"},
      {"math.max(1)", "1"},
      {"math.floor(2.5)", "2"},
      {"bit32.extract(255, 4)", "1"},
      {"bit32.extract(255, 4, 4)", "15"},
      {"bit32.replace(0, 1, 4)", "16"},
      {"bit32.replace(0, 3, 4, 2)", "48"},
      {"utf8.len('h\\195\\169')", "2"},
      {"utf8.len('abc', 2)", "2"},
      {"utf8.len('abc', 1, 2)", "2"},
      {"utf8.codepoint('abc')", "97"},
      {"utf8.codepoint('abc', 2)", "98"},
      {"utf8.codepoint('abc', 1, 3)", "97 98 99"},
      {"utf8.offset('abc', 2)", "2"},
      {"utf8.offset('abc', 1, 3)", "3"},
      {"utf8.offset('abc', -1)", "3"},
  });
}

// Results that vary by run are reduced to a type, a comparison or a short prefix. The '!' asks for
// UTC, so time 0 is 1970 in every time zone.
TEST_F(OptionalArgs, BaseCoroutineDebug) {
  check("base", {
      {"tonumber('10')", "10"},
      {"tonumber('ff', 16)", "255"},
      {"select(2, pcall(error))", "nil"},
      {"select(2, pcall(error, 'x'))", "x"},  // level 1 is pcall itself
      {"select(2, pcall(error, 'x', 0))", "x"},
      {"select(2, pcall(error, 'x', 2))", "Script:1: x"},
      {"collectgarbage('count') > 0", "true"},
      {"type(collectgarbage())", "error: Script:1: collectgarbage must be called with 'count'"},
      {"rawequal(getfenv(), getfenv(1))", "true"},
      {"coroutine.close(coroutine.create(function() end))", "true"},
      {"type(debug.traceback())", "string"},
      {"debug.traceback('m'):sub(1, 2)", "m\n"},
      {"debug.info(1, 'l')", "1"},
      {"os.date('!%Y', 0)", "1970"},
      {"type(os.time())", "number"},
  });
}

// A coroutine that died with an error reports that error when it is closed.
TEST_F(OptionalArgs, CoroutineCloseAfterAnError) {
  // Level 0 keeps a position out of the message. The table error is compared with == false, which
  // keeps only the first result, since a table's text form varies. In the last row running() is
  // called by the chunk itself, so close receives its own caller.
  check("coroutine", {
      {"coroutine.close((function() local co = coroutine.create(function() error('boom', 0) end) "
       "coroutine.resume(co) return co end)())",
       "false boom"},
      {"coroutine.close((function() local co = coroutine.create(function() error({}) end) "
       "coroutine.resume(co) return co end)()) == false",
       "true"},
      {"(function() local co = coroutine.create(function() error('x', 0) end) coroutine.resume(co) "
       "coroutine.close(co) return coroutine.status(co) end)()",
       "dead"},
      {"coroutine.close((function() local co = coroutine.wrap(function() end) return coroutine.running() end)())",
       "error: Script:1: cannot close running coroutine"},
  });
}

}  // namespace
}  // namespace vorn::vuvu::test
