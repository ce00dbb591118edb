// Instance events (firing, listener lists, change reports), attributes and tags.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "object/instance.h"

namespace vorn {

SignalDispatcher* signalDispatcher = nullptr;
std::function<void(Instance&, bool)> dataModelHook;
std::function<void(Instance&, const std::string&, bool)> tagHook;

namespace {

// Snapshots of up to this many listeners stay on the stack.
constexpr std::size_t inlineSnapshot = 8;

bool validAttributeName(std::string_view name) noexcept {
  if (name.empty() || name.size() > 100) return false;
  if (name.size() >= 3 && name.substr(0, 3) == "VAZ") return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
  });
}

bool supportedAttributeKind(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Vector3int16:
    case ValueKind::PhysicalProperties:
    case ValueKind::Table:
    case ValueKind::Function: return false;
    default: return true;
  }
}

void dispatchOne(ConnectionList& live, const std::shared_ptr<Connection>& connection,
                 const EventArgs& args) {
  if (!connection->connected) return;
  if (connection->once) removeConnection(live, connection.get());
  if (SignalDispatcher* d = signalDispatcher) d->dispatch(connection, args);
}

// Builds prefix + name on the stack when it fits, so a change report with listeners on
// other keys does not allocate for the lookup.
class KeyBuffer {
 public:
  KeyBuffer(std::string_view prefix, std::string_view name) {
    const std::size_t size = prefix.size() + name.size();
    if (size <= small_.size()) {
      std::memcpy(small_.data(), prefix.data(), prefix.size());
      if (!name.empty()) std::memcpy(small_.data() + prefix.size(), name.data(), name.size());
      view_ = std::string_view(small_.data(), size);
    } else {
      large_.reserve(size);
      large_.append(prefix).append(name);
      view_ = large_;
    }
  }
  KeyBuffer(const KeyBuffer&) = delete;
  KeyBuffer& operator=(const KeyBuffer&) = delete;
  std::string_view view() const noexcept { return view_; }

 private:
  std::array<char, 120> small_;
  std::string large_;
  std::string_view view_;
};

}  // namespace

void setSignalDispatcher(SignalDispatcher* dispatcher) noexcept { signalDispatcher = dispatcher; }

void fireConnections(ConnectionList& list, std::vector<Value>&& args) {
  std::vector<Value> consumed = std::move(args);
  args.clear();
  if (list.empty() || !signalDispatcher) return;
  const EventArgs shared = std::make_shared<const std::vector<Value>>(std::move(consumed));
  // The snapshot keeps this firing to the listeners present now, whatever the dispatcher
  // does to the live list.
  if (list.size() <= inlineSnapshot) {
    std::array<std::shared_ptr<Connection>, inlineSnapshot> snapshot;
    const std::size_t n = list.size();
    std::copy(list.begin(), list.end(), snapshot.begin());
    for (std::size_t i = 0; i < n; ++i) dispatchOne(list, snapshot[i], shared);
  } else {
    const ConnectionList snapshot = list;
    for (const auto& connection : snapshot) dispatchOne(list, connection, shared);
  }
}

void removeConnection(ConnectionList& list, Connection* connection) noexcept {
  auto it = std::find_if(list.begin(), list.end(),
                         [connection](const auto& c) { return c.get() == connection; });
  if (it == list.end()) return;
  (*it)->connected = false;
  list.erase(it);
}

// -- Instance: events -----------------------------------------------------------------------

ConnectionList* Instance::findSignal(std::string_view key) noexcept {
  if (!events_) return nullptr;
  auto it = events_->find(key);
  return it == events_->end() ? nullptr : &it->second;
}

ConnectionList& Instance::getOrCreateSignal(std::string_view key) {
  if (!events_) events_ = std::make_unique<EventListMap>();
  auto it = events_->find(key);
  if (it == events_->end()) it = events_->emplace(std::string(key), ConnectionList{}).first;
  return it->second;
}

void Instance::fire(std::string_view key, std::vector<Value>&& args) {
  if (ConnectionList* list = findSignal(key)) {
    fireConnections(*list, std::move(args));
  } else {
    args.clear();
  }
}

bool Instance::hasListeners(std::string_view key) const noexcept {
  return const_cast<Instance*>(this)->liveListeners(key) != nullptr;
}

ConnectionList* Instance::liveListeners(std::string_view key) noexcept {
  if (!signalDispatcher || !events_ || events_->empty()) return nullptr;
  ConnectionList* list = findSignal(key);
  return list && !list->empty() ? list : nullptr;
}

void Instance::propertyChanged(std::string_view name) {
  // Nobody listening to anything is the common case: no key is built, nothing allocates.
  if (!signalDispatcher || !events_ || events_->empty()) return;
  if (ConnectionList* changed = liveListeners("Changed")) {
    fireConnections(*changed, {Value(name)});
  }
  const KeyBuffer key("Changed:", name);
  if (ConnectionList* perProperty = liveListeners(key.view())) {
    fireConnections(*perProperty, {});
  }
}

// -- Instance: attributes -------------------------------------------------------------------

const Value* Instance::findAttribute(std::string_view name) const noexcept {
  for (const auto& [key, value] : attributes_) {
    if (key == name) return &value;
  }
  return nullptr;
}

void Instance::setAttribute(const std::string& name, const Value& value) {
  if (!validAttributeName(name)) throw ScriptError("Attribute name '" + name + "' is invalid");
  if (!supportedAttributeKind(value.kind())) {
    throw ScriptError(std::string(value.kindName()) + " is not a supported attribute type");
  }
  auto it = std::find_if(attributes_.begin(), attributes_.end(),
                         [&name](const auto& pair) { return pair.first == name; });
  // `name` may be the key of the pair being removed; the pair is kept alive until the end.
  std::pair<std::string, Value> removed;
  if (value.isNil()) {
    if (it == attributes_.end()) return;
    removed = std::move(*it);
    attributes_.erase(it);
  } else if (it != attributes_.end()) {
    if (it->second == value) return;
    it->second = value;
  } else {
    attributes_.emplace_back(name, value);
  }
  if (!signalDispatcher || !events_ || events_->empty()) return;
  const std::string_view changed = removed.first.empty() ? std::string_view(name) : removed.first;
  if (ConnectionList* list = liveListeners("AttributeChanged")) {
    fireConnections(*list, {Value(changed)});
  }
  const KeyBuffer key("Attribute:", changed);
  if (ConnectionList* list = liveListeners(key.view())) fireConnections(*list, {});
}

// -- Instance: tags -------------------------------------------------------------------------

void Instance::addTag(const std::string& tag) {
  if (hasTag(tag)) return;
  tags_.push_back(tag);
  if (tagHook && rootDataModel()) tagHook(*this, tag, true);
}

void Instance::addTags(const std::vector<std::string>& tags) {
  if (tags.empty()) return;
  // Reserved first, so the views into tags_ stay valid while it grows.
  tags_.reserve(tags_.size() + tags.size());
  std::unordered_set<std::string_view> present(tags_.begin(), tags_.end());
  const bool tell = tagHook && rootDataModel();
  for (const std::string& tag : tags) {
    if (present.count(tag)) continue;
    tags_.push_back(tag);
    present.insert(tags_.back());
    if (tell && tagHook) tagHook(*this, tag, true);
  }
}

void Instance::setTags(const std::vector<std::string>& tags) {
  if (&tags == &tags_) return;
  const std::unordered_set<std::string_view> wanted(tags.begin(), tags.end());
  std::vector<std::string> kept;
  std::vector<std::string> removed;
  for (std::string& tag : tags_) (wanted.count(tag) ? kept : removed).push_back(std::move(tag));
  tags_ = std::move(kept);
  if (tagHook && rootDataModel()) {
    for (const std::string& tag : removed) tagHook(*this, tag, false);
  }
  addTags(tags);
}

void Instance::removeTag(const std::string& tag) {
  auto it = std::find(tags_.begin(), tags_.end(), tag);
  if (it == tags_.end()) return;
  // `tag` may name the entry itself; keep the text alive past the erase.
  const std::string removed = std::move(*it);
  tags_.erase(it);
  if (tagHook && rootDataModel()) tagHook(*this, removed, false);
}

bool Instance::hasTag(std::string_view tag) const noexcept {
  return std::find(tags_.begin(), tags_.end(), tag) != tags_.end();
}

}  // namespace vorn
