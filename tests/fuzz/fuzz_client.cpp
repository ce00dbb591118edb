// Feeds arbitrary bytes, cut into frames, to a real client over a real runtime (see
// fuzz::checkClient).
#include "fuzz_client_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::net::fuzz::checkClient(data, size);
  return 0;
}
