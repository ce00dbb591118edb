// [Platform] XDG folders, the executable's path and message boxes without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/console.h"
#include "platform/message_box.h"
#include "platform/paths.h"

namespace vorn::platform {
namespace {

// Checks how the data and configuration folders follow from the environment, that the running
// executable is found, and that message boxes return when no display is named. The fixture saves
// five variables and unsets them before each of its tests, then restores them, so results don't
// depend on the caller's environment.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* value = std::getenv(name);
      // Copied before the unset, which may invalidate the pointer from getenv; a variable that was
      // unset gets no entry.
      if (value != nullptr) saved_[name] = value;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY"}) {
      if (auto it = saved_.find(name); it != saved_.end()) {
        ::setenv(name, it->second.c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(EnvironmentTest, XdgFolders) {
  // A null input means unset, "" means set but empty. An absolute XDG folder counts even without
  // HOME: the last row gives "/x/data" for data and "" for configuration.
  struct Case {
    const char* home;
    const char* data;
    const char* config;
    std::string dataHome;
    std::string configHome;
  } cases[] = {
      {"/home/u", nullptr, nullptr, "/home/u/.local/share", "/home/u/.config"},
      {"/home/u", "/x/data", "/x/config", "/x/data", "/x/config"},
      {"/home/u", "", "", "/home/u/.local/share", "/home/u/.config"},
      {"/home/u", "rel/data", "rel/config", "/home/u/.local/share", "/home/u/.config"},  // relative: ignored
      {nullptr, nullptr, nullptr, "", ""},
      {"", nullptr, nullptr, "", ""},
      {"relative", nullptr, nullptr, "", ""},
      {nullptr, "/x/data", nullptr, "/x/data", ""},
  };
  for (const Case& c : cases) {
    // Each row sets or unsets all three variables, so nothing carries over from the row before.
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    c.data ? ::setenv("XDG_DATA_HOME", c.data, 1) : ::unsetenv("XDG_DATA_HOME");
    c.config ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(dataHome().string(), c.dataHome) << (c.home ? c.home : "(no HOME)");
    EXPECT_EQ(configHome().string(), c.configHome) << (c.home ? c.home : "(no HOME)");
  }
}

TEST(Platform, ExecutablePathIsThisProgram) {
  const std::filesystem::path self = executablePath();
  EXPECT_TRUE(self.is_absolute());
  EXPECT_EQ(self.filename(), "platform_test_paths");
  // Compares file identity through the /proc link, not spelling.
  EXPECT_TRUE(std::filesystem::equivalent(self, "/proc/self/exe"));
}

TEST_F(EnvironmentTest, MessageBoxWithoutADisplayReturns) {
  attachParentConsole();
  showMessage(MessageKind::Error, "Quillet", "no display here");  // must neither block nor crash
  showMessage(MessageKind::Information, "Quillet", "");
  // Getting here is the whole check.
  SUCCEED();
}

}  // namespace
}  // namespace vorn::platform
