// XDG base directories and the executable's path.
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace vorn::platform {

namespace {

// Relative values are invalid by the base-directory rules and are ignored.
std::filesystem::path absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return std::filesystem::path(value);
}

std::filesystem::path xdgFolder(const char* variable, const char* underHome) {
  std::filesystem::path folder = absoluteFromEnvironment(variable);
  if (!folder.empty()) return folder;
  const std::filesystem::path home = absoluteFromEnvironment("HOME");
  if (home.empty()) return {};
  return home / underHome;
}

}  // namespace

std::filesystem::path dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path executablePath() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

}  // namespace vorn::platform
