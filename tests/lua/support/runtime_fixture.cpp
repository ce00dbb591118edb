/*
 * Gives each test a new runtime whose record global appends to the fixture's log. Sources passed
 * to run start in a sandboxed thread, while loadFunction leaves its result on the main stack for
 * the caller to consume. Instances built by make reach scripts through globals set on the main
 * state.
 */
#include "lua/support/runtime_fixture.h"

#include "lua/bridge.h"

namespace vorn::lua::test {

void RuntimeFixture::SetUp() {
  runtime = std::make_unique<Runtime>();
  installRecord(runtime->mainState, log);
}

// Members are destroyed in reverse order of declaration, so log would go before runtime. Resetting
// here ends the runtime while the raw pointer to log held by record is still valid.
void RuntimeFixture::TearDown() { runtime.reset(); }

int RuntimeFixture::run(const std::string& source, const std::string& chunk) {
  return runInThread(*runtime, source, chunk);
}

void RuntimeFixture::loadFunction(const std::string& source) {
  lua_State* main = runtime->mainState;
  if (!compileChunk(main, source, "=test")) {
    ADD_FAILURE() << "does not compile: " << lua_tostring(main, -1);
    lua_pop(main, 1);
    // The nil replaces the message, so callers find one new value on the stack whether or not
    // compilation succeeds.
    lua_pushnil(main);
  }
}

void RuntimeFixture::step(int frames) {
  for (int i = 0; i < frames; ++i) runtime->step(frame);
}

void RuntimeFixture::setGlobal(const char* name, Instance* instance) {
  setScriptGlobal(runtime->mainState, name, instance);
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

}  // namespace vorn::lua::test
