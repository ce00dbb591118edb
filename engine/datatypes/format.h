// Number text of the value types' tostring: the shortest "%g" text that reads back as the
// same float.
#pragma once

#include <string>

namespace vorn {

/// Buffer size that every formatFloatTo text fits in, terminator included.
inline constexpr int kFloatTextSize = 32;

/// Writes the text of x into buf (NUL-terminated) and returns its length; never allocates.
int formatFloatTo(char (&buf)[kFloatTextSize], float x) noexcept;

/// The text of x: "nan", "inf", "-inf", or the shortest "%.*g" (precision up to 9) that
/// reads back as x.
std::string formatFloat(float x);

}  // namespace vorn
