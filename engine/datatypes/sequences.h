// The keypoint rules of NumberSequence and ColorSequence.
#pragma once

#include <cstddef>

namespace vorn {

/// The first broken keypoint rule of a sequence, in the order they are tested.
enum class SequenceFault {
  None,
  TooFewKeypoints,  ///< fewer than 2
  FirstNotZero,     ///< first time not exactly 0 (NaN included)
  LastNotOne,       ///< last time not exactly 1 (NaN included)
  Unordered,        ///< a time greater than the next one
};

/// Tests the rules over `count` keypoint times read through `timeAt(i)`.
template <class TimeAt>
SequenceFault checkSequenceTimes(std::size_t count, TimeAt timeAt) {
  if (count < 2) return SequenceFault::TooFewKeypoints;
  if (!(timeAt(0) == 0.0f)) return SequenceFault::FirstNotZero;
  if (!(timeAt(count - 1) == 1.0f)) return SequenceFault::LastNotOne;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (timeAt(i) > timeAt(i + 1)) return SequenceFault::Unordered;
  }
  return SequenceFault::None;
}

/// The message of a fault without the "TypeName: " in front; null for None.
const char* sequenceFaultText(SequenceFault fault) noexcept;

}  // namespace vorn
