// Tagged userdata: tags, per-tag metatables, destructors, alignment, __type.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

constexpr int kVecTag = 5;
constexpr int kOtherTag = 7;

std::vector<int> freed;  // payload values seen by the destructor, in order

void recordDtor(lua_State*, void* p) { freed.push_back(*static_cast<int*>(p)); }
void throwingDtor(lua_State*, void* p) {
  freed.push_back(*static_cast<int*>(p));
  throw std::runtime_error("destructor failed");
}

void pushTagged(lua_State* L, int tag, int value) {
  *static_cast<int*>(lua_newuserdatatagged(L, sizeof(int), tag)) = value;
}

class Userdata : public VuvuTest {
 protected:
  void SetUp() override {
    VuvuTest::SetUp();
    freed.clear();
  }
  // Installs a locked metatable named `type` for the tag.
  void install(int tag, const char* type, lua_Destructor dtor = nullptr) {
    lua_createtable(L, 0, 2);
    lua_pushstring(L, type);
    lua_setfield(L, -2, "__type");
    lua_pushstring(L, "The metatable is locked");
    lua_setfield(L, -2, "__metatable");
    lua_setuserdatametatable(L, tag);
    if (dtor) lua_setuserdatadtor(L, tag, dtor);
  }
};

TEST_F(Userdata, TagsAreExactAndNeverRaise) {
  pushTagged(L, kVecTag, 42);
  EXPECT_EQ(*static_cast<int*>(lua_touserdatatagged(L, -1, kVecTag)), 42);
  EXPECT_EQ(lua_userdatatag(L, -1), kVecTag);
  EXPECT_EQ(lua_touserdatatagged(L, -1, kOtherTag), nullptr);
  lua_newuserdata(L, 64);  // a plain userdata is no tagged one, whatever its bytes
  EXPECT_EQ(lua_touserdatatagged(L, -1, 0), nullptr);
  EXPECT_EQ(lua_userdatatag(L, -1), -1);
  lua_pushlightuserdata(L, &freed);
  EXPECT_EQ(lua_touserdatatagged(L, -1, 0), nullptr);
  // A light userdata at a tagged block's own address: the same bytes, but not a userdata.
  pushTagged(L, kVecTag, 7);
  lua_pushlightuserdata(L, lua_touserdata(L, -1));
  EXPECT_EQ(lua_touserdatatagged(L, -1, kVecTag), nullptr);
  EXPECT_EQ(lua_userdatatag(L, -1), -1);
  lua_pushnumber(L, 5);
  EXPECT_EQ(lua_touserdatatagged(L, -1, kVecTag), nullptr);
  EXPECT_EQ(lua_touserdatatagged(L, 50, kVecTag), nullptr);  // an empty slot
}

TEST_F(Userdata, PayloadsAre16ByteAligned) {
  for (size_t size : {1u, 8u, 12u, 16u, 24u, 48u, 100u}) {
    void* p = lua_newuserdatatagged(L, size, kVecTag);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    std::memset(p, 0xAB, size);  // the whole payload is ours (ASan checks)
    lua_pop(L, 1);
  }
}

TEST_F(Userdata, MetatableGoesToLaterUserdataOfTheTag) {
  pushTagged(L, kVecTag, 1);  // made before: no metatable
  install(kVecTag, "Vector3");
  pushTagged(L, kVecTag, 2);
  pushTagged(L, kOtherTag, 3);
  EXPECT_FALSE(lua_getmetatable(L, -3));
  ASSERT_TRUE(lua_getmetatable(L, -2));
  lua_getfield(L, -1, "__type");
  EXPECT_STREQ(lua_tostring(L, -1), "Vector3");
  lua_pop(L, 2);
  EXPECT_FALSE(lua_getmetatable(L, -1));
}

TEST_F(Userdata, TypeNameComesFromType) {
  install(kVecTag, "Vector3");
  lua_State* T = scriptThread();
  pushTagged(T, kVecTag, 1);
  lua_setglobal(T, "v");
  load(T, "return typeof(v), type(v), getmetatable(v), typeof(newproxy)");
  ASSERT_EQ(lua_resume(T, nullptr, 0), 0) << lua_tostring(T, -1);
  EXPECT_STREQ(lua_tostring(T, 1), "Vector3");
  EXPECT_STREQ(lua_tostring(T, 2), "userdata");
  EXPECT_STREQ(lua_tostring(T, 3), "The metatable is locked");
  EXPECT_STREQ(lua_tostring(T, 4), "nil");
}

// __namecall of a type without __index: "Twice", "Wait", "Nested", "Fail"; any other name
// gives the name, followed by the handler's upvalue in the form that has one.
template <bool kUpvalue>
int onlyNamecall(lua_State* L) {
  const char* name = lua_namecallatom(L, nullptr);
  if (name && !std::strcmp(name, "Twice")) {
    lua_pushnumber(L, 2 * luaL_checknumber(L, 2));
  } else if (name && !std::strcmp(name, "Wait")) {
    return lua_yield(L, 0);
  } else if (name && !std::strcmp(name, "Nested")) {
    lua_getglobal(L, "inner");
    lua_call(L, 0, 1);
    lua_pushstring(L, lua_namecallatom(L, nullptr));
    lua_concat(L, 2);
  } else if (name && !std::strcmp(name, "Fail")) {
    luaL_errorL(L, "%s is not a valid member of Thing", name);
  } else {
    lua_pushstring(L, name ? name : "?");
    if (kUpvalue) {
      lua_pushvalue(L, lua_upvalueindex(1));
      lua_concat(L, 2);
    }
  }
  return 1;
}

// A compiled `obj:Name()` on an object in a local runs the handler from the script's own
// frame, through a method made once per type and name: the name is the atom, yields and
// nested calls work, and errors name the method as the namecall helper's do.
TEST_F(Userdata, CompiledMethodCallsReachNamecall) {
  for (int ups : {0, 1}) {
    SCOPED_TRACE(ups);
    lua_createtable(L, 0, 2);
    lua_pushstring(L, "Thing");
    lua_setfield(L, -2, "__type");
    if (ups) lua_pushstring(L, "+up");
    lua_pushcclosurek(L, ups ? onlyNamecall<true> : onlyNamecall<false>, "__namecall", ups, nullptr);
    lua_setfield(L, -2, "__namecall");
    lua_setuserdatametatable(L, kVecTag);
    const struct {
      const char* source;
      const char* expect[2];  // the results joined by spaces, or the error; without and with the upvalue
    } cases[] = {
        {"return tostring(thing:Twice(21))", {"42", "42"}},
        {"return thing:Name() .. ' ' .. thing:Other()", {"Name Other", "Name+up Other+up"}},
        {"function inner() return tostring(thing:Twice(4)) end\nreturn thing:Nested()", {"8Nested", "8Nested"}},
        {"local x = 1\nreturn thing:Fail()", {"Script:2: Fail is not a valid member of Thing"}},
        {"local x = 1\nlocal r = thing:Twice({})\nreturn r", {"Script:2: invalid argument #2 to 'Twice' (number expected, got table)"}},
    };
    // Each with the object in a global (read once, through the namecall helper) and in a local.
    for (const auto& c : cases) for (const char* head : {"", "local thing = thing; "}) {
      SCOPED_TRACE(std::string(head) + c.source);
      const std::string source = std::string(head) + c.source;
      const std::string expect = c.expect[ups] ? c.expect[ups] : c.expect[0];
      lua_State* T = scriptThread();
      pushTagged(T, kVecTag, 1);
      lua_setglobal(T, "thing");
      const std::string compiled = compiledSource(source);
      ASSERT_EQ(vuvu_load(T, "=Script", compiled.data(), compiled.size(), 0), 0) << lua_tostring(T, -1);
      const int status = lua_resume(T, nullptr, 0);
      const char* got = lua_tostring(T, -1);
      EXPECT_EQ(status != 0, expect.compare(0, 6, "Script") == 0);
      EXPECT_EQ(std::string(got ? got : "?"), expect);
      lua_pop(L, 1);
    }
    // The method is made once: calls allocate nothing (a closure per call would be 64 KB here;
    // what the JIT keeps of its traces is a few).
    {
      const char* source =
          "local thing = thing\nthing:Twice(1)\nlocal before = collectgarbage('count')\n"
          "for i = 1, 2000 do thing:Twice(i) end\nreturn tostring(collectgarbage('count') - before < 16)";
      lua_State* T = scriptThread();
      pushTagged(T, kVecTag, 1);
      lua_setglobal(T, "thing");
      const std::string compiled = compiledSource(source);
      ASSERT_EQ(vuvu_load(T, "=Script", compiled.data(), compiled.size(), 0), 0) << lua_tostring(T, -1);
      lua_gc(L, LUA_GCSTOP, 0);
      ASSERT_EQ(lua_resume(T, nullptr, 0), 0) << lua_tostring(T, -1);
      lua_gc(L, LUA_GCRESTART, 0);
      EXPECT_STREQ(lua_tostring(T, -1), "true");
      lua_pop(L, 1);
    }
    // A yield from the handler suspends the script, which goes on when resumed.
    lua_State* T = scriptThread();
    pushTagged(T, kVecTag, 1);
    lua_setglobal(T, "thing");
    const char* source = "local thing = thing\nlocal r = thing:Wait()\nreturn r";
    const std::string compiled = compiledSource(source);
    ASSERT_EQ(vuvu_load(T, "=Script", compiled.data(), compiled.size(), 0), 0) << lua_tostring(T, -1);
    ASSERT_EQ(lua_resume(T, nullptr, 0), LUA_YIELD);
    lua_pushstring(T, "resumed");
    ASSERT_EQ(lua_resume(T, nullptr, 1), 0) << lua_tostring(T, -1);
    EXPECT_STREQ(lua_tostring(T, -1), "resumed");
    EXPECT_EQ(lua_namecallatom(L, nullptr), nullptr);  // nothing left behind
    lua_pop(L, 1);
  }
}

TEST_F(Userdata, DestructorRunsOnceAtCollection) {
  install(kVecTag, "Vector3", recordDtor);
  pushTagged(L, kVecTag, 7);
  pushTagged(L, kOtherTag, 8);  // no destructor for this tag
  lua_pop(L, 2);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(freed, std::vector<int>{7});
  lua_close(L);
  L = nullptr;
  EXPECT_EQ(freed, std::vector<int>{7});
}

TEST_F(Userdata, DestructorRunsAtCloseForLiveUserdata) {
  install(kVecTag, "Vector3", recordDtor);
  pushTagged(L, kVecTag, 1);
  pushTagged(L, kVecTag, 2);
  lua_setglobal(L, "kept");
  lua_close(L);
  L = nullptr;
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (std::vector<int>{1, 2}));
}

TEST_F(Userdata, DestructorSetBeforeMetatableAndWithoutOne) {
  lua_setuserdatadtor(L, kOtherTag, recordDtor);
  pushTagged(L, kOtherTag, 5);
  // The bare metatable that carries the destructor is locked.
  lua_State* T = scriptThread();
  lua_pushvalue(L, -2);
  lua_xmove(L, T, 1);
  lua_setglobal(T, "u");
  load(T, "return getmetatable(u)");
  ASSERT_EQ(lua_resume(T, nullptr, 0), 0) << lua_tostring(T, -1);
  EXPECT_STREQ(lua_tostring(T, -1), "The metatable is locked");
  lua_close(L);
  L = nullptr;
  EXPECT_EQ(freed, std::vector<int>{5});
}

TEST_F(Userdata, DestructorCalledByHandRunsOnlyOnce) {
  // An unlocked metatable exposes __gc; calling it early must not free twice.
  lua_newtable(L);
  lua_setuserdatametatable(L, kVecTag);
  lua_setuserdatadtor(L, kVecTag, recordDtor);
  lua_State* T = scriptThread();
  pushTagged(T, kVecTag, 9);
  lua_setglobal(T, "u");
  load(T, "local gc = getmetatable(u).__gc; gc(u); gc(u); gc({}); gc(1)");
  ASSERT_EQ(lua_resume(T, nullptr, 0), 0) << lua_tostring(T, -1);
  EXPECT_EQ(freed, std::vector<int>{9});
  lua_getglobal(T, "u");
  EXPECT_EQ(lua_touserdatatagged(T, -1, kVecTag), nullptr);  // dead payloads are not handed out
  lua_close(L);
  L = nullptr;
  EXPECT_EQ(freed, std::vector<int>{9});
}

// A weak-valued cache loses a collected userdata; the next lookup makes a new one.
TEST_F(Userdata, WeakCacheEntryGoesWithTheUserdata) {
  install(kVecTag, "Vector3", recordDtor);
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushstring(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  int cache = lua_gettop(L);
  pushTagged(L, kVecTag, 11);
  lua_rawseti(L, cache, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_rawgeti(L, cache, 1);
  EXPECT_TRUE(lua_isnil(L, -1));
  EXPECT_EQ(freed, std::vector<int>{11});
}

// A destructor may release registry references, also while the state closes.
int heldRef = 0;
void unrefDtor(lua_State* L, void* p) {
  lua_unref(L, *static_cast<int*>(p));
  freed.push_back(-1);
}

TEST_F(Userdata, DestructorMayReleaseReferencesAtClose) {
  install(kOtherTag, "Holder", unrefDtor);
  lua_newtable(L);
  heldRef = lua_ref(L, -1);
  lua_pop(L, 1);
  *static_cast<int*>(lua_newuserdatatagged(L, sizeof(int), kOtherTag)) = heldRef;
  lua_setglobal(L, "holder");
  lua_close(L);
  L = nullptr;
  EXPECT_EQ(freed, std::vector<int>{-1});
}

TEST_F(Userdata, ThrowingDestructorDoesNotRaise) {
  install(kVecTag, "Vector3", throwingDtor);
  pushTagged(L, kVecTag, 3);
  lua_pop(L, 1);
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  EXPECT_EQ(freed, std::vector<int>{3});
}

TEST_F(Userdata, BadTagRaisesInsteadOfWritingOutOfBounds) {
  lua_pushcfunction(L, [](lua_State* L) -> int {
    lua_newuserdatatagged(L, 4, LUA_UTAG_LIMIT);
    return 0;
  }, "make");
  EXPECT_NE(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "invalid userdata tag 128");
  lua_pop(L, 1);
  lua_setuserdatadtor(L, -1, recordDtor);  // ignored
  lua_newtable(L);
  lua_setuserdatametatable(L, 999);  // ignored, table popped
  EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
}  // namespace vorn::vuvu::test
