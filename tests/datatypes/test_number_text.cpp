/*
 * Checks the text that formatFloat gives a float in three steps: fixed values with known text,
 * random bit patterns read back through strtof, and the variant that writes into a caller's
 * buffer. The random step asks that the text restore the float and, for text without an exponent,
 * that a digit cannot be dropped. The buffer step takes the string form as its reference, so it
 * relies on the first two.
 */
#include "datatypes/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace vorn::lua {
namespace {

TEST(FormatFloat, FixedCases) {
  // Literals round to the nearest float before formatting: 16777217 is 2^24 + 1, which a float
  // cannot hold, so its text is 16777216.
  const struct {
    float x;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},           {1.0f, "1"},
      {100.0f, "100"},         {1.0f / 3.0f, "0.33333334"},
      {123456789.0f, "123456792"}, {1e10f, "1e+10"},
      {1e-5f, "1e-05"},        {-0.0f, "-0"},
      {0.0f, "0"},             {2.5f, "2.5"},
      {-7.25f, "-7.25"},       {16777217.0f, "16777216"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::max(), "3.40282347e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFloat(c.x), c.text) << "for " << static_cast<double>(c.x);
  }
}

// Every text reads back as the same float, and one digit less would not.
TEST(FormatFloat, ShortestRoundTripOverRandomBits) {
  std::mt19937 gen(12345);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t bits = gen();
    float x;
    std::memcpy(&x, &bits, sizeof x);
    // NaN compares unequal to itself and would fail the read-back check.
    if (!std::isfinite(x)) continue;
    const std::string text = formatFloat(x);
    ASSERT_EQ(std::strtof(text.c_str(), nullptr), x) << text;
    char shorter[400];
    // Significant digits: leading zeros do not count.
    int digits = 0;
    bool leading = true;
    for (char c : text.substr(0, text.find('e'))) {
      if (c < '0' || c > '9') continue;
      if (leading && c == '0') continue;
      leading = false;
      ++digits;
    }
    const float a = std::fabs(x);
    // Counts the digits before the decimal point, at most 9. For 123.5, log10 is about 2.09, which
    // gives 3, so its 4 digits are tested against 3. Whole numbers such as 100 are skipped, as
    // their zeros hold places.
    const int start = a < 1 ? 1 : std::min(9, static_cast<int>(std::floor(std::log10(a))) + 1);
    if (digits > start && text.find('e') == std::string::npos) {
      std::snprintf(shorter, sizeof shorter, "%.*g", digits - 1, static_cast<double>(x));
      EXPECT_NE(std::strtof(shorter, nullptr), x) << text << " could be " << shorter;
    }
  }
}

TEST(FormatFloat, BufferFormMatchesStringForm) {
  char buf[kFloatTextSize];
  for (float x : {0.1f, -1e-38f, 3.4e38f, 1.0f / 7.0f}) {
    const int n = formatFloatTo(buf, x);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), formatFloat(x));
    // The returned length leaves out the terminating zero, which must sit right behind the text.
    EXPECT_EQ(buf[n], '\0');
  }
}

}  // namespace
}  // namespace vorn::lua
