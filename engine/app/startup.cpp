// Start-up failure reports, link mode and the default assets folder.
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/setup.h"
#include "platform/message_box.h"

namespace vorn::app {

namespace {

bool startedByLink = false;  // main thread only

}  // namespace

void setLinkMode() noexcept { startedByLink = true; }

bool linkMode() noexcept { return startedByLink; }

int reportStartFailure(const std::string& message, int code) {
  // Written whole: a message from the platform may hold bytes that %s would stop at.
  const std::string line = "vorn-player: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // A browser-started program has no console, so the box is all its user sees.
  if (startedByLink) platform::showMessage(platform::MessageKind::Error, "Couldn't start the game", message);
  return code;
}

}  // namespace vorn::app

namespace vorn::setup {

void setDefaultAssetsFolder() { setDefaultAssetsFolder(programPath()); }

void setDefaultAssetsFolder(const std::filesystem::path& program) {
  const char* current = std::getenv("VORN_ASSETS");
  if ((current != nullptr && *current != '\0') || program.empty()) return;
  const std::filesystem::path assets = program.parent_path() / "assets";
  std::error_code ec;
  if (!std::filesystem::is_directory(assets / "fonts", ec)) return;
  ::setenv("VORN_ASSETS", assets.c_str(), 1);
}

}  // namespace vorn::setup
