// Compiles arbitrary bytes as a script, checks the Lua text and runs it briefly (see
// fuzz::checkScript).
#include "fuzz_vuvu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::vuvu::fuzz::checkScript(data, size);
  return 0;
}
