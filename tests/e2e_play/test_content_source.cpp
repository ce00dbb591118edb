// The content source text: the asset service only for exact lower-case http(s) prefixes,
// a folder for anything else; checked by fetching through a loader.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/content_setup.h"
#include "content/http.h"
#include "content/loader.h"
#include "content/source.h"
#include "content/support/test_server.h"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const content::Loader::Result> fetch(const std::string& source, const std::string& address) {
  auto loader = std::make_shared<content::Loader>(content::AssetTable{}, makeContentSource(source));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto result = loader->request(address);
  while (result->state == content::Loader::ResultState::Pending &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    result = loader->request(address);
  }
  return result;
}

TEST(ContentSource, OnlyExactHttpPrefixesMeanTheAssetService) {
  EXPECT_EQ(makeContentSource(""), nullptr);

  test::FakePlatform platform;
  const std::string base = platform.base();  // "http://127.0.0.1:PORT"
  const fs::path folder = fs::path(VORN_BINARY_DIR) / "tmp" / "content-source";
  fs::create_directories(folder);
  std::ofstream(folder / "5.png", std::ios::binary) << "folder-5";

  auto r = fetch(base, "vornasset://5");
  EXPECT_EQ(r->state, content::Loader::ResultState::Ready) << r->error;
  EXPECT_EQ(r->data, "asset-5");

  r = fetch(folder.string(), "duzezezida://5");
  EXPECT_EQ(r->state, content::Loader::ResultState::Ready) << r->error;
  EXPECT_EQ(r->data, "folder-5");

  // The platform's address in capitals is a folder: the server is never asked.
  (void)http::request("GET", base + "/marker", {}, {});
  std::string upper = base;
  for (std::size_t i = 0; i < 4; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  r = fetch(upper, "vornasset://5");
  EXPECT_EQ(r->state, content::Loader::ResultState::Failed);
  EXPECT_NE(http::request("GET", base + "/last", {}, {}).body.find("/marker"), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vorn::app
