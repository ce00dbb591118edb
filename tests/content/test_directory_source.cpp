// [DirectorySource] reading content from a local folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/http.h"
#include "content/source.h"

namespace vorn::content {
namespace {

namespace fs = std::filesystem;

// Gives each test a new temporary folder, so files from one test cannot satisfy another. Tests
// fill it with write() and read it back through fetch().
class DirectorySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vorn-dirsrc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  // Binary mode keeps zero bytes and line ends as given. The temporary stream closes at the end of
  // the statement, so the file is complete on return.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }

  // Builds the address by hand, so these tests do not depend on parseAddress, and makes a new
  // source for each call. The null argument means that no table row is given.
  bool fetch(std::uint64_t id, std::string& data, std::string& error) {
    ContentAddress address;
    address.kind = ContentAddress::Kind::DozezoAssetId;
    address.id = id;
    return makeDirectorySource(folder.string())->fetch(address, nullptr, data, error);
  }

  fs::path folder;
};

// With several files for one id, png wins over jpg and jpeg over mp3, whatever order they were
// written in. An empty file is a success with empty data, not a missing one.
TEST_F(DirectorySourceTest, ExtensionsAreTriedInOrder) {
  write("5.jpg", "jpg");
  // The explicit length is needed because the literal contains a zero byte; without it the string
  // would end after "p".
  write("5.png", std::string("p\0ng\r\n", 6));
  write("6.mp3", "mp3");
  write("6.jpeg", "jpeg");
  write("7.png", "");
  std::string data = "old";
  std::string error;
  ASSERT_TRUE(fetch(5, data, error));
  EXPECT_EQ(data, std::string("p\0ng\r\n", 6));  // raw bytes, no text translation
  ASSERT_TRUE(fetch(6, data, error));
  EXPECT_EQ(data, "jpeg");
  ASSERT_TRUE(fetch(7, data, error));
  EXPECT_EQ(data, "");
  EXPECT_EQ(error, "");
}

TEST_F(DirectorySourceTest, OnlyMp3) {
  write("8.mp3", "sound");
  std::string data, error;
  ASSERT_TRUE(fetch(8, data, error));
  EXPECT_EQ(data, "sound");
}

// The png name would be tried before jpg, so the search must pass over the folder and go on to the
// next extension.
TEST_F(DirectorySourceTest, AFolderNamedLikeTheFileCountsAsMissing) {
  fs::create_directory(folder / "9.png");
  write("9.jpg", "jpg");
  std::string data, error;
  ASSERT_TRUE(fetch(9, data, error));
  EXPECT_EQ(data, "jpg");
}

// A failed fetch sets the error but leaves the caller's data alone.
TEST_F(DirectorySourceTest, Failures) {
  std::string data = "untouched";
  std::string error;
  EXPECT_FALSE(fetch(42, data, error));
  EXPECT_EQ(error, "no file for 42 in " + folder.string());
  EXPECT_EQ(data, "untouched");

  for (const char* text : {"vornasset://5", "vornfile://a.png"}) {
    // Cleared so that the message of the previous round cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(makeDirectorySource(folder.string())->fetch(parseAddress(text), nullptr, data, error));
    EXPECT_EQ(error, "only Dozezo asset ids are read from the content directory") << text;
    EXPECT_EQ(data, "untouched");
  }
}

// A file may be as large as an asset-service body and no larger; a larger one is refused
// before it is read.
TEST_F(DirectorySourceTest, FilesAreLimitedLikeAssetBodies) {
  struct Case {
    std::uint64_t id;
    std::uintmax_t size;
    bool ok;
  } cases[] = {{1, http::defaultMaxBodyBytes, true}, {2, http::defaultMaxBodyBytes + 1, false}};
  // The limit is 64 * 1024 * 1024 = 67108864 bytes: id 1 has exactly that size and is read, id 2
  // has one byte more and is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path path = folder / (std::to_string(c.id) + ".png");
    // resize_file needs an existing file, so an empty one is created first.
    write(path.filename().string(), "");
    fs::resize_file(path, c.size);  // sparse: nothing written
    std::string data = "untouched";
    std::string error;
    EXPECT_EQ(fetch(c.id, data, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(data.size(), c.size);
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(data, "untouched");
      EXPECT_EQ(error, path.string() + " is larger than 67108864 bytes");
    }
  }
}

// Making a source for an absent folder succeeds. The failure comes at fetch, with the same message
// as for a missing file.
TEST(DirectorySource, MissingFolderIsFine) {
  std::string data, error;
  auto source = makeDirectorySource("/nonexistent/vorn-content");
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->fetch(parseAddress("duzezezida://3"), nullptr, data, error));
  EXPECT_EQ(error, "no file for 3 in /nonexistent/vorn-content");
}

}  // namespace
}  // namespace vorn::content
