// A state's layer data and the budgets of its scripts: the allocator that counts script
// memory and plans early collections, the collector's cycle marks, the watchdog that stops
// a resume past its time, and the C stack kept free under calls back into script code.
#include "vuvu/bytecode.h"
#include "vuvu/internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace vorn::vuvu {

namespace {

// The state being closed on this thread: its allocator is LuaJIT's own again by then.
thread_local StateData* closingState = nullptr;

// A step of the collector that finishes a cycle at once (the usual step is vuvu_gcstepmul).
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

void raiseStopFlags(StateData& sd) {
  if (sd.stopSlot) __atomic_store_n(sd.stopSlot, sd.stopBits, __ATOMIC_SEQ_CST);
  if (sd.callSlot) __atomic_store_n(sd.callSlot, sd.callStopBits, __ATOMIC_SEQ_CST);
  __atomic_store_n(&sd.loopFlag[0], uint8_t(1), __ATOMIC_SEQ_CST);
}

// LuaJIT's VM states (lj_obj.h): ~0 interpreter, ~1 C code, ~2 collector; a trace's number
// while compiled code runs, other values while the JIT records, assembles or leaves a trace.
constexpr int32_t kVmInterpreter = ~0, kVmC = ~1, kVmCollector = ~2;

// Whether a failing allocation now is raised from a frame LuaJIT has in place.
bool raisesInPlace(const StateData& sd) {
  // Not learnt: granted everywhere, which costs only the stop's delay to the next test.
  if (!sd.vmState) return false;
  const int32_t vm = __atomic_load_n(sd.vmState, __ATOMIC_RELAXED);
  return vm == kVmInterpreter || vm == kVmC;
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
  // Only the interpreter and C code raise it with the thread's frames in place: compiled code
  // has not stored its frame base, and a collector step may run after a fast function wrote
  // its result over its own function slot, so LuaJIT would take a dead or foreign slot for the
  // failing frame. There the allocation is granted and the script stops at its next budget
  // test. Up to four budgets: room for a concatenation of all a budget holds, in LuaJIT's
  // buffer (rounded up to a power of two) and as the string made from it.
  if (grow > 0 && sd->resumeDepth > 0 && used + grow > sd->memoryLimit) {
    if (raisesInPlace(*sd) || (used + grow - sd->memoryLimit) / 3 > sd->memoryLimit) {
      refillCredit(*sd, used);
      return nullptr;
    }
    sd->memoryStop = sd->grantedPastBudget = true;
    raiseStopFlags(*sd);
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
    lua_gc(sd.main, LUA_GCSETSTEPMUL, vuvu_gcstepmul);
    sd.collecting = false;
  }
  planCollection(sd);
}

// The rare cases of forwardAlloc: a cycle mark freed, or the credit spent.
[[gnu::noinline]] void* unusualAlloc(StateData* sd, void* ptr, size_t osize, size_t nsize) {
  if (ptr == sd->cycleMark) collectorCycleEnded(*sd);
  const int64_t credit = sd->allocCredit - int64_t(nsize);
  if (credit < 0) return watchedAlloc(sd, ptr, osize, nsize);
  sd->allocCredit = credit;
  return sd->realAlloc(sd->realAllocUd, ptr, osize, nsize);
}

}  // namespace

// Allocation-heavy scripts pay for this function on every table and closure, and on every
// free: the common case is a subtraction, two tests and a jump to the real allocator, with
// no frame of its own (the rare cases are a jump away). With a frame, this function took
// 7% of a loop that makes tables.
void* forwardAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* sd = static_cast<StateData*>(ud);
  const int64_t credit = sd->allocCredit - int64_t(nsize);
  if (ptr == sd->cycleMark || credit < 0) [[unlikely]]
    return unusualAlloc(sd, ptr, osize, nsize);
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

// Wakes every tick and stops every state whose running resume has used up its processor
// time. The script thread pays no clock per resume: it only counts its resumes (resumeSeq,
// odd while one runs). A resume the watchdog finds running gets its processor clock read
// then, and its deadline is that reading plus the limit; the same resume still running at
// a later tick is stopped once its clock passes the deadline. So the time a resume ran
// before the watchdog first saw it (under a tick) goes uncounted, the stop comes at most a
// tick past the deadline, and short resumes cost nothing but a counter. It only sets flags:
// the script thread raises the error itself at its next budget test, so nothing is ever
// done to a state from this thread.
//
// A resume still running at half its limit, and again at three quarters, gets its JIT
// restarted the same way (the flags raised, the script thread doing the work): LuaJIT
// settles a program's traces early, from where its code lies in memory and what it met
// first, and never looks again. In some processes that leaves a program in traces that
// fall back to the interpreter, or its hot loop given up for good, many times slower, which
// the budget would then stop where another process finishes in a second. Recorded anew from
// where it is, the program most likely takes its usual shape and finishes. Not sooner: a
// restart records every trace again, and draws a new shape, not always a faster one.
class Watchdog {
 public:
  static constexpr std::chrono::milliseconds kTick{5};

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
    double start = 0;        ///< processor time when first seen running
    double deadline = 0;     ///< processor time it must end by
    double restartAt = 0;    ///< processor time of its next JIT restart
    int restarts = 0;
  };

  void check(Watched& w) {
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
      w.start = cpu;
      w.restarts = 0;
      w.deadline = cpu + limit;
      w.restartAt = cpu + limit / 2;
      return;
    }
    if (cpu >= w.deadline) {
      sd->stopSeq.store(seq);
    } else if (cpu >= w.restartAt) {
      w.restartAt = ++w.restarts == 1 ? w.start + limit * 3 / 4 : w.deadline;
      sd->restartSeq.store(seq);
    } else {
      return;
    }
    raiseStopFlags(*sd);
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

}  // namespace

void clearStopSlot(StateData& sd) {
  if (sd.stopSlot) __atomic_store_n(sd.stopSlot, uint64_t(0), __ATOMIC_RELAXED);
  if (sd.callSlot) __atomic_store_n(sd.callSlot, sd.callClearBits, __ATOMIC_RELAXED);
  __atomic_store_n(&sd.loopFlag[0], uint8_t(0), __ATOMIC_RELAXED);
}

// The VM's string buffer keeps the size a granted concatenation grew it to, and a collection
// only halves it: left so, the heap stays over the budget after the script has failed, and
// every script after it fails too.
void settleGrant(lua_State* L) {
  StateData& sd = state(L);
  sd.grantedPastBudget = false;
  for (int64_t before = INT64_MAX, now = heapBytes(sd); now > sd.memoryLimit && now < before;) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    before = std::exchange(now, heapBytes(sd));
  }
}

namespace {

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

// The address of the value of field `key` of the table at idx, found by looking for values
// written through the API where LuaJIT's 64-bit layout keeps them (hash nodes at 40, their
// mask at 52, nodes of 24 bytes starting with the 8-byte value); null when it cannot be
// confirmed. Compiled code reads the field directly, so it sees the watchdog's write.
uint64_t* findFieldSlot(lua_State* L, int idx, const char* key) {
  idx = absIndex(L, idx);
  const auto* tab = static_cast<const char*>(lua_topointer(L, idx));
  auto set = [&](double v) {
    lua_pushnumber(L, v);
    (lua_setfield)(L, idx, key);
  };
  auto holds = [](const char* slot, double expect) {
    double v;
    std::memcpy(&v, slot, sizeof v);
    return v == expect;
  };
  constexpr size_t kNodeSize = 24;
  uint64_t ref;
  uint32_t hmask;
  std::memcpy(&ref, tab + 40, sizeof ref);
  std::memcpy(&hmask, tab + 52, sizeof hmask);
  if (hmask > 63 || ref < 4096 || ref >= (uint64_t(1) << 47) || ref % alignof(double) != 0) return nullptr;
  const char* nodes = reinterpret_cast<const char*>(uintptr_t(ref));
  const char* found = nullptr;
  set(12345.625);
  for (uint32_t i = 0; i <= hmask && !found; ++i) {
    const char* slot = nodes + i * kNodeSize;
    if (!holds(slot, 12345.625)) continue;
    set(-7.5);
    if (holds(slot, -7.5)) found = slot;
    set(12345.625);
  }
  set(0);
  if (!found || !holds(found, 0)) return nullptr;
  return reinterpret_cast<uint64_t*>(const_cast<char*>(found));
}

}  // namespace

namespace {

// Finds LuaJIT's VM state word (global_State.vmstate), once per process, on a main thread no
// script has run in, before the layer's allocator is put in: the global state is the block
// just past the main thread (both are in one allocation) that a field of the thread points to
// and that holds the allocator and its user data side by side; the word is the one that reads
// ~0 while the interpreter allocates, ~1 in a C function the VM called and ~2 while a full
// collection frees. Unknown when no single word does: then every allocation past the budget
// is granted and stops the script at its next test.
struct VmProbe {
  lua_Alloc alloc;
  void* ud;
  const char* global = nullptr;
  bool recording = false;
  static constexpr int kWords = 256;
  int32_t seen[kWords] = {};
};
VmProbe* vmProbe = nullptr;

template <typename T>
T readAtOffset(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
  return v;
}

void readWords(const char* from, int32_t* words) { std::memcpy(words, from, sizeof(int32_t) * VmProbe::kWords); }

void* probeAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* probe = static_cast<VmProbe*>(ud);
  if (probe->recording) {
    probe->recording = false;
    readWords(probe->global, probe->seen);
  }
  return probe->alloc(probe->ud, ptr, osize, nsize);
}

int probeInC(lua_State*) {
  vmProbe->recording = false;
  readWords(vmProbe->global, vmProbe->seen);
  return 0;
}

// The field of lua_State pointing to the global state, and the word's offset in that state.
struct VmStateAt {
  int globalField = -1, word = -1;
};

const VmStateAt& learnVmState(lua_State* L) {
  static const VmStateAt at = [L] {
    VmStateAt result;
    VmProbe probe;
    probe.alloc = lua_getallocf(L, &probe.ud);
    for (size_t field = 0; field < 64 && !probe.global; field += 8) {
      const auto p = readAtOffset<uintptr_t>(L, field);
      const auto self = reinterpret_cast<uintptr_t>(L);
      if (p <= self || p > self + 1024 || p % 8 != 0) continue;
      for (size_t off = 0; off < 64; off += 8) {
        const char* g = reinterpret_cast<const char*>(p);
        if (readAtOffset<lua_Alloc>(g, off) == probe.alloc && readAtOffset<void*>(g, off + 8) == probe.ud) {
          probe.global = g;
          result.globalField = int(field);
          break;
        }
      }
    }
    if (!probe.global || !lua_checkstack(L, 4)) return VmStateAt{};
    const int top = lua_gettop(L);
    int32_t interp[VmProbe::kWords], inC[VmProbe::kWords], collecting[VmProbe::kWords];
    lua_setallocf(L, probeAlloc, &probe);
    vmProbe = &probe;
    // The interpreter allocating a table; a C function it calls; the collector freeing that table.
    const bool ran = luaL_loadstring(L, "return {}") == 0 && [&] {
      probe.recording = true;
      const bool ok = lua_pcall(L, 0, 1, 0) == 0;
      std::memcpy(interp, probe.seen, sizeof interp);
      return ok && !probe.recording;
    }();
    lua_settop(L, top);
    bool called = false;
    if (ran) {
      lua_pushcfunction(L, probeInC);
      probe.recording = true;
      called = lua_pcall(L, 0, 0, 0) == 0 && !probe.recording;
      std::memcpy(inC, probe.seen, sizeof inC);
      probe.recording = true;
      lua_gc(L, LUA_GCCOLLECT, 0);
      called = called && !probe.recording;
      std::memcpy(collecting, probe.seen, sizeof collecting);
    }
    probe.recording = false;
    lua_setallocf(L, probe.alloc, probe.ud);
    vmProbe = nullptr;
    int found = -1;
    for (int i = 0; called && i < VmProbe::kWords; ++i) {
      if (interp[i] != kVmInterpreter || inC[i] != kVmC || collecting[i] != kVmCollector) continue;
      if (found >= 0) return VmStateAt{};  // not a single word
      found = i;
    }
    if (found < 0) return VmStateAt{};
    result.word = found * 4;
    return result;
  }();
  return at;
}

}  // namespace

StateData& attachState(lua_State* L) {
  void* ud = nullptr;
  lua_Alloc f = lua_getallocf(L, &ud);
  if (f == forwardAlloc) return *static_cast<StateData*>(ud);
  if (closingState) return *closingState;
  // A state made without vuvu_newstate: attach the layer data now. It cannot be refused as
  // vuvu_newstate refuses one, and without the thread mark ended threads would run again.
  if (!learnThreadStatus(L)) std::abort();
  const VmStateAt& vm = learnVmState(L);
  auto* sd = new StateData;
  if (vm.word >= 0)
    sd->vmState = reinterpret_cast<const int32_t*>(readAtOffset<const char*>(L, size_t(vm.globalField)) + vm.word);
  sd->realAlloc = f;
  sd->realAllocUd = ud;
  sd->main = L;
  lua_setallocf(L, forwardAlloc, sd);
  return *sd;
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

namespace {

// Makes the JIT restart the watchdog asked of the running resume, if any; false when there
// is none (or the resume ran out of time meanwhile).
bool restartIfAsked(lua_State* L, StateData& sd) {
  const uint64_t seq = sd.resumeSeq.load(std::memory_order_relaxed);
  if (!(seq & 1) || sd.restartSeq.load() != seq || timedOut(sd)) return false;
  sd.restartSeq.store(~uint64_t(0));
  clearStopSlot(sd);
  // A stop raised between the test above and the clearing must not be lost with its flags.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (timedOut(sd)) return false;
  restartJit(L);
  return true;
}

}  // namespace

int stopScript(lua_State* L) {
  StateData& sd = state(L);
  if (lua_type(L, 1) == LUA_TBOOLEAN && lua_toboolean(L, 1)) {
    restartIfAsked(L, sd);
    lua_pushboolean(L, timedOut(sd));
    return 1;
  }
  if (sd.memoryStop) {
    // Granted past the budget where the VM could not raise (see watchedAlloc): raised here.
    sd.memoryStop = false;
    clearStopSlot(sd);
    // A stop raised meanwhile must not be lost with its flags.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (timedOut(sd)) {
      raiseStopFlags(sd);
    } else {
      lua_pushliteral(L, "not enough memory");
      raiseTop(L);
    }
  }
  if (restartIfAsked(L, sd)) return 0;
  if (timedOut(sd)) {
    // The timeout as first raised, at the spinning line. An error the script caught after the
    // time ran out (a failing call inside pcall) is not why it stops.
    if (!sd.timeoutError.empty()) {
      lua_pushlstring(L, sd.timeoutError.data(), sd.timeoutError.size());
      raiseTop(L);
    }
    timeBudgetError(L);
  }
  if (sd.resumeDepth == 0) clearStopSlot(sd);
  return 0;
}

// Compiled loops copy the flag from the first table into the second: `sd.s = sf.s`. The
// JIT cannot tell the tables apart, so each iteration reads the flag again, and the store
// (of the value just read, never dropped as a repeat) keeps the read in every unrolled copy.
// The flag is a number, which compiled code checks by type alone; the watchdog writes nil,
// so compiled code leaves its trace and the interpreter's read finds the flag table's
// __index, which stops the script. The flag is a field, not an array slot: the JIT sets
// stores into fields and stores into arrays apart, so the copy leaves a loop's array reads
// and writes as they were. Stored into an array slot, it could be any of the loop's array
// elements, and a numeric kernel reloaded every element in every pass (1.6 times slower).
void pushStopTables(lua_State* L) {
  StateData& sd = state(L);
  if (!sd.stopTables) {
    lua_createtable(L, 2, 0);
    for (int i = 1; i <= 2; ++i) {
      lua_createtable(L, 0, 1);
      lua_pushnumber(L, 0);
      (lua_setfield)(L, -2, kLoopFlagKey);
      if (i == 1) {
        sd.stopSlot = findFieldSlot(L, -1, kLoopFlagKey);
        if (sd.stopSlot) {  // the bits of nil in that slot
          lua_pushnil(L);
          (lua_setfield)(L, -2, kLoopFlagKey);
          sd.stopBits = __atomic_load_n(sd.stopSlot, __ATOMIC_RELAXED);
          lua_pushnumber(L, 0);
          (lua_setfield)(L, -2, kLoopFlagKey);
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

void watchCollector(lua_State* L) {
  lua_gc(L, LUA_GCSETSTEPMUL, vuvu_gcstepmul);
  armCycleMarks(L);
}

// Every collector cycle frees exactly one mark, the oldest, and the allocator sees it go; a
// finalizer would do the same, but LuaJIT abandons any trace being recorded to run one. The
// marks are empty tables chained through a weak-keyed table, each the value of the one
// before it: the oldest is only a weak key, so a cycle frees it, and the next is still marked
// through that entry until the cycle after. A weak-valued slot holds the newest, to extend
// the chain from. Topped up at the end of each outermost resume; a resume running more
// cycles than there are marks loses the early collections until it ends.
void armCycleMarks(lua_State* thread) {
  StateData& sd = state(thread);
  if (sd.markCount > StateData::kCycleMarks / 2) return;
  BudgetPause pause(sd);
  // Built on the layer's own thread: the resumed one may have failed with its stack full.
  lua_State* L = scratchThread(thread);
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

int roomForFn(lua_State* L) {
  // LuaJIT's longest string: past it LuaJIT raises without asking the allocator.
  constexpr double kLongestString = 0x7fffff00;
  const double bytes = lua_tonumber(L, 1);
  StateData& sd = state(L);
  if (bytes > kLongestString || (sd.resumeDepth > 0 && double(heapBytes(sd)) + bytes > double(sd.memoryLimit))) {
    lua_pushliteral(L, "not enough memory");
    raiseTop(L);
  }
  return 0;
}

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

// ---- states ----

lua_State* vuvu_newstate() {
  lua_State* L = (luaL_newstate)();
  if (!L) return nullptr;
  if (!learnThreadStatus(L)) {
    (lua_close)(L);
    return nullptr;
  }
  // The budget's flags are found by probing; a LuaJIT laid out otherwise than probed could
  // never stop a script, so no state is made then.
  pushStopTables(L);
  pushCallFlagOwner(L);
  lua_pop(L, 3);
  if (!state(L).stopSlot || !state(L).callSlot) {
    vuvu_close(L);
    return nullptr;
  }
  Watchdog::get().add(&state(L));
  scratchThread(L);  // made now: a failed thread asks for it later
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

void vuvu_checktime(lua_State* L) { checkTimeBudget(L); }

void vuvu_settimelimit(lua_State* L, double seconds) {
  state(L).timeLimit.store(std::isfinite(seconds) && seconds > 0 ? seconds : 0, std::memory_order_relaxed);
}
