// The id mapping and the checks shared by the codec's fuzz targets and the corpus replay test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/messages.h"
#include "net/wire.h"

namespace vorn::net::fuzz {

/// Odd ids name one fixed instance, which writes back as id 1; even ids name nothing.
/// The codec never looks inside an instance, so a stand-in address without an owner serves
/// and keeps the targets free of the instance tree's sources.
struct IdMap {
  alignas(16) char standIn[16] = {};
  std::shared_ptr<Instance> thing{std::shared_ptr<void>(), reinterpret_cast<Instance*>(standIn)};
  InstanceResolver resolve = [this](uint32_t id) -> std::shared_ptr<Instance> {
    return (id & 1) ? thing : nullptr;
  };
  InstanceIdFunction idOf = [this](const Instance* instance) -> uint32_t {
    return instance == thing.get() ? 1 : 0;
  };
};

/// The one map of the process.
inline IdMap& ids() {
  static IdMap map;
  return map;
}

/// Aborts (a finding) unless `text` is one of the decoder's own error texts.
inline void expectDecodeError(const char* text) {
  for (const char* known :
       {truncatedText, unknownTagText, tooDeepText, tooManyElementsText, tooMuchMemoryText}) {
    if (std::strcmp(text, known) == 0) return;
  }
  std::fprintf(stderr, "unexpected decode error: %s\n", text);
  std::abort();
}

/// Aborts when two encodings differ.
inline void expectSame(const std::string& a, const std::string& b, const char* what) {
  if (a == b) return;
  std::fprintf(stderr, "%s: re-encoding changed %zu bytes into %zu bytes\n", what, a.size(),
               b.size());
  std::abort();
}

/// The value target's check: decoding either fails with a known text, or gives a value whose
/// encoding decodes again, completely, into a value with the very same encoding.
inline void checkValue(const uint8_t* data, size_t size) {
  auto& map = ids();
  Reader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  Value value;
  try {
    value = reader.readValue(map.resolve);
  } catch (const std::runtime_error& e) {
    expectDecodeError(e.what());
    return;
  }
  std::string once;
  writeTaggedValue(ValueWriter{once, map.idOf}, value);
  Reader again(once);
  const Value back = again.readValue(map.resolve);  // a throw here is a finding
  if (again.position != once.size()) std::abort();
  std::string twice;
  writeTaggedValue(ValueWriter{twice, map.idOf}, back);
  expectSame(once, twice, "value");
}

/// The message target's check, the same property for whole payloads.
inline void checkMessage(const uint8_t* data, size_t size) {
  auto& map = ids();
  Message message;
  try {
    message = decodeMessage(std::string_view(reinterpret_cast<const char*>(data), size),
                            map.resolve);
  } catch (const std::runtime_error& e) {
    expectDecodeError(e.what());
    return;
  }
  std::string once;
  writeMessage(once, message, map.idOf);
  const Message back = decodeMessage(once, map.resolve);  // a throw here is a finding
  if (back.index() != message.index()) std::abort();
  std::string twice;
  writeMessage(twice, back, map.idOf);
  expectSame(once, twice, "message");
}

}  // namespace vorn::net::fuzz
