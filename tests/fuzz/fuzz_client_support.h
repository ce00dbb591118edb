// The client target's check, shared with the corpus replay test: bytes cut into frames as the
// socket cuts them, applied by a real client to a real runtime's data model, then a few frames
// stepped. A crash, a sanitizer report or id maps that disagree are findings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lua/runtime.h"
#include "net/client.h"
#include "net/socket.h"

namespace vorn::net::fuzz {

/// Aborts unless every id names the instance that names it back.
inline void expectMatchingIdMaps(const Client& client) {
  for (const auto& [id, instance] : client.instancesById) {
    auto it = client.instanceIds.find(instance.get());
    if (it == client.instanceIds.end() || it->second != id) {
      std::fprintf(stderr, "id %u names an instance that does not name it back\n", id);
      std::abort();
    }
  }
  for (const auto& [instance, id] : client.instanceIds) {
    auto it = client.instancesById.find(id);
    if (it == client.instancesById.end() || it->second.get() != instance) {
      std::fprintf(stderr, "an instance names id %u, which does not name it back\n", id);
      std::abort();
    }
  }
}

inline void checkClient(const uint8_t* data, size_t size) {
  lua::Runtime runtime;
  {
    Client client(runtime, nullptr, "Player1", "");
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FrameBatch frames;
    cutFrames(bytes, frames);
    client.applyFrames(frames);
    expectMatchingIdMaps(client);
    for (int i = 0; i < 2; ++i) runtime.step(1.0 / 60.0);
    expectMatchingIdMaps(client);
  }
}

}  // namespace vorn::net::fuzz
