// Decodes one tagged value from arbitrary bytes. A decoded value must encode into bytes that
// decode without error into a value with the very same encoding.
#include <exception>
#include <string_view>

#include "fuzz_support.h"

using namespace vorn;
using namespace vorn::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& map = fuzz::ids();
  Reader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  Value value;
  try {
    value = reader.readValue(map.resolve);
  } catch (const std::runtime_error& e) {
    fuzz::expectDecodeError(e.what());
    return 0;
  }
  std::string once;
  writeTaggedValue(ValueWriter{once, map.idOf}, value);
  Reader again(once);
  const Value back = again.readValue(map.resolve);  // a throw here is a finding
  if (again.position != once.size()) std::abort();
  std::string twice;
  writeTaggedValue(ValueWriter{twice, map.idOf}, back);
  fuzz::expectSame(once, twice, "value");
  return 0;
}
