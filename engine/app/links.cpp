// Play links.
#include "app/links.h"

#include <cstddef>
#include <string_view>

namespace vorn::setup {

namespace {

constexpr char lowerAscii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool isLink(const std::string& text) {
  constexpr std::string_view kScheme = "vorn:";
  if (text.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (lowerAscii(text[i]) != kScheme[i]) return false;
  }
  return true;
}

std::string asciiLower(std::string text) {
  for (char& c : text) c = lowerAscii(c);
  return text;
}

bool percentDecode(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" at the end fails here, while "%41" gives 4 * 16 +
    // 1 = 65, the letter A.
    if (i + 2 >= text.size()) return false;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own step passes the '%'.
    i += 2;
  }
  return true;
}

bool parseLink(const std::string& link, std::string& code, std::string& error) {
  const std::size_t question = link.find('?');
  // Without a '?' this takes the whole link, and the npos test below refuses it before question +
  // 1 is used.
  const std::string prefix = asciiLower(link.substr(0, question));
  if (question == std::string::npos || (prefix != "vorn://play" && prefix != "vorn://play/")) {
    error = "not a vorn://play link";
    return false;
  }
  code.clear();
  std::string_view query = std::string_view(link).substr(question + 1);
  // A fragment after '#' is not part of the query.
  query = query.substr(0, query.find('#'));
  std::size_t start = 0;
  // The last parameter sets start to size + 1, which ends the loop; start equal to size is an
  // empty parameter after a trailing '&'.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view parameter = query.substr(start, end - start);
    if (parameter.size() >= 5 && parameter.substr(0, 5) == "code=") {
      // Decoding empties code first, so the last "code=" wins: "code=a&code=b" gives b, and
      // "code=a&code=" ends as no join code.
      if (!percentDecode(std::string(parameter.substr(5)), code)) {
        error = "the link's join code is malformed";
        return false;
      }
    }
    start = end + 1;
  }
  if (code.empty()) {
    error = "the link has no join code";
    return false;
  }
  return true;
}

}  // namespace vorn::setup
