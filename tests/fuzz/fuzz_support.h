// The id mapping and the failure check shared by the codec's fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
  for (const char* known : {truncatedText, unknownTagText, tooDeepText}) {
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

}  // namespace vorn::net::fuzz
