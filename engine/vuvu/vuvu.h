// The Vuvu script VM's C interface, built over LuaJIT 2.1.
//
// Engine code includes only this header. It gives lua_State and the Lua 5.1 API,
// the Vuvu additions (tagged userdata, read-only tables, namecall, thread control,
// sandboxing, tracebacks) and, through macros, Vuvu's forms of the calls whose
// behaviour differs from LuaJIT's (argument errors, error positions, number text,
// pushfstring with the full printf format, C closures with debug names, raw access
// that sees through read-only tables, three-argument lua_resume).
//
// Known differences from Vuvu, kept because LuaJIT's VM decides them:
// - LuaJIT can yield across metamethods; lua_isyieldable says false inside one, as Vuvu
//   does, and coroutine.yield refuses there (the language's rule).
// - Errors the VM itself raises (indexing or calling nil, arithmetic on nil) keep
//   LuaJIT's wording; only their chunk names are made whole.
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "vuvu/compiler/compile.h"

#define LUA_BREAK 6  ///< Vuvu status for a debugger break; never produced here.

/// lua_costatus results.
enum lua_CoStatus { LUA_CORUN = 0, LUA_COSUS, LUA_CONOR, LUA_COFIN, LUA_COERR };

#define LUA_UTAG_LIMIT 128  ///< Tags run from 0 to LUA_UTAG_LIMIT - 1.

/// Destructor of a tagged userdata: gets the payload; must not raise or throw.
typedef void (*lua_Destructor)(lua_State* L, void* userdata);
/// Continuation of a C closure; accepted for source compatibility, never called.
typedef int (*lua_Continuation)(lua_State* L, int status);

// ---- states and threads ----

/// New main state (Vuvu's layer data attached); no libraries yet. Null when it cannot be
/// made, also when the VM in use keeps its threads' status where the layer cannot find it.
lua_State* vuvu_newstate();
/// Closes the state: runs every pending destructor, then frees the layer data.
void vuvu_close(lua_State* L);
/// Opens the standard libraries with the Vuvu additions and without the unsafe ones.
void vuvu_openlibs(lua_State* L);
/// The options vuvu_openlibs gives LuaJIT's compiler (as for jit.opt.start), null-terminated:
/// for running plain Lua on LuaJIT alone under the same options.
extern const char* const vuvu_jitoptions[];
/// The collector's step multiplier vuvu_openlibs sets (LuaJIT's own is 200), for the same.
extern const int vuvu_gcstepmul;
/// The main thread of L's state.
lua_State* lua_mainthread(lua_State* L);
/// Resumes L. A thread that is not suspended fails with an error, calling nothing.
int vuvu_resume(lua_State* L, lua_State* from, int nargs);
/// Resumes L when it is suspended as seen from `from`, as vuvu_resume does; otherwise pops
/// the nargs values (those it still holds) and returns -1, pushing nothing.
int vuvu_resumesuspended(lua_State* L, lua_State* from, int nargs);
/// Resumes L so that the string on top of its stack is raised (plain) where it yielded.
int lua_resumeerror(lua_State* L, lua_State* from);
/// Clears L's stack; L then counts as finished and can no longer be resumed.
void lua_resetthread(lua_State* L);
/// Status of co as seen from L (LUA_CORUN ... LUA_COERR).
int lua_costatus(lua_State* L, lua_State* co);
/// Script memory budget of L's state in bytes (default 1 GiB); past it a script's
/// allocations fail with "not enough memory". Set once, before scripts run.
void vuvu_setmemorylimit(lua_State* L, size_t bytes);
/// Bytes the state holds now.
size_t vuvu_memoryused(lua_State* L);
/// Seconds of processor time one resume may run without yielding (default 10; 0 switches
/// the limit off).
/// Past it the running script fails with a timeout error that pcall cannot catch.
void vuvu_settimelimit(lua_State* L, double seconds);
/// Raises that timeout error when the running resume is out of time. A native function whose
/// work grows with its arguments calls it as it starts, so that a script running many such
/// calls one after another meets a test between any two.
void vuvu_checktime(lua_State* L);
/// Whether L may yield here: not the main thread, no C call and no metamethod between it
/// and its resume.
int vuvu_isyieldable(lua_State* L);
/// lua_checkstack that answers 0 where the stack cannot grow for a thread that is not running
/// (suspended, failed or ended) too: LuaJIT's raises there, which outside a protected call on
/// that thread ends the process, and inside another thread's unwinds that one with a wrong error.
int vuvu_checkstack(lua_State* L, int n);
/// Seconds of a monotonic high-resolution clock.
double lua_clock();

// ---- tagged userdata ----

/// New userdata of `size` payload bytes (16-byte aligned) with the tag's metatable.
void* lua_newuserdatatagged(lua_State* L, size_t size, int tag);
/// Payload of the userdata at idx when it has exactly this tag, else NULL; never raises.
void* lua_touserdatatagged(lua_State* L, int idx, int tag);
/// Tag of the userdata at idx, or -1.
int lua_userdatatag(lua_State* L, int idx);
/// Pops a table: the metatable of every later userdata of this tag.
void lua_setuserdatametatable(lua_State* L, int tag);
/// Destructor run exactly once when a userdata of this tag is freed (also at close).
void lua_setuserdatadtor(lua_State* L, int tag, lua_Destructor dtor);

// ---- read-only tables ----

/// Makes the table at idx read-only (enabled != 0) or writable again.
/// Limitation: a read-only table keeps its metamethod keys ("__index", "__add", ...)
/// in place so that it still works as a metatable; plain assignment to such a key
/// is not caught (rawset and the table library still refuse it).
void lua_setreadonly(lua_State* L, int idx, int enabled);
/// Whether the table at idx is read-only.
int lua_getreadonly(lua_State* L, int idx);

// ---- registry references ----

/// Reference to the value at idx (which stays on the stack); nil gives 0.
int lua_ref(lua_State* L, int idx);
/// Releases a reference; 0 and negative refs do nothing.
void lua_unref(lua_State* L, int ref);
/// Pushes the referenced value; 0 pushes nil.
void lua_getref(lua_State* L, int ref);

// ---- C functions, namecall, errors ----

/// Pushes a C closure of nup upvalues named debugname in errors and tracebacks.
void lua_pushcclosurek(lua_State* L, lua_CFunction fn, const char* debugname, int nup, lua_Continuation cont);
/// Method name of the `obj:Name()` call being dispatched to __namecall, or NULL.
const char* lua_namecallatom(lua_State* L, int* atom);
/// Pushes printf-formatted text (the C library's full format).
const char* lua_pushfstringL(lua_State* L, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/// va_list form of lua_pushfstringL.
const char* vuvu_pushvfstring(lua_State* L, const char* fmt, va_list args);
/// Raises the formatted text, prefixed with the calling script line's position.
[[noreturn]] void luaL_errorL(lua_State* L, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/// "invalid argument #N to 'f' (T expected, got U)", or "missing argument ..." when absent.
[[noreturn]] void luaL_typeerrorL(lua_State* L, int narg, const char* tname);
/// "invalid argument #N to 'f' (extramsg)".
[[noreturn]] void luaL_argerrorL(lua_State* L, int narg, const char* extramsg);
/// Pushes the position "chunk:line: " of the script frame `level` levels up.
void vuvu_where(lua_State* L, int level);
/// Text of any value (__tostring, Vuvu number text, "type: 0x" + 16 hex digits, the type
/// being vuvu_typename's: a userdata's "__type"); pushed. tostring, print, warn,
/// string.format's "%s" and string interpolation all take their text from here.
const char* luaL_tolstring(lua_State* L, int idx, size_t* len);
/// Type name for messages: "__type" of a userdata's metatable, else the basic type.
const char* vuvu_typename(lua_State* L, int idx);

/// Number argument (numeric strings accepted), else the argument error.
double vuvu_checknumber(lua_State* L, int narg);
/// Number argument or `def` when absent or nil.
double vuvu_optnumber(lua_State* L, int narg, double def);
/// Truncated toward zero, clamped to 32 bits (NaN gives 0).
int vuvu_checkinteger(lua_State* L, int narg);
/// Integer argument or `def` when absent or nil.
int vuvu_optinteger(lua_State* L, int narg, int def);
/// A number argument is converted in place to its Vuvu text.
const char* vuvu_checklstring(lua_State* L, int narg, size_t* len);
/// String argument or `def` when absent or nil.
const char* vuvu_optlstring(lua_State* L, int narg, const char* def, size_t* len);
/// Boolean argument, else the argument error.
int luaL_checkboolean(lua_State* L, int narg);
/// Boolean argument or `def` when absent or nil.
int luaL_optboolean(lua_State* L, int narg, int def);
/// Argument of basic type t, else the argument error.
void vuvu_checktype(lua_State* L, int narg, int t);
/// Any argument, nil included; "missing argument #N" when absent.
void vuvu_checkany(lua_State* L, int narg);
/// lua_tolstring, numbers converted in place to their Vuvu text.
const char* vuvu_tolstring(lua_State* L, int idx, size_t* len);
/// lua_tointeger with the same truncation as vuvu_checkinteger.
int vuvu_tointeger(lua_State* L, int idx);

// ---- raw access that sees through read-only tables ----

/// lua_next over the contents of a read-only table too.
int vuvu_next(lua_State* L, int idx);
/// lua_objlen; a read-only table gives its contents' length.
size_t vuvu_objlen(lua_State* L, int idx);
/// lua_rawget reading a read-only table's contents.
void vuvu_rawget(lua_State* L, int idx);
/// lua_rawgeti reading a read-only table's contents; registry slots <= 0 give nil.
void vuvu_rawgeti(lua_State* L, int idx, int n);
/// lua_rawset; raises the read-only error for a read-only table.
void vuvu_rawset(lua_State* L, int idx);
/// lua_rawseti; raises the read-only error for a read-only table.
void vuvu_rawseti(lua_State* L, int idx, int n);

// ---- sandboxing, loading, tracebacks ----

/// Makes every table-valued global and the globals read-only; locks the string metatable.
void luaL_sandbox(lua_State* L);
/// Gives L a global table of its own whose reads fall through to the current globals.
/// Chunks loaded into it read the runtime's libraries and functions through a table made
/// here; the host writes that table's globals as scripts do (lua_setfield, not raw), so that
/// a global it replaces leaves that table.
void luaL_sandboxthread(lua_State* L);
/// Loads a vuvu_compile blob; 0 leaves the script function, 1 leaves the error text.
/// The chunk receives the prologue helpers: six operations, __vuvu_ret (which returned calls
/// keep their frame), the loop test's flag table, scratch table and stop function, and
/// select (the pass-through of a kept frame's results).
int vuvu_load(lua_State* L, const char* chunkname, const char* data, size_t size, int env);
/// Frame info in Vuvu's form: level counts script frames from 0 (the running function),
/// skipping the layer's hidden frames; a negative level names the function at that stack
/// index. Options: 's' source, 'l' line, 'n' name, 'u' upvalues, 'f' push the function.
/// Returns 0 when there is no such level.
int vuvu_getinfo(lua_State* L, int level, const char* what, lua_Debug* ar);
/// Traceback of L, one "chunk:line function name\n" line per frame; valid until the next call.
const char* lua_debugtrace(lua_State* L);
/// Vuvu's text of a number ("0.1", "1e+20", "nan", "-inf") into buf (40 bytes), NUL-terminated; returns the length.
size_t vuvu_formatnumber(double n, char* buf);

#ifndef VUVU_NO_API_MACROS
#undef luaL_checkint
#undef luaL_optint
#undef luaL_checklong
#undef luaL_optlong
#undef luaL_checkstring
#undef luaL_optstring
#undef lua_pushcfunction
#undef lua_tostring
#undef lua_getref
#define luaL_newstate() vuvu_newstate()
#define lua_close(L) vuvu_close(L)
#define luaL_openlibs(L) vuvu_openlibs(L)
#define lua_resume(L, from, n) vuvu_resume((L), (from), (n))
#define lua_isyieldable(L) vuvu_isyieldable(L)
#define lua_checkstack(L, n) vuvu_checkstack((L), (n))
#define lua_pushcclosure(L, fn, debugname, nup) lua_pushcclosurek((L), (fn), (debugname), (nup), nullptr)
#define lua_pushcfunction(L, fn, debugname) lua_pushcclosurek((L), (fn), (debugname), 0, nullptr)
#define lua_pushfstring lua_pushfstringL
#define lua_pushvfstring vuvu_pushvfstring
#define luaL_error luaL_errorL
#define luaL_typeerror luaL_typeerrorL
#define luaL_typerror luaL_typeerrorL
#define luaL_argerror luaL_argerrorL
#define luaL_where(L, level) vuvu_where((L), (level))
#define luaL_checknumber(L, n) vuvu_checknumber((L), (n))
#define luaL_optnumber(L, n, d) vuvu_optnumber((L), (n), (d))
#define luaL_checkinteger(L, n) vuvu_checkinteger((L), (n))
#define luaL_optinteger(L, n, d) vuvu_optinteger((L), (n), (d))
#define luaL_checkint(L, n) vuvu_checkinteger((L), (n))
#define luaL_optint(L, n, d) vuvu_optinteger((L), (n), (d))
#define luaL_checklstring(L, n, l) vuvu_checklstring((L), (n), (l))
#define luaL_optlstring(L, n, d, l) vuvu_optlstring((L), (n), (d), (l))
#define luaL_checkstring(L, n) vuvu_checklstring((L), (n), nullptr)
#define luaL_optstring(L, n, d) vuvu_optlstring((L), (n), (d), nullptr)
#define luaL_checktype(L, n, t) vuvu_checktype((L), (n), (t))
#define luaL_checkany(L, n) vuvu_checkany((L), (n))
#define lua_tolstring(L, i, l) vuvu_tolstring((L), (i), (l))
#define lua_tostring(L, i) vuvu_tolstring((L), (i), nullptr)
#define lua_tointeger(L, i) vuvu_tointeger((L), (i))
#define lua_getinfo(L, level, what, ar) vuvu_getinfo((L), (level), (what), (ar))
#define lua_next(L, i) vuvu_next((L), (i))
#define lua_objlen(L, i) vuvu_objlen((L), (i))
#define lua_rawget(L, i) vuvu_rawget((L), (i))
#define lua_rawgeti(L, i, n) vuvu_rawgeti((L), (i), (n))
#define lua_rawset(L, i) vuvu_rawset((L), (i))
#define lua_rawseti(L, i, n) vuvu_rawseti((L), (i), (n))
#endif
