// Hex helpers and a fixed id mapping shared by the codec tests.
#pragma once

#include <cctype>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/wire.h"
#include "object/class_registry.h"
#include "object/instance.h"

namespace vorn::net::test {

/// Bytes from hex digits; spaces are ignored.
inline std::string bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                 : std::tolower(c) - 'a' + 10;
    if (digit < 0 || digit > 15) throw std::invalid_argument("bad hex digit");
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex digit count");
  return out;
}

/// Lower-case hex with a space between bytes, for readable failures.
inline std::string hex(std::string_view data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

/// One instance known to the codec as id 7, and a resolver and id function that count calls.
struct IdMap {
  ClassDescriptor cls{"NetTestThing"};
  std::shared_ptr<Instance> seven = std::make_shared<Instance>(cls);
  int resolveCalls = 0;
  int idCalls = 0;

  InstanceResolver resolver() {
    return [this](uint32_t id) -> std::shared_ptr<Instance> {
      ++resolveCalls;
      return id == 7 ? seven : nullptr;
    };
  }
  InstanceIdFunction idOf() {
    return [this](const Instance* instance) -> uint32_t {
      ++idCalls;
      return instance == seven.get() ? 7 : 0;
    };
  }
};

}  // namespace vorn::net::test
