// Listeners of instance events and the single dispatcher that every firing goes through.
//
// Firing never runs a listener: each connected listener is handed, with one shared copy of
// the arguments, to the process's SignalDispatcher (the script runtime), which queues it.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "object/value.h"

namespace vorn {

namespace lua {
class Runtime;
}

class Instance;

/// The arguments of one firing, shared by all its deliveries.
using EventArgs = std::shared_ptr<const std::vector<Value>>;

/// One listener of one event key of one instance.
///
/// connected: still in its list and reachable by new firings. once: leaves its list at its
/// first firing. disconnected: explicitly disconnected; queued deliveries are dropped.
struct Connection {
  bool connected = true;
  bool once = false;
  bool disconnected = false;

  virtual ~Connection() = default;
  /// Runs the queued delivery; called by the runtime, never inside a firing.
  virtual void invoke(lua::Runtime& runtime, const EventArgs& args) = 0;
};

/// The listeners of one event key, in connect order.
using ConnectionList = std::vector<std::shared_ptr<Connection>>;

/// The single receiver of fired events.
class SignalDispatcher {
 public:
  virtual ~SignalDispatcher() = default;
  /// Takes one delivery, keeping what it needs of the references it is given; must not run
  /// the listener before returning.
  virtual void dispatch(std::shared_ptr<Connection> connection, EventArgs args) = 0;
};

/// The process's dispatcher, or null (firing then does nothing).
extern SignalDispatcher* signalDispatcher;

/// Replaces the process's dispatcher (null to drop every later firing).
void setSignalDispatcher(SignalDispatcher* dispatcher) noexcept;

/// Hands every connected listener of `list` to the dispatcher; the values of `args` are
/// consumed and `args` is left empty with its storage, so a caller that keeps its vector
/// fills it again without allocating. The shared arguments come from a per-thread pool of
/// finished firings, so a firing allocates nothing once the pool is warm.
void fireConnections(ConnectionList& list, std::vector<Value>&& args);
/// As above, copying `args`: firing from a braced list builds no vector.
void fireConnections(ConnectionList& list, std::initializer_list<Value> args);

/// Drops `connection` from `list` (clears connected, not disconnected); absent: nothing.
void removeConnection(ConnectionList& list, Connection* connection) noexcept;

/// Called for every instance that enters (true) or leaves (false) the data model.
extern std::function<void(Instance&, bool)> dataModelHook;

/// Called when a tag is added (true) to or removed (false) from an instance in the data model.
extern std::function<void(Instance&, const std::string&, bool)> tagHook;

}  // namespace vorn
