// Private parts shared by the layer's source files.
#pragma once

#define VUVU_NO_API_MACROS
#include "vuvu/vuvu.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

namespace vorn::vuvu {

/// How many of the layer's helpers call metamethods as plain calls.
inline constexpr int kMetamethodCallers = 3;

/// Layer data of one Vuvu state; reached from any thread through the allocator's user data.
struct StateData {
  // Read by every allocation: kept together at the front.
  lua_Alloc realAlloc = nullptr;
  void* realAllocUd = nullptr;
  int64_t allocCredit = 0;  ///< bytes allocations may take before one looks at the heap (see forwardAlloc)
  int64_t memoryLimit = int64_t(1) << 30;
  int64_t watchAt = int64_t(1) << 30;  ///< past it an allocation takes the slow path: min(limit, collectAt)
  const void* cycleMark = &cycleMark;   ///< the block whose free ends a collector cycle (see armCycleMarks)
  int resumeDepth = 0;
  int nestedResumes = 0;  ///< resumes on the C stack now, engine's and coroutine.resume's
  const int32_t* vmState = nullptr;  ///< LuaJIT's word of what the VM runs (see learnVmState); null unknown
  bool memoryStop = false;           ///< an allocation past the budget was granted: stop at the next test
  bool grantedPastBudget = false;    ///< memoryStop was set since the outermost resume began (see settleGrant)

  lua_State* main = nullptr;
  lua_State* scratch = nullptr;  ///< see scratchThread; kept in the registry
  lua_Destructor dtors[LUA_UTAG_LIMIT] = {};
  int tagMeta[LUA_UTAG_LIMIT] = {};  ///< registry refs of the per-tag metatables (0 none)
  const char* atom = nullptr;        ///< name of the namecall being dispatched
  lua_State* pendingError = nullptr; ///< thread that must raise its resume error
  int pendingErrorRef = 0;
  lua_State* errorLineThread = nullptr; ///< last thread given a resume error ...
  int errorLine = 0;                     ///< ... and the line it yielded at
  std::string trace;                 ///< buffer of lua_debugtrace
  std::string text;                  ///< kept buffer of library functions that call no script code

  // Budgets. Script memory (memoryLimit above) counts every block of the state; it is
  // enforced only while a script runs (inside a resume), so engine pushes between resumes
  // never fail.
  // The script thread only counts its resumes; the watchdog reads the processor clock.
  std::atomic<double> timeLimit{10};      ///< seconds one resume may run without yielding; 0 none
  std::atomic<uint64_t> resumeSeq{0};     ///< odd while a timed outermost resume runs; +1 at start and end
  std::atomic<int> cpuClock{0};           ///< clockid_t of the processor clock of the resuming thread
  std::atomic<uint64_t> stopSeq{~uint64_t(0)}; ///< the resumeSeq the watchdog stopped (never an idle one)
  std::atomic<uint64_t> restartSeq{~uint64_t(0)}; ///< the resumeSeq whose JIT the watchdog asked to restart
  uint64_t* stopSlot = nullptr;           ///< the value slot compiled loops read (see pushStopTables)
  uint64_t stopBits = 0;                  ///< what the watchdog writes there: nil
  uint64_t* callSlot = nullptr;           ///< the value of the upvalue function entries test
  int callFlag = 0;                       ///< registry ref of the function owning that upvalue
  uint64_t callStopBits = 0;              ///< that upvalue holding the stop function, which the test calls
  uint64_t callClearBits = 0;             ///< that upvalue holding false: no stop asked
  int callStop = 0;                       ///< registry ref of that stop function
  /// The byte the test of functions that return calls of themselves reads ([0], set to 1 by
  /// the watchdog) and the one it writes ([8]); see kSelfLoopCheck.
  alignas(16) uint8_t loopFlag[16] = {};
  std::string timeoutError;               ///< the timeout as first raised in the running resume
  int stopTables = 0;                     ///< registry ref of {flag table, scratch table}
  int vmYield = 0;                        ///< registry ref of the VM's coroutine.yield
  const void* vmYieldFunction = nullptr;  ///< that function itself, for comparing in place
  /// The helpers that call metamethods as plain calls (`//`, `#`, generalized iteration).
  const void* metamethodCallers[kMetamethodCallers] = {};
  // The collector starts a cycle when the heap has doubled since the last one, which past
  // half the budget is beyond it: then a full collection starts at collectAt, halfway from
  // what the last cycle kept to the budget (see collectorCycleEnded).
  int64_t collectAt = INT64_MAX;
  bool collecting = false;  ///< an early collection was asked for and has not ended yet
  // Cycle marks not yet freed, oldest first: the next cycle frees the oldest (see armCycleMarks).
  static constexpr int kCycleMarks = 64;
  const void* marks[kCycleMarks] = {};
  int markHead = 0, markCount = 0;
  int markChain = 0;  ///< registry ref of {weak-keyed chain table, weak-valued {newest mark}}
};

/// The allocator of every state the layer made or took over; its user data is the StateData.
void* forwardAlloc(void* ud, void* ptr, size_t osize, size_t nsize);
/// state() of a state whose allocator is not forwardAlloc (yet).
StateData& attachState(lua_State* L);
/// The layer data of L's state (created on first use for states made elsewhere). Inline:
/// every library function of the layer asks.
inline StateData& state(lua_State* L) {
  void* ud = nullptr;
  if (lua_getallocf(L, &ud) == forwardAlloc) [[likely]]
    return *static_cast<StateData*>(ud);
  return attachState(L);
}

/// Whether the watchdog stopped the running resume.
inline bool timedOut(const StateData& sd) {
  return sd.stopSeq.load(std::memory_order_relaxed) == sd.resumeSeq.load(std::memory_order_relaxed);
}

/// Lifts the script memory budget while the layer pushes onto a thread that is not
/// running: an allocation failing there would raise where nothing can catch it.
class BudgetPause {
 public:
  explicit BudgetPause(StateData& sd) : sd_(sd), depth_(sd.resumeDepth) { sd.resumeDepth = 0; }
  ~BudgetPause() { sd_.resumeDepth = depth_; }
  BudgetPause(const BudgetPause&) = delete;
  BudgetPause& operator=(const BudgetPause&) = delete;

 private:
  StateData& sd_;
  int depth_;
};

// Light-userdata keys; their addresses are unique.
extern char kReadOnlyKey;    ///< internal metatable field: the hidden store
extern char kUserMetaKey;    ///< internal metatable field: the user's metatable
extern char kNamecallKey;    ///< tag metatable field: the namecall dispatcher
extern char kMethodsKey;     ///< tag metatable field: name -> method made by makeMethod
extern char kDebugNamesKey;  ///< registry: weak function -> debug name
extern char kHelpersKey;     ///< registry: array of the six load helpers
extern char kGuardedEnvsKey; ///< registry: weak set of script and shared global tables
extern char kImportsKey;     ///< in a script environment's metatable: the globals its chunks import
extern char kImportTablesKey;  ///< registry: weak set of those tables

/// Pushes the table of the globals an environment's compiled chunks import (`__vuvu_lib`: a
/// library's store or a value by name), or nothing and false for an environment without one.
bool pushImports(lua_State* L, int env);
/// The array slots of that table: the store of the read-only globals it is filled from (none
/// where they were writable when the environment was made), and true once it was emptied.
inline constexpr int kImportsFrom = 1, kImportsForgotten = 2;
/// Gives the table `imports` the entries of the names at first..last that a chunk loaded into
/// `env` reads (kImportedLibraries, kImportedValues).
void fillImports(lua_State* L, int imports, int env, int first, int last);
/// Empties that table for good: the chunks then read those globals through the environment.
void forgetImports(lua_State* L, int env);
/// Empties every environment's: the libraries a global names may change once the globals
/// are writable.
void forgetAllImports(lua_State* L);
extern char kLongChunksKey;  ///< registry: cut chunk name -> full name
extern char kCoroutineErrorsKey; ///< registry: weak thread -> the error it died with

/// Chunk name of the layer's own Lua code; its frames are hidden.
inline constexpr const char* kHiddenChunk = "=[vuvu]";

/// Pushes the registry table under a light-userdata key, creating it (with mode) if absent.
void pushRegistryTable(lua_State* L, void* key, const char* mode = nullptr);
/// The hidden store of a read-only table at idx pushed and true, or nothing pushed and false.
bool pushReadOnlyStore(lua_State* L, int idx);
/// Raises the read-only error.
[[noreturn]] void readOnlyError(lua_State* L);
/// Raises the error of a nil or NaN table key at idx at the script's position (the VM gives
/// it none when a C function such as rawset raises it); returns for any other key.
void checkTableKey(lua_State* L, int idx);
/// Frame description used by errors and tracebacks: the chunk name without '=' or '@'.
std::string chunkOf(const lua_Debug& ar);
/// Raises the value on top as the error.
[[noreturn]] void raiseTop(lua_State* L);
/// Absolute stack index.
inline int absIndex(lua_State* L, int idx) {
  return (idx > 0 || idx <= LUA_REGISTRYINDEX) ? idx : lua_gettop(L) + idx + 1;
}
/// Makes the collector report the end of every cycle, where the state's next early full
/// collection point is set (once per state, with the libraries).
void watchCollector(lua_State* L);
/// Tops up the collector's cycle marks when fewer than half are left; L must be able to take pushes.
void armCycleMarks(lua_State* L);
/// Whether the VM can name the function of frame `level` ("n" of lua_getinfo): it reads the
/// calling instruction, which a caller left by a stack overflow in compiled code has lost
/// (asking then reads outside the code). Such a caller reports line 0.
bool frameNameable(lua_State* L, int level);
/// Chunk name as shown in messages: without a leading '=' or '@'.
const char* displayChunk(const char* source);
/// Whether a debug frame belongs to the layer's hidden code.
bool isHiddenSource(const char* source);
/// The number of the upvalue named `name` of the function at `index`, 0 where it has none.
int upvalueNamed(lua_State* L, int index, const char* name);
/// Pushes a C function with a debug name.
void pushNamed(lua_State* L, lua_CFunction fn, const char* name, int nup = 0);
/// A library function and its name.
struct Entry {
  const char* name;
  lua_CFunction fn;
};
/// Sets the functions as fields of the table at `table`, each named after its field.
void setFunctions(lua_State* L, int table, std::initializer_list<Entry> entries);
/// Records a chunk name longer than LuaJIT shows in its own messages.
void rememberLongChunk(lua_State* L, const char* chunkname);
/// Fixes the error message on top as LuaJIT wrote it: the full chunk name where LuaJIT
/// cut it, Vuvu's wording of argument errors, and (when errL's stack still holds the
/// failing frames) the script's position and method name instead of the namecall helper's.
void fixErrorMessage(lua_State* L, lua_State* errL);
/// Passes options to the JIT (`jit.opt.start`), if the jit library is open.
void setJitOptions(lua_State* L, const char* const* options);  // null-terminated
/// Leaves the JIT as a new state has it, whatever the set-up ran: no traces or penalties,
/// full hot counters (at the end of openlibs and of the sandboxing).
void startJitAfresh(lua_State* L);
/// Drops every trace, re-enables the loops and functions the JIT gave up that are in the
/// nearest frames of L's stack or its bottom one, or nested in their functions, and refills
/// the hot counters: the running code is recorded anew from where it is (the watchdog asks
/// for it in a resume that runs long).
void restartJit(lua_State* L);
/// Frames asked one by one through lua_getstack, which walks from the top at each lookup:
/// walks that ask frame after frame stop there, so that their time stays bounded instead of
/// growing with the square of the stack's depth.
inline constexpr int kFramesAsked = 200;
/// Keeps jit.util for rewordVmError and the tracebacks (at openlibs).
void rememberJitUtil(lua_State* L);
/// Rewords an error the VM raised itself ("chunk:line: attempt to ...") in the language's
/// words, reading the failing instruction from errL's frames when errL is given;
/// `fromHelper`: raised in the layer's own helper code, whose local names mean nothing.
bool rewordVmError(lua_State* L, lua_State* errL, std::string& text, bool fromHelper = false);
/// The __namecall dispatchers of a type's metatable (without and with upvalues for the
/// handler): they run the handler with the method name as the atom.
int namecallDispatch0(lua_State* L);
int namecallDispatch(lua_State* L);
/// The method of a compiled method call on an object whose type has __namecall (o, k):
/// the handler with k as the atom, made once per type and name.
int makeMethod(lua_State* L);
/// What compiledMethodName read of the lines it was asked about.
struct MethodNameCache {
  std::vector<std::tuple<const void*, int, std::vector<std::string>>> lines;  ///< function, line, names
};
/// The method name of the compiled method call `__vuvu_mf(o, "k")(o, ...)` that called the
/// function of frame `level` of T (read from its caller's line); empty when none did.
std::string compiledMethodName(lua_State* L, lua_State* T, int level, MethodNameCache* cache = nullptr);
/// fixErrorMessage without a stack.
void fixErrorChunkName(lua_State* L);
/// lua_isyieldable asking the frames from `level` on (a caller that knows frame `level - 1`
/// was not called as a metamethod skips it).
int yieldableFrom(lua_State* L, int level);
/// The frame test of yieldableFrom alone (for a thread that is not running).
int framesAllowYield(lua_State* L, int level);
/// Learns where a resume puts a thread's bottom frame and how to read a thread's top frames,
/// which spares the yield test its lookups (once per process; vmYieldRef: registry ref of
/// the VM's coroutine.yield). Each part is checked against lua_getstack and stays off if
/// it disagrees.
void learnFrameLayout(lua_State* L, int vmYieldRef);
/// Whether learnFrameLayout could read the frames directly.
bool frameLayoutKnown();
/// Turns the direct reading off (false) or back on, for tests that ask both ways alike.
void readFramesDirectly(bool on);
/// Whether the yield co just made passed a metamethod (coroutine.yield is the VM's own,
/// which refuses only C calls; the resumer asks afterwards).
bool yieldCrossedMetamethod(lua_State* co);
/// The function whose frame a suspended thread yielded from, read in place; null where
/// the frames are not read directly (then lua_getstack tells).
const void* yieldingFunction(lua_State* co);
/// Resumes co so that it raises the refusal where it yielded; returns the resume status.
int resumeRefusingYield(lua_State* co);
/// Words the VM's refusal to yield as the language does; false when text is another error.
bool fixYieldMessage(std::string& text);
/// The name a script knows a called function by: a returned call of a global, a field or a
/// method calls it through a hidden local named after it (null for one named after none of
/// them, or for null).
const char* scriptName(const char* name);
/// Puts the global's, the field's or the method's name for a hidden local's in the VM's messages.
bool unhideCalleeNames(std::string& text);
/// Learns, once per process, where a thread keeps its VM status, in which the layer marks
/// the threads it ended (finished, reset or stopped); false when that could not be confirmed,
/// and then no state may be made. Probes on a thread of L, a state no script has run in.
bool learnThreadStatus(lua_State* L);
/// lua_checkstack that answers false for a thread that is not running (suspended, failed,
/// ended) whose stack cannot grow, and leaves it as it was (its values, its status): the VM
/// raises there, which outside a protected call ends the process. A running thread raises
/// as with the VM's own. The C interface's lua_checkstack (vuvu_checkstack).
bool roomOn(lua_State* T, int n);
/// Resumes nested deeper than this fail with kResumeOverflow instead of running: every one
/// is a C call, and a script that resumes coroutines inside coroutines must not exhaust
/// the C stack.
inline constexpr int kMaxNestedResumes = 200;
inline constexpr const char* kResumeOverflow = "C stack overflow";
/// Counts one resume on the C stack for its lifetime; too deep() when it must not run.
class NestedResume {
 public:
  explicit NestedResume(StateData& sd) : sd_(sd), tooDeep_(sd.nestedResumes >= kMaxNestedResumes) {
    if (!tooDeep_) ++sd.nestedResumes;
  }
  ~NestedResume() {
    if (!tooDeep_) --sd_.nestedResumes;
  }
  NestedResume(const NestedResume&) = delete;
  NestedResume& operator=(const NestedResume&) = delete;
  bool tooDeep() const { return tooDeep_; }

 private:
  StateData& sd_;
  bool tooDeep_;
};
/// C stack kept free under a call from C back into script code: enough for the error path
/// and an error handler (frames are larger under the sanitizers).
inline constexpr size_t kCStackReserve = size_t(512) << 10;
/// Raises the VM's "stack overflow" when less than kCStackReserve of the running thread's C
/// stack is left. Every C function of the layer checks before it calls script code: a script
/// recursing through such calls would otherwise run the C stack out before the VM's own limit.
void checkCStack(lua_State* L);
/// checkCStack as a C function, for the Lua wrappers of library functions that call back.
int checkCStackFn(lua_State* L);
/// Raises "not enough memory" when a string of the number of bytes at 1 cannot be made
/// within the running script's memory budget (or at all). A C function: compiled code leaves
/// its trace to call it, so the error is raised from a frame the VM has in place.
int roomForFn(lua_State* L);
/// Clears the stop flags the watchdog writes for compiled loops and function entries.
void clearStopSlot(StateData& sd);
/// After an outermost resume during which an allocation past the budget was granted:
/// collects until the heap is back under the budget (or a collection frees nothing more).
void settleGrant(lua_State* L);
/// Raises the time-budget error when the running resume has used up its time.
void checkTimeBudget(lua_State* L);
/// A library C function whose work grows with its arguments tests the time budget as it
/// starts, so a run of such calls, one after another or as callbacks, meets a test between
/// any two (the Lua ones test through `sized` in the helper chunk).
template <lua_CFunction F>
int budgeted(lua_State* L) {
  checkTimeBudget(L);
  return F(L);
}
/// The time-budget error, with the script position.
[[noreturn]] void timeBudgetError(lua_State* L);
/// Raises the timeout when the running resume is out of time; otherwise restarts the JIT when
/// the watchdog asked for that, or clears a stale stop flag, and returns nothing. Called where
/// a test found the flag set. Given `true`, it raises nothing: it returns whether the running
/// resume is out of time (an error handler asks so).
int stopScript(lua_State* L);
/// Key of the loop flag in the two tables below (the compiler's loop test names it too).
inline constexpr const char* kLoopFlagKey = "s";
/// Pushes the table whose field kLoopFlagKey loops read and the scratch table they copy it
/// into (the copy keeps the JIT from hoisting the read out of the loop).
void pushStopTables(lua_State* L);
/// Pushes the function whose first upvalue is the flag function entries test (created once).
void pushCallFlagOwner(lua_State* L);
/// Installs the read-only-aware base and table functions (readonly.cpp).
void openReadOnlyLibs(lua_State* L, int originals);
/// Installs string.find, match, gmatch and gsub with the budgeted matcher (patterns.cpp).
void openPatternLibs(lua_State* L);
/// Pushes the C function that tells whether a pattern has special characters.
void pushHasSpecials(lua_State* L);
/// Pushes the C function that tells which values a format string writes with "%s".
void pushFormatMask(lua_State* L);
/// Installs string.split and string.format's text of values and drops string.dump (strings.cpp).
void openStringLib(lua_State* L);
/// Installs the utf8 library (strings.cpp).
void openUtf8Lib(lua_State* L);
/// Installs the math additions and prunes os to its dates and clock (numbers.cpp).
void openMathLibs(lua_State* L);
/// Installs the bit32 library (numbers.cpp); `originals` is the absolute index of the
/// helpers' table of the VM's own functions, whose FFI it uses.
void openBit32Lib(lua_State* L, int originals);
/// Installs the library additions (libs.cpp); `originals` as for openBit32Lib.
void openExtraLibs(lua_State* L, int originals);
/// Loads the Lua helpers and keeps them in the registry (load.cpp); `originals` is a
/// table of LuaJIT's own type, getmetatable (raw), rawget, floor, next, tonumber, format and find.
void installHelpers(lua_State* L, int originals);

}  // namespace vorn::vuvu
