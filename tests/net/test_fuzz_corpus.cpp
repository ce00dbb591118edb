// Replays the fuzz targets' saved corpus through their checks in the sanitizer test build,
// so an input that once found a fault keeps guarding against it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "fuzz/fuzz_client_support.h"
#include "fuzz/fuzz_support.h"

namespace vorn::net {
namespace {

TEST(FuzzCorpus, EverySavedInputPassesItsTargetsCheck) {
  const auto root = std::filesystem::path(VORN_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
  const std::pair<const char*, void (*)(const uint8_t*, size_t)> targets[] = {
      {"fuzz_value", &fuzz::checkValue},
      {"fuzz_message", &fuzz::checkMessage},
      {"fuzz_client", &fuzz::checkClient},
  };
  for (const auto& [name, check] : targets) {
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root / name)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(file)), {});
      check(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      ++inputs;
    }
    EXPECT_GT(inputs, 0) << name;
  }
}

}  // namespace
}  // namespace vorn::net
