// The local content folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "content/http.h"
#include "content/source.h"

namespace vorn::content {

namespace {

// Tried in this order, so with both 7.png and 7.jpg in the folder, the PNG is the one read.
constexpr std::array<std::string_view, 5> kExtensions = {".png", ".jpg", ".jpeg", ".ogg", ".mp3"};

class DirectorySource final : public Source {
 public:
  explicit DirectorySource(std::filesystem::path folderPath) : folder(std::move(folderPath)) {}

  // Tries <id><extension> for each known extension and returns the first file that can be read
  // whole. `data` is assigned only on success. A file over the size limit ends the search with an
  // error, while one that can't be opened or read just moves it on to the next extension.
  bool fetch(const ContentAddress& address, const AssetEntry*, std::string& data,
             std::string& error) override {
    if (address.kind != ContentAddress::Kind::DozezoAssetId) {
      error = "only Dozezo asset ids are read from the content directory";
      return false;
    }
    const std::string stem = std::to_string(address.id);
    for (std::string_view extension : kExtensions) {
      const std::filesystem::path path = folder / (stem + std::string(extension));
      std::ifstream file(path, std::ios::binary);
      if (!file.is_open()) continue;
      // A folder of that name opens here but is not a file: count it as missing.
      std::error_code ec;
      if (std::filesystem::is_directory(path, ec)) continue;
      // As large as the asset service may send, and no larger: the loader keeps a few.
      const std::uintmax_t size = std::filesystem::file_size(path, ec);
      // If the size can't be found, reading goes on without a reserve, and the check inside the
      // loop enforces the limit alone.
      if (!ec && size > http::defaultMaxBodyBytes) return tooLarge(path, error);
      std::string bytes;
      if (!ec) bytes.reserve(static_cast<std::size_t>(size));
      std::array<char, 1 << 16> buffer;
      // The last read usually comes up short and fails, yet still delivers bytes, hence the
      // gcount() test. A file of 150000 bytes arrives as 65536, 65536 and 18928; the next read
      // gets 0 and ends the loop.
      while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0) {
        const auto got = static_cast<std::size_t>(file.gcount());
        // Compared by subtraction, which can't wrap: `bytes` never exceeds the limit, since each
        // chunk passes this test before it is appended.
        if (got > http::defaultMaxBodyBytes - bytes.size()) return tooLarge(path, error);  // grew meanwhile
        bytes.append(buffer.data(), got);
      }
      // A read error, unlike the normal end of file, sets badbit; the partial bytes are discarded
      // and the next extension is tried.
      if (file.bad()) continue;
      data = std::move(bytes);
      return true;
    }
    error = "no file for " + stem + " in " + folder.string();
    return false;
  }

  std::filesystem::path folder;

 private:
  // Always returns false, so fetch() can set the error and fail in one statement.
  static bool tooLarge(const std::filesystem::path& path, std::string& error) {
    error = path.string() + " is larger than " + std::to_string(http::defaultMaxBodyBytes) + " bytes";
    return false;
  }
};

}  // namespace

std::unique_ptr<Source> makeDirectorySource(const std::string& folder) {
  return std::make_unique<DirectorySource>(std::filesystem::path(folder));
}

}  // namespace vorn::content
