// Per-user folders and the running program's path (XDG base directories, /proc).
#pragma once

#include <filesystem>

namespace vorn::platform {

/// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither gives an absolute path.
std::filesystem::path dataHome();

/// $XDG_CONFIG_HOME, else $HOME/.config; empty when neither gives an absolute path.
std::filesystem::path configHome();

/// The running executable's full path (from /proc/self/exe); empty on failure.
std::filesystem::path executablePath();

}  // namespace vorn::platform
