/*
 * Maps each sequence fault to its fixed message text, with null for None and for a value that
 * matches no enumerator; the strings are literals, so callers free nothing.
 */
#include "datatypes/sequences.h"

namespace vorn {

const char* sequenceFaultText(SequenceFault fault) noexcept {
  switch (fault) {
    case SequenceFault::None: return nullptr;
    case SequenceFault::TooFewKeypoints: return "requires at least 2 keypoints";
    case SequenceFault::FirstNotZero:
      return "all keypoints must be ordered by time, first keypoint must have time 0";
    case SequenceFault::LastNotOne: return "last keypoint must have time 1";
    case SequenceFault::Unordered: return "all keypoints must be ordered by time";
  }
  return nullptr;
}

}  // namespace vorn
