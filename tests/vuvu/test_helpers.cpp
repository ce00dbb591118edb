// The helpers compiled scripts call: floor division, generalized iteration, length.
#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

// Runs short Lua snippets through the floor division, iteration and length helpers and compares
// what each returns or raises with an expected text. Each test keeps its snippets in a table of
// rows and passes them one by one to a shared check, which tells from the expected text alone
// whether the snippet should raise.
struct Case {
  const char* code;    // Lua text returning one value turned into text, or raising
  const char* expect;  // the text, or the error when it starts with "Script:"
};

class Helpers : public VuvuTest {
 protected:
  void check(const Case& c) {
    Outcome r = run(c.code);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
    // snippet cannot expect a returned text that itself begins with "Script:".
    if (std::string(c.expect).rfind("Script:", 0) == 0) {
      EXPECT_EQ(r.error, c.expect) << c.code;
    } else {
      // A failed assertion leaves only this function, so the caller's loop still runs the
      // remaining rows, and the result below is read only after a successful run.
      ASSERT_EQ(r.status, 0) << c.code << "\n" << r.error;
      EXPECT_STREQ(lua_tostring(last, -1), c.expect) << c.code;
    }
  }
};

TEST_F(Helpers, FloorDivision) {
  // Rounding goes towards minus infinity: -7 / 2 is -3.5 and gives -4, where truncation would give
  // -3. A right operand's handler still receives the operands as written, hence "right:2".
  const Case cases[] = {
      {"return tostring(__vuvu_idiv(7, 2))", "3"},
      {"return tostring(__vuvu_idiv(-7, 2))", "-4"},
      {"return tostring(__vuvu_idiv(7.5, 2))", "3"},
      {"return tostring(__vuvu_idiv(1, 0))", "inf"},
      {"return tostring(__vuvu_idiv('10', 3))", "3"},
      {"local mt = {__idiv = function(a, b) return 'left' end}\n"
       "return __vuvu_idiv(setmetatable({}, mt), 2)",
       "left"},
      {"local mt = {__idiv = function(a, b) return 'right:' .. tostring(a) end}\n"
       "return __vuvu_idiv(2, setmetatable({}, mt))",
       "right:2"},
      {"local x = __vuvu_idiv(nil, 2)", "Script:1: attempt to perform arithmetic (idiv) on nil and number"},
      {"local x = __vuvu_idiv(2, {})", "Script:1: attempt to perform arithmetic (idiv) on number and table"},
      {"local x = __vuvu_idiv('a', 1)", "Script:1: attempt to perform arithmetic (idiv) on string and number"},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(Helpers, GeneralizedIteration) {
  // Keys and values are joined without separators in some rows: {5, 6} yields 1, 5, 2, 6, so
  // "1526".
  const Case cases[] = {
      {"local s = ''\nfor k, v in __vuvu_iter({10, 20, 30}) do s = s .. k .. '=' .. v .. ' ' end\nreturn s",
       "1=10 2=20 3=30 "},
      {"local s = ''\nfor i, v in __vuvu_iter(ipairs({'a', 'b'})) do s = s .. i .. v end\nreturn s", "1a2b"},
      {"local t = setmetatable({}, {__iter = function(t) local i = 0\n"
       "  return function() i = i + 1; if i <= 3 then return i end end end})\n"
       "local s = ''\nfor v in __vuvu_iter(t) do s = s .. v end\nreturn s",
       "123"},
      {"local n = 0\nfor k in __vuvu_iter({}) do n = n + 1 end\nreturn tostring(n)", "0"},
      {"local s = ''\nfor k, v in __vuvu_iter(next, table.freeze({5, 6})) do s = s .. k .. v end\nreturn s", "1526"},
      {"local s = ''\nfor k, v in __vuvu_iter(pairs(table.freeze({x = 1}))) do s = s .. k .. v end\nreturn s", "x1"},
      {"for k in __vuvu_iter(5) do end", "Script:1: attempt to iterate over a number value"},
      {"for k in __vuvu_iter(nil) do end", "Script:1: attempt to iterate over a nil value"},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(Helpers, Length) {
  // Lua's getmetatable returns the __metatable field when there is one, so the row expecting 7
  // fails if the length is looked up through that decoy, whose __len is 0.
  const Case cases[] = {
      {"return tostring(__vuvu_len({1, 2, 3}))", "3"},
      {"return tostring(__vuvu_len('abcd'))", "4"},
      {"return tostring(__vuvu_len(setmetatable({}, {__len = function() return 42 end})))", "42"},
      {"return tostring(__vuvu_len(setmetatable({1}, {__metatable = 'locked'})))", "1"},
      {"return tostring(__vuvu_len(table.freeze({1, 2})))", "2"},
      {"return tostring(__vuvu_len(setmetatable({}, {__metatable = {__len = 0}, __len = function() return 7 end})))",
       "7"},
      {"local n = __vuvu_len(nil)", "Script:1: attempt to get length of a nil value"},
      {"local n = __vuvu_len(5)", "Script:1: attempt to get length of a number value"},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace vorn::vuvu::test
