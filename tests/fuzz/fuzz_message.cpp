// Decodes one message payload from arbitrary bytes. A decoded message must encode into a
// payload that decodes without error into a message with the very same encoding.
#include <exception>
#include <string_view>

#include "fuzz_support.h"
#include "net/messages.h"

using namespace vorn;
using namespace vorn::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& map = fuzz::ids();
  Message message;
  try {
    message = decodeMessage(std::string_view(reinterpret_cast<const char*>(data), size),
                            map.resolve);
  } catch (const std::runtime_error& e) {
    fuzz::expectDecodeError(e.what());
    return 0;
  }
  std::string once;
  writeMessage(once, message, map.idOf);
  const Message back = decodeMessage(once, map.resolve);  // a throw here is a finding
  if (back.index() != message.index()) std::abort();
  std::string twice;
  writeMessage(twice, back, map.idOf);
  fuzz::expectSame(once, twice, "message");
  return 0;
}
