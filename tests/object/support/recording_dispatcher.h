// Test stand-in for the script runtime's event queue: records each dispatch and, on drain,
// runs the recorded deliveries front to back (including ones queued meanwhile), skipping
// disconnected connections, as the runtime does.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "object/instance.h"

namespace vorn::test {

/// A listener that calls a C++ function with the event arguments.
struct CallbackConnection : Connection {
  std::function<void(const std::vector<Value>&)> callback;

  // The runtime is never constructed in these tests; drain() calls deliver() directly.
  void invoke(lua::Runtime&, const EventArgs& args) override { deliver(args); }
  void deliver(const EventArgs& args) {
    if (callback) callback(*args);
  }
};

/// One recorded dispatch.
struct Delivery {
  std::shared_ptr<Connection> connection;
  EventArgs args;
};

/// Installs itself as the process's dispatcher for its lifetime.
class RecordingDispatcher : public SignalDispatcher {
 public:
  RecordingDispatcher() { setSignalDispatcher(this); }
  ~RecordingDispatcher() override { setSignalDispatcher(nullptr); }
  RecordingDispatcher(const RecordingDispatcher&) = delete;
  RecordingDispatcher& operator=(const RecordingDispatcher&) = delete;

  void dispatch(std::shared_ptr<Connection> connection, EventArgs args) override {
    queue.push_back(Delivery{std::move(connection), std::move(args)});
  }

  /// Runs every queued delivery in order; returns how many ran.
  std::size_t drain() {
    std::size_t ran = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      Delivery d = queue[i];  // the callback may append to the queue
      if (d.connection->disconnected) continue;
      if (auto* c = dynamic_cast<CallbackConnection*>(d.connection.get())) {
        c->deliver(d.args);
        ++ran;
      }
    }
    queue.clear();
    return ran;
  }

  std::vector<Delivery> queue;
};

/// Connects `fn` to `key` of `instance`; returns the connection.
inline std::shared_ptr<CallbackConnection> listen(
    Instance& instance, std::string_view key, std::function<void(const std::vector<Value>&)> fn,
    bool once = false) {
  auto c = std::make_shared<CallbackConnection>();
  c->callback = std::move(fn);
  c->once = once;
  instance.getOrCreateSignal(key).push_back(c);
  return c;
}

/// Short text of a Value for event logs: instance Names, strings, numbers, "nil".
inline std::string describe(const Value& v) {
  if (v.isNil()) return "nil";
  if (const auto* i = v.asIf<ValueKind::Instance>()) return (*i)->name();
  if (const auto* s = v.asIf<ValueKind::String>()) return *s;
  if (const auto* n = v.asIf<ValueKind::Number>()) return std::to_string(*n);
  if (const auto* b = v.asIf<ValueKind::Boolean>()) return *b ? "true" : "false";
  return v.kindName();
}

/// Collects "<instance> <key>(<args>)" lines in delivery order.
class EventLog {
 public:
  /// Logs every delivery of `key` on `instance`.
  void watch(Instance& instance, const std::string& key) {
    const std::string label = instance.name() + " " + key;
    listen(instance, key, [this, label](const std::vector<Value>& args) {
      std::string line = label + "(";
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) line += ",";
        line += describe(args[i]);
      }
      lines.push_back(line + ")");
    });
  }
  std::vector<std::string> lines;
};

}  // namespace vorn::test
