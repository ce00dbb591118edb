#include "app/content_setup.h"

#include "content/http.h"
#include "content/source.h"

namespace vorn::app {

std::unique_ptr<content::Source> makeContentSource(const std::string& text) {
  if (text.empty()) return nullptr;
  // Case-sensitive on purpose: "HTTP://..." names a folder.
  if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) {
    return http::makeAssetServiceSource(text);
  }
  return content::makeDirectorySource(text);
}

}  // namespace vorn::app
