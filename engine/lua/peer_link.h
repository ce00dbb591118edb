// The host's view of the game connection: what remote script members and signal connections
// ask of it. The network client implements it; the host never sees more of the network.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "object/value.h"

namespace vorn {
class Instance;
}

namespace vorn::lua {

/// Completion of one remote call; with ok false the first value, when a string, is the error.
using CallCompletion = std::function<void(bool ok, std::vector<Value> values)>;

/// The end of a game connection as the host reaches it.
class PeerLink {
 public:
  virtual ~PeerLink();
  /// Whether this end is the game server.
  virtual bool isServer() const = 0;
  /// Sends a remote event (player: the target client on a server; ignored by a client).
  virtual void fireRemote(Instance& remote, Instance* player, std::vector<Value> args) = 0;
  /// An empty list to fill with the arguments of the next fireRemote: a peer may hand back
  /// the storage of an earlier one, so that steady firing allocates no list.
  virtual std::vector<Value> argumentList() { return {}; }
  /// Sends a remote invocation; `done` runs exactly once with the answer, or never when the
  /// peer is destroyed first.
  virtual void invokeRemote(Instance& remote, Instance* player, std::vector<Value> args,
                            CallCompletion done) = 0;
  /// Drops the connection of `player` (a client drops its own).
  virtual void kick(Instance& player, const std::string& message) = 0;
  /// A script has just connected to `event` of `instance`.
  virtual void eventConnected(Instance& instance, const std::string& event) noexcept = 0;
};

/// The live peer of this process, or null; never owned through this pointer.
extern PeerLink* activePeer;

}  // namespace vorn::lua
