// The client target's check, shared with the corpus replay test: bytes cut into frames as the
// socket cuts them, applied by a real client to a real runtime's data model, then a few frames
// stepped. A crash, a sanitizer report or id maps that disagree are findings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "net/client.h"
#include "net/socket.h"

namespace vorn::net::fuzz {

/// Aborts unless every id names the instance that names it back.
inline void expectMatchingIdMaps(const Client& client) {
  for (const auto& [id, instance] : client.instancesById()) {
    auto it = client.instanceIds().find(instance.get());
    if (it == client.instanceIds().end() || it->second != id) {
      std::fprintf(stderr, "id %u names an instance that does not name it back\n", id);
      std::abort();
    }
  }
  for (const auto& [instance, id] : client.instanceIds()) {
    auto it = client.instancesById().find(id);
    if (it == client.instancesById().end() || it->second.get() != instance) {
      std::fprintf(stderr, "an instance names id %u, which does not name it back\n", id);
      std::abort();
    }
  }
}

/// Object properties hold strong references, so a hostile tree can close reference cycles
/// (a Players service naming itself as its LocalPlayer, an ObjectValue naming itself) that
/// outlive the runtime, as such cycles do in the engine. They are opened on everything the
/// client ever held, so the leak check sees only what the client itself keeps.
inline void openReferenceCycles(const std::vector<std::weak_ptr<Instance>>& seen) {
  for (const auto& weak : seen) {
    const std::shared_ptr<Instance> instance = weak.lock();
    if (!instance) continue;
    for (const PropertyDescriptor* property : classProperties(instance->classDescriptor())) {
      if (property->kind != PropKind::Object || property->name == "Parent") continue;
      if (instance->findStoredValue(property)) instance->storeValue(property, Value());
    }
  }
}

inline void checkClient(const uint8_t* data, size_t size) {
  lua::Runtime runtime;
  std::vector<std::weak_ptr<Instance>> seen;
  std::unordered_map<const Instance*, std::weak_ptr<Instance>> known;
  const auto collect = [&](const Client& client) {
    for (const auto& [id, instance] : client.instancesById()) {
      auto [it, added] = known.try_emplace(instance.get(), instance);
      if (added || it->second.expired()) {
        it->second = instance;
        seen.push_back(instance);
      }
    }
  };
  {
    Client client(runtime, nullptr, "Player1", "");
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FrameBatch frames;
    cutFrames(bytes, frames);
    // One frame at a time, so instances destroyed later in the input are seen too.
    FrameBatch one;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      one.clear();
      one.append(frames[i]);
      client.applyFrames(one);
      collect(client);
    }
    expectMatchingIdMaps(client);
    for (int i = 0; i < 2; ++i) runtime.step(1.0 / 60.0);
    expectMatchingIdMaps(client);
    collect(client);
    for (const auto& instance : runtime.game->descendants()) seen.push_back(instance);
  }
  openReferenceCycles(seen);
}

}  // namespace vorn::net::fuzz
