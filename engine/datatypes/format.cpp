/*
 * Produces the shortest float text by trying rising precisions until one reads back as the same
 * value.
 */
#include "datatypes/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn {

int formatFloatTo(char (&buf)[kFloatTextSize], float x) noexcept {
  if (std::isnan(x)) {
    std::memcpy(buf, "nan", 4);
    return 3;
  }
  if (std::isinf(x)) {
    if (x > 0) {
      std::memcpy(buf, "inf", 4);
      return 3;
    }
    std::memcpy(buf, "-inf", 5);
    return 4;
  }
  const float a = std::fabs(x);
  int p = 1;
  // Starts at the number of integer digits, because a lower precision would switch "%g" to an
  // exponent: 100 starts at 3 and gives "100", not "1e+02".
  if (a >= 1.0f) {
    const float digits = std::floor(std::log10(a)) + 1.0f;
    p = digits >= 9.0f ? 9 : static_cast<int>(digits);
  }
  int n = 0;
  for (;; ++p) {
    n = std::snprintf(buf, kFloatTextSize, "%.*g", p, static_cast<double>(x));
    if (p >= 9 || std::strtof(buf, nullptr) == x) break;
  }
  return n;
}

std::string formatFloat(float x) {
  char buf[kFloatTextSize];
  const int n = formatFloatTo(buf, x);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace vorn
