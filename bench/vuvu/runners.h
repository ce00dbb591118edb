// Engines that run the benchmark programs: this layer, raw LuaJIT and PUC Lua 5.4.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vorn::vuvu::bench {

/// One engine holding one loaded program; call() runs the program's function once.
class Runner {
 public:
  virtual ~Runner() = default;
  /// Runs the program once; false (with error set) when it failed.
  virtual bool call() = 0;
  std::string error;
};

/// A program: a chunk that returns the function to time. Valid Vuvu and plain Lua 5.1/5.4.
struct Program {
  const char* name;
  const char* source;
};

extern const Program kPrograms[];
extern const size_t kProgramCount;

/// What a chunk may hold around a program; a program should run as fast in each shape.
struct Shape {
  const char* name;
  const char* before;  ///< text put ahead of the program
  bool asArgument;     ///< the program's result passes through another call as its argument
};
extern const Shape kShapes[];
extern const size_t kShapeCount;

/// The program's text in the given shape.
std::string shaped(const Program& program, const Shape& shape);

/// A Vuvu source of at least `bytes` bytes that is also plain Lua.
std::string makeLargeScript(size_t bytes);

/// Plain Lua on LuaJIT without the layer, its compiler given jitOptions (null-terminated, as
/// for jit.opt.start; null for LuaJIT's defaults) and its collector gcStepMul (0 for LuaJIT's
/// default); cResume puts a minimal C function in place of coroutine.resume.
std::unique_ptr<Runner> makeRawRunner(const std::string& lua, const char* const* jitOptions, int gcStepMul,
                                      bool cResume = false);
/// Loads plain Lua text on a LuaJIT state (the function is dropped); false on a syntax error.
bool rawLoad(const std::string& lua);
/// Plain Lua on PUC Lua 5.4; null when it is not built in.
std::unique_ptr<Runner> makePucRunner(const std::string& lua);

}  // namespace vorn::vuvu::bench
