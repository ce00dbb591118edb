// A fresh folder of one test's own under the temporary folder: two runs of the suite at once
// (two trees on one machine) never share one. Removed when dropped, unless the test failed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vorn::test {

class TempFolder {
 public:
  /// `prefix` starts the folder's name; a failure to make it is a test failure.
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "cannot make a temporary folder " << pattern;
    }
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty() && !::testing::Test::HasFailure()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vorn::test
