// Colour text forms and integer conversions of the colour and layout types.
#pragma once

#include <cstdint>
#include <string_view>

#include "object/math.h"

namespace vorn {

struct BrickColorEntry;

/// Parses "#rgb", "rgb", "#rrggbb" or "rrggbb" (hex digits of either case); false otherwise.
bool colorFromHex(std::string_view text, Color3& out) noexcept;

/// Six lower-case hex digits of the colour, channels clamped to [0, 1] (NaN reads as 0);
/// writes 7 bytes including the terminator.
void colorToHex(const Color3& c, char (&out)[7]) noexcept;

/// The palette entry of a stored number, or the default entry (194) when it has none.
const BrickColorEntry& brickColorEntry(int32_t number) noexcept;

/// Offset arithmetic of UDim: saturates at the int32 range instead of overflowing.
int32_t offsetAdd(int32_t a, int32_t b) noexcept;
/// a - b, saturated.
int32_t offsetSub(int32_t a, int32_t b) noexcept;
/// -a, saturated (the least value becomes the greatest).
int32_t offsetNeg(int32_t a) noexcept;

}  // namespace vorn
