// File writes that readers never see half done.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vorn::platform {

/// Writes `bytes` to a new file beside `target` and renames it over `target`, so readers see
/// the old file or the whole new one; `executable` gives mode 0755, else 0644. On failure `ec`
/// holds the system's code and no temporary file is left.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, bool executable,
                         std::error_code& ec);

}  // namespace vorn::platform
