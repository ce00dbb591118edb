// A runtime per test, with helpers to run Vuvu sources in threads, step frames and read what
// scripts recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lua/runtime.h"
#include "lua/support/script_helpers.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn::lua::test {

/// 1/60 s, the frame step of the player.
inline constexpr double frame = 1.0 / 60.0;

class RuntimeFixture : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  /// Compiles `source` and starts it in a new sandboxed thread (global `script` unset);
  /// returns the status of its first resume, or -1 when it does not compile.
  int run(const std::string& source, const std::string& chunk = "=test");
  /// Compiles `source` as a function body and leaves the function on top of the main stack.
  void loadFunction(const std::string& source);
  /// Steps `frames` frames of 1/60 s.
  void step(int frames = 1);
  /// Sets a global of the main state (the globals table is read-only to scripts).
  void setGlobal(const char* name, Instance* instance);
  /// A new plain instance of a registered class, parented when a parent is given.
  std::shared_ptr<Instance> make(const std::string& className, const std::string& name,
                                 Instance* parent = nullptr);
  /// The thread stored by a script in _G[field], or null.
  lua_State* sharedThread(const char* field);
  /// The RunService.
  Instance& runService();

  std::unique_ptr<Runtime> runtime;
  /// Lines recorded by the script global `record` (its arguments joined by spaces).
  std::vector<std::string> log;
};

}  // namespace vorn::lua::test
