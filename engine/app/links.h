// Play links ("vorn://play?code=CODE") and their percent-decoding.
#pragma once

#include <string>

namespace vorn::setup {

/// True when the text begins with "vorn:" in any letter case.
bool isLink(const std::string& text);

/// Every ASCII capital lowered ("C" locale rules); other bytes unchanged.
std::string asciiLower(std::string text);

/// The decoded join code of a play link in `code`, or false with `error` set.
bool parseLink(const std::string& link, std::string& code, std::string& error);

/// Decodes "%XX" escapes into `out` (emptied first); false on a malformed escape.
bool percentDecode(const std::string& text, std::string& out);

}  // namespace vorn::setup
