// Vuvu source -> Lua source for LuaJIT 2.1, keeping every line on its source line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

/// Options of a compilation. The translator reads none of them today; they are
/// kept so callers can pass what the engine passes (level 1 / 1, everything else off).
struct vuvu_CompileOptions {
  int optimizationLevel = 1;
  int debugLevel = 1;
  int coverageLevel = 0;
  const char* vectorLib = nullptr;
  const char* vectorCtor = nullptr;
  const char* vectorType = nullptr;
  const char* const* mutableGlobals = nullptr;
  const char* const* userdataTypes = nullptr;
  const char* const* librariesWithKnownMembers = nullptr;
  const char* const* disabledBuiltins = nullptr;
};

/// The largest source the compiler takes, where the largest scripts of real games are a few MB.
/// Statements are written as they are read, so the compiler's memory grows with one statement's
/// tokens. LuaJIT's load takes longer than the compile for most texts (see kMaxVisibleNames).
inline constexpr size_t kMaxSourceBytes = size_t{8} << 20;

/// What every name the compiler makes starts with (a script's own names that do are renamed).
inline constexpr std::string_view kReservedPrefix = "__vuvu_";

/// The helpers the loader passes a compiled chunk, in the order its prologue binds them: the
/// table they come from last ([i] the i-th of the others), which a function with too many upvalues
/// of its own to reach the others one by one reads them from. That table's entry for the
/// function-entry flag (`__vuvu_f`, which the loader shares among chunks as an upvalue no table
/// can hold) is a function that makes the loop test's copy, for such a function's entry test.
inline constexpr std::string_view kPrologueHelpers[] = {
    "__vuvu_nc",  "__vuvu_idiv", "__vuvu_iter", "__vuvu_len", "__vuvu_cs",  "__vuvu_ts", "__vuvu_ret",
    "__vuvu_nc0", "__vuvu_nc1",  "__vuvu_nc2",  "__vuvu_nc3", "__vuvu_sf",  "__vuvu_sd", "__vuvu_st",
    "__vuvu_f",   "__vuvu_mf",   "__vuvu_sel",  "__vuvu_lr",  "__vuvu_lw",  "__vuvu_lib", "__vuvu_h"};

/// Globals compiled chunks read through their environment's imports first, the prologue's
/// `__vuvu_lib`: a table of each script environment's, filled from the read-only globals.
/// Read through the globals, each misses the script's own table before the shared one
/// answers, and a library's field misses the library too: 17 to 20 ns a read in
/// the interpreter, and a chain of guarded loads in compiled code that a trace which does not
/// loop pays each time. The loader fills the entries of the names a chunk reads; writing the
/// global, getfenv and setfenv take entries out, and the engine making the globals writable
/// empties the table; a read without an entry goes through the global, as before.
/// Libraries and value types whose fields scripts read (`math.floor`, `Vector3.new`): the entry
/// is the read-only library's contents, and `name.field` is written
/// `(__vuvu_lib.name or name).field`.
inline constexpr std::string_view kImportedLibraries[] = {
    "math", "string", "table", "coroutine", "bit32", "utf8", "os", "debug", "task", "buffer",
    "Instance", "Vector3", "Vector2", "CFrame", "Color3", "UDim", "UDim2", "Ray", "Rect", "BrickColor",
    "NumberRange", "NumberSequence", "NumberSequenceKeypoint", "ColorSequence", "ColorSequenceKeypoint",
    "Region3", "TweenInfo", "Random", "Vector3int16", "Vector2int16", "PhysicalProperties", "DateTime"};
/// Values scripts read by name (`type(x)`, `game`): the entry is the value, and `name` is
/// written `(__vuvu_lib.name or name)`. Not `next`: LuaJIT gives `for k, v in next, t` its own
/// bytecode only where the loop's expression starts with that name.
inline constexpr std::string_view kImportedValues[] = {
    "assert", "error", "getmetatable", "ipairs", "pairs", "pcall", "print", "rawequal", "rawget",
    "rawset", "select", "setmetatable", "tonumber", "tostring", "type", "typeof", "unpack", "xpcall", "warn",
    "wait", "delay", "spawn", "tick", "time", "elapsedTime", "require", "game", "workspace", "Enum"};
/// A list of names asked about at every name a script reads: the lengths and first letters of
/// its names turn most others away before any is compared.
class NameSet {
 public:
  template <size_t N>
  constexpr explicit NameSet(const std::string_view (&list)[N]) : list_(list), n_(N) {
    for (std::string_view name : list) {
      lengths_ |= uint64_t{1} << name.size();
      const auto c = static_cast<unsigned char>(name[0]);
      firsts_[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
  constexpr bool contains(std::string_view name) const {
    if (name.empty() || name.size() >= 64 || !((lengths_ >> name.size()) & 1)) return false;
    const auto c = static_cast<unsigned char>(name[0]);
    if (!((firsts_[c >> 6] >> (c & 63)) & 1)) return false;
    for (size_t i = 0; i < n_; ++i)
      if (list_[i] == name) return true;
    return false;
  }

 private:
  const std::string_view* list_;
  size_t n_;
  uint64_t lengths_ = 0;
  uint64_t firsts_[4] = {};
};
inline constexpr NameSet kImportedLibrarySet(kImportedLibraries);
inline constexpr NameSet kImportedValueSet(kImportedValues);
inline bool imported_library(std::string_view name) { return kImportedLibrarySet.contains(name); }
inline bool imported_value(std::string_view name) { return kImportedValueSet.contains(name); }

/// Names of the hidden locals that hold a returned call's callee when it is a global, a field or
/// a method (its name follows the prefix), or none of them: the runtime shows the global's, the
/// field's or the method's name in their place.
inline constexpr std::string_view kHeldGlobalPrefix = "__vuvu_global_";
inline constexpr std::string_view kHeldFieldPrefix = "__vuvu_field_";
inline constexpr std::string_view kHeldMethodPrefix = "__vuvu_method_";
inline constexpr std::string_view kHeldCallee = "__vuvu_c";

/// Compiles `size` bytes of `source`. Returns a malloc'd blob of *outsize bytes
/// (free() it); null only when out of memory.
/// Byte 0 == 0: the rest is Lua text whose line N is source line N; it begins with
///   "local __vuvu_nc, __vuvu_idiv, __vuvu_iter, __vuvu_len, __vuvu_cs, __vuvu_ts, __vuvu_ret, ..., __vuvu_sf,
///   __vuvu_sd, __vuvu_st, __vuvu_f, ..., __vuvu_lr, __vuvu_lw, __vuvu_lib, __vuvu_h = ...; ...
///   return function(...) " and ends with "\nend" and, on that line, the names it reads
///   through `__vuvu_lib`, each as `,"name"` (the function's extra results). The loader runs
///   it with the helpers as arguments (kPrologueHelpers). Every pass of every loop ends with a
///   copy of __vuvu_sf.s (the time budget: the runtime makes it fail), function
///   bodies that call test __vuvu_f before their first statement that may call (inside the
///   branches of an if whose conditions call nothing), and those that return a call of
///   themselves test the byte at __vuvu_lr there instead.
/// Byte 0 == 1: the rest is ":LINE: MESSAGE", a compile error (the loader prepends the chunk name).
/// Threads may compile at the same time; each keeps its own scratch memory between calls.
char* vuvu_compile(const char* source, size_t size, const vuvu_CompileOptions* options, size_t* outsize);

namespace vorn::vuvu {

/// Result of a translation: either Lua text or an error.
struct TranslateResult {
  bool ok = false;
  std::string lua;    ///< Lua text when ok (no tag byte).
  int line = 0;       ///< error line when !ok.
  std::string error;  ///< error message when !ok, without the ":LINE: " prefix.
};

/// The same translation as vuvu_compile, as a C++ value (used by tests and tools).
TranslateResult translate(std::string_view source);

}  // namespace vorn::vuvu
