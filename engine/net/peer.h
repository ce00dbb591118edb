// The abstract end of a game connection. The script host reaches it through lua::activePeer
// (its PeerLink side); the network client is its only implementation.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lua/peer_link.h"
#include "object/value.h"

namespace vorn {
class Instance;
}

namespace vorn::net {

/// Completion of one remote call; with ok false the first value, when a string, is the error.
using CallCompletion = lua::CallCompletion;

/// Remote events of one (instance, event) pair that arrived before anybody listened.
struct QueuedEvents {
  std::weak_ptr<Instance> instance;                ///< the instance they were fired on
  std::vector<std::vector<Value>> invocations;     ///< argument lists in arrival order
};

/// Most invocations held back per instance and event; later ones are dropped.
inline constexpr std::size_t maxQueuedInvocations = 256;

/// The abstract end of a game connection; the network client is its only implementation.
class Peer : public lua::PeerLink {
 public:
  /// Drops the held-back events.
  ~Peer() override;
  /// Receives and applies what the other end sent.
  virtual void poll() = 0;
  /// Told by character spawning after a character model is built; nothing here.
  virtual void characterLoaded(Instance& character);
  /// Sends what the frame queued.
  virtual void update() = 0;

  /// Fires `event` on `instance` now when somebody listens, else holds it back (at most
  /// maxQueuedInvocations per pair) until a script connects.
  /// The values of `args` are taken; a firing leaves it empty with its storage.
  void deliverEvent(Instance& instance, const std::string& event, std::vector<Value>&& args);
  /// A script has just connected to `event` of `instance`: fires what was held back for it,
  /// in arrival order; events held for an instance that no longer lives are dropped.
  void eventConnected(Instance& instance, const std::string& event) noexcept override;

  /// Held-back remote events by (instance address, event name).
  std::map<std::pair<Instance*, std::string>, QueuedEvents> queuedEvents;
};

}  // namespace vorn::net
