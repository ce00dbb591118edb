#include "lua/support/runtime_fixture.h"

#include <cstdlib>

#include "lua/bridge.h"

namespace vorn::lua::test {

namespace {

int record(lua_State* L) {
  auto* log = static_cast<std::vector<std::string>*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string text;
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    size_t len = 0;
    const char* s = luaL_tolstring(L, i, &len);
    if (i > 1) text += ' ';
    text.append(s, len);
    lua_pop(L, 1);
  }
  log->push_back(std::move(text));
  return 0;
}

// Compiles source into a function on L; false with the message on L otherwise.
bool compile(lua_State* L, const std::string& source, const std::string& chunk) {
  vuvu_CompileOptions options;
  size_t size = 0;
  char* blob = vuvu_compile(source.data(), source.size(), &options, &size);
  if (!blob) {
    lua_pushstring(L, "out of memory");
    return false;
  }
  const int r = vuvu_load(L, chunk.c_str(), blob, size, 0);
  std::free(blob);
  return r == 0;
}

}  // namespace

void RuntimeFixture::SetUp() {
  runtime = std::make_unique<Runtime>();
  lua_State* L = runtime->mainState;
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setreadonly(L, -1, 0);
  lua_pushlightuserdata(L, &log);
  lua_pushcclosure(L, record, "record", 1);
  lua_setfield(L, -2, "record");
  lua_setreadonly(L, -1, 1);
  lua_pop(L, 1);
}

void RuntimeFixture::TearDown() { runtime.reset(); }

int RuntimeFixture::run(const std::string& source, const std::string& chunk) {
  lua_State* main = runtime->mainState;
  const int top = lua_gettop(main);
  lua_State* thread = lua_newthread(main);
  luaL_sandboxthread(thread);
  if (!compile(thread, source, chunk)) {
    ADD_FAILURE() << "does not compile: " << lua_tostring(thread, -1);
    lua_settop(main, top);
    return -1;
  }
  const int status = runtime->resume(thread, 0);
  lua_settop(main, top);
  return status;
}

void RuntimeFixture::loadFunction(const std::string& source) {
  lua_State* main = runtime->mainState;
  if (!compile(main, source, "=test")) {
    ADD_FAILURE() << "does not compile: " << lua_tostring(main, -1);
    lua_pop(main, 1);
    lua_pushnil(main);
  }
}

void RuntimeFixture::step(int frames) {
  for (int i = 0; i < frames; ++i) runtime->step(frame);
}

void RuntimeFixture::setGlobal(const char* name, Instance* instance) {
  lua_State* L = runtime->mainState;
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setreadonly(L, -1, 0);
  pushInstance(L, instance);
  lua_setfield(L, -2, name);
  lua_setreadonly(L, -1, 1);
  lua_pop(L, 1);
}

std::shared_ptr<Instance> RuntimeFixture::make(const std::string& className,
                                               const std::string& name, Instance* parent) {
  ClassDescriptor* cls = findClass(className);
  EXPECT_NE(cls, nullptr) << className;
  // The class's own factory, so classes with native members get their real object type.
  std::shared_ptr<Instance> made = cls->factory ? cls->factory() : makeInstance(*cls);
  made->setName(name);
  if (parent) made->setParent(parent);
  return made;
}

lua_State* RuntimeFixture::sharedThread(const char* field) {
  lua_State* L = runtime->mainState;
  lua_getfield(L, LUA_GLOBALSINDEX, "_G");
  lua_getfield(L, -1, field);
  lua_State* thread = lua_tothread(L, -1);
  lua_pop(L, 2);
  return thread;
}

Instance& RuntimeFixture::runService() { return *getService(*runtime->game, "RunService"); }

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '|';
    text += line;
  }
  return text;
}

}  // namespace vorn::lua::test
