// States, threads, tagged userdata, references, errors, number text and tracebacks.
#include "vuvu/internal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace vorn::vuvu {

char kReadOnlyKey;
char kUserMetaKey;
char kNamecallKey;
char kMethodsKey;
char kDebugNamesKey;
char kDeadThreadsKey;
char kHelpersKey;
char kGuardedEnvsKey;
char kLongChunksKey;
char kCoroutineErrorsKey;

namespace {

constexpr uint32_t kMagic = 0x7675766bu;
constexpr uint32_t kDeadMagic = 0x64656164u;
constexpr size_t kHeaderRoom = 16;

// Sits right before every tagged payload.
struct Header {
  uint32_t magic;
  int32_t tag;
};

// Threads inside a vuvu_resume call, innermost last (tells running from normal).
thread_local std::vector<lua_State*> resumeStack;

// The state being closed on this thread: its allocator is LuaJIT's own again by then.
thread_local StateData* closingState = nullptr;

// Step sizes of LuaJIT's collector: its default, and one that finishes a cycle at once.
constexpr int kGcStepMul = 200;
constexpr int kGcWholeCycle = 1 << 28;

// Bytes the state holds: LuaJIT's own count of every block, which it updates as each call of
// the allocator returns (so inside the allocator it is the count before that call).
int64_t heapBytes(const StateData& sd) {
  return int64_t(lua_gc(sd.main, LUA_GCCOUNT, 0)) * 1024 + lua_gc(sd.main, LUA_GCCOUNTB, 0);
}

// The room to the watch point, from a heap of `used` bytes. Allocations draw on it and frees
// give nothing back, so the heap cannot pass the watch point before an allocation finds the
// credit spent and looks at the heap itself.
void refillCredit(StateData& sd, int64_t used) { sd.allocCredit = std::max<int64_t>(0, sd.watchAt - used); }

void updateWatch(StateData& sd) {
  sd.watchAt = std::min(sd.memoryLimit, sd.collectAt);
  refillCredit(sd, heapBytes(sd));
}

// An allocation that spent the credit: at the early collection point or the budget, or
// only past the room counted when the credit was last filled.
[[gnu::noinline]] void* watchedAlloc(StateData* sd, void* ptr, size_t osize, size_t nsize) {
  const int64_t used = heapBytes(*sd);
  const int64_t grow = int64_t(nsize) - (ptr ? int64_t(osize) : 0);
  if (grow > 0 && used + grow > sd->collectAt && sd->markCount == 0) {
    // No mark left to see the collection end by: leave the heap to the collector alone.
    sd->collectAt = INT64_MAX;
    sd->watchAt = sd->memoryLimit;
  } else if (grow > 0 && used + grow > sd->collectAt) {
    // The VM runs the collector after this allocation: from the heap as it is now, in one
    // step. Only fields of the collector change here; nothing is collected inside the allocator.
    sd->collecting = true;
    sd->collectAt = INT64_MAX;
    sd->watchAt = sd->memoryLimit;
    lua_gc(sd->main, LUA_GCSETSTEPMUL, kGcWholeCycle);
    lua_gc(sd->main, LUA_GCRESTART, 0);  // the next test of the heap starts the cycle
  }
  // Past the budget a script's allocation fails, which the VM raises as "not enough memory".
  if (grow > 0 && sd->resumeDepth > 0 && used + grow > sd->memoryLimit) {
    refillCredit(*sd, used);
    return nullptr;
  }
  void* p = sd->realAlloc(sd->realAllocUd, ptr, osize, nsize);
  refillCredit(*sd, p ? used + grow : used);
  return p;
}

void planCollection(StateData& sd);

// The collector is freeing the oldest cycle mark: this cycle's sweep has passed every
// object made after it, and only older ones (mostly kept) are left to look at. Runs inside
// the allocator, so it only reads counts and sets fields of the collector.
[[gnu::noinline]] void collectorCycleEnded(StateData& sd) {
  sd.markHead = (sd.markHead + 1) % StateData::kCycleMarks;
  sd.cycleMark = --sd.markCount > 0 ? sd.marks[sd.markHead] : &sd.cycleMark;
  if (sd.collecting) {
    lua_gc(sd.main, LUA_GCSETSTEPMUL, kGcStepMul);
    sd.collecting = false;
  }
  planCollection(sd);
}

}  // namespace

// Allocation-heavy scripts pay for this function on every table and closure: the common
// case is a subtraction, a test and a jump to the real allocator.
void* forwardAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* sd = static_cast<StateData*>(ud);
  if (ptr == sd->cycleMark) [[unlikely]]
    collectorCycleEnded(*sd);
  const int64_t credit = sd->allocCredit - int64_t(nsize);
  if (credit < 0) [[unlikely]]
    return watchedAlloc(sd, ptr, osize, nsize);
  sd->allocCredit = credit;
  return sd->realAlloc(sd->realAllocUd, ptr, osize, nsize);
}

namespace {

// The next early collection: halfway from what the heap holds (what the last cycle kept,
// when called as it ends) to the budget, while that step is at least a 32nd of the budget.
// A heap growing to the budget is so walked a few times on the way; a large kept heap with
// garbage churning on top is walked once per half its room, as the collector would on its
// own were there no budget.
void planCollection(StateData& sd) {
  const int64_t kept = heapBytes(sd), room = sd.memoryLimit - kept;
  const bool worth = room / 2 >= sd.memoryLimit / 32;
  sd.collectAt = worth ? kept + room / 2 : INT64_MAX;
  updateWatch(sd);
}

double secondsOf(clockid_t clock);
void clearStopSlot(StateData& sd);

// Wakes every tick and stops every state whose running resume has used up its processor
// time. The script thread pays no clock per resume: it only counts its resumes (resumeSeq,
// odd while one runs). A resume the watchdog finds running gets its processor clock read
// then, and its deadline is that reading plus the limit; the same resume still running at
// a later tick is stopped once its clock passes the deadline. So the time a resume ran
// before the watchdog first saw it (under a tick) goes uncounted, and short resumes cost
// nothing but a counter. It only sets flags: the script thread raises the error itself at
// its next loop test, so nothing is ever done to a state from this thread.
class Watchdog {
 public:
  static constexpr std::chrono::milliseconds kTick{50};

  static Watchdog& get() {
    static Watchdog* dog = new Watchdog;  // never destroyed: its thread outlives static destruction
    return *dog;
  }
  void add(StateData* sd) {
    std::lock_guard lock(mutex_);
    states_.push_back({sd});
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }
  void remove(StateData* sd) {
    std::lock_guard lock(mutex_);
    std::erase_if(states_, [sd](const Watched& w) { return w.sd == sd; });
  }

 private:
  struct Watched {
    StateData* sd;
    uint64_t seq = 0;        ///< the resume timed below
    double deadline = 0;     ///< processor time it must end by
  };

  static void check(Watched& w) {
    StateData* sd = w.sd;
    const uint64_t seq = sd->resumeSeq.load(std::memory_order_acquire);
    const double limit = sd->timeLimit.load(std::memory_order_relaxed);
    const auto clock = clockid_t(sd->cpuClock.load(std::memory_order_relaxed));
    if (!(seq & 1) || limit <= 0 || clock == 0 || sd->stopSeq.load(std::memory_order_relaxed) == seq) return;
    const double cpu = secondsOf(clock);
    // The clock read must belong to this resume: another may have started on another thread.
    if (sd->resumeSeq.load(std::memory_order_acquire) != seq) return;
    if (w.seq != seq) {
      w.seq = seq;
      w.deadline = cpu + limit;
      return;
    }
    if (cpu < w.deadline) return;
    sd->stopSeq.store(seq);
    if (sd->stopSlot) __atomic_store_n(sd->stopSlot, sd->stopBits, __ATOMIC_SEQ_CST);
    if (sd->callSlot) __atomic_store_n(sd->callSlot, sd->callStopBits, __ATOMIC_SEQ_CST);
    // The resume may have ended meanwhile, before it could see the flag and clear the slots:
    // a later resume must not find them set.
    if (sd->resumeSeq.load() != seq) clearStopSlot(*sd);
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (states_.empty()) wake_.wait(lock);
      else wake_.wait_for(lock, kTick);
      for (Watched& w : states_) check(w);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Watched> states_;
  bool started_ = false;
};

// Seconds of a clock, or 0 when it cannot be read (a thread that has ended).
double secondsOf(clockid_t clock) {
  timespec ts;
  if (clock_gettime(clock, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The processor clock of the calling thread (0 when it has none), looked up once per thread.
int threadCpuClock() {
  thread_local int clock = 0;
  if (clock == 0) [[unlikely]] {
    clockid_t id;
    if (pthread_getcpuclockid(pthread_self(), &id) == 0) clock = int(id);
  }
  return clock;
}

void clearStopSlot(StateData& sd) {
  if (sd.stopSlot) __atomic_store_n(sd.stopSlot, uint64_t(0), __ATOMIC_RELAXED);
  if (sd.callSlot) __atomic_store_n(sd.callSlot, sd.callClearBits, __ATOMIC_RELAXED);
}

// The address of the value of the first upvalue of the Lua function at idx (a closed
// upvalue keeps its value inside itself), found by probing with values set through the
// API; null when it cannot be confirmed.
uint64_t* findUpvalueSlot(lua_State* L, int idx) {
  idx = absIndex(L, idx);
  auto* uv = static_cast<char*>(lua_upvalueid(L, idx, 1));
  if (!uv) return nullptr;
  auto set = [&](double v) {
    lua_pushnumber(L, v);
    lua_setupvalue(L, idx, 1);
  };
  auto holds = [&](size_t off, double v) {
    double x;
    std::memcpy(&x, uv + off, sizeof x);
    return x == v;
  };
  uint64_t* found = nullptr;
  set(12345.625);
  for (size_t off = 8; off <= 32 && !found; off += 8) {
    if (!holds(off, 12345.625)) continue;
    set(-7.5);
    if (holds(off, -7.5)) found = reinterpret_cast<uint64_t*>(uv + off);
    set(12345.625);
  }
  set(0);
  return found && holds(size_t(reinterpret_cast<char*>(found) - uv), 0) ? found : nullptr;
}

// The address of array slot `n` of the table at idx, found by looking for values written
// through the API where LuaJIT's 64-bit layout keeps them (array pointer at 16, array size at
// 48, 8-byte values); null when it cannot be confirmed. Compiled code reads the slot directly,
// so it sees the watchdog's write.
uint64_t* findArraySlot(lua_State* L, int idx, int n) {
  idx = absIndex(L, idx);
  const auto* tab = static_cast<const char*>(lua_topointer(L, idx));
  auto set = [&](double v) {
    lua_pushnumber(L, v);
    (lua_rawseti)(L, idx, n);
  };
  auto holds = [](const char* slot, double expect) {
    double v;
    std::memcpy(&v, slot, sizeof v);
    return v == expect;
  };
  uint64_t ref;
  uint32_t asize;
  std::memcpy(&ref, tab + 16, sizeof ref);
  std::memcpy(&asize, tab + 48, sizeof asize);
  if (n < 1 || asize <= uint32_t(n) || asize > 64 || ref < 4096 || ref >= (uint64_t(1) << 47) ||
      ref % alignof(double) != 0)
    return nullptr;
  const char* slot = reinterpret_cast<const char*>(uintptr_t(ref)) + size_t(n) * 8;
  const char* found = nullptr;
  set(12345.625);
  if (holds(slot, 12345.625)) {
    set(-7.5);
    if (holds(slot, -7.5)) found = slot;
  }
  set(0);
  if (!found || !holds(found, 0)) return nullptr;
  return reinterpret_cast<uint64_t*>(const_cast<char*>(found));
}

char* payloadOf(void* block) {
  auto* b = static_cast<char*>(block);
  return b + ((reinterpret_cast<uintptr_t>(b) & 15) ? 8 : 16);
}

Header* taggedHeader(lua_State* L, int idx) {
  // Only a userdata, full or light, has an address; a light one has no length, so it is
  // turned away by the room test without a separate type test.
  void* block = lua_touserdata(L, idx);
  if (!block || (lua_objlen)(L, idx) < kHeaderRoom) return nullptr;
  auto* h = reinterpret_cast<Header*>(payloadOf(block) - sizeof(Header));
  return h->magic == kMagic ? h : nullptr;
}

int tagGc(lua_State* L) {
  Header* h = taggedHeader(L, 1);
  if (!h) return 0;
  h->magic = kDeadMagic;  // never again, even if something resurrects it
  int tag = h->tag;
  StateData& sd = state(L);
  if (tag >= 0 && tag < LUA_UTAG_LIMIT && sd.dtors[tag]) {
    try {
      sd.dtors[tag](L, reinterpret_cast<char*>(h) + sizeof(Header));
    } catch (...) {
      // A destructor must not raise; an escaped exception is dropped here.
    }
  }
  return 0;
}

// Gives the tag's metatable its __gc, creating a locked bare metatable if needed.
void linkDestructor(lua_State* L, StateData& sd, int tag) {
  if (!sd.dtors[tag]) return;
  if (!sd.tagMeta[tag]) {
    lua_createtable(L, 0, 2);
    lua_pushstring(L, "The metatable is locked");
    lua_setfield(L, -2, "__metatable");
    sd.tagMeta[tag] = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, sd.tagMeta[tag]);
  lua_pushstring(L, "__gc");
  lua_pushcfunction(L, tagGc);
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
}

// Calls the engine's __namecall in this frame with the method name as the atom, so
// that `return lua_yield(L, n)` from it yields the script. The handler is the last
// upvalue, after copies of its own upvalues.
int dispatchTo(lua_State* L, lua_CFunction fn) {
  StateData& sd = state(L);
  const char* name = lua_tostring(L, 2);
  struct Restore {
    StateData& sd;
    const char* saved;
    ~Restore() { sd.atom = saved; }
  } restore{sd, sd.atom};
  sd.atom = name;
  lua_remove(L, 2);
  return fn(L);
}

int namecallDispatch0(lua_State* L) { return dispatchTo(L, lua_tocfunction(L, lua_upvalueindex(1))); }

int namecallDispatch(lua_State* L) {
  lua_Debug ar;
  int nups = 1;
  if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "u", &ar)) nups = ar.nups;
  return dispatchTo(L, lua_tocfunction(L, lua_upvalueindex(nups)));
}

// A method of a type with __namecall, as compiled method calls call it: the handler run in
// this frame with the method's name as the atom. The handler is the upvalue before the
// last, after copies of its own upvalues; the name is the last.
struct AtomRestore {
  StateData& sd;
  const char* saved;
  ~AtomRestore() { sd.atom = saved; }
};

int methodDispatchTo(lua_State* L, int nups) {
  StateData& sd = state(L);
  AtomRestore restore{sd, sd.atom};
  sd.atom = lua_tostring(L, lua_upvalueindex(nups));
  return lua_tocfunction(L, lua_upvalueindex(nups - 1))(L);
}

// The method of a handler without upvalues reads what it needs in one block, its first
// upvalue: each upvalue read through the API costs as much as the rest of the dispatch.
// The name's string, which holds the bytes `name` points at, is the second upvalue.
struct MethodTarget {
  lua_CFunction handler;
  const char* name;
};

int methodDispatch0(lua_State* L) {
  const auto* target = static_cast<const MethodTarget*>(lua_touserdata(L, lua_upvalueindex(1)));
  StateData& sd = state(L);
  AtomRestore restore{sd, sd.atom};
  sd.atom = target->name;
  return target->handler(L);
}

int methodDispatch(lua_State* L) {
  lua_Debug ar;
  int nups = 2;
  if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "u", &ar)) nups = ar.nups;
  return methodDispatchTo(L, nups);
}

// Frame description used by errors and tracebacks.
std::string chunkOf(const lua_Debug& ar) {
  if (ar.source && (ar.source[0] == '=' || ar.source[0] == '@')) return ar.source + 1;
  return ar.short_src;
}

// Name of the C function running at level 0, for argument errors.
std::string currentFunctionName(lua_State* L) {
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar)) return {};
  lua_getinfo(L, "nf", &ar);
  std::string name;
  StateData& sd = state(L);
  lua_CFunction running = lua_tocfunction(L, -1);
  if ((running == namecallDispatch || running == namecallDispatch0) && sd.atom) {
    name = sd.atom;
  } else {
    pushRegistryTable(L, &kDebugNamesKey, "k");
    lua_pushvalue(L, -2);
    (lua_rawget)(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) name = (lua_tolstring)(L, -1, nullptr);
    else if (ar.name) name = ar.name;
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
  return name;
}

[[noreturn]] void raiseTop(lua_State* L) {
  lua_error(L);
  __builtin_unreachable();
}

// The weak table of ended threads, reached by a registry slot: asked on every resume.
void pushDeadThreads(lua_State* L) {
  StateData& sd = state(L);
  if (sd.deadThreads) {
    (lua_rawgeti)(L, LUA_REGISTRYINDEX, sd.deadThreads);
    return;
  }
  pushRegistryTable(L, &kDeadThreadsKey, "k");
  lua_pushvalue(L, -1);
  sd.deadThreads = luaL_ref(L, LUA_REGISTRYINDEX);
}

bool isDead(lua_State* L, lua_State* co) {
  pushDeadThreads(L);
  lua_pushthread(co);
  lua_xmove(co, L, 1);
  (lua_rawget)(L, -2);
  bool dead = lua_toboolean(L, -1);
  lua_pop(L, 2);
  return dead;
}

// What LuaJIT's own resume accepts: a yielded thread, or one holding values without frames
// (besides the `pushed` values the caller has put on top of it).
bool vmResumable(lua_State* co, int pushed = 0) {
  int status = lua_status(co);
  if (status == LUA_YIELD) return true;
  lua_Debug ar;
  return status == 0 && lua_gettop(co) > pushed && !lua_getstack(co, 0, &ar);
}

void markDead(lua_State* L, lua_State* co) {
  // Asked before anything is pushed: L may be co itself.
  const bool resumable = vmResumable(co);
  pushDeadThreads(L);
  lua_pushthread(co);
  lua_xmove(co, L, 1);
  lua_pushboolean(L, 1);
  (lua_rawset)(L, -3);
  if (resumable) {
    StateData& sd = state(L);
    sd.endedResumable.insert(co);
    if (sd.endedResumable.size() > sd.endedPruneAt) {
      // Drop the addresses of collected threads: rebuild from the live keys.
      sd.endedResumable.clear();
      lua_pushnil(L);
      while (lua_next(L, -2)) {
        lua_pop(L, 1);
        lua_State* t = lua_tothread(L, -1);
        if (t && vmResumable(t, t == L ? 2 : 0)) sd.endedResumable.insert(t);  // L holds the table and key
      }
      sd.endedPruneAt = std::max<size_t>(64, sd.endedResumable.size() * 2);
    }
  }
  lua_pop(L, 1);
}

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
    if (sd.stopSeq.load() == seq + 1) clearStopSlot(sd);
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

StateData& attachState(lua_State* L) {
  void* ud = nullptr;
  lua_Alloc f = lua_getallocf(L, &ud);
  if (f == forwardAlloc) return *static_cast<StateData*>(ud);
  if (closingState) return *closingState;
  // A state made without vuvu_newstate: attach the layer data now.
  auto* sd = new StateData;
  sd->realAlloc = f;
  sd->realAllocUd = ud;
  sd->main = L;
  lua_setallocf(L, forwardAlloc, sd);
  return *sd;
}

bool endedButResumable(lua_State* L, lua_State* co) {
  StateData& sd = state(L);
  if (sd.endedResumable.empty() || !sd.endedResumable.count(co)) return false;
  BudgetPause pause(sd);
  if (isDead(L, co)) return true;
  sd.endedResumable.erase(co);  // a new thread at a collected one's address
  return false;
}

void checkTimeBudget(lua_State* L) {
  if (timedOut(state(L))) timeBudgetError(L);
}

void timeBudgetError(lua_State* L) {
  vuvu_where(L, 1);
  lua_pushliteral(L, "Script timeout: exhausted allowed execution time");
  lua_concat(L, 2);
  StateData& sd = state(L);
  if (sd.timeoutError.empty()) sd.timeoutError = (lua_tolstring)(L, -1, nullptr);
  raiseTop(L);
}

int stopScript(lua_State* L) {
  StateData& sd = state(L);
  if (timedOut(sd)) timeBudgetError(L);
  if (sd.resumeDepth == 0) clearStopSlot(sd);
  return 0;
}

// Compiled loops copy the flag from the first table into the second: `sd[1] = sf[1]`. The
// JIT cannot tell the tables apart, so each iteration reads the flag again, and the store
// (of the value just read, never dropped as a repeat) keeps the read in every unrolled copy.
// The flag is a number, which compiled code checks by type alone; the watchdog writes nil,
// so compiled code leaves its trace and the interpreter's read finds the flag table's
// __index, which stops the script. The slot is in the array part: a trace that meets the
// test afresh checks each table's array size, which is cheaper than matching a hash key.
void pushStopTables(lua_State* L) {
  StateData& sd = state(L);
  if (!sd.stopTables) {
    lua_createtable(L, 2, 0);
    for (int i = 1; i <= 2; ++i) {
      lua_createtable(L, kLoopFlagSlot, 0);
      lua_pushnumber(L, 0);
      (lua_rawseti)(L, -2, kLoopFlagSlot);
      if (i == 1) {
        sd.stopSlot = findArraySlot(L, -1, kLoopFlagSlot);
        if (sd.stopSlot) {  // the bits of nil in that slot
          lua_pushnil(L);
          (lua_rawseti)(L, -2, kLoopFlagSlot);
          sd.stopBits = __atomic_load_n(sd.stopSlot, __ATOMIC_RELAXED);
          lua_pushnumber(L, 0);
          (lua_rawseti)(L, -2, kLoopFlagSlot);
        }
        lua_createtable(L, 0, 1);
        (lua_pushcclosure)(L, stopScript, 0);
        (lua_setfield)(L, -2, "__index");
        lua_setmetatable(L, -2);
      }
      (lua_rawseti)(L, -2, i);
    }
    sd.stopTables = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, sd.stopTables);
  (lua_rawgeti)(L, -1, 1);
  (lua_rawgeti)(L, -2, 2);
  lua_remove(L, -3);
}

void pushCallFlagOwner(lua_State* L) {
  StateData& sd = state(L);
  if (!sd.callFlag) {
    static constexpr char kOwner[] = "local flag = false return function(v) flag = v end";
    if (luaL_loadbuffer(L, kOwner, sizeof kOwner - 1, kHiddenChunk) != 0) lua_error(L);
    lua_call(L, 0, 1);
    sd.callSlot = findUpvalueSlot(L, -1);
    if (sd.callSlot) {
      // Once spent, the flag is the stop function itself: a function entry's test then calls
      // the flag it has just read, and functions need no upvalue for the stop function.
      (lua_pushcclosure)(L, stopScript, 0);
      lua_pushvalue(L, -1);
      sd.callStop = luaL_ref(L, LUA_REGISTRYINDEX);  // never collected while the slot may hold it
      lua_setupvalue(L, -2, 1);
      sd.callStopBits = __atomic_load_n(sd.callSlot, __ATOMIC_RELAXED);
    }
    lua_pushboolean(L, 0);  // the probe left a number; the test reads the type alone while it is false
    lua_setupvalue(L, -2, 1);
    if (sd.callSlot) sd.callClearBits = __atomic_load_n(sd.callSlot, __ATOMIC_RELAXED);
    sd.callFlag = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, sd.callFlag);
}

void pushRegistryTable(lua_State* L, void* key, const char* mode) {
  lua_pushlightuserdata(L, key);
  (lua_rawget)(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  if (mode) {
    lua_createtable(L, 0, 1);
    lua_pushstring(L, mode);
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
  }
  lua_pushlightuserdata(L, key);
  lua_pushvalue(L, -2);
  (lua_rawset)(L, LUA_REGISTRYINDEX);
}

bool isHiddenSource(const char* source) { return source && std::strcmp(source, kHiddenChunk) == 0; }

const char* displayChunk(const char* source) {
  return (source[0] == '=' || source[0] == '@') ? source + 1 : source;
}

void pushNamed(lua_State* L, lua_CFunction fn, const char* name, int nup) {
  lua_pushcclosurek(L, fn, name, nup, nullptr);
}

void rememberLongChunk(lua_State* L, const char* chunkname) {
  constexpr size_t cut = LUA_IDSIZE - 1;
  if (!chunkname || chunkname[0] != '=' || std::strlen(chunkname + 1) <= cut) return;
  pushRegistryTable(L, &kLongChunksKey);
  lua_pushlstring(L, chunkname + 1, cut);
  lua_pushvalue(L, -1);
  (lua_rawget)(L, -3);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushstring(L, chunkname + 1);
  } else if (lua_type(L, -1) == LUA_TSTRING && std::strcmp((lua_tolstring)(L, -1, nullptr), chunkname + 1) != 0) {
    lua_pop(L, 1);
    lua_pushboolean(L, 0);  // two names share the cut: leave their messages alone
  }
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
}

void watchCollector(lua_State* L) {
  lua_gc(L, LUA_GCSETSTEPMUL, kGcStepMul);
  armCycleMarks(L);
}

// Every collector cycle frees exactly one mark, the oldest, and the allocator sees it go; a
// finalizer would do the same, but LuaJIT abandons any trace being recorded to run one. The
// marks are empty tables chained through a weak-keyed table, each the value of the one
// before it: the oldest is only a weak key, so a cycle frees it, and the next is still marked
// through that entry until the cycle after. A weak-valued slot holds the newest, to extend
// the chain from. Topped up at the end of each outermost resume; a resume running more
// cycles than there are marks loses the early collections until it ends.
void armCycleMarks(lua_State* L) {
  StateData& sd = state(L);
  if (sd.markCount > StateData::kCycleMarks / 2) return;
  BudgetPause pause(sd);
  lua_checkstack(L, 6);
  if (!sd.markChain) {
    lua_createtable(L, 2, 0);
    for (const char* mode : {"k", "v"}) {
      lua_createtable(L, 0, 0);
      lua_createtable(L, 0, 1);
      lua_pushstring(L, mode);
      lua_setfield(L, -2, "__mode");
      lua_setmetatable(L, -2);
      lua_rawseti(L, -2, int(lua_objlen(L, -2)) + 1);
    }
    sd.markChain = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, sd.markChain);
  const int holder = lua_gettop(L), chain = holder + 1, newest = holder + 2, tail = holder + 3;
  lua_rawgeti(L, holder, 1);
  lua_rawgeti(L, holder, 2);
  lua_rawgeti(L, newest, 1);  // nil once the chain has run out
  while (sd.markCount < StateData::kCycleMarks) {
    lua_createtable(L, 0, 0);
    if (!lua_isnil(L, tail)) {
      lua_pushvalue(L, tail);
      lua_pushvalue(L, -2);
      lua_rawset(L, chain);
    }
    lua_replace(L, tail);
    // Counted after the allocations above, which may have ended a cycle.
    sd.marks[(sd.markHead + sd.markCount) % StateData::kCycleMarks] = lua_topointer(L, tail);
    if (sd.markCount++ == 0) sd.cycleMark = sd.marks[sd.markHead];
  }
  lua_rawseti(L, newest, 1);
  lua_pop(L, 3);
}

bool frameNameable(lua_State* L, int level) {
  lua_Debug caller;
  if (!lua_getstack(L, level + 1, &caller)) return true;
  (lua_getinfo)(L, "Sl", &caller);
  return *caller.what == 'C' || caller.currentline > 0;
}

// The VM finds a stack overflow in the header of the function being entered (on line 0 in
// compiled code) or in a library function: place it at the script line that made the call.
static bool placeStackOverflow(lua_State* errL, std::string& text) {
  static constexpr char kOverflow[] = "stack overflow";
  constexpr size_t n = sizeof kOverflow - 1;
  if (text.size() < n || text.compare(text.size() - n, n, kOverflow) != 0) return false;
  const std::string given = text.substr(0, text.size() - n);
  lua_Debug ar;
  std::string where;
  bool entered = false;  // the first script frame was just entered: its caller made the call
  for (int level = 0; level < 16 && lua_getstack(errL, level, &ar); ++level) {
    lua_getinfo(errL, "Sl", &ar);
    if (*ar.what == 'C' || isHiddenSource(ar.source)) continue;
    std::string chunk = chunkOf(ar);
    if (where.empty() && !entered) {
      // A failed thread's top frame has lost its line: the message's then stands.
      int line = ar.currentline;
      if (line <= 0 && given.compare(0, chunk.size() + 1, chunk + ":") == 0)
        line = std::atoi(given.c_str() + chunk.size() + 1);
      const std::string at = chunk + ":" + std::to_string(std::max(line, 0)) + ": ";
      if (!given.empty() && given != at && given != chunk + ":0: ") return false;  // placed by the layer already
      entered = line <= ar.linedefined;
      if (!entered) {
        where = at;
        break;
      }
      continue;
    }
    if (ar.currentline <= 0) continue;  // compiled code's frames may have lost theirs too
    where = chunk + ":" + std::to_string(ar.currentline) + ": ";
    break;
  }
  if (where.empty() || where == given) return false;
  text = where + kOverflow;
  return true;
}

void fixErrorMessage(lua_State* L, lua_State* errL) {
  constexpr size_t cut = LUA_IDSIZE - 1;
  if (lua_type(L, -1) != LUA_TSTRING) return;
  size_t len;
  const char* msg = (lua_tolstring)(L, -1, &len);
  std::string text(msg, len);
  bool changed = false;
  // An error a library function raised when the namecall helper called it carries the
  // helper's position and local name: give it the script's line and the method's name.
  static constexpr char kHiddenPrefix[] = "[vuvu]:";
  const bool fromHelper = text.compare(0, sizeof kHiddenPrefix - 1, kHiddenPrefix) == 0;
  if (errL && fromHelper) {
    std::string method, where;
    lua_Debug ar;
    bool inHidden = false;
    for (int level = 0; lua_getstack(errL, level, &ar); ++level) {
      lua_getinfo(errL, "Sl", &ar);
      if (isHiddenSource(ar.source)) {
        const char* local = inHidden ? nullptr : lua_getlocal(errL, &ar, 2);
        if (local) {
          if (!std::strcmp(local, "k") && lua_type(errL, -1) == LUA_TSTRING) method = (lua_tolstring)(errL, -1, nullptr);
          lua_pop(errL, 1);
        }
        inHidden = true;
        continue;
      }
      if (inHidden && *ar.what != 'C' && ar.currentline > 0) {
        where = chunkOf(ar);
        where.append(":").append(std::to_string(ar.currentline)).append(": ");
        break;
      }
    }
    size_t colon = text.find(": ");
    if (!where.empty() && colon != std::string::npos) {
      text.replace(0, colon + 2, where);
      if (!method.empty()) {
        size_t named = text.find(" to 'f' (");
        if (named != std::string::npos) text.replace(named + 5, 1, method);
      }
      changed = true;
    }
  }
  // A library function called by a compiled method call: the VM has no name for it.
  const size_t unnamed = text.find(" to '?' (");
  if (errL && unnamed != std::string::npos) {
    lua_Debug ar;
    for (int level = 0; level < 8 && lua_getstack(errL, level, &ar); ++level) {
      lua_getinfo(errL, "S", &ar);
      if (isHiddenSource(ar.source)) continue;
      if (*ar.what != 'C') break;
      const std::string method = compiledMethodName(L, errL, level);
      if (method.empty()) continue;
      text.replace(unnamed + 5, 1, method);
      changed = true;
      break;
    }
  }
  if (text.size() > cut && text[cut] == ':') {
    pushRegistryTable(L, &kLongChunksKey);
    lua_pushlstring(L, text.data(), cut);
    (lua_rawget)(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) {
      text.replace(0, cut, (lua_tolstring)(L, -1, nullptr));
      changed = true;
    }
    lua_pop(L, 2);
  }
  if (errL && placeStackOverflow(errL, text)) changed = true;
  if (rewordVmError(L, errL, text, fromHelper)) changed = true;
  if (fixYieldMessage(text)) changed = true;
  // LuaJIT's library functions word their argument errors differently.
  static constexpr char kTheirs[] = "bad argument #";
  size_t at = text.find(kTheirs);
  if (at != std::string::npos && (at == 0 || text.compare(at - 2, 2, ": ") == 0)) {
    static constexpr char kAbsent[] = ", got no value)";
    const size_t absent = text.find(kAbsent, at);
    const size_t rest = at + sizeof kTheirs - 1;
    // Rebuilt by appending: g++ 12 misreads in-place replace() here as overlapping copies.
    std::string fixed;
    fixed.reserve(text.size() + 8);
    fixed.append(text, 0, at);
    if (absent != std::string::npos) {
      fixed.append("missing argument #").append(text, rest, absent - rest).append(")");
      fixed.append(text, absent + sizeof kAbsent - 1, std::string::npos);
    } else {
      fixed.append("invalid argument #").append(text, rest, std::string::npos);
    }
    text.swap(fixed);
    changed = true;
  }
  if (!changed) return;
  lua_pop(L, 1);
  lua_pushlstring(L, text.data(), text.size());
}

void fixErrorChunkName(lua_State* L) { fixErrorMessage(L, nullptr); }

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

// ---- states and threads ----

lua_State* vuvu_newstate() {
  lua_State* L = (luaL_newstate)();
  if (!L) return nullptr;
  Watchdog::get().add(&state(L));
  return L;
}

void vuvu_close(lua_State* L) {
  if (!L) return;
  L = lua_mainthread(L);
  StateData* sd = &state(L);
  Watchdog::get().remove(sd);
  // LuaJIT unmaps its arena on close only when it sees its own allocator; behind ours every
  // closed state would leave its arena mapped.
  lua_setallocf(L, sd->realAlloc, sd->realAllocUd);
  closingState = sd;
  (lua_close)(L);  // destructors run in here and may still use the layer data
  closingState = nullptr;
  delete sd;
}

lua_State* lua_mainthread(lua_State* L) { return state(L).main; }

void vuvu_setmemorylimit(lua_State* L, size_t bytes) {
  StateData& sd = state(L);
  sd.memoryLimit = bytes > size_t(INT64_MAX) ? INT64_MAX : int64_t(bytes);
  // The point planned for the old budget may lie past the new one; a running collection
  // plans anew as it ends.
  if (sd.collecting) updateWatch(sd);
  else planCollection(sd);
}

size_t vuvu_memoryused(lua_State* L) {
  int64_t used = heapBytes(state(L));
  return used > 0 ? size_t(used) : 0;
}

void vuvu_settimelimit(lua_State* L, double seconds) {
  state(L).timeLimit.store(std::isfinite(seconds) && seconds > 0 ? seconds : 0, std::memory_order_relaxed);
}

namespace {
// Status of co; `asker` (may be null) is the thread asking, which is running.
int statusOf(lua_State* L, lua_State* co, lua_State* asker) {
  if (co == asker) return LUA_CORUN;
  if (!resumeStack.empty() && resumeStack.back() == co) return LUA_CORUN;
  StateData& sd = state(L);
  if (co == sd.main) return resumeStack.empty() ? LUA_CORUN : LUA_CONOR;
  if (isDead(L, co)) return LUA_COFIN;
  int status = lua_status(co);
  if (status == LUA_YIELD) return LUA_COSUS;
  if (status != 0) return LUA_COERR;
  lua_Debug ar;
  if (lua_getstack(co, 0, &ar)) return LUA_CONOR;
  return lua_gettop(co) > 0 ? LUA_COSUS : LUA_COFIN;
}
}  // namespace

int lua_costatus(lua_State* L, lua_State* co) { return statusOf(L, co, L); }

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

namespace {
bool isMetamethodName(const char* s) { return s && s[0] == 'm' && s[1] == 'e' && s[2] == 't' && s[3] == 'a'; }
}  // namespace

int vuvu_isyieldable(lua_State* L) { return yieldableFrom(L, 0); }

namespace vorn::vuvu {

int yieldableFrom(lua_State* L, int level) {
  if (!(lua_isyieldable)(L) || L == state(L).main) return 0;
  return framesAllowYield(L, level);
}

namespace {
// Where a thread's frames and values are, learnt once per process by learnFrameLayout. A
// lookup through lua_getstack walks the frames from the top and costs more than the rest of
// a resume, and every coroutine.yield is followed by the question whether the yield passed
// a metamethod: the common answer (yield called plainly by the thread's bottom frame) is
// read from the thread instead.
struct FrameLayout {
  // Stack slot of the frame a resume starts on an empty thread. lua_getstack tells the slot
  // of the frame it found in the low 16 bits of lua_Debug.i_ci (fewer than 64K slots).
  int bottomSlot = -1;
  bool direct = false;  // the rest is known
  // Byte offsets in lua_State of the pointers to the top frame's first slot, past its last
  // value, and to slot 0.
  int baseField = 0, topField = 0, stackField = 0;
  // The top 17 bits of a table's and of a userdata's value slot.
  uint64_t tableTag = 0, userdataTag = 0;
  // The opcode of a call instruction: a continuation whose saved return address follows
  // one is a call the JIT stitched, not a metamethod's (-1 unknown).
  int callOp = -1;
};
FrameLayout learntLayout;
std::atomic<const FrameLayout*> frameLayout{nullptr};  // &learntLayout once learnt
std::once_flag learningLayout;

int bottomSlot() {
  const FrameLayout* f = frameLayout.load(std::memory_order_acquire);
  return f ? f->bottomSlot : -1;
}

bool isBottomFrame(const lua_Debug& ar) { return (ar.i_ci & 0xffff) == bottomSlot(); }

constexpr size_t kSlot = 8;

template <typename T>
T readAt(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The frames of a thread that yielded or is in a C function, read as the VM's own frame walk
// reads them: a frame's link is the caller's return address when a Lua function called it
// (whose call instruction says how far down the caller's frame is), else the distance down
// to the caller (a continuation, as for a metamethod or a call the JIT stitched, a C call,
// a pcall) or, for a vararg function, to the frame it was called in.
class Frames {
 public:
  Frames(lua_State* co, const FrameLayout& f) : f_(f) {
    const auto* t = reinterpret_cast<const char*>(co);
    stack_ = readAt<const char*>(t + f.stackField);
    base_ = readAt<const char*>(t + f.baseField);
    top_ = readAt<const char*>(t + f.topField);
    frame_ = base_ - kSlot;
    // A pseudo-frame holding the thread itself (a yield from a hook) is no function's, and a
    // yield or C function is never vararg: either leaves the answer to lua_getstack.
    if (functionOf(frame_) == co || (readAt<uint64_t>(frame_) & 7) == kVararg) frame_ = nullptr;
  }
  /// The values on the thread's top frame (what it yielded).
  int values() const { return int((top_ - base_) / ptrdiff_t(kSlot)); }
  /// Whether value i (from 0) is a table or a userdata.
  bool object(int i) const {
    const uint64_t tag = readAt<uint64_t>(base_ + size_t(i) * kSlot) >> 47;
    return tag == f_.tableTag || tag == f_.userdataTag;
  }
  /// The slot of the frame below the top one; -1 when there is none.
  int callerSlot() const {
    const char* caller = below(frame_);
    return caller ? int((caller - stack_) / ptrdiff_t(kSlot)) : -1;
  }
  /// Whether the top frame's caller is the thread's bottom frame: 1 yes, 0 no, -1 unknown.
  int calledByBottom() const {
    const char* caller = below(frame_);
    if (!caller) return -1;
    if (atBottom(caller)) return 1;
    if ((readAt<uint64_t>(caller) & 7) != kVararg) return 0;
    const char* called = below(caller);  // a vararg function's frame sits above its arguments
    return called && atBottom(called) ? 1 : 0;
  }
  /// Whether no frame from the top one (level 0) or its caller (level 1) down to the bottom
  /// one was called as a metamethod: 1 none was, -1 cannot tell. Frames a Lua function's
  /// call instruction, a call the JIT stitched or a pcall called are plain calls, unless a
  /// helper that calls metamethods (`callers()`, asked when first needed) called them; any
  /// other continuation may be a metamethod's.
  template <typename Callers>
  int plainCallsToBottom(int level, Callers callers) const {
    const char* frame = level == 0 ? frame_ : below(frame_);
    const void* const* helpers = nullptr;
    for (int n = 0; frame && n < kFramesRead; ++n) {
      if (atBottom(frame)) return 1;
      const uint64_t type = readAt<uint64_t>(frame) & 7;
      const bool stitched = type == kCont && stitchedCall(frame);
      if (type != kLua && type != kLuaP && type != kVararg && type != kPcall && type != kPcallHook && !stitched)
        return -1;
      const char* caller = below(frame);
      if (type == kLua || type == kLuaP || stitched) {
        if (!caller) return -1;
        if (!helpers) helpers = callers();
        const void* fn = functionOf(caller);
        for (int i = 0; i < kMetamethodCallers; ++i)
          if (fn == helpers[i]) return -1;
      }
      frame = caller;
    }
    return -1;
  }
  /// The function of a frame.
  static const void* functionOf(const char* frame) {
    return reinterpret_cast<const void*>(uintptr_t(readAt<uint64_t>(frame - kSlot) & ((uint64_t(1) << 47) - 1)));
  }

  /// Whether a continuation frame returns behind a call instruction (its return address is
  /// two slots down).
  bool stitchedCall(const char* frame) const {
    if (f_.callOp < 0) return false;
    const uint64_t pc = readAt<uint64_t>(frame - 2 * kSlot);
    if (pc < 4096 || pc >= (uint64_t(1) << 47) || pc % 4 != 0) return false;
    return int(readAt<uint32_t>(reinterpret_cast<const char*>(uintptr_t(pc)) - 4) & 0xff) == f_.callOp;
  }

 private:
  // The frame kinds a link tells (its low three bits).
  static constexpr uint64_t kLua = 0, kCont = 2, kVararg = 3, kLuaP = 4, kPcall = 6, kPcallHook = 7;
  // Frames read before the walk through lua_getstack takes over, which asks as many.
  static constexpr int kFramesRead = 200;

  bool atBottom(const char* frame) const { return frame - stack_ == ptrdiff_t(f_.bottomSlot) * ptrdiff_t(kSlot); }
  const char* below(const char* frame) const {
    if (!frame || frame <= stack_ + kSlot) return nullptr;
    const uint64_t link = readAt<uint64_t>(frame);
    const char* caller;
    if ((link & 3) == 0) {
      const uint32_t call = readAt<uint32_t>(reinterpret_cast<const char*>(uintptr_t(link)) - 4);
      caller = frame - (2 + ((call >> 8) & 0xff)) * kSlot;
    } else {
      const uint64_t delta = link & ~uint64_t(7);
      if (delta >= uint64_t(frame - stack_)) return nullptr;
      caller = frame - delta;
    }
    return caller > stack_ + kSlot ? caller : nullptr;
  }

  const FrameLayout& f_;
  const char* stack_;
  const char* base_;
  const char* top_;
  const char* frame_;
};

// The chunk learnFrameLayout checks its reading against: functions that call yield
// themselves, from one call further up, as a metamethod, and from a vararg function (which
// yields its first argument).
constexpr char kLayoutProbe[] =
    "local yield, setmetatable = ... local function deeper(a) yield(a, a, a, a) end "
    "return function() local x, y = 1, 2 yield(x, y) end, function() local x = 3 deeper(x) end, "
    "function() local o = setmetatable({}, {__index = yield}) local _ = o.x end, "
    "function(...) local x = ... yield(x) end";

// The layout as the threads of L's state show it (see FrameLayout); bottomSlot -1 when
// even that is not as expected.
FrameLayout probeLayout(lua_State* L, int vmYieldRef) {
  FrameLayout f;
  const int top = lua_gettop(L);
  struct Restore {
    lua_State* L;
    int top;
    ~Restore() { lua_settop(L, top); }
  } restore{L, top};
  // A thread whose only frame is the VM's yield: that frame is the bottom one.
  lua_State* co = lua_newthread(L);
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, vmYieldRef);
  lua_xmove(L, co, 1);
  lua_Debug ar, below;
  if ((lua_resume)(co, 0) != LUA_YIELD || !lua_getstack(co, 0, &ar) || lua_getstack(co, 1, &below) ||
      (ar.i_ci >> 16) != 0 || (ar.i_ci & 0xffff) <= 0)
    return f;
  f.bottomSlot = ar.i_ci & 0xffff;
  lua_settop(L, top);

  // The pointers of lua_State: found in threads that yielded from Lua functions, where
  // lua_getstack tells where the yield's frame is and lua_gettop how many values it holds;
  // then what the frames read directly say must agree with lua_getstack in every probe.
  if (luaL_loadbuffer(L, kLayoutProbe, sizeof kLayoutProbe - 1, kHiddenChunk) != 0) return f;
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, vmYieldRef);
  lua_getglobal(L, "setmetatable");
  constexpr int kProbes = 4;
  if (lua_pcall(L, 2, kProbes, 0) != 0) return f;
  lua_State* probes[kProbes];
  for (int i = 0; i < kProbes; ++i) {
    probes[i] = lua_newthread(L);
    lua_pushvalue(L, top + 1 + i);
    lua_newuserdata(L, 1);  // what the vararg function yields
    lua_xmove(L, probes[i], 2);
    if ((lua_resume)(probes[i], 1) != LUA_YIELD) return f;
  }
  const auto frameOf = [](lua_State* t, int level) {
    lua_Debug d;
    return lua_getstack(t, level, &d) ? d.i_ci & 0xffff : -1;
  };
  // A thread's lua_State holds more words than this, all three pointers among them.
  constexpr int kWords = 11;
  const auto word = [](lua_State* t, int i) { return readAt<uint64_t>(reinterpret_cast<const char*>(t) + size_t(i) * 8); };
  const auto fits = [&](int b, int t, int s) {
    if (b == t || b == s || t == s) return false;
    for (lua_State* p : probes) {
      const uint64_t base = word(p, b), top = word(p, t), stack = word(p, s);
      if (base <= stack || base - stack != uint64_t(frameOf(p, 0) + 1) * kSlot || top < base ||
          top - base != uint64_t(lua_gettop(p)) * kSlot)
        return false;
    }
    return true;
  };
  for (int b = 1; b < kWords && !f.direct; ++b)
    for (int t = 1; t < kWords && !f.direct; ++t)
      for (int s = 1; s < kWords && !f.direct; ++s)
        if (fits(b, t, s)) {
          f.direct = true;
          f.baseField = b * 8;
          f.topField = t * 8;
          f.stackField = s * 8;
        }
  if (!f.direct) return f;
  // The tags: the metamethod probe yielded its table, the vararg probe its userdata.
  const auto tagOf = [&](lua_State* p) {
    return readAt<uint64_t>(readAt<const char*>(reinterpret_cast<const char*>(p) + f.baseField)) >> 47;
  };
  f.tableTag = tagOf(probes[2]);
  f.userdataTag = tagOf(probes[3]);
  {
    // The call instruction that called yield in the first probe, and the instruction before
    // the return address of the metamethod probe's continuation, which is no call.
    const auto topFrame = [&](lua_State* p) {
      return readAt<const char*>(reinterpret_cast<const char*>(p) + f.baseField) - kSlot;
    };
    const uint64_t link = readAt<uint64_t>(topFrame(probes[0]));
    const uint64_t cont = readAt<uint64_t>(topFrame(probes[2]));
    if ((link & 3) == 0 && (cont & 7) == 2) {
      f.callOp = int(readAt<uint32_t>(reinterpret_cast<const char*>(uintptr_t(link)) - 4) & 0xff);
      if (Frames(probes[2], f).stitchedCall(topFrame(probes[2]))) f.callOp = -1;
    }
  }
  bool agrees = lua_type(probes[2], 1) == LUA_TTABLE && lua_type(probes[3], 1) == LUA_TUSERDATA &&
                f.tableTag != f.userdataTag;
  for (int i = 0; i < kProbes && agrees; ++i) {
    const Frames frames(probes[i], f);
    agrees = frames.callerSlot() == frameOf(probes[i], 1) && frames.values() == lua_gettop(probes[i]);
    for (int v = 0; v < frames.values() && agrees; ++v) {
      const int type = lua_type(probes[i], v + 1);
      agrees = frames.object(v) == (type == LUA_TTABLE || type == LUA_TUSERDATA);
    }
  }
  agrees = agrees && Frames(probes[0], f).calledByBottom() == 1 && Frames(probes[1], f).calledByBottom() == 0 &&
           Frames(probes[2], f).calledByBottom() == 1 && Frames(probes[3], f).calledByBottom() == 1;
  const void* const noHelpers[kMetamethodCallers] = {};
  const auto none = [&] { return noHelpers; };
  const char* stack = readAt<const char*>(reinterpret_cast<const char*>(probes[0]) + f.stackField);
  agrees = agrees && Frames::functionOf(stack + size_t(f.bottomSlot) * kSlot) == lua_topointer(L, top + 1) &&
           Frames(probes[0], f).plainCallsToBottom(0, none) == 1 &&
           Frames(probes[1], f).plainCallsToBottom(1, none) == 1 &&
           Frames(probes[2], f).plainCallsToBottom(0, none) == -1 &&
           Frames(probes[3], f).plainCallsToBottom(0, none) == 1;
  f.direct = agrees;
  return f;
}
}  // namespace

void learnFrameLayout(lua_State* L, int vmYieldRef) {
  std::call_once(learningLayout, [&] {
    learntLayout = probeLayout(L, vmYieldRef);
    if (learntLayout.bottomSlot >= 0) frameLayout.store(&learntLayout, std::memory_order_release);
  });
}

void readFramesDirectly(bool on) {
  // The walk alone keeps the bottom slot, as when the reading did not check out.
  static FrameLayout walkOnly;
  if (learntLayout.bottomSlot < 0) return;
  walkOnly = learntLayout;
  walkOnly.direct = false;
  frameLayout.store(on ? &learntLayout : &walkOnly, std::memory_order_release);
}

bool frameLayoutKnown() {
  const FrameLayout* f = frameLayout.load(std::memory_order_acquire);
  return f && f->direct;
}

namespace {
// framesAllowYield past its first lookup: `ar` is frame `level`, which has frames below it.
[[gnu::noinline]] int framesAboveAllowYield(lua_State* L, int level, lua_Debug& ar) {
  // The VM finds a frame by walking down from the top, so each frame is looked up once: a
  // frame is asked about only when the one below it was found, and that one is asked next.
  // Each lookup still walks from the top, so only the nearest frames are asked: a yield
  // from deep recursion costs a bounded time, not one that grows with the square of the
  // depth. A metamethod further down than that lets the yield pass, as the VM itself would.
  constexpr int kFramesAsked = 200;
  lua_Debug below;
  for (const int last = level + kFramesAsked; level < last && lua_getstack(L, level + 1, &below);
       ++level, ar = below) {
    (lua_getinfo)(L, "n", &ar);
    if (!ar.namewhat || !*ar.namewhat) continue;
    if (isMetamethodName(ar.namewhat)) return 0;
    // `//`, `#` and generalized iteration call their metamethods from the layer's helpers.
    if (isMetamethodName(ar.name) && std::strcmp(ar.name, "metamethod") == 0 &&
        std::strcmp(ar.namewhat, "local") == 0) {
      lua_Debug caller = below;
      if ((lua_getinfo)(L, "S", &caller) && isHiddenSource(caller.source)) return 0;
    }
  }
  return 1;
}
}  // namespace

int framesAllowYield(lua_State* L, int level) {
  // LuaJIT yields across metamethods; the language does not. The bottom frame was called
  // by a resume, never as a metamethod: only the frames above it are asked. The engine's
  // waits ask from a C function, the top frame, read as a yielded thread's.
  const FrameLayout* f = frameLayout.load(std::memory_order_acquire);
  if (f && f->direct && level <= 1 &&
      Frames(L, *f).plainCallsToBottom(level, [L] { return state(L).metamethodCallers; }) == 1)
    return 1;
  lua_Debug ar;
  if (!lua_getstack(L, level, &ar) || isBottomFrame(ar)) return 1;
  return framesAboveAllowYield(L, level, ar);
}

// A metamethod is always given the table or userdata whose metatable holds it as its first
// or second argument, so when no such value was yielded, yield itself was called plainly
// and only the frames below it need asking. Asked after every coroutine.yield: the common
// yield, from the coroutine's own function, is answered without a lookup.
bool yieldCrossedMetamethod(lua_State* co) {
  const FrameLayout* f = frameLayout.load(std::memory_order_acquire);
  int level;
  if (f && f->direct) {
    const Frames frames(co, *f);
    const int n = frames.values();
    level = n >= 1 && (frames.object(0) || (n >= 2 && frames.object(1))) ? 0 : 1;
    if (level == 1 && frames.calledByBottom() == 1) return false;
  } else {
    const auto object = [&](int i) {
      int t = lua_type(co, i);
      return t == LUA_TTABLE || t == LUA_TUSERDATA;
    };
    const int n = lua_gettop(co);
    level = n >= 1 && (object(1) || (n >= 2 && object(2))) ? 0 : 1;
  }
  return !framesAllowYield(co, level);
}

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

bool fixYieldMessage(std::string& text) {
  static constexpr char kTheirs[] = "attempt to yield across C-call boundary";
  constexpr size_t n = sizeof kTheirs - 1;
  if (text.size() < n || text.compare(text.size() - n, n, kTheirs) != 0) return false;
  text.replace(text.size() - n, n, "attempt to yield across metamethod/C-call boundary");
  return true;
}

}  // namespace vorn::vuvu

namespace vorn::vuvu {

namespace {
// Lowest address of the running thread's C stack; 0 when the thread cannot tell.
uintptr_t cStackLow() {
  uintptr_t low = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<uintptr_t>(addr);
    pthread_attr_destroy(&attr);
  }
  return low;
}
}  // namespace

void checkCStack(lua_State* L) {
  thread_local const uintptr_t low = cStackLow();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (low && here > low && here - low < kCStackReserve) luaL_errorL(L, "stack overflow");
}

int checkCStackFn(lua_State* L) {
  checkCStack(L);
  return 0;
}

}  // namespace vorn::vuvu

double lua_clock() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// ---- tagged userdata ----

void* lua_newuserdatatagged(lua_State* L, size_t size, int tag) {
  if (tag < 0 || tag >= LUA_UTAG_LIMIT) luaL_errorL(L, "invalid userdata tag %d", tag);
  if (size > (size_t(1) << 31)) luaL_errorL(L, "not enough memory");
  char* payload = payloadOf(lua_newuserdata(L, size + kHeaderRoom));
  auto* h = reinterpret_cast<Header*>(payload - sizeof(Header));
  h->magic = kMagic;
  h->tag = tag;
  int meta = state(L).tagMeta[tag];
  if (meta) {
    (lua_rawgeti)(L, LUA_REGISTRYINDEX, meta);
    lua_setmetatable(L, -2);
  }
  return payload;
}

void* lua_touserdatatagged(lua_State* L, int idx, int tag) {
  Header* h = taggedHeader(L, idx);
  return h && h->tag == tag ? reinterpret_cast<char*>(h) + sizeof(Header) : nullptr;
}

int lua_userdatatag(lua_State* L, int idx) {
  Header* h = taggedHeader(L, idx);
  return h ? h->tag : -1;
}

void lua_setuserdatametatable(lua_State* L, int tag) {
  if (tag < 0 || tag >= LUA_UTAG_LIMIT || !lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  StateData& sd = state(L);
  lua_getfield(L, -1, "__namecall");
  if (lua_iscfunction(L, -1)) {
    // The dispatcher carries the handler's upvalues so the handler sees its own.
    lua_CFunction fn = lua_tocfunction(L, -1);
    int n = 0;
    while (lua_getupvalue(L, -1 - n, n + 1)) ++n;
    lua_pushcfunction(L, fn);
    (lua_pushcclosure)(L, n ? namecallDispatch : namecallDispatch0, n + 1);
    lua_pushlightuserdata(L, &kNamecallKey);
    lua_insert(L, -2);
    (lua_rawset)(L, -4);
    lua_pushlightuserdata(L, &kMethodsKey);
    lua_newtable(L);
    (lua_rawset)(L, -4);
  }
  lua_pop(L, 1);
  if (sd.tagMeta[tag]) luaL_unref(L, LUA_REGISTRYINDEX, sd.tagMeta[tag]);
  sd.tagMeta[tag] = luaL_ref(L, LUA_REGISTRYINDEX);
  linkDestructor(L, sd, tag);
}

void lua_setuserdatadtor(lua_State* L, int tag, lua_Destructor dtor) {
  if (tag < 0 || tag >= LUA_UTAG_LIMIT) return;
  StateData& sd = state(L);
  sd.dtors[tag] = dtor;
  linkDestructor(L, sd, tag);
}

// ---- references ----

int lua_ref(lua_State* L, int idx) {
  if (lua_isnoneornil(L, idx)) return 0;
  lua_pushvalue(L, idx);
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

void lua_unref(lua_State* L, int ref) {
  if (ref > 0) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void lua_getref(lua_State* L, int ref) {
  if (ref > 0) (lua_rawgeti)(L, LUA_REGISTRYINDEX, ref);
  else lua_pushnil(L);
}

// ---- C functions, namecall, errors ----

void lua_pushcclosurek(lua_State* L, lua_CFunction fn, const char* debugname, int nup, lua_Continuation) {
  (lua_pushcclosure)(L, fn, nup);
  if (!debugname) return;
  pushRegistryTable(L, &kDebugNamesKey, "k");
  lua_pushvalue(L, -2);
  lua_pushstring(L, debugname);
  (lua_rawset)(L, -3);
  lua_pop(L, 1);
}

// makeMethod(o, k): the methods made are kept for the first 256 names of a type (slot 1 of
// its table counts them); past that each call makes its own.
int vorn::vuvu::makeMethod(lua_State* L) {
  if (!lua_getmetatable(L, 1) || lua_type(L, 2) != LUA_TSTRING) luaL_errorL(L, "method name expected");
  const int mt = lua_gettop(L);
  lua_pushlightuserdata(L, &kNamecallKey);
  (lua_rawget)(L, mt);
  lua_pushlightuserdata(L, &kMethodsKey);
  (lua_rawget)(L, mt);
  if (!lua_iscfunction(L, -2) || !lua_istable(L, -1)) luaL_errorL(L, "method name expected");
  const int dispatcher = mt + 1, methods = mt + 2;
  // The dispatcher's upvalues are the handler's own followed by the handler.
  int n = 0;
  while (lua_getupvalue(L, dispatcher, n + 1)) ++n;
  if (n > 1) {
    lua_pushvalue(L, 2);
    lua_pushcclosurek(L, methodDispatch, lua_tostring(L, 2), n + 1, nullptr);
  } else {
    const lua_CFunction handler = lua_tocfunction(L, -1);
    lua_pop(L, n);
    auto* target = static_cast<MethodTarget*>(lua_newuserdata(L, sizeof(MethodTarget)));
    *target = MethodTarget{handler, lua_tostring(L, 2)};
    lua_pushvalue(L, 2);
    lua_pushcclosurek(L, methodDispatch0, lua_tostring(L, 2), 2, nullptr);
  }
  (lua_rawgeti)(L, methods, 1);
  const int made = int(lua_tonumber(L, -1));
  lua_pop(L, 1);
  if (made < 256) {
    lua_pushnumber(L, made + 1);
    (lua_rawseti)(L, methods, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    (lua_rawset)(L, methods);
  }
  return 1;
}

const char* lua_namecallatom(lua_State* L, int* atom) {
  if (atom) *atom = -1;
  return state(L).atom;
}

const char* vuvu_pushvfstring(lua_State* L, const char* fmt, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) n = 0;
  if (size_t(n) < sizeof small) {
    lua_pushlstring(L, small, size_t(n));
  } else {
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, args);
    lua_pushlstring(L, big.data(), size_t(n));
  }
  return (lua_tolstring)(L, -1, nullptr);
}

const char* lua_pushfstringL(lua_State* L, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const char* s = vuvu_pushvfstring(L, fmt, args);
  va_end(args);
  return s;
}

void vuvu_where(lua_State* L, int level) {
  lua_Debug ar;
  for (int lv = level; lua_getstack(L, lv, &ar); ++lv) {
    lua_getinfo(L, "Sl", &ar);
    if (isHiddenSource(ar.source)) continue;
    if (ar.currentline > 0) {
      std::string chunk = chunkOf(ar);
      lua_pushfstringL(L, "%s:%d: ", chunk.c_str(), ar.currentline);
      return;
    }
    break;
  }
  lua_pushliteral(L, "");
}

void luaL_errorL(lua_State* L, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vuvu_where(L, 1);
  vuvu_pushvfstring(L, fmt, args);
  va_end(args);
  lua_concat(L, 2);
  raiseTop(L);
}

const char* vuvu_typename(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  if (t == LUA_TUSERDATA && lua_getmetatable(L, idx)) {
    lua_pushliteral(L, "__type");
    (lua_rawget)(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) {
      // The metatable keeps the name alive while the value lives.
      const char* name = (lua_tolstring)(L, -1, nullptr);
      lua_pop(L, 2);
      return name;
    }
    lua_pop(L, 2);
  }
  return lua_typename(L, t);
}

void luaL_typeerrorL(lua_State* L, int narg, const char* tname) {
  std::string fname = currentFunctionName(L);
  std::string where;
  if (!fname.empty()) where.append(" to '").append(fname).append("'");
  if (lua_type(L, narg) == LUA_TNONE)
    lua_pushfstringL(L, "missing argument #%d%s (%s expected)", narg, where.c_str(), tname);
  else
    lua_pushfstringL(L, "invalid argument #%d%s (%s expected, got %s)", narg, where.c_str(), tname,
                     vuvu_typename(L, narg));
  vuvu_where(L, 1);
  lua_insert(L, -2);
  lua_concat(L, 2);
  raiseTop(L);
}

void luaL_argerrorL(lua_State* L, int narg, const char* extramsg) {
  std::string fname = currentFunctionName(L);
  std::string where;
  if (!fname.empty()) where.append(" to '").append(fname).append("'");
  lua_pushfstringL(L, "invalid argument #%d%s (%s)", narg, where.c_str(), extramsg);
  vuvu_where(L, 1);
  lua_insert(L, -2);
  lua_concat(L, 2);
  raiseTop(L);
}

double vuvu_checknumber(lua_State* L, int narg) {
  if (!lua_isnumber(L, narg)) luaL_typeerrorL(L, narg, "number");
  return lua_tonumber(L, narg);
}

double vuvu_optnumber(lua_State* L, int narg, double def) {
  return lua_isnoneornil(L, narg) ? def : vuvu_checknumber(L, narg);
}

namespace {
int toInt32(double d) {
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d <= -2147483648.0) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  return int(d);
}
}  // namespace

int vuvu_checkinteger(lua_State* L, int narg) { return toInt32(vuvu_checknumber(L, narg)); }

int vuvu_optinteger(lua_State* L, int narg, int def) {
  return lua_isnoneornil(L, narg) ? def : vuvu_checkinteger(L, narg);
}

int vuvu_tointeger(lua_State* L, int idx) { return toInt32(lua_tonumber(L, idx)); }

const char* vuvu_tolstring(lua_State* L, int idx, size_t* len) {
  if (lua_type(L, idx) == LUA_TNUMBER) {
    idx = absIndex(L, idx);
    char buf[40];
    size_t n = vuvu_formatnumber(lua_tonumber(L, idx), buf);
    lua_pushlstring(L, buf, n);
    lua_replace(L, idx);
  }
  return (lua_tolstring)(L, idx, len);
}

const char* vuvu_checklstring(lua_State* L, int narg, size_t* len) {
  int t = lua_type(L, narg);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) luaL_typeerrorL(L, narg, "string");
  return vuvu_tolstring(L, narg, len);
}

const char* vuvu_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
  if (lua_isnoneornil(L, narg)) {
    if (len) *len = def ? std::strlen(def) : 0;
    return def;
  }
  return vuvu_checklstring(L, narg, len);
}

int luaL_checkboolean(lua_State* L, int narg) {
  if (lua_type(L, narg) != LUA_TBOOLEAN) luaL_typeerrorL(L, narg, "boolean");
  return lua_toboolean(L, narg);
}

int luaL_optboolean(lua_State* L, int narg, int def) {
  return lua_isnoneornil(L, narg) ? def : luaL_checkboolean(L, narg);
}

void vuvu_checktype(lua_State* L, int narg, int t) {
  if (lua_type(L, narg) != t) luaL_typeerrorL(L, narg, lua_typename(L, t));
}

void vuvu_checkany(lua_State* L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE) luaL_errorL(L, "missing argument #%d", narg);
}

// ---- text ----

namespace {
size_t formatNumber(double n, char* buf) {
  if (std::isnan(n)) return size_t(std::snprintf(buf, 8, "nan"));
  if (std::isinf(n)) return size_t(std::snprintf(buf, 8, n < 0 ? "-inf" : "inf"));
  if (n == std::trunc(n) && std::fabs(n) < 1e17) {
    if (n == 0) return size_t(std::snprintf(buf, 8, std::signbit(n) ? "-0" : "0"));
    return size_t(std::to_chars(buf, buf + 40, static_cast<long long>(n)).ptr - buf);
  }
  // Shortest digits that read back to the same double, laid out as "%g" would lay
  // them out with that many digits (no printf: this is on the `..` path).
  char sci[40];
  char* end = std::to_chars(sci, sci + sizeof sci, n, std::chars_format::scientific).ptr;
  char* e = static_cast<char*>(std::memchr(sci, 'e', size_t(end - sci)));
  int exp = 0;
  for (const char* q = e + 2; q < end; ++q) exp = exp * 10 + (*q - '0');
  if (e[1] == '-') exp = -exp;
  char digits[24];
  int count = 0;
  const char* p = sci;
  char* out = buf;
  if (*p == '-') *out++ = *p++;
  for (; p < e; ++p)
    if (*p != '.') digits[count++] = *p;
  if (exp < -4 || exp >= count) {
    std::memcpy(buf, sci, size_t(end - sci));
    return size_t(end - sci);
  }
  if (exp >= 0) {
    for (int i = 0; i <= exp; ++i) *out++ = digits[i];
    if (exp + 1 < count) {
      *out++ = '.';
      for (int i = exp + 1; i < count; ++i) *out++ = digits[i];
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -exp - 1; ++i) *out++ = '0';
    for (int i = 0; i < count; ++i) *out++ = digits[i];
  }
  return size_t(out - buf);
}
}  // namespace

size_t vuvu_formatnumber(double n, char* buf) {
  size_t len = formatNumber(n, buf);
  buf[len] = '\0';
  return len;
}

const char* luaL_tolstring(lua_State* L, int idx, size_t* len) {
  idx = absIndex(L, idx);
  checkCStack(L);
  if (luaL_callmeta(L, idx, "__tostring")) {
    // A number is not text here: only a string result is accepted.
    if (lua_type(L, -1) != LUA_TSTRING) luaL_errorL(L, "'__tostring' must return a string");
    return (lua_tolstring)(L, -1, len);
  }
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
      lua_pushliteral(L, "nil");
      break;
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false");
      break;
    case LUA_TNUMBER: {
      char buf[40];
      lua_pushlstring(L, buf, vuvu_formatnumber(lua_tonumber(L, idx), buf));
      break;
    }
    case LUA_TSTRING:
      lua_pushvalue(L, idx);
      break;
    default:
      lua_pushfstringL(L, "%s: 0x%016llx", lua_typename(L, lua_type(L, idx)),
                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(lua_topointer(L, idx))));
      break;
  }
  return (lua_tolstring)(L, -1, len);
}

// ---- tracebacks ----

int vuvu_getinfo(lua_State* L, int level, const char* what, lua_Debug* ar) {
  std::string opts = level < 0 ? ">" : "";
  bool pushFunction = false;
  for (const char* w = what; *w; ++w) {
    switch (*w) {
      case 's': opts += 'S'; break;
      case 'l': opts += 'l'; break;
      case 'n': opts += 'n'; break;
      case 'u': opts += 'u'; break;
      case 'f': pushFunction = true; break;
      default: break;
    }
  }
  if (level < 0) {
    if (!lua_isfunction(L, level)) return 0;
    lua_pushvalue(L, level);
    if (pushFunction) lua_pushvalue(L, -1);
    lua_insert(L, pushFunction ? -2 : -1);
    return (lua_getinfo)(L, opts.c_str(), ar) ? 1 : 0;
  }
  // Find the level-th frame that is not the layer's own.
  int seen = -1;
  for (int real = 0; lua_getstack(L, real, ar); ++real) {
    (lua_getinfo)(L, "S", ar);
    if (isHiddenSource(ar->source)) continue;
    if (++seen < level) continue;
    if (pushFunction) opts += 'f';
    return (lua_getinfo)(L, opts.c_str(), ar) ? 1 : 0;
  }
  return 0;
}

const char* lua_debugtrace(lua_State* L) {
  StateData& sd = state(L);
  std::string out;
  lua_Debug ar;
  bool firstLua = true;
  // Walk from the outermost frame's callee outward: a method call's frame is named
  // after the method, which only its hidden caller (the namecall helper) knows.
  std::vector<std::string> lines;
  std::vector<int> levels;
  MethodNameCache methodLines;
  for (int level = 0; lua_getstack(L, level, &ar) && level < 200; ++level) levels.push_back(level);
  for (size_t i = 0; i < levels.size(); ++i) {
    lua_getstack(L, levels[i], &ar);
    ar.name = nullptr;
    ar.namewhat = "";
    lua_getinfo(L, frameNameable(L, levels[i]) ? "Sln" : "Sl", &ar);
    if (isHiddenSource(ar.source)) continue;
    std::string name = ar.name ? ar.name : "";
    std::string methodName;  // the method of a call made through the namecall helper
    lua_Debug up;
    if (i + 1 < levels.size() && lua_getstack(L, levels[i + 1], &up)) {
      lua_getinfo(L, "S", &up);
      if (isHiddenSource(up.source)) {
        // The namecall helper's second local is the method name; the operation helpers
        // call a metamethod through a local whose name says nothing about it.
        const char* local = lua_getlocal(L, &up, 2);
        if (local) {
          if (!std::strcmp(local, "k") && lua_type(L, -1) == LUA_TSTRING) methodName = (lua_tolstring)(L, -1, nullptr);
          lua_pop(L, 1);
        }
        if (name == "metamethod") name.clear();
      }
    }
    // A function a compiled method call called is named after the method too.
    const std::string directName =
        name.empty() && methodName.empty() ? compiledMethodName(L, L, levels[i], &methodLines) : "";
    if (*ar.what == 'C') {
      lua_getinfo(L, "f", &ar);
      lua_CFunction fn = lua_tocfunction(L, -1);
      pushRegistryTable(L, &kDebugNamesKey, "k");
      lua_pushvalue(L, -2);
      (lua_rawget)(L, -2);
      name = lua_type(L, -1) == LUA_TSTRING ? (lua_tolstring)(L, -1, nullptr) : "";
      lua_pop(L, 3);
      if (fn == namecallDispatch || fn == namecallDispatch0) name = methodName;
      if (name.empty()) name = directName;
      if (name.empty()) continue;  // the layer's own helpers and unnamed functions
      out.append("[C] function ").append(name).append("\n");
      continue;
    }
    if (!methodName.empty()) name = methodName;
    if (name.empty()) name = directName;
    out += chunkOf(ar);
    if (ar.currentline <= 0 && firstLua && L == sd.errorLineThread) ar.currentline = sd.errorLine;
    firstLua = false;
    if (ar.currentline > 0) out.append(":").append(std::to_string(ar.currentline));
    if (!name.empty() && *ar.what != 'm') out.append(" function ").append(name);
    out += "\n";
  }
  sd.trace = std::move(out);
  return sd.trace.c_str();
}

// ---- raw access that sees through read-only tables ----

int vuvu_next(lua_State* L, int idx) {
  idx = absIndex(L, idx);
  if (!pushReadOnlyStore(L, idx)) return (lua_next)(L, idx);
  lua_insert(L, -2);  // store below the key
  int more = (lua_next)(L, -2);
  lua_remove(L, more ? -3 : -1);
  return more;
}

size_t vuvu_objlen(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TTABLE || !pushReadOnlyStore(L, idx)) return (lua_objlen)(L, idx);
  size_t n = (lua_objlen)(L, -1);
  lua_pop(L, 1);
  return n;
}

void vuvu_rawget(lua_State* L, int idx) {
  idx = absIndex(L, idx);
  if (idx == LUA_REGISTRYINDEX || !pushReadOnlyStore(L, idx)) return (lua_rawget)(L, idx);
  lua_insert(L, -2);
  (lua_rawget)(L, -2);
  lua_remove(L, -2);
}

void vuvu_rawgeti(lua_State* L, int idx, int n) {
  if (idx == LUA_REGISTRYINDEX) {
    if (n > 0) (lua_rawgeti)(L, idx, n);
    else lua_pushnil(L);  // slot 0 is the reference free list, never a value
    return;
  }
  idx = absIndex(L, idx);
  if (!pushReadOnlyStore(L, idx)) return (lua_rawgeti)(L, idx, n);
  (lua_rawgeti)(L, -1, n);
  lua_remove(L, -2);
}

void vuvu_rawset(lua_State* L, int idx) {
  idx = absIndex(L, idx);
  if (idx != LUA_REGISTRYINDEX && pushReadOnlyStore(L, idx)) readOnlyError(L);
  (lua_rawset)(L, idx);
}

void vuvu_rawseti(lua_State* L, int idx, int n) {
  idx = absIndex(L, idx);
  if (idx != LUA_REGISTRYINDEX && pushReadOnlyStore(L, idx)) readOnlyError(L);
  (lua_rawseti)(L, idx, n);
}
