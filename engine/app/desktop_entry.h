// Desktop-entry text: Exec quoting and the default-handler lines of mimeapps.list.
#pragma once

#include <string>
#include <string_view>

namespace vorn::setup {

/// One Exec argument in double quotes, escaped by the desktop-entry rules (quoting, then the
/// string-value escapes, and "%%" for a literal '%').
std::string quoteExecArgument(std::string_view argument);

/// A value of type string escaped for a desktop-entry line.
std::string escapeEntryString(std::string_view value);

/// `text` of a mimeapps.list with `key` in [Default Applications] set to `value`;
/// other lines and groups are kept as they are.
std::string setDefaultApplication(std::string_view text, std::string_view key, std::string_view value);

/// `text` without the [Default Applications] line of `key` whose value is `value` (alone, or
/// followed by one ';'); `removed` tells whether one was found.
std::string removeDefaultApplication(std::string_view text, std::string_view key, std::string_view value,
                                     bool& removed);

}  // namespace vorn::setup
