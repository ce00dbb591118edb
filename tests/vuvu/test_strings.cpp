// The string library's quick paths give the same results as the plain ones: character
// classes, skipping to a pattern's first character, gmatch iterators, string.format and
// table.concat.
#include <cctype>
#include <string>

#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

class Strings : public VuvuTest {
 protected:
  void SetUp() override {
    VuvuTest::SetUp();
    sandbox();
  }

  // Every value of a Lua expression as text, joined by spaces, or "error: " and the error.
  std::string valuesOf(const std::string& expr) {
    Outcome r = runSource("local r = table.pack(" + expr +
                          ")\nlocal out = {}\nfor i = 1, r.n do out[i] = tostring(r[i]) end\n"
                          "return table.concat(out, ' ')");
    return r.status == 0 ? std::string(lua_tostring(last, -1)) : "error: " + r.error;
  }
};

// Each class letter, alone and inside a set, and its complement, against the C library's
// classification of every byte (%z: the zero byte).
TEST_F(Strings, CharacterClassesAreTheCLocales) {
  const struct {
    char letter;
    int (*is)(int);
  } classes[] = {{'a', std::isalpha}, {'c', std::iscntrl}, {'d', std::isdigit}, {'g', std::isgraph},
                 {'l', std::islower}, {'p', std::ispunct}, {'s', std::isspace}, {'u', std::isupper},
                 {'w', std::isalnum}, {'x', std::isxdigit}, {'z', [](int ch) { return int(ch == 0); }}};
  for (const auto& c : classes) {
    std::string expect, complement;
    for (int ch = 0; ch < 256; ++ch) {
      bool in = ch < 128 && c.is(ch);
      expect += in ? '1' : '0';
      complement += in ? '0' : '1';
    }
    for (std::string pattern : {std::string("%") + c.letter, std::string("[%") + c.letter + "]"}) {
      SCOPED_TRACE(pattern);
      std::string upper = pattern;
      upper[upper.find('%') + 1] = char(std::toupper(c.letter));
      const std::string loop = "local out = {}\nfor ch = 0, 255 do\n  out[ch + 1] = string.find(string.char(ch), '";
      const std::string tail = "') and '1' or '0'\nend\nreturn table.concat(out)";
      EXPECT_EQ(evalSource(loop + pattern + tail), expect);
      EXPECT_EQ(evalSource(loop + upper + tail), complement);
    }
  }
}

// Scans jump to the next occurrence of a pattern's first plain character; patterns whose
// first character may be absent, or that fail or err before it, are scanned at every position.
TEST_F(Strings, ScansGiveTheSameMatchesWhateverThePatternStartsWith) {
  const struct {
    const char* expr;
    const char* result;
  } cases[] = {
      {"string.find('xxabxab', 'a%w')", "3 4"},
      {"string.find('xxabxab', 'a%w', 4)", "6 7"},
      {"string.find('xxabxab', 'a%w', -2)", "6 7"},
      {"string.find('xxabxab', 'a%w', 7)", "nil"},
      {"string.find('bbb', 'a*b')", "1 1"},
      {"string.find('bbb', 'a?b')", "1 1"},
      {"string.find('bbb', 'a-b')", "1 1"},
      {"string.find('bab', 'a+b')", "2 3"},
      {"string.find('ab', 'b$')", "2 2"},
      {"string.match('ab', 'a$')", "nil"},
      {"string.match('key=1; other=22', 'o(%a+)=(%d+)')", "ther 22"},
      {"string.match('caf\\195\\169s', '\\195(.)')", "\xA9"},
      {"string.match('xyz', 'q(')", "nil"},
      {"string.match('aqb', 'q(')", "error: Script:1: unfinished capture"},
      {"string.match('xyz', ')')", "error: Script:1: invalid pattern capture"},
      {"string.match('xyz', '^y%a')", "nil"},
      {"string.gsub('hello world', 'o%s', '_')", "hell_world 1"},
      {"string.gsub('aaa', 'b*', '-')", "-a-a-a- 4"},
      {"string.gsub('abcabc', 'c$', 'X')", "abcabX 1"},
      {"string.gsub('aab', '^a', 'X')", "Xab 1"},
      {"string.gsub('a,b,,c', ',%s*', ';')", "a;b;;c 3"},
      {"string.gsub('a,b,c', ',%a', '', 1)", "a,c 1"},
      {"string.gsub('xax', 'a', '%0%0', 0)", "xax 0"},
      {"string.gsub('no match here', 'q%a', 'Z')", "no match here 0"},
      // Plain finds, with the positions where LuaJIT's own search and the matcher could differ.
      {"string.find('abc', '', 4)", "4 3"},
      {"string.find('abc', '', 5)", "nil"},
      {"string.find('hello', 'l', 10)", "nil"},
      {"string.find('abc', 'c', -1)", "3 3"},
      {"string.find('abc', 'a', -10)", "1 1"},
      {"string.find('abc', 'b', 0)", "2 2"},
      {"string.find('abcb', 'b', 2.5)", "2 2"},
      {"string.find('abcb', 'b', -1.5)", "4 4"},
      {"string.find('hello', 'lo', -2^40)", "4 5"},
      {"string.find('a.b', '.', 1, true)", "2 2"},
      {"string.find('a.b', '.')", "1 1"},
      {"string.find('a.b', '.', 1, 1)", "2 2"},
      {"string.find('a.b', '.', nil, false)", "1 1"},
      {"string.find(12345, 34)", "3 4"},
      {"string.find(0.5, '.', 1, true)", "2 2"},
      {"string.find('x' .. string.rep('a', 100), string.rep('a', 65))", "2 66"},
      {"string.find('a\\0b', '\\0b')", "2 3"},
      {"string.find('ab', 'b', {})", "error: Script:1: invalid argument #3 to 'find' (number expected, got table)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(valuesOf(c.expr), c.result);
  }
}

// %z is the zero byte wherever a class is taken, and %Z any other; neither is the letter z.
TEST_F(Strings, ZeroClassIsTheZeroByte) {
  const struct {
    const char* expr;
    const char* result;
  } cases[] = {
      {"string.find('az\\0b', '%z')", "3 3"},
      {"string.find('zzz', '%z')", "nil"},
      {"string.find('\\0\\0z', '%Z')", "3 3"},
      {"string.find('a\\0\\0\\0b', '%z+')", "2 4"},
      {"string.match('key\\0value', '^(%Z*)%z(.*)$')", "key value"},
      {"string.gsub('a\\0b\\0', '%z', '.')", "a.b. 2"},
      {"string.gsub('z\\0z', '[%z]', '0')", "z0z 1"},
      // the NUL kept in the text: its bytes
      {"(string.gsub('z\\0z', '[^%z]', '-')):byte(1, -1)", "45 0 45"},
      {"(string.gsub('z\\0z', '[%Z]', '-')):byte(1, -1)", "45 0 45"},
      {"(function() local n = 0 for w in string.gmatch('a\\0bb\\0c', '%Z+') do n += #w end return n end)()", "4"},
      // the escape class of JSON encoders: a string holding a NUL, a control byte, a quote and a backslash
      {"string.gsub('a\\0b\\1c\\31\"d\\\\e ~', '[%z\\1-\\31\\\\\"]', function(c) return '<' .. string.byte(c) .. '>' end)",
       "a<0>b<1>c<31><34>d<92>e ~ 5"},
      {"string.find('plain text', '[%z\\1-\\31\\\\\"]')", "nil"},
      {"string.find('%z', '%z', 1, true)", "1 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(valuesOf(c.expr), c.result);
  }
}

// Many different needles, plain and with pattern characters in turn, in a compiled loop:
// more than the remembered answers to "has it pattern characters".
TEST_F(Strings, FindsOfManyNeedlesInACompiledLoop) {
  EXPECT_EQ(evalSource("local parts, at = {}, {}\nlocal n = 1\nfor i = 1, 600 do\n"
                       "  parts[i] = '<' .. i .. '>'\n  at[i] = n\n  n += #parts[i]\nend\n"
                       "local text = table.concat(parts)\nlocal bad = 0\nfor i = 1, 600 do\n"
                       "  local needle = '<' .. i .. (if i % 2 == 0 then '>' else '.')\n"
                       "  local a, b = string.find(text, needle)\n"
                       "  if a ~= at[i] or b ~= at[i] + #needle - 1 then bad += 1 end\n"
                       "  if text:find(needle, at[i] + 1, true) ~= nil and i % 2 == 1 then bad += 1 end\nend\n"
                       "return tostring(bad)"),
            "0");
}

TEST_F(Strings, GmatchIteratorsKeepTheirOwnPositions) {
  const struct {
    const char* subject;
    const char* pattern;
    const char* matches;
  } cases[] = {
      {"'one two three'", "'o%a*'", "one,o"},
      {"'baab'", "'a*'", ",aa,,"},
      {"'k1=v1, k2=v2'", "'k(%d)=(%w+)'", "1=v1,2=v2"},
      {"'abc'", "'x%a'", ""},
      {"'aXbXc'", "'X()'", "3,5"},
      {"12345", "'%d%d'", "12,34"},
      {"0.5", "5", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(evalSource(std::string("local t = {}\nfor a, b in string.gmatch(") + c.subject + ", " + c.pattern +
                         ") do t[#t + 1] = if b then a .. '=' .. b else a end\nreturn table.concat(t, ',')"),
              c.matches);
  }
  // Two iterators over one string, called in turn; one called again after its end.
  EXPECT_EQ(evalSource("local s = 'a1 b2 c3'\nlocal f, g = s:gmatch('%a%d'), s:gmatch('%d')\n"
                       "local out = f() .. g() .. f() .. f() .. g()\n"
                       "return out .. tostring((f())) .. tostring((f())) .. g()"),
            "a11b2c32nilnil3");
  // Loops entered again and again (compiled after the first rounds) count the same each time.
  EXPECT_EQ(evalSource("local s = string.rep('item12:0.5,', 50)\nlocal counts = {}\n"
                       "for round = 1, 300 do\n  local n = 0\n"
                       "  for w in s:gmatch('item%d+') do n += #w end\n  counts[n] = true\nend\n"
                       "local keys = {}\nfor k in counts do keys[#keys + 1] = k end\nreturn table.concat(keys, ',')"),
            "300");
  Outcome bad = runSource("local x = 1\nfor w in ('x'):gmatch('[') do end");
  EXPECT_EQ(bad.error, "Script:2: malformed pattern (missing ']')");
  bad = runSource("local it = string.gmatch({}, 'x')");
  EXPECT_EQ(bad.error, "Script:1: invalid argument #1 to 'gmatch' (string expected, got table)");
  bad = runSource("local it = string.gmatch('x')");
  EXPECT_EQ(bad.error, "Script:1: missing argument #2 to 'gmatch' (string expected)");
}

// string.format hands LuaJIT's own formatter "%s" values in the language's text, whichever
// way it takes (values passed as they are, or turned into text first).
TEST_F(Strings, FormatWritesValuesAsTheLanguageDoes) {
  const struct {
    const char* expr;
    const char* result;
  } cases[] = {
      {"string.format('%5.2f|%-5d|%x|%c|%q|%%|%s', 3.14159, 42, 255, 65, 'a\"b', 'z')",
       " 3.14|42   |ff|A|\"a\\\"b\"|%|z"},
      {"string.format('%s %s %s %s %s', 1e15, 0.1, 1/3, -0, 2^53)",
       "1000000000000000 0.1 0.3333333333333333 -0 9007199254740992"},
      {"string.format('%s|%s|%s', nil, true, setmetatable({}, {__tostring = function() return 'T' end}))",
       "nil|true|T"},
      {"string.format('%s %d %s', 1e15, 3, 'x')", "1000000000000000 3 x"},
      {"string.format('%d %s', 3, 1e100)", "3 1e+100"},
      {"string.format('%.3s|%5s|%-4s|', 123456, 7, 0.5)", "123|    7|0.5 |"},
      {"string.format('%d %d %d %d %d %d %s %s', 1, 2, 3, 4, 5, 6, 1e15, 'y')", "1 2 3 4 5 6 1000000000000000 y"},
      {"string.format('%d %d %d %d %d %d %d %d', 1, 2, 3, 4, 5, 6, 7, 8)", "1 2 3 4 5 6 7 8"},
      {"string.format(12, 1)", "12"},
      {"string.format('%5.1f', 1e15)", "1000000000000000.0"},
      {"string.format('%d', 'x')", "error: Script:1: invalid argument #2 to 'format' (number expected, got string)"},
      {"('%d'):format({})", "error: Script:1: invalid argument #2 to 'format' (number expected, got table)"},
      {"string.format('%y', 1)", "error: Script:1: invalid option '%y' to 'format'"},
      {"string.format()", "error: Script:1: missing argument #1 to 'format' (string expected)"},
      {"string.format({})", "error: Script:1: invalid argument #1 to 'format' (string expected, got table)"},
      {"string.format('%s', setmetatable({}, {__tostring = function() return 1 end}))",
       "error: Script:1: '__tostring' must return a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(valuesOf(c.expr), c.result);
  }
  // One format string given plain and other numbers in turn, in a compiled loop, and more
  // format strings than the formatter remembers.
  EXPECT_EQ(evalSource("local bad = 0\nfor i = 1, 600 do\n"
                       "  local v = if i % 2 == 0 then i else i / 3\n"
                       "  if string.format('<%s>', v) ~= '<' .. tostring(v) .. '>' then bad += 1 end\n"
                       "  if string.format('%s' .. i, v) ~= tostring(v) .. i then bad += 1 end\nend\n"
                       "return tostring(bad)"),
            "0");
}

// Without tables or userdata among the values the text is made first and checked after; it
// must be the text the other way gives, also when formats alternate in a compiled loop (the
// last format's "%s" positions are kept), and a __tostring runs once.
TEST_F(Strings, FormatTextMadeFirstAgreesWithTheCheckedWay) {
  const struct {
    const char* setup;  // runs once, before the loop
    const char* call;   // the arguments of string.format
    const char* result;
  } cases[] = {
      {"local v = 1/3", "'%8.2f|%s', v, v", "    0.33|0.3333333333333333"},
      {"local v = 1/3", "'%s|%8.2f', v, v", "0.3333333333333333|    0.33"},
      {"local v = 2^53 + 2", "'%s %d', v, v", "9007199254740994 9007199254740994"},
      {"local v = 0.1", "'%5s|%-6s|', v, v", "  0.1|0.1   |"},
      {"local v = nil", "'%s|%s', v, v", "nil|nil"},
      {"local v = false", "'%s|%s', v, v", "false|false"},
      {"local v = 'x'", "'%s|%.1s|%s|%s|%s|%s', v, v, v, v, v, v", "x|x|x|x|x|x"},
      {"local v = 0.5", "'%s %s %s %s %s %s', 1, 2, 3, 4, 5, 1/3", "1 2 3 4 5 0.3333333333333333"},
      {"local v = -0", "'%d %d %d %d %d %d|%s', 1, 2, 3, 4, 5, 6, v", "1 2 3 4 5 6|-0"},
      {"local v = 'y'", "'%d|%s', v, v", "error: Script:4: invalid argument #2 to 'format' (number expected, got string)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + " / " + c.call);
    // Many times in a compiled loop, with another format in turn, and the same every time.
    std::string source = std::string(c.setup) + "\nlocal first, last\nfor i = 1, 300 do\n  local s = string.format(" +
                         c.call + ")\n" +
                         "  local other = string.format('%s.%s', i, i / 4)\n"
                         "  if other ~= tostring(i) .. '.' .. tostring(i / 4) then return 'bad other ' .. other end\n"
                         "  first = first or s\n  last = s\nend\n"
                         "if first ~= last then return 'changed: ' .. first .. ' / ' .. last end\nreturn last";
    Outcome r = runSource(source);
    EXPECT_EQ(r.status == 0 ? std::string(lua_tostring(last, -1)) : "error: " + r.error, c.result);
  }
  EXPECT_EQ(evalSource("local f = function() end\nreturn tostring(string.format('%s', f) == tostring(f))"), "true");
  EXPECT_EQ(evalSource("local calls = 0\n"
                       "local t = setmetatable({}, {__tostring = function() calls += 1 return 'T' end})\n"
                       "local s\nfor i = 1, 200 do s = string.format('%s|%d', t, i) end\n"
                       "return s .. ' ' .. calls"),
            "T|200 200");
}

TEST_F(Strings, ConcatJoinsStringsAndNumbers) {
  const struct {
    const char* expr;
    const char* result;
  } cases[] = {
      {"table.concat({'a', 'b', 'c'})", "ab"
                                        "c"},
      {"table.concat({1, 2.5, 'x', 1e17, 0.1, -0}, ', ')", "1, 2.5, x, 1e+17, 0.1, -0"},
      {"table.concat({'a', 'b', 'c', 'd'}, '-', 2, 3)", "b-c"},
      {"table.concat({'a', 'b'}, '-', 3, 2)", ""},
      {"table.concat({}, 'x')", ""},
      {"table.concat({'a', 'b'}, 7)", "a7b"},
      {"table.concat(table.freeze({'a', 'b'}), ',')", "a,b"},
      {"table.concat({'a', nil, 'c'}, ',', 1, 3)", "error: Script:1: invalid value (at index 2) in table for 'concat'"},
      {"table.concat({'a', 'b', true})", "error: Script:1: invalid value (at index 3) in table for 'concat'"},
      // Strings alone take LuaJIT's own concat; everything else must read as the general way.
      {"table.concat({'a', 'b', 'c'}, ', ', 2)", "b, c"},
      {"table.concat({'a', 1/3, 'c'}, '|')", "a|0.3333333333333333|c"},
      {"table.concat({'a', 'b'}, 1/3)", "a0.3333333333333333b"},
      {"table.concat({'a', 'b'}, nil, 1, nil)", "ab"},
      {"table.concat({'a', 'b', 'c'}, '', '2', 3)", "bc"},
      {"table.concat({'a', 'b', 'c'}, '', 1.5, 3)", "abc"},
      {"table.concat({[-1] = 'm', [0] = 'n', 'o'}, ',', -1, 1)", "m,n,o"},
      {"table.concat(setmetatable({'a'}, {__index = function() return 'z' end}), ',', 1, 2)",
       "error: Script:1: invalid value (at index 2) in table for 'concat'"},
      {"table.concat({}, '', 1, 2^31 - 1)", "error: Script:1: invalid value (at index 1) in table for 'concat'"},
      {"table.concat({'a'}, '', 2^31, 2^31 - 1)",
       "error: Script:1: invalid value (at index 2147483647) in table for 'concat'"},
      {"table.concat({'a', 'b'}, '', 0/0)", "error: Script:1: invalid value (at index 0) in table for 'concat'"},
      {"table.concat({'a', 'b'}, {})", "error: Script:1: invalid argument #2 to 'concat' (string expected, got table)"},
      {"#table.concat(table.create(1500, 'ab'), ',')", "4499"},
      {"#table.concat(table.create(1024, 'ab'), ',', 1, 1024)", "3071"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(valuesOf(c.expr), c.result);
  }
  // A text larger than the buffer kept between calls, then small ones: nothing of an earlier
  // call (finished or failed) shows up in a later one.
  EXPECT_EQ(evalSource("local t = {}\nfor i = 1, 5000 do t[i] = string.rep(string.char(65 + i % 26), 300) end\n"
                       "local big = table.concat(t, '|')\n"
                       "local ok = #big == 5000 * 301 - 1 and big:sub(1, 302) == string.rep('B', 300) .. '|C'\n"
                       "local failed = pcall(table.concat, {'p', 'q', {}})\n"
                       "return tostring(ok) .. tostring(failed) .. table.concat({'x', 'y'}, ',') .. table.concat({})"),
            "truefalsex,y");
  // In a compiled loop: strings alone, then a number that LuaJIT writes otherwise, then a hole.
  EXPECT_EQ(evalSource("local t = {'a', 'b', 'c'}\nlocal out = {}\nfor i = 1, 300 do\n"
                       "  if i == 200 then t[2] = 0.1 + 0.2 elseif i == 250 then t[2] = nil end\n"
                       "  local ok, s = pcall(table.concat, t, ',', 1, 3)\n"
                       "  if i == 1 or i == 200 or i == 250 then out[#out + 1] = s end\nend\n"
                       "return table.concat(out, ' ')"),
            "a,b,c a,0.30000000000000004,c invalid value (at index 2) in table for 'concat'");
  // Short lists are looked at value by value: one that is no string, at each place of lists
  // of one to nine values, interpreted and compiled.
  std::string expected;
  for (int n = 1; n <= 9; ++n) {
    for (int p = 1; p <= n; ++p) {
      std::string text;
      for (int k = 1; k <= n; ++k) text += k == p ? std::string("0.30000000000000004") : std::string(1, char('a' + k - 1));
      expected += text + "/" + std::to_string(p) + " ";
    }
  }
  EXPECT_EQ(evalSource("local out = {}\n"
                       "for n = 1, 9 do for p = 1, n do\n"
                       "  local t = {}\n"
                       "  for k = 1, n do t[k] = string.char(96 + k) end\n"
                       "  local first, firstErr\n"
                       "  for pass = 1, 100 do\n"
                       "    t[p] = 0.1 + 0.2\n"
                       "    local s = table.concat(t)\n"
                       "    t[p] = true\n"
                       "    local _, e = pcall(table.concat, t)\n"
                       "    e = e:match('index (%d+)')\n"
                       "    first, firstErr = first or s, firstErr or e\n"
                       "    if s ~= first or e ~= firstErr then return 'passes differ' end\n"
                       "  end\n"
                       "  out[#out + 1] = first .. '/' .. firstErr\n"
                       "end end\n"
                       "return table.concat(out, ' ') .. ' '"),
            expected);
}

}  // namespace
}  // namespace vorn::vuvu::test
