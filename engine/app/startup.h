// Start-up helpers shared by the command line and the play path: failure reports, link mode
// and the default assets folder.
#pragma once

#include <filesystem>
#include <string>

namespace vorn::app {

/// Marks the process as started by a play link; stays on for the rest of the process.
void setLinkMode() noexcept;

/// Whether a play link started the program.
bool linkMode() noexcept;

/// Writes "vorn-player: <message>" to standard error and, in link mode, shows it in an error
/// box titled "Couldn't start the game"; returns `code`.
int reportStartFailure(const std::string& message, int code);

}  // namespace vorn::app

namespace vorn::setup {

/// Sets VORN_ASSETS to the program's "assets" folder when the variable is unset or empty and
/// that folder holds a "fonts" folder.
void setDefaultAssetsFolder();

/// As above, for the program at `program`; an empty path changes nothing.
void setDefaultAssetsFolder(const std::filesystem::path& program);

}  // namespace vorn::setup
