/*
 * Converts colours between hex text and float channels, looks up palette entries and does
 * saturating offset arithmetic. The parser divides each byte by 255, and the printer clamps,
 * scales and rounds it back, so the two undo each other for byte-valued channels. The offset
 * functions share one pattern: compute in 64 bits, then clamp to the int32 range.
 */
#include "datatypes/colors.h"

#include <cmath>
#include <limits>

#include "datatypes/brick_palette.h"

namespace vorn {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int32_t saturate(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Rounds to the nearest byte: 0.5 gives floor(127.5 + 0.5) = 128. NaN fails x > 0 and so becomes 0
// before the cast to int.
int channelByte(float x) {
  const float c = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
  return static_cast<int>(std::floor(c * 255.0f + 0.5f));
}

}  // namespace

bool colorFromHex(std::string_view text, Color3& out) noexcept {
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  char six[6];
  if (text.size() == 3) {
    // Doubles each digit, so "f80" is read as "ff8800".
    for (int i = 0; i < 3; ++i) six[2 * i] = six[2 * i + 1] = text[i];
  } else if (text.size() == 6) {
    for (int i = 0; i < 6; ++i) six[i] = text[i];
  } else {
    return false;
  }
  float channel[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hexDigit(six[2 * i]);
    const int lo = hexDigit(six[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    channel[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  // Written only after all six digits have passed, so a failed parse leaves out untouched.
  out = {channel[0], channel[1], channel[2]};
  return true;
}

void colorToHex(const Color3& c, char (&out)[7]) noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  const int v[3] = {channelByte(c.r), channelByte(c.g), channelByte(c.b)};
  for (int i = 0; i < 3; ++i) {
    out[2 * i] = kDigits[(v[i] >> 4) & 15];
    out[2 * i + 1] = kDigits[v[i] & 15];
  }
  out[6] = '\0';
}

const BrickColorEntry& brickColorEntry(int32_t number) noexcept {
  const BrickColorEntry* e = brickColorByNumber(number);
  return e ? *e : *defaultBrickColor();
}

int32_t offsetAdd(int32_t a, int32_t b) noexcept { return saturate(int64_t{a} + b); }

int32_t offsetSub(int32_t a, int32_t b) noexcept { return saturate(int64_t{a} - b); }

int32_t offsetNeg(int32_t a) noexcept { return saturate(-int64_t{a}); }

}  // namespace vorn
