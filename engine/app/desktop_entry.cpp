// Desktop-entry and mimeapps.list text.
#include "app/desktop_entry.h"

#include <cstddef>
#include <vector>

namespace vorn::setup {

namespace {

// Builds escaped desktop-entry values and edits the default-handler lines of a mimeapps.list held
// in memory; reading and writing the file is left to the caller. Both edits split the text into
// lines, track whether the current line is inside the default group, copy what they don't change
// and join the result. The line helpers return views into their input, so that text must outlive
// them, while the output lines are owned strings.
constexpr std::string_view kDefaultGroup = "[Default Applications]";

// '\r' is stripped at the end only, which lets lines of a CRLF file match keys and group names.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A final '\n' adds no empty last line: "a\n\nb\n" gives "a", "" and "b". join ends each line with
// '\n', so text without a final newline gains one.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool isGroupHeader(std::string_view line) { return !trim(line).empty() && trim(line).front() == '['; }

// The key of a "key=value" line, or empty for comments, blanks and headers.
std::string_view keyOf(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '[') return {};
  const std::size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return {};
  return trim(trimmed.substr(0, equals));
}

// Needs a line that has a '='; callers make sure of it by first matching keyOf against their key.
std::string_view valueOf(std::string_view line) {
  const std::string_view trimmed = trim(line);
  return trim(trimmed.substr(trimmed.find('=') + 1));
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// Removes a [Default Applications] group left without lines, with the blank lines before it,
// so that install followed by uninstall gives the file back as it was.
void dropEmptyDefaultGroup(std::vector<std::string>& lines) {
  for (std::size_t header = 0; header < lines.size(); ++header) {
    if (trim(lines[header]) != kDefaultGroup) continue;
    std::size_t end = header + 1;
    bool empty = true;
    for (; end < lines.size() && !isGroupHeader(lines[end]); ++end) empty = empty && trim(lines[end]).empty();
    // A comment line counts as content and keeps the group; the search then goes on to a later
    // header of the same name.
    if (!empty) continue;
    std::size_t begin = header;
    while (begin > 0 && trim(lines[begin - 1]).empty()) --begin;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
}

}  // namespace

std::string quoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string escapes must come last, since a reader undoes them first. A '$' becomes "\$" and
  // then "\\$"; one backslash ends up as four.
  return escapeEntryString(quoted);
}

std::string escapeEntryString(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c; break;
    }
  }
  return escaped;
}

std::string setDefaultApplication(std::string_view text, std::string_view key, std::string_view value) {
  const std::string entry = std::string(key) + "=" + std::string(value);
  std::vector<std::string> out;
  bool inGroup = false;
  bool foundGroup = false;
  bool written = false;
  for (std::string_view line : splitLines(text)) {
    if (isGroupHeader(line)) {
      // The group ends here without the key, so the entry goes in before the new header is copied.
      // With "a=b", a blank line and "[X]", it lands right after "a=b".
      if (inGroup && !written) {
        // Keep blank lines that end the group after our entry.
        std::size_t at = out.size();
        while (at > 0 && trim(out[at - 1]).empty()) --at;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), entry);
        written = true;
      }
      inGroup = trim(line) == kDefaultGroup;
      foundGroup = foundGroup || inGroup;
      out.emplace_back(line);
      continue;
    }
    // The first match is replaced in place. Since written stays set across groups, a repeated
    // default group loses its lines for this key too.
    if (inGroup && keyOf(line) == key) {
      if (!written) out.push_back(entry);  // later duplicates of the key are dropped
      written = true;
      continue;
    }
    out.emplace_back(line);
  }
  // The same insertion for a default group that runs to the end of the text, where no later header
  // closes it.
  if (inGroup && !written) {
    std::size_t at = out.size();
    while (at > 0 && trim(out[at - 1]).empty()) --at;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), entry);
    written = true;
  }
  if (!foundGroup) {
    // One blank line separates the new group from earlier content; empty text gets just the header
    // and the entry.
    if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
    out.emplace_back(kDefaultGroup);
    out.push_back(entry);
  }
  return join(out);
}

std::string removeDefaultApplication(std::string_view text, std::string_view key, std::string_view value,
                                     bool& removed) {
  removed = false;
  const std::string withSemicolon = std::string(value) + ";";
  std::vector<std::string> out;
  bool inGroup = false;
  for (std::string_view line : splitLines(text)) {
    if (isGroupHeader(line)) inGroup = trim(line) == kDefaultGroup;
    // The whole value must match: with value "x", both "x" and "x;" go, but a list such as "x;y;"
    // stays. Every matching line in the group is dropped, not just the first.
    if (inGroup && keyOf(line) == key && (valueOf(line) == value || valueOf(line) == withSemicolon)) {
      removed = true;
      continue;
    }
    out.emplace_back(line);
  }
  // Done only after a removal, so a default group that was already empty stays when nothing
  // matched.
  if (removed) dropEmptyDefaultGroup(out);
  return join(out);
}

}  // namespace vorn::setup
