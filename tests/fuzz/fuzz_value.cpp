// Decodes one tagged value from arbitrary bytes (see fuzz::checkValue).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::net::fuzz::checkValue(data, size);
  return 0;
}
