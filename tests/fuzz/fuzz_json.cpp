// Reads arbitrary bytes as JSON and builds script values from them (see fuzz::checkJson).
#include "fuzz_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::fuzz::checkJson(data, size);
  return 0;
}
