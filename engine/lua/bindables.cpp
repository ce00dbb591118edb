// BindableEvent:Fire, BindableFunction:Invoke and the argument copies between threads.
#include "lua/bindables.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lua/bridge.h"
#include "lua/runtime.h"
#include "lua/script_classes.h"
#include "lua/wait_tickets.h"
#include "object/instance.h"

namespace vorn::lua {

namespace {

constexpr const char* callbackFailed = "BindableFunction callback failed";

// One Invoke whose callback may outlive the call: pins both threads until it ends.
struct PendingInvoke {
  ThreadHandle caller;
  ThreadHandle callee;
  WaitTicket ticket;
  bool waiting = false;  // the caller yielded for this call
};

// A value list kept between calls, so that steady Fire and Invoke calls allocate no list.
class ValueBuffer {
 public:
  ValueBuffer() noexcept : values(spare().take()) {}
  ~ValueBuffer() { spare().keep(values); }
  ValueBuffer(const ValueBuffer&) = delete;
  ValueBuffer& operator=(const ValueBuffer&) = delete;

  std::vector<Value> values;

 private:
  static SpareValues& spare() noexcept {
    thread_local SpareValues storage;
    return storage;
  }
};

struct CopyJob {
  lua_State* from;
  lua_State* to;
  int count;
};

// Runs on the main thread under lua_cpcall: conversion errors land there, never in the
// suspended target.
int runCopyJob(lua_State* L) {
  auto* job = static_cast<CopyJob*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  const int n = lua_gettop(job->from);
  if (!lua_checkstack(L, n + LUA_MINSTACK) || !lua_checkstack(job->from, 1)) {
    luaL_error(L, "stack overflow (too many values)");
  }
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(job->from, i);
    lua_xmove(job->from, L, 1);
  }
  ValueBuffer buffer;
  std::vector<Value>& values = buffer.values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) values.push_back(toValue(L, i));
  lua_settop(L, 0);
  job->count = pushValues(L, values);
  if (!lua_checkstack(job->to, job->count + 1)) luaL_error(L, "stack overflow (too many values)");
  lua_xmove(L, job->to, job->count);
  return 0;
}

}  // namespace

bool canYield(lua_State* L) noexcept { return lua_isyieldable(L) && lua_mainthread(L) != L; }

void yieldRefused(lua_State* L) {
  luaL_error(L, "attempt to yield across metamethod/C-call boundary");
}

std::string errorText(lua_State* thread, const char* fallback) {
  const int t = lua_type(thread, -1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return fallback;
  size_t len = 0;
  const char* s = lua_tolstring(thread, -1, &len);
  return std::string(s, len);
}

bool copyResultsProtected(lua_State* main, lua_State* from, lua_State* to, int& count,
                          std::string& error) {
  CopyJob job{from, to, 0};
  count = 0;
  if (lua_cpcall(main, runCopyJob, &job) != 0) {
    error = errorText(main, "error object is not a string");
    lua_pop(main, 1);
    return false;
  }
  count = job.count;
  return true;
}

int copyArguments(lua_State* from, int first, int last, lua_State* to) {
  if (last < first) return 0;
  ValueBuffer buffer;
  std::vector<Value>& values = buffer.values;
  values.reserve(static_cast<std::size_t>(last - first + 1));
  for (int i = first; i <= last; ++i) values.push_back(toValue(from, i));
  // Room is made first: a failure must be raised in the running source, not in the target.
  if (!lua_checkstack(to, static_cast<int>(values.size()) + LUA_MINSTACK)) {
    luaL_error(from, "stack overflow (too many values)");
  }
  return pushValues(to, values);
}

int bindableFire(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  const int n = lua_gettop(L);
  // The firing takes the values and leaves the storage to the buffer.
  ValueBuffer buffer;
  for (int i = 2; i <= n; ++i) buffer.values.push_back(toValue(L, i));
  self->fire("Event", std::move(buffer.values));
  return 0;
}

namespace {

// L waits for the callback running in `thread`, which yielded: pins both threads and resumes
// L with the callback's results or error once it ends.
void awaitCallback(Runtime& runtime, lua_State* L, lua_State* thread) {
  auto pending = std::make_shared<PendingInvoke>();
  pending->caller = ThreadHandle(L);
  pending->callee = ThreadHandle(thread);
  pending->ticket = beginWait(L);
  pending->waiting = true;
  runtime.setCompletion(thread, [pending](int status) {
    Runtime* rt = Runtime::current;
    if (!rt || !pending->waiting || !claimWait(pending->ticket)) return;
    pending->waiting = false;
    lua_State* caller = pending->caller.thread;
    lua_State* callee = pending->callee.thread;
    if (status != 0) {
      rt->resumeWithError(caller, errorText(callee, callbackFailed));
      return;
    }
    int results = 0;
    std::string error;
    if (copyResultsProtected(rt->mainState, callee, caller, results, error)) {
      rt->resume(caller, results);
    } else {
      rt->resumeWithError(caller, error);
    }
  });
}

}  // namespace

int bindableInvoke(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  const int n = lua_gettop(L);
  const std::shared_ptr<ScriptRef>* callback = self->findCallbackFunction("OnInvoke");
  if (!callback || !*callback) {
    luaL_error(L, "BindableFunction %s has no OnInvoke callback", self->name().c_str());
  }
  // Refused up front: once the callback ran, a caller that cannot wait for it would be left
  // with a completion that could later resume it in the middle of another wait.
  if (!canYield(L)) yieldRefused(L);
  Runtime* runtime = Runtime::current;
  if (!runtime) luaL_error(L, "the script runtime is not running");

  lua_State* callee = lua_newthread(L);
  (*callback)->push(callee);
  const int count = copyArguments(L, 2, n, callee);

  const int status = runtime->startThread(callee, L, count);
  if (status == LUA_YIELD) {
    // Nothing resumes the callee before this returns: its completion is set only now, so a
    // callback that answers at once costs no pending record.
    awaitCallback(*runtime, L, callee);
    return lua_yield(L, 0);
  }
  if (status != 0) raiseError(L, errorText(callee, callbackFailed));
  const int results = lua_gettop(callee);
  if (!lua_checkstack(L, results + LUA_MINSTACK)) luaL_error(L, "stack overflow (too many values)");
  const int base = lua_gettop(L);
  lua_xmove(callee, L, results);
  return copyArguments(L, base + 1, base + results, L);
}

}  // namespace vorn::lua
