// Runs translated Vuvu on raw LuaJIT with plain-Lua stand-ins for the runtime helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vorn::vuvu::testing {

struct RunResult {
  bool compiled = false;  // translation succeeded
  bool loaded = false;    // LuaJIT accepted the emitted text
  bool ran = false;       // the chunk returned without error
  std::string output;     // what print() wrote, one line per call, tabs between values
  std::string error;      // compile error ":LINE: msg", load error or runtime error
  std::string lua;        // emitted text
};

/// Translates and runs `src`; print() output is captured.
RunResult run_vuvu(std::string_view src);

/// One row of a table of programs and what they must print.
struct RunCase {
  const char* name;
  const char* src;
  const char* out;
};

/// Test name of a RunCase row.
inline std::string runCaseName(const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; }

/// Runs the row's program and checks its output, showing the emitted text on failure.
void expectPrints(const RunCase& c);

/// Loads already emitted Lua text in LuaJIT without running it; returns "" or the load error.
std::string load_lua(std::string_view lua);

}  // namespace vorn::vuvu::testing
