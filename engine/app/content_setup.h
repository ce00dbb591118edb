// Where the play path's content comes from: the content source text of the command line.
#pragma once

#include <memory>
#include <string>

namespace vorn::content {
class Source;
}

namespace vorn::app {

/// The asset service for a text that begins exactly "http://" or "https://", else the text
/// as a local folder (not checked here); null for an empty text.
std::unique_ptr<content::Source> makeContentSource(const std::string& text);

}  // namespace vorn::app
