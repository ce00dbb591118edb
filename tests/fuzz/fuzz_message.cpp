// Decodes one message payload from arbitrary bytes (see fuzz::checkMessage).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::net::fuzz::checkMessage(data, size);
  return 0;
}
