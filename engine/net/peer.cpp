// Peer's shared operations: remote events held back until a script listens.
#include "net/peer.h"

#include "object/instance.h"

namespace vorn::net {

Peer::~Peer() = default;

void Peer::characterLoaded(Instance&) {}

void Peer::deliverEvent(Instance& instance, const std::string& event, std::vector<Value>&& args) {
  if (const ConnectionList* list = instance.findSignal(event); list && !list->empty()) {
    instance.fire(event, std::move(args));
    return;
  }
  QueuedEvents& entry = queuedEvents[{&instance, event}];
  std::weak_ptr<Instance> self = instance.weak_from_this();
  // An entry left by a dead instance at the same address belongs to nobody: its events must
  // never reach the newcomer.
  const bool same = !entry.instance.owner_before(self) && !self.owner_before(entry.instance);
  if (!same) {
    entry.invocations.clear();
    entry.instance = std::move(self);
  }
  if (entry.invocations.size() < maxQueuedInvocations) entry.invocations.push_back(std::move(args));
}

void Peer::eventConnected(Instance& instance, const std::string& event) noexcept {
  auto it = queuedEvents.find({&instance, event});
  if (it == queuedEvents.end()) return;
  QueuedEvents entry = std::move(it->second);
  queuedEvents.erase(it);
  std::shared_ptr<Instance> live = entry.instance.lock();
  if (live.get() != &instance) return;  // the instance that held them is gone
  for (auto& args : entry.invocations) live->fire(event, std::move(args));
}

}  // namespace vorn::net
