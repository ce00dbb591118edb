// Content address parsing.
#include "content/content_address.h"

#include <cstddef>

namespace vorn::content {

namespace {

constexpr std::string_view kDozezoScheme = "duzezezida://";
constexpr std::string_view kOwnScheme = "vornasset://";
constexpr std::string_view kFileScheme = "vornfile://";
constexpr std::string_view kAssetDomain = "dozezo.com";
// "https://www." is the longest prefix accepted before the asset-page domain.
constexpr std::size_t kMaxDomainOffset = 12;

constexpr char lowerAscii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive prefix test; `prefix` is lower case.
bool startsWithLower(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lowerAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Whether `needle` (lower case) starts somewhere in text[0..last], ignoring case.
bool containsLowerUpTo(std::string_view text, std::string_view needle, std::size_t last) noexcept {
  for (std::size_t at = 0; at <= last && at + needle.size() <= text.size(); ++at) {
    if (startsWithLower(text.substr(at), needle)) return true;
  }
  return false;
}

ContentAddress idAddress(ContentAddress::Kind kind, std::uint64_t id) {
  ContentAddress out;
  out.kind = id != 0 ? kind : ContentAddress::Kind::Unsupported;
  out.id = id;
  return out;
}

}  // namespace

std::uint64_t parseAssetId(std::string_view text) noexcept {
  std::size_t digits = 0;
  while (digits < 19 && digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return 0;
  if (digits == 19 && text.size() > 19 && text[19] >= '0' && text[19] <= '9') return 0;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return value;
}

const std::regex& assetUrlPattern() {
  static const std::regex pattern(
      R"(duzezezida://([0-9]{1,19})|dozezo\.com/asset/?\?(?:[^\s"'&]*&)*id=([0-9]{1,19}))",
      std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

ContentAddress parseAddress(std::string_view text) {
  using Kind = ContentAddress::Kind;
  if (text.empty()) return {};
  // Prefixes are compared without case instead of lowering a copy, so the common
  // forms parse without allocating.
  if (text.size() >= kDozezoScheme.size() + 1 && startsWithLower(text, kDozezoScheme)) {
    return idAddress(Kind::DozezoAssetId, parseAssetId(text.substr(kDozezoScheme.size())));
  }
  if (text.size() >= kOwnScheme.size() + 1 && startsWithLower(text, kOwnScheme)) {
    return idAddress(Kind::OwnAssetId, parseAssetId(text.substr(kOwnScheme.size())));
  }
  if (startsWithLower(text, kFileScheme)) {
    ContentAddress out;
    out.kind = Kind::BuiltInPath;
    out.path.assign(text.substr(kFileScheme.size()));
    return out;
  }
  ContentAddress out;
  out.kind = Kind::Unsupported;
  // Only the asset-page alternative can yield an id, and it begins with the domain,
  // which must then start within the first twelve characters: skip the regex otherwise.
  if (!containsLowerUpTo(text, kAssetDomain, kMaxDomainOffset)) return out;
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, assetUrlPattern())) return out;
  if (static_cast<std::size_t>(match.position(0)) > kMaxDomainOffset || !match[2].matched) return out;
  const std::string_view digits(&*match[2].first, static_cast<std::size_t>(match[2].length()));
  return idAddress(Kind::DozezoAssetId, parseAssetId(digits));
}

}  // namespace vorn::content
