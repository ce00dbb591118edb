// HttpService: JSONEncode under both rule sets, JSONDecode, GUIDs, UrlEncode and the refusal.
#include "lua/support/runtime_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_json.h"

#include "object/json.h"
#include "services/http_service.h"
#include "services/json_lua.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

namespace {

using HttpTest = RuntimeFixture;

}  // namespace

// Each row's value is Lua source pasted into one generated script, so a row adds one log entry and
// the whole log is compared as a single string joined with '|'. A row that raised would fail the
// run itself, not just its own entry. Several rows pin edge cases: {1, 2, x = 3} has an array
// part, so x is dropped; key 3.9 is cut to "3"; and key 1e300 with a minus sign is clamped to the
// lowest 64-bit integer.
TEST_F(HttpTest, EncodeWritesEveryKindAndReadsBack) {
  struct Case {
    const char* value;
    const char* json;
  } cases[] = {
      {"nil", "null"},
      {"true", "true"},
      {"{}", "[]"},
      {"{a = {}}", R"({"a":[]})"},
      {"{1, 'two', true}", R"([1,"two",true])"},
      {"{1, 2, x = 3}", "[1,2]"},
      {"0/0", R"({"m":null,"t":"numeric","v":"nan"})"},
      {"math.huge", R"({"m":null,"t":"numeric","v":"inf"})"},
      {"-math.huge", R"({"m":null,"t":"numeric","v":"-inf"})"},
      {"{1e21, 1e-7, 2^53, 1.5e-6, -0}", "[1e21,1e-7,9007199254740992,0.0000015,-0]"},
      {"{print, workspace, Vector3.new()}", "[null,null,null]"},
      {"'a\\0b\\t/\\195\\169'", R"("a\u0000b\t/)" "\xc3\xa9\""},
      {"{[3.9] = 1}", R"({"3":1})"},
      {"{['a\\0b'] = 1}", R"({"a":1})"},
      {"{[-2] = 'x'}", R"({"-2":"x"})"},
      {"{[math.huge] = 1}", R"({"9223372036854775807":1})"},
      {"{[-1e300] = 1}", R"({"-9223372036854775808":1})"},
      {"(function() local t = {} return {t, t} end)()", "[[],[]]"},
      // Frozen tables are read through to their contents; metamethods are never consulted.
      {"table.freeze({1, 'two', {x = table.freeze({y = 2})}})", R"([1,"two",{"x":{"y":2}}])"},
      {"setmetatable({}, {__len = function() return 2 end, __index = function() return 1 end})", "[]"},
      {"setmetatable({a = 'b'}, {__index = {c = 'd'}})", R"({"a":"b"})"},
  };
  std::string source = "local http = game:GetService('HttpService')\n";
  std::string expected;
  for (const Case& c : cases) {
    // The expression lands inside the call's parentheses, so the row "nil" passes an explicit nil
    // argument.
    source += std::string("record(http:JSONEncode(") + c.value + "))\n";
    if (!expected.empty()) expected += '|';
    expected += c.json;
  }
  // Calling with no argument at all is a different case from passing nil, and it must also give
  // null.
  source += "record(http:JSONEncode())\n";
  expected += "|null";
  ASSERT_EQ(run(source), 0);
  EXPECT_EQ(joined(log), expected);
  // Exact text alone would not prove the output is valid JSON, so the engine's own parser must
  // accept it too, including forms such as -0 and 1e21.
  for (const std::string& text : log) EXPECT_NO_THROW(parseJson(text)) << text;
}

TEST_F(HttpTest, EncodeErrorsUnderBothRuleSets) {
  // The strings probe UTF-8 checking: "\255" can't start a sequence, "\195" lacks its second byte,
  // and "\195A" has a wrong one. "\237\160\128" spells a surrogate, which is accepted. nest(n)
  // starts with one table and wraps it n - 1 times, so nest(257) encodes as 257 opening and 257
  // closing brackets, 514 characters, and one more level is refused. workspace.Parent.Parent is
  // nil, which makes the last call fail on its self argument.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local http = game:GetService("HttpService")
    local function nest(n) local t = {} for i = 2, n do t = {t} end return t end
    local cyclic = {} cyclic.self = cyclic
    record(err(http.JSONEncode, http, "\255"), err(http.JSONEncode, http, "\195"),
           err(http.JSONEncode, http, "\195A"), http:JSONEncode("\237\160\128") ~= nil)
    record(err(http.JSONEncode, http, cyclic), err(http.JSONEncode, http, {[true] = 1}))
    record(#http:JSONEncode(nest(257)), err(http.JSONEncode, http, nest(258)))
    record(err(http.JSONEncode, workspace.Parent.Parent, 1))
  )"), 0);
  EXPECT_EQ(joined(log),
            "Can't convert to JSON Can't convert to JSON Can't convert to JSON true|"
            "tables cannot be cyclic Invalid table key type used|"
            "514 table nesting is too deep|"
            "invalid argument #1 to 'JSONEncode' (Instance expected, got nil)");

  // The data-store rules, through the writer directly.
  lua_State* L = runtime->mainState;
  // Here value is a complete chunk that returns the value to encode, and a null error means the
  // write must succeed.
  struct Case {
    const char* value;
    const char* error;
  } cases[] = {
      {"return 0/0", "Cannot store a non-finite number in data store"},
      {"return {x = -math.huge}", "Cannot store a non-finite number in data store"},
      {"return {print}",
       "Cannot store function in data store. Data stores can only accept valid UTF-8 characters."},
      {"return {fr = Vector3.new()}",
       "Cannot store Vector3 in data store. Data stores can only accept valid UTF-8 characters."},
      {"return {a = 1, b = {true, 'x'}}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    loadFunction(c.value);
    // Runs the loaded chunk and leaves its single result on the stack as the value to encode.
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    // The writer is called from a C function so that an error it raises is caught by lua_pcall and
    // becomes a status and a message. The final true selects the data-store rules, under which
    // non-finite numbers and functions raise, where JSONEncode writes a tagged object or null.
    lua_pushcfunction(L, [](lua_State* S) {
      const std::string text = luaToJson(S, 1, true);
      lua_pushlstring(S, text.data(), text.size());
      return 1;
    }, "toJson");
    // The stack holds the value with the function above it. lua_pcall needs the function below its
    // argument, so the function is moved under the value.
    lua_insert(L, -2);
    const int status = lua_pcall(L, 1, 1, 0);
    // Copied into a std::string before the pop, because Lua's pointer is only good while the
    // string stays reachable. On success this is the JSON text, on failure the error message.
    std::string got = lua_tostring(L, -1);
    lua_pop(L, 1);
    if (c.error) {
      EXPECT_NE(status, 0);
      // A substring match leaves room for other text around the message.
      EXPECT_NE(got.find(c.error), std::string::npos) << got;
    } else {
      EXPECT_EQ(status, 0) << got;
    }
  }
}

TEST_F(HttpTest, DecodeBuildsTablesHolesAndNonFiniteNumbers) {
  // select("#") shows that "null" decodes to one nil rather than to no value. Spaces around a
  // document are allowed, but trailing text is not. A null member leaves no key, so next() finds
  // nothing, and a repeated name keeps its last value. NaN is recognised by being unequal to
  // itself. A "numeric" object with an unknown v, such as "abc", stays an ordinary table. A
  // million open brackets must end in a parse error, not in exhausted stack.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local http = game:GetService("HttpService")
    record(select("#", http:JSONDecode("null")), http:JSONDecode("null"), http:JSONDecode('"s"'))
    local a = http:JSONDecode(" [1] ")
    record(#a, a[1], err(http.JSONDecode, http, "[1] x"))
    local holes = http:JSONDecode("[1,null,3]")
    record(holes[1], holes[2], holes[3])
    record(next(http:JSONDecode('{"a":null}')), http:JSONDecode('{"a":1,"a":2}').a)
    local nan = http:JSONDecode(http:JSONEncode(0/0))
    record(nan ~= nan, http:JSONDecode('{"t":"numeric","v":"-inf"}') == -math.huge)
    local other = http:JSONDecode('{"t":"numeric","v":"abc"}')
    record(other.t, other.v, http:JSONDecode(http:JSONEncode(math.huge)))
    record(err(http.JSONDecode, http, string.rep("[", 1000000)))
    record(err(http.JSONDecode, http, {}), http:JSONDecode(12))
  )"), 0);
  // The final 12 comes from passing a number: it is taken as the string "12" and decoded back,
  // while a table argument is refused.
  EXPECT_EQ(joined(log),
            "1 nil s|1 1 Can't parse JSON|1 nil 3|nil 2|true true|numeric abc inf|"
            "Can't parse JSON|invalid argument #2 to 'JSONDecode' (string expected, got table) 12");
}

// The builder sees a member at a time: the number form is decided by the first "t" and the
// first "v" only, a later member of a name overwrites (null removes), arrays are sized to
// their items, and a name given many times makes one entry.
TEST_F(HttpTest, DecodeMembersInOrderFirstNameDecidesTheNumberForm) {
  // For example, {"t":"numeric","v":null,"v":"nan"} stays a table because its first v is null, yet
  // the later v is still stored, giving "tablenan". In {"a":1,"b":{"a":2},"a":null} the last
  // member removes a, so d.a is nil, d.b.a is 2 and one entry remains: "nil21".
  struct Case {
    const char* json;
    const char* shown;  // an expression over the decoded value d
    const char* expected;
  } cases[] = {
      {R"({"t":"numeric","v":"nan","t":"x"})", "tostring(d ~= d)", "true"},
      {R"({"t":"x","t":"numeric","v":"inf"})", "type(d) .. d.t .. d.v", "tablenumericinf"},
      {R"({"t":"numeric","v":null,"v":"nan"})", "type(d) .. d.v", "tablenan"},
      {R"({"t":"numeric","v":{"v":"inf"}})", "type(d) .. d.v.v", "tableinf"},
      {R"({"v":["inf"],"t":"numeric"})", "type(d) .. d.v[1]", "tableinf"},
      {R"([{"t":"numeric","v":"-inf"},{"v":"nan","m":1,"t":"numeric"},{"t":"numeric","v":"inf"}])",
       "tostring(d[1] == -math.huge) .. tostring(d[2] ~= d[2]) .. tostring(d[3] == math.huge)",
       "truetruetrue"},
      {R"({"a":1,"b":{"a":2},"a":null})", "tostring(d.a) .. d.b.a .. count(d)", "nil21"},
      {R"({"\u0041":1,"A":2,"\u00e9":3,"\u00E9":4})", "d.A .. d['\\195\\169'] .. count(d)", "242"},
      {"[1,null,3]", "#d .. count(d)", "32"},
      {"[null,null,null,1]", "#d .. count(d)", "41"},
      {"[[],{},[null]]", "count(d) .. count(d[1]) .. count(d[2]) .. count(d[3])", "3000"},
  };
  // count walks the table with pairs, so it skips holes that the length operator does not reveal:
  // [1,null,3] has length 3 but two entries, shown as "32".
  std::string source = std::string(errHelper) + R"(
    local http = game:GetService("HttpService")
    local function count(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end
  )";
  std::string expected;
  for (const Case& c : cases) {
    source += std::string("do local d = http:JSONDecode([==[") + c.json + "]==]) record(" + c.shown + ") end\n";
    if (!expected.empty()) expected += '|';
    expected += c.expected;
  }
  // One name 100,000 times, and as many names as members, past the few compared one by one.
  source += R"(
    local one = http:JSONDecode("{" .. string.rep('"k":1,', 99999) .. '"k":2}')
    local parts = {}
    for i = 1, 1000 do parts[i] = '"n' .. (i % 500) .. '":' .. i end
    local many = http:JSONDecode("{" .. table.concat(parts, ",") .. "}")
    record(one.k, count(one), count(many), many.n0, many.n499)
  )";
  // The names cycle through i % 500, so 1000 members leave 500 entries. n0 was last written by i =
  // 1000 and n499 by i = 999. The repeated k keeps its final value, 2, as the only entry.
  expected += "|2 1 500 1000 999";
  ASSERT_EQ(run(source), 0);
  EXPECT_EQ(joined(log), expected);
}

TEST_F(HttpTest, GuidsUrlsAndRefusals) {
  // Version and variant over many draws; no two equal.
  std::set<std::string> seen;
  // The GUIDs are stored in _G so they can be read from C++ once the script has finished.
  ASSERT_EQ(run(R"(
    local http = game:GetService("HttpService")
    local guids = {}
    for i = 1, 10000 do guids[i] = http:GenerateGUID(false) end
    _G.guids = guids
    record(#http:GenerateGUID(), #http:GenerateGUID(true), #http:GenerateGUID(false),
           #http:GenerateGUID(nil), #http:GenerateGUID(0), #http:GenerateGUID(""))
    record(http:GenerateGUID():sub(1, 1), http:GenerateGUID():sub(-1))
  )"), 0);
  // Only an explicit false drops the braces, giving 36 characters instead of 38. nil, 0 and the
  // empty string all keep them.
  EXPECT_EQ(joined(log), "38 38 36 38 38 38|{ }");
  lua_State* L = runtime->mainState;
  // These two calls leave _G and the guids table on the stack. The loop needs the table on top at
  // the start of each pass, so it pops the string it fetched, and the final lua_pop(L, 2) removes
  // both tables.
  lua_getglobal(L, "_G");
  lua_getfield(L, -1, "guids");
  for (int i = 1; i <= 10000; ++i) {
    lua_rawgeti(L, -1, i);
    const std::string g = lua_tostring(L, -1);
    lua_pop(L, 1);
    ASSERT_EQ(g.size(), 36u);
    // The dashes sit after groups of 8, 4, 4 and 4 hex digits, with 12 digits following.
    for (std::size_t at : {8u, 13u, 18u, 23u}) ASSERT_EQ(g[at], '-') << g;
    ASSERT_EQ(g[14], '4') << g;
    // The variant occupies the top two bits of this digit, set to binary 10, which leaves only 8,
    // 9, a and b.
    ASSERT_NE(std::string("89ab").find(g[19]), std::string::npos) << g;
    for (char c : g) ASSERT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << g;
    seen.insert(g);
  }
  lua_pop(L, 2);
  EXPECT_EQ(seen.size(), 10000u);
  // All-zero and all-one inputs expose the forced bits: the version digit becomes 4 either way,
  // and the variant digit becomes 8 from 0 and b from f, while the remaining digits pass through.
  EXPECT_EQ(formatGuid(0, 0, true), "{00000000-0000-4000-8000-000000000000}");
  EXPECT_EQ(formatGuid(~0ull, ~0ull, false), "ffffffff-ffff-4fff-bfff-ffffffffffff");

  // Entries from the first script would otherwise be joined in front of the ones checked below.
  log.clear();
  // Escaping works on bytes, so a two-byte character gives two escapes and an embedded zero byte
  // gives %00 rather than ending the text. Even the marks - _ . ~ are escaped. The last call
  // passes workspace as self, showing that JSONEncode accepts an Instance other than HttpService
  // there.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local http = game:GetService("HttpService")
    record(http:UrlEncode("a b&c"), http:UrlEncode("\195\169"), http:UrlEncode("-_.~"), http:UrlEncode(12))
    record(http:UrlEncode("a\0b"))
    for _, m in ipairs({"GetAsync", "PostAsync", "RequestAsync", "GetSecret"}) do
      record(err(http[m], http, "http://127.0.0.1/"))
    end
    record(err(function() http.HttpEnabled = true end), http.HttpEnabled)
    record(http.JSONEncode(workspace, {1}))
  )"), 0);
  EXPECT_EQ(joined(log),
            "a%20b%26c %C3%A9 %2D%5F%2E%7E 12|a%00b|"
            "Http requests can only be executed by game server|"
            "Http requests can only be executed by game server|"
            "Http requests can only be executed by game server|"
            "Http requests can only be executed by game server|"
            "The current thread cannot write 'HttpEnabled' false|[1]");
}

#if VORN_SANITIZE
// Bytes held on the test's thread, through every heap: the C++ one and the script one (whose
// state here allocates with malloc). Counted by the sanitizer's allocation hooks, which see
// every malloc, realloc, free, new and delete; the script heap is also counted on its own.
extern "C" {  // the sanitizer's allocator interface; the compiler in use ships no header for it
// The free hook receives only a pointer, so the block's size has to be asked for here.
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
}

namespace heap {

// The hooks fire for the whole process. Keeping the flag and the totals per thread leaves other
// threads' allocations out, and the flag limits counting to the decode being measured.
thread_local bool counting = false;
// Signed, because a block allocated before counting began may be freed while it is on, taking the
// total below zero.
thread_local std::int64_t live = 0;
thread_local std::int64_t peak = 0;
// Updated by scriptAlloc whether or not counting is on.
thread_local std::int64_t script = 0;

void onMalloc(const volatile void*, std::size_t size) {
  if (!counting) return;
  live += static_cast<std::int64_t>(size);
  peak = std::max(peak, live);
}
void onFree(const volatile void* p) {
  if (counting) live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
}

// Follows Lua's allocator contract: a new size of zero frees the block and returns null, and any
// other size allocates or resizes.
void* scriptAlloc(void*, void* ptr, std::size_t osize, std::size_t nsize) {
  if (nsize == 0) {
    if (ptr) script -= static_cast<std::int64_t>(osize);
    std::free(ptr);
    return nullptr;
  }
  void* p = std::realloc(ptr, nsize);
  // A failed realloc leaves the old block in place, so the total moves only on success. Growing a
  // block from 100 to 160 bytes adds 60, while a new block adds its full size.
  if (p) script += static_cast<std::int64_t>(nsize) - (ptr ? static_cast<std::int64_t>(osize) : 0);
  return p;
}

}  // namespace heap

// A JSON array or object text of n entries.
template <class Item>
std::string listOf(char open, int n, Item item, char close) {
  std::string text(1, open);
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += item(i);
  }
  text += close;
  return text;
}

// A decoded document at its peak, script heap and C++ heap together, takes no more than twice
// what the finished value keeps of the script heap: no copy of the document is held beside the
// tables, and no table is made larger than it ends.
TEST(JsonDecodeMemory, PeakStaysWithinTwiceTheFinishedValue) {
  // Static, so the hooks are installed once even if the test is repeated in one process.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(heap::onMalloc, heap::onFree) != 0;
  ASSERT_TRUE(hooked);
  struct Case {
    const char* name;
    std::string text;
  };
  // The texts are built before counting starts, so the input itself is not charged to the decoder.
  // The shapes differ in how tables grow: long arrays, one name repeated, many distinct names, and
  // many small tables. The nested case is 500 levels deep, beyond the depth at which JSONEncode
  // refuses.
  const Case cases[] = {
      {"zeros", listOf('[', 200000, [](int) { return std::string("0"); }, ']')},
      {"one name", listOf('{', 100000, [](int) { return std::string(R"("k":0)"); }, '}')},
      {"distinct names",
       listOf('{', 50000, [](int i) { return "\"key" + std::to_string(i) + "\":" + std::to_string(i); }, '}')},
      {"escaped names", listOf('{', 20000, [](int i) { return "\"\\u00e9" + std::to_string(i) + "\":true"; }, '}')},
      {"records", listOf('[', 10000, [](int i) {
         return R"({"id":)" + std::to_string(i) + R"(,"name":"item","tags":["a","b"],"at":{"x":1.5,"y":null}})";
       }, ']')},
      {"empty containers", listOf('[', 50000, [](int i) { return std::string(i % 2 ? "[]" : "{}"); }, ']')},
      {"nested", std::string(500, '[') + "1,2,3" + std::string(500, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lua_State* L = lua_newstate(heap::scriptAlloc, nullptr);
    ASSERT_NE(L, nullptr);
    lua_gc(L, LUA_GCSTOP, 0);  // every byte asked for stays counted until the end
    // Reset after lua_newstate, so the memory of the empty state counts in neither the peak nor
    // the kept size.
    heap::live = heap::peak = heap::script = 0;
    heap::counting = true;
    const bool decoded = pushJsonValue(L, c.text);
    // Read before the collection below, so the peak covers the decode alone.
    const std::int64_t peak = heap::peak;
    // The decoded value is still on the stack and survives. Garbage is freed, so what remains in
    // the script total is the finished value.
    lua_gc(L, LUA_GCCOLLECT, 0);
    const std::int64_t kept = heap::script;
    // Counting stops and the state is closed before the assertions, since a failed ASSERT returns
    // at once and would otherwise leave the flag on and the state open.
    heap::counting = false;
    lua_close(L);
    ASSERT_TRUE(decoded);
    ASSERT_GT(kept, 0);
    EXPECT_LE(peak, 2 * kept) << "peak " << peak << " bytes, finished value " << kept << " bytes";
  }
}
#endif

// The JSON fuzz target's saved inputs keep guarding the reader and the builder here.
TEST(JsonFuzzCorpus, EverySavedInputPassesTheCheck) {
  const auto folder = std::filesystem::path(VORN_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "fuzz_json";
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream file(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. With the binary
    // open mode, the bytes reach the check unchanged.
    const std::string data((std::istreambuf_iterator<char>(file)), {});
    fuzz::checkJson(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    ++inputs;
  }
  // An empty folder would otherwise let the test pass without checking anything.
  EXPECT_GT(inputs, 0);
}

}  // namespace vorn::lua::test
