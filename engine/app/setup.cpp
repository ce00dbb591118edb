// Install, uninstall and link registration.
#include "app/setup.h"

#include <cerrno>
#include <fstream>
#include <vector>
#include <iterator>
#include <sstream>
#include <system_error>

#include "app/desktop_entry.h"
#include "assets/resources.h"
#include "platform/files.h"
#include "platform/paths.h"

#ifndef VORN_REVISION
// Goes into the X-Version line of the apps entry when the build names no revision.
#define VORN_REVISION "unknown"
#endif

namespace vorn::setup {

namespace fs = std::filesystem;

namespace {

std::string errorCode(const std::error_code& ec) { return "(error " + std::to_string(ec.value()) + ")"; }

// Reads the whole file into out. On false, ec holds the reason, which callers put into their
// messages.
bool readFile(const fs::path& path, std::string& out, std::error_code& ec) {
  // On Linux a directory can be opened as a stream and fails only when read, so it is refused by
  // name first.
  if (fs::is_directory(path, ec)) {
    ec.assign(EISDIR, std::generic_category());
    return false;
  }
  // The stream reports no reason of its own. errno is cleared so that an old value is not taken
  // for this failure, and EIO fills in when the open sets nothing.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    ec.assign(errno != 0 ? errno : EIO, std::generic_category());
    return false;
  }
  // Whole blocks: the program itself is tens of megabytes.
  out.clear();
  std::vector<char> block(1 << 16);
  // The last block is usually short: read then fails although gcount is above 0. A file of 70000
  // bytes comes as 65536 and 4464; the next read gets nothing and ends the loop.
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0) {
    out.append(block.data(), static_cast<std::size_t>(file.gcount()));
  }
  // Reaching the end also sets the fail bit, so only the bad bit tells a read error.
  if (file.bad()) {
    ec.assign(EIO, std::generic_category());
    return false;
  }
  return true;
}

// A mimeapps.list kept as a link (by a dotfile manager) is edited where the link points.
fs::path resolvedMimeapps() {
  const fs::path path = mimeappsPath();
  std::error_code ec;
  // The weak form also accepts a path whose last parts do not exist yet, as on a first
  // registration.
  const fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path : real;
}

// Either path missing counts as different files.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

bool copyProgram(const fs::path& self, const fs::path& target) {
  std::string bytes;
  std::error_code ec;
  if (!readFile(self, bytes, ec)) return false;
  return platform::writeFileAtomically(target, bytes, true, ec);
}

// The brand must be a single path component. It names the folder that uninstall deletes with
// everything in it, and "..", or a name with '/', would point that elsewhere.
bool validBrand(const std::string& brand) {
  return !brand.empty() && brand != "." && brand != ".." && brand.find('/') == std::string::npos &&
         brand.find('\0') == std::string::npos;
}

bool validApi(const std::string& api) {
  const bool http = api.size() >= 7 && api.compare(0, 7, "http://") == 0;
  const bool https = api.size() >= 8 && api.compare(0, 8, "https://") == 0;
  return (http || https) && api.find_first_of("\" \t\r\n%") == std::string::npos;
}

std::string appsEntryText(const std::string& brand, const fs::path& folder, const fs::path& target,
                          const fs::path& icon) {
  // Used by both Exec lines: the entry itself starts the player without arguments, its Uninstall
  // action adds --uninstall.
  const std::string program = quoteExecArgument(target.string());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.5\n"
         "Name=" + escapeEntryString(brand) + "\n"
         "Comment=" + escapeEntryString(brand) + " player\n"
         "X-Publisher=" + escapeEntryString(brand) + "\n"
         "X-Version=" + escapeEntryString(VORN_REVISION) + "\n"
         "Icon=" + escapeEntryString(icon.string()) + "\n"
         "Path=" + escapeEntryString(folder.string()) + "\n"
         "Exec=" + program + "\n"
         "Terminal=false\n"
         "Categories=Game;\n"
         "Actions=Uninstall;\n"
         "\n"
         "[Desktop Action Uninstall]\n"
         "Name=Uninstall " + escapeEntryString(brand) + "\n"
         "Exec=" + program + " --uninstall\n";
}

// Writes the icon before the entry that names it by its full path, so the entry does not appear
// without its picture. The icon lives in the install folder and is removed along with it.
bool addAppsEntry(const std::string& brand, const fs::path& folder, const fs::path& target) {
  const fs::path apps = applicationsFolder();
  if (apps.empty()) return false;
  std::error_code ec;
  fs::create_directories(apps, ec);
  const fs::path icon = folder / (brand + "Player.png");
  const std::string_view iconBytes = assets::resource(assets::kIconResource);
  if (iconBytes.empty() || !platform::writeFileAtomically(icon, iconBytes, false, ec)) return false;
  return platform::writeFileAtomically(apps / (brand + ".desktop"), appsEntryText(brand, folder, target, icon), false, ec);
}

// Removes a file; a file that is already gone counts as removed.
bool removeFile(const fs::path& path, std::error_code& ec) {
  fs::remove(path, ec);
  return !ec;
}

}  // namespace

fs::path programPath() { return platform::executablePath(); }

// An empty result means no data home or an unusable brand; install and uninstall both test for it
// before they touch the folder.
fs::path installFolder(const std::string& brand) {
  const fs::path home = platform::dataHome();
  if (home.empty() || !validBrand(brand)) return {};
  return home / brand;
}

fs::path applicationsFolder() {
  const fs::path home = platform::dataHome();
  return home.empty() ? fs::path() : home / "applications";
}

fs::path mimeappsPath() {
  const fs::path home = platform::configHome();
  return home.empty() ? fs::path() : home / "mimeapps.list";
}

bool installFonts(const fs::path& assetsFolder, std::string& error) {
  // Binds the lookup to the resources built into the program; the work is in the other overload,
  // which takes any lookup.
  return installFonts(assetsFolder, [](int id) { return assets::resource(id); }, error);
}

bool installFonts(const fs::path& assetsFolder, const ResourceLookup& resources, std::string& error) {
  std::istringstream list{std::string(resources(assets::kAssetListResource))};
  int count = 0;
  long long id = 0;
  std::string path;
  // The list is pairs of id and path separated by white space, so a path cannot contain a blank.
  // The loop ends at the first pair that does not parse as well as at the end of the list; the
  // checks after it tell these apart.
  while (list >> id >> path) {
    // The list is built in, but a path must never leave the assets folder.
    if (path.find("..") != std::string::npos || path.front() == '/') {
      error = "the program's asset list is damaged";
      return false;
    }
    const fs::path file = assetsFolder / path;
    std::error_code ec;
    // A failure here is not tested: the file then cannot be opened, and the check below reports
    // it.
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string_view bytes = resources(static_cast<int>(static_cast<std::uint16_t>(id)));
    if (out.is_open() && !bytes.empty()) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes, so a full disk shows in the stream's state before it is tested. A stream
    // that never opened is already in the failed state.
    if (out.is_open()) out.close();
    if (!out || bytes.empty()) {
      error = "could not write " + file.string();
      return false;
    }
    ++count;
  }
  // Reached with 0 both for an empty list and for one whose first pair does not parse.
  if (count == 0) {
    error = "this program carries no fonts to install";
    return false;
  }
  // A line that does not parse would leave its file and all later ones unwritten.
  list.clear();
  // The failed extraction left error bits that would block further reading, hence the clear.
  // Skipping blanks then reaches the end only if nothing else is left: a list that stops at "x
  // fonts/a.ttf" still has text here and is refused.
  list >> std::ws;
  if (!list.eof()) {
    error = "the program's asset list is damaged";
    return false;
  }
  return true;
}

// Checks everything first, then writes the desktop entry, then makes it the default in
// mimeapps.list, so the default is not set to an entry that could not be written. A failure in the
// second part leaves the entry in place; registering again overwrites it.
bool registerLinks(const std::string& api, const fs::path& program, std::string& error) {
  if (!validApi(api)) {
    error = "--api must be an http(s) address without spaces, quotes or %";
    return false;
  }
  if (program.empty()) {
    error = "could not find this program's path";
    return false;
  }
  const fs::path apps = applicationsFolder();
  const fs::path mimeapps = resolvedMimeapps();
  if (apps.empty() || mimeapps.empty()) {
    error = "could not find the user's data and configuration folders (HOME is not set)";
    return false;
  }

  std::error_code ec;
  fs::create_directories(apps, ec);
  // The desktop replaces %u with the clicked link, and the stored --api sends its join code to the
  // platform given at registration.
  const std::string entry = "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Version=1.5\n"
                            "Name=URL:vorn\n"
                            "NoDisplay=true\n"
                            "Exec=" + quoteExecArgument(program.string()) + " --api " + quoteExecArgument(api) +
                            " %u\n"
                            "MimeType=" + std::string(kLinkMimeType) + ";\n";
  if (!platform::writeFileAtomically(apps / kLinkEntryName, entry, false, ec)) {
    error = "could not write the desktop entry " + errorCode(ec);
    return false;
  }

  std::string text;
  ec.clear();
  // A missing list is no error: text stays empty and a new list is started. One that exists but
  // cannot be read stops here, as the write below would otherwise replace the user's other
  // defaults.
  if (fs::exists(mimeapps, ec) && !readFile(mimeapps, text, ec)) {
    error = "could not read mimeapps.list " + errorCode(ec);
    return false;
  }
  fs::create_directories(mimeapps.parent_path(), ec);
  // Values in mimeapps.list are lists whose items end in ';'.
  const std::string updated = setDefaultApplication(text, kLinkMimeType, std::string(kLinkEntryName) + ";");
  if (!platform::writeFileAtomically(mimeapps, updated, false, ec)) {
    error = "could not write mimeapps.list " + errorCode(ec);
    return false;
  }
  return true;
}

// Undoes registerLinks in reverse: the default goes first, so a failure there leaves it pointing
// at an entry that still exists. A missing list or entry counts as done, so a second call succeeds
// too.
bool unregisterLinks(std::string& error) {
  const fs::path apps = applicationsFolder();
  const fs::path mimeapps = resolvedMimeapps();
  std::error_code ec;
  if (!mimeapps.empty() && fs::exists(mimeapps, ec)) {
    std::string text;
    if (!readFile(mimeapps, text, ec)) {
      error = "could not read mimeapps.list " + errorCode(ec);
      return false;
    }
    bool removed = false;
    std::string updated = removeDefaultApplication(text, kLinkMimeType, kLinkEntryName, removed);
    // The list is written only if something was taken out of it; otherwise the user's file stays
    // as it is.
    if (removed) {
      // A file that held only our line goes away with it.
      const bool empty = updated.find_first_not_of(" \t\r\n") == std::string::npos;
      // Both arms are true on failure: the first removes a list that is now blank, the second
      // writes back what remains.
      if (empty ? !removeFile(mimeapps, ec) : !platform::writeFileAtomically(mimeapps, updated, false, ec)) {
        error = "could not write mimeapps.list " + errorCode(ec);
        return false;
      }
    }
  }
  if (!apps.empty() && !removeFile(apps / kLinkEntryName, ec)) {
    error = "could not remove the desktop entry " + errorCode(ec);
    return false;
  }
  return true;
}

// Copies the program, then writes fonts, link registration and apps entry, and stops at the first
// failure. Finished steps are not undone; a new run writes over them.
bool install(const std::string& brand, const std::string& api, std::string& message) {
  const fs::path folder = installFolder(brand);
  const fs::path self = programPath();
  if (folder.empty() || self.empty()) {
    message = "Couldn't find where to install.";
    return false;
  }
  const fs::path target = folder / (brand + "Player");
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows as a failed copy below

  // Started from the installed copy, the program is its own target and needs no copying.
  if (!sameFile(self, target) && !copyProgram(self, target)) {
    message = "Couldn't copy the player. If " + brand + " is running, close it and try again.";
    return false;
  }
  std::string error;
  // The order matters: links are registered only once the fonts are written. They name the
  // installed copy, not the file being run, so a downloaded file can be deleted afterwards.
  if (!installFonts(folder / "assets", error) || !registerLinks(api, target, error)) {
    message = "Installing failed: " + error;
    return false;
  }
  if (!addAppsEntry(brand, folder, target)) {
    message = "Installing failed: could not add " + brand + " to the list of apps.";
    return false;
  }
  message = brand + " is installed. Go back to the website and press Play.";
  return true;
}

// The folder with the program goes last, so when an earlier step fails the player is still there
// to run the uninstall again.
bool uninstall(const std::string& brand, std::string& message) {
  std::string error;
  if (!unregisterLinks(error)) {
    message = "Uninstalling failed: " + error;
    return false;
  }
  std::error_code ec;
  const fs::path apps = applicationsFolder();
  if (!apps.empty() && validBrand(brand) && !removeFile(apps / (brand + ".desktop"), ec)) {
    message = "Uninstalling failed: could not remove " + brand + " from the list of apps.";
    return false;
  }
  // Only a real folder (not a link) named exactly after the brand is deleted.
  const fs::path folder = installFolder(brand);
  // symlink_status looks at the name itself, not at what a link points to. A folder that is
  // already gone has another type, so it is skipped and counts as removed.
  if (!folder.empty() && fs::symlink_status(folder, ec).type() == fs::file_type::directory &&
      folder.filename() == brand) {
    fs::remove_all(folder, ec);
    if (ec) {
      message = "Uninstalling failed: could not remove " + folder.string() + " " + errorCode(ec);
      return false;
    }
  }
  message = brand + " has been uninstalled.";
  return true;
}

}  // namespace vorn::setup
