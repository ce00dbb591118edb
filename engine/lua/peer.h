// The process's end of a game connection, as far as the script bindings use it. The network
// client implements it; until one exists activePeer stays null.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "object/value.h"

namespace vorn {
class Instance;
}

namespace vorn::net {

/// The abstract end of a game connection.
class Peer {
 public:
  virtual ~Peer() = default;
  /// Whether this end is the game server.
  virtual bool isServer() const = 0;
  /// Sends a remote event (player null: to the server).
  virtual void fireRemote(Instance& remote, Instance* player, std::vector<Value> values) = 0;
  /// Sends a remote invocation; `done` receives success and the answer's values.
  virtual void invokeRemote(Instance& remote, std::vector<Value> values,
                            std::function<void(bool ok, std::vector<Value> values)> done) = 0;
  /// A script has just started listening to `eventKey` of `instance`; never throws.
  virtual void eventConnected(Instance& instance, const std::string& eventKey) noexcept = 0;
};

/// The live network client, or null.
extern Peer* activePeer;

}  // namespace vorn::net
