// Threads and their resumes: which threads have ended, a thread's status as another sees
// it, and the resume that arms the time budget and words a failed thread's error.
#include "vuvu/bytecode.h"
#include "vuvu/internal.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pthread.h>
#include <ctime>

namespace vorn::vuvu {

namespace {

// Threads inside a vuvu_resume call, innermost last (tells running from normal).
thread_local std::vector<lua_State*> resumeStack;

// The processor clock of the calling thread (0 when it has none), looked up once per thread.
int threadCpuClock() {
  thread_local int clock = 0;
  if (clock == 0) [[unlikely]] {
    clockid_t id;
    if (pthread_getcpuclockid(pthread_self(), &id) == 0) clock = int(id);
  }
  return clock;
}

// A thread the layer ended carries the mark in itself: its VM status byte holds kEnded, past
// every status the VM gives. The VM resumes only threads whose status is at most LUA_YIELD,
// so it refuses such a thread as one that failed; the mark goes with the thread when it is
// collected, and asking or setting it touches no table. Where the byte lies in lua_State is
// learnt once per process (learnThreadStatus), on the first state made.
constexpr uint8_t kEnded = 0x7f;
int statusField = -1;

void markDead(lua_State* L, lua_State* co) {
  // The main thread never ends: it runs the engine's calls between resumes.
  if (co == state(L).main) return;
  reinterpret_cast<uint8_t*>(co)[statusField] = kEnded;
}

}  // namespace

bool roomOn(lua_State* T, int n) {
  // A running thread raises as the VM always does: a caller protects it. (Before any state
  // of the layer's, where the status byte lies is not known yet.)
  if (statusField < 0) [[unlikely]]
    return lua_checkstack(T, n) != 0;
  auto* byte = reinterpret_cast<uint8_t*>(T) + statusField;  // lua_status's, read in place
  const uint8_t status = *byte;
  if (status == 0) return lua_checkstack(T, n) != 0;
  // Raising clears the status and pushes its message; both are put back. The VM's error
  // unwinds as a foreign exception.
  auto ask = [&](int need, int top) {
    try {
      return lua_checkstack(T, need) != 0;
    } catch (...) {
      *byte = status;
      lua_settop(T, top);
      return false;
    }
  };
  const int top = lua_gettop(T);
  // Suspended in a yield, or ended with no frame left: the frame on top is no script's, and
  // the raise leaves the values below its message alone, so it is asked in place. (Every
  // resume asks, and every copy of an ended thread's results.)
  if (status == LUA_YIELD || status == kEnded) return ask(n, top);
  // A failed one is asked empty: raising resets the top to its script frame's and writes
  // the message over the values there.
  lua_State* S = scratchThread(T);
  if (!lua_checkstack(S, top + 1)) return false;
  lua_xmove(T, S, top);
  const bool room = ask(top + n, 0);
  lua_xmove(S, T, top);
  return room;
}

namespace {

void resumeErrorHook(lua_State* L, lua_Debug*) {
  StateData& sd = state(L);
  if (L != sd.pendingError) return;
  lua_sethook(L, nullptr, 0, 0);
  sd.pendingError = nullptr;
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, sd.pendingErrorRef);
  luaL_unref(L, LUA_REGISTRYINDEX, sd.pendingErrorRef);
  sd.pendingErrorRef = 0;
  raiseTop(L);
}

// A frame that failed in the VM itself has lost its line; its message still starts
// with "chunk:line:", which the traceback then uses.
void rememberErrorLine(lua_State* L) {
  if (lua_type(L, -1) != LUA_TSTRING) return;
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    lua_getinfo(L, "Sl", &ar);
    if (isHiddenSource(ar.source)) continue;
    if (*ar.what == 'C') return;
    if (ar.currentline > 0) return;
    std::string prefix = chunkOf(ar);
    prefix += ':';
    const char* msg = (lua_tolstring)(L, -1, nullptr);
    if (std::strncmp(msg, prefix.c_str(), prefix.size()) != 0) return;
    int line = std::atoi(msg + prefix.size());
    if (line <= 0) return;
    StateData& sd = state(L);
    sd.errorLineThread = L;
    sd.errorLine = line;
    return;
  }
}

bool yieldedByVm(lua_State* L) {
  StateData& sd = state(L);
  // Asked after every yield of a thread the engine resumes: read in place where the frames
  // can be, which spares two lookups and a registry read (a task's wait and resume).
  if (const void* fn = yieldingFunction(L)) return fn == sd.vmYieldFunction;
  BudgetPause pause(sd);
  lua_Debug ar;
  if (!sd.vmYield || !lua_getstack(L, 0, &ar) || !lua_getinfo(L, "f", &ar)) return false;
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, sd.vmYield);
  bool same = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return same;
}

int rawResume(lua_State* L, int nargs) {
  StateData& sd = state(L);
  NestedResume nested(sd);
  if (nested.tooDeep()) {
    // Engine code resuming threads from inside threads it resumed: the thread fails unrun.
    BudgetPause pause(sd);
    lua_pop(L, nargs);
    lua_pushstring(L, kResumeOverflow);
    markDead(L, L);
    return LUA_ERRRUN;
  }
  // The time budget runs from the outermost resume: threads it starts share it. It counts
  // the processor time of the resuming thread, so a busy machine does not stop a script.
  // Arming it is a counter and the thread's clock id; the watchdog does the reading.
  const bool outermost = sd.resumeDepth++ == 0;
  const uint64_t seq = sd.resumeSeq.load(std::memory_order_relaxed);
  const bool timed = outermost && !(seq & 1);
  if (timed) {
    sd.cpuClock.store(threadCpuClock(), std::memory_order_relaxed);
    sd.resumeSeq.store(seq + 1, std::memory_order_release);
  }
  resumeStack.push_back(L);
  int status = (lua_resume)(L, nargs);
  // The engine's own waits ask before they yield; only coroutine.yield is asked afterwards.
  while (status == LUA_YIELD && yieldedByVm(L) && yieldCrossedMetamethod(L)) status = resumeRefusingYield(L);
  resumeStack.pop_back();
  if (timed) {
    // Ordered against the watchdog's flag: either it sees the resume ended, or this sees its flag.
    sd.resumeSeq.store(seq + 2);
    if (sd.stopSeq.load() == seq + 1 || sd.restartSeq.load() == seq + 1) clearStopSlot(sd);
  }
  if (--sd.resumeDepth == 0) {
    // A script stopped for running too long stays stopped, even where a library function
    // swallowed the error and the script finished or yielded since.
    if (!sd.timeoutError.empty() && (status == 0 || status == LUA_YIELD)) {
      lua_settop(L, 0);
      lua_pushlstring(L, sd.timeoutError.data(), sd.timeoutError.size());
      markDead(L, L);
      status = LUA_ERRRUN;
    }
    sd.timeoutError.clear();
    // A memory stop the script never reached a test for ends with its resume.
    if (sd.memoryStop) {
      sd.memoryStop = false;
      clearStopSlot(sd);
    }
    if (sd.grantedPastBudget) [[unlikely]]
      settleGrant(L);
  }
  if (status == 0) {
    markDead(L, L);
  } else if (status != LUA_YIELD) {
    fixErrorMessage(L, L);
    rememberErrorLine(L);
  }
  if (sd.resumeDepth == 0 && sd.markCount <= StateData::kCycleMarks / 2) [[unlikely]]
    armCycleMarks(L);
  return status;
}

}  // namespace

bool learnThreadStatus(lua_State* L) {
  static const int field = [L] {
    // Probed on a thread of L's own, left to the collector: no script has run in L yet, and
    // nothing else sees the probing. (A state made and closed only for this cost a whole
    // millisecond of every process's start-up.)
    if (!lua_checkstack(L, 4)) return -1;
    lua_State* co = lua_newthread(L);
    bool ran = false;
    lua_pushlightuserdata(L, &ran);
    (lua_pushcclosure)(L, [](lua_State* T) -> int {
      *static_cast<bool*>(lua_touserdata(T, lua_upvalueindex(1))) = true;
      return 0;
    }, 1);
    lua_xmove(L, co, 1);
    auto* bytes = reinterpret_cast<uint8_t*>(co);
    int found = -1;
    // The byte lua_status reads back once written; the thread is fresh, so it holds 0.
    for (int off = 0; off < 16 && found < 0; ++off) {
      if (bytes[off] != 0) continue;
      bytes[off] = kEnded;
      const bool reads = lua_status(co) == kEnded;
      bytes[off] = 0;
      if (reads && lua_status(co) == 0) found = off;
    }
    if (found >= 0) {
      // And the VM refuses a thread so marked without running anything on it.
      bytes[found] = kEnded;
      const int status = (lua_resume)(co, 0);
      if (status <= LUA_YIELD || ran || lua_status(co) != kEnded) found = -1;
      else bytes[found] = 0;
    }
    lua_pop(L, 1);
    statusField = found;  // written once, before any state that marks threads exists
    return found;
  }();
  return field >= 0;
}

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

// ---- threads ----

namespace {
// Status of co; `asker` (may be null) is the thread asking, which is running.
int statusOf(lua_State* L, lua_State* co, lua_State* asker) {
  if (co == asker) return LUA_CORUN;
  if (!resumeStack.empty() && resumeStack.back() == co) return LUA_CORUN;
  StateData& sd = state(L);
  if (co == sd.main) return resumeStack.empty() ? LUA_CORUN : LUA_CONOR;
  int status = lua_status(co);
  if (status == LUA_YIELD) return LUA_COSUS;
  if (status == kEnded) return LUA_COFIN;
  if (status != 0) return LUA_COERR;
  lua_Debug ar;
  if (lua_getstack(co, 0, &ar)) return LUA_CONOR;
  return lua_gettop(co) > 0 ? LUA_COSUS : LUA_COFIN;
}
}  // namespace

int lua_costatus(lua_State* L, lua_State* co) { return statusOf(L, co, L); }

int vuvu_checkstack(lua_State* L, int n) { return roomOn(L, n) ? 1 : 0; }

int vuvu_resume(lua_State* L, lua_State* from, int nargs) {
  int status = statusOf(L, L, from);
  if (status != LUA_COSUS) {
    lua_pop(L, nargs);
    lua_pushstring(L, status == LUA_COFIN || status == LUA_COERR ? "cannot resume dead coroutine"
                                                                 : "cannot resume non-suspended coroutine");
    return LUA_ERRRUN;
  }
  return rawResume(L, nargs);
}

int vuvu_resumesuspended(lua_State* L, lua_State* from, int nargs) {
  if (statusOf(L, L, from) != LUA_COSUS) {
    // Never pop below what the thread holds: its values may already be gone.
    const int top = lua_gettop(L);
    lua_pop(L, nargs < top ? nargs : top);
    return -1;
  }
  return rawResume(L, nargs);
}

namespace {
// Resumes co so that the error kept in sd.pendingErrorRef is raised where it yielded: the
// count hook raises it at the first instruction. The hook and the kept error go when done.
template <class Resume>
int resumeRaisingPending(StateData& sd, lua_State* co, Resume resume) {
  sd.pendingError = co;
  lua_sethook(co, resumeErrorHook, LUA_MASKCOUNT, 1);
  int status = resume();
  if (sd.pendingError == co) {
    lua_sethook(co, nullptr, 0, 0);
    luaL_unref(co, LUA_REGISTRYINDEX, sd.pendingErrorRef);
    sd.pendingError = nullptr;
    sd.pendingErrorRef = 0;
  }
  return status;
}
}  // namespace

int lua_resumeerror(lua_State* L, lua_State* from) {
  int status = statusOf(L, L, from);
  if (status != LUA_COSUS || lua_status(L) != LUA_YIELD) {
    // Nothing to raise it into: the thread fails with the message as it stands.
    if (status == LUA_COSUS) markDead(L, L);
    return LUA_ERRRUN;
  }
  StateData& sd = state(L);
  if (sd.pendingError) luaL_unref(L, LUA_REGISTRYINDEX, sd.pendingErrorRef);
  // A frame that fails from the hook loses its line: remember where it yielded.
  sd.errorLineThread = L;
  sd.errorLine = 0;
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    lua_getinfo(L, "Sl", &ar);
    if (*ar.what != 'C' && !isHiddenSource(ar.source)) {
      sd.errorLine = ar.currentline;
      break;
    }
  }
  sd.pendingErrorRef = luaL_ref(L, LUA_REGISTRYINDEX);
  return resumeRaisingPending(sd, L, [L] { return rawResume(L, 0); });
}

void lua_resetthread(lua_State* L) {
  markDead(L, L);
  lua_settop(L, 0);
}

namespace vorn::vuvu {

int resumeRefusingYield(lua_State* co) {
  StateData& sd = state(co);
  {
    BudgetPause pause(sd);
    lua_settop(co, 0);
    vuvu_where(co, 1);
    lua_pushliteral(co, "attempt to yield across metamethod/C-call boundary");
    lua_concat(co, 2);
    if (sd.pendingError) luaL_unref(co, LUA_REGISTRYINDEX, sd.pendingErrorRef);
    sd.pendingErrorRef = luaL_ref(co, LUA_REGISTRYINDEX);
  }
  return resumeRaisingPending(sd, co, [co] { return (lua_resume)(co, 0); });
}

}  // namespace vorn::vuvu
