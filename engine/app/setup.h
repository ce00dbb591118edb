// Install, uninstall and link registration for the current user (XDG folders, desktop entries).
//
// Layout: the install folder is <data home>/<brand>, holding <brand>Player, <brand>Player.png
// and assets/ with the fonts; <data home>/applications holds <brand>.desktop (the installed-apps
// entry) and vorn-url-handler.desktop (the vorn:// scheme handler), which <config
// home>/mimeapps.list names as the scheme's default. Every operation answers a success flag and
// one line of text; none throws for an expected failure and none prints.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vorn::setup {

/// File name of the vorn:// scheme handler's desktop entry.
inline constexpr std::string_view kLinkEntryName = "vorn-url-handler.desktop";
/// The mimeapps.list key of the vorn:// scheme.
inline constexpr std::string_view kLinkMimeType = "x-scheme-handler/vorn";

/// Built-in file bytes by id; an empty view when missing.
using ResourceLookup = std::function<std::string_view(int id)>;

/// Copies this program into the install folder, writes the fonts, registers the links and adds
/// the installed-apps entry, stopping at the first failure. `message` is always set.
bool install(const std::string& brand, const std::string& api, std::string& message);

/// Removes the links, the installed-apps entry and the install folder. `message` is always set;
/// the result is false when anything could not be removed.
bool uninstall(const std::string& brand, std::string& message);

/// Makes `program` the default handler of vorn:// links, started with --api `api` and the link.
bool registerLinks(const std::string& api, const std::filesystem::path& program, std::string& error);

/// Removes what registerLinks wrote; absent entries count as removed.
bool unregisterLinks(std::string& error);

/// Writes every file of the built-in asset list under `assetsFolder`.
bool installFonts(const std::filesystem::path& assetsFolder, std::string& error);
/// As above, with the asset list and files taken from `resources`.
bool installFonts(const std::filesystem::path& assetsFolder, const ResourceLookup& resources, std::string& error);

/// The running program's full path; empty on failure.
std::filesystem::path programPath();

/// <data home>/<brand>; empty when there is no data home or the brand is not one plain name.
std::filesystem::path installFolder(const std::string& brand);

/// <data home>/applications; empty when there is no data home.
std::filesystem::path applicationsFolder();

/// <config home>/mimeapps.list; empty when there is no config home.
std::filesystem::path mimeappsPath();

}  // namespace vorn::setup
