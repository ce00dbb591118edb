// Instance events (firing, listener lists, change reports), attributes and tags.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "object/instance.h"

namespace vorn {

SignalDispatcher* signalDispatcher = nullptr;
std::function<void(Instance&, bool)> dataModelHook;
std::function<void(Instance&, const std::string&, bool)> tagHook;

namespace {

// -- Pooled event arguments -----------------------------------------------------------------
//
// Every firing that reaches a listener needs a shared argument list that outlives it (the
// deliveries are queued). The lists and the shared counts of finished firings are kept per
// thread, with their storage, and handed to the next firings.

constexpr std::size_t keptLists = 256;  // firings in flight at once, e.g. a frame's input
constexpr std::size_t keptCapacity = 8;  // a longer list is freed, not kept
constexpr std::size_t countBlockSize = 64;

// Set when this thread's pool is gone (thread exit); later releases free directly.
thread_local bool argsPoolGone = false;

// Fixed arrays: making the pool allocates nothing and cannot throw.
struct ArgsPool {
  std::array<std::vector<Value>*, keptLists> lists{};
  std::size_t listCount = 0;
  std::array<void*, keptLists> blocks{};
  std::size_t blockCount = 0;

  ~ArgsPool() {
    argsPoolGone = true;
    for (std::size_t i = 0; i < listCount; ++i) delete lists[i];
    for (std::size_t i = 0; i < blockCount; ++i) ::operator delete(blocks[i]);
  }
};

thread_local ArgsPool argsPool;

ArgsPool* livePool() noexcept { return argsPoolGone ? nullptr : &argsPool; }

// Empties a finished list and keeps it for the next firing.
struct RecycleArgs {
  void operator()(const std::vector<Value>* list) const noexcept {
    auto* own = const_cast<std::vector<Value>*>(list);
    own->clear();
    ArgsPool* pool = livePool();
    if (pool && own->capacity() <= keptCapacity && pool->listCount < keptLists) {
      pool->lists[pool->listCount++] = own;
    } else {
      delete own;
    }
  }
};

// Serves the shared count of a pooled list from blocks kept by the pool.
template <class T>
struct CountAllocator {
  using value_type = T;
  static constexpr bool pooled = sizeof(T) <= countBlockSize &&
                                 alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  CountAllocator() = default;
  template <class U>
  CountAllocator(const CountAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n != 1 || !pooled) return static_cast<T*>(::operator new(n * sizeof(T)));
    ArgsPool* pool = livePool();
    if (pool && pool->blockCount > 0) return static_cast<T*>(pool->blocks[--pool->blockCount]);
    return static_cast<T*>(::operator new(countBlockSize));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    ArgsPool* pool = n == 1 && pooled ? livePool() : nullptr;
    if (pool && pool->blockCount < keptLists) {
      pool->blocks[pool->blockCount++] = p;
    } else {
      ::operator delete(p);
    }
  }
  template <class U>
  bool operator==(const CountAllocator<U>&) const noexcept {
    return true;
  }
};

// A shared list filled by `fill`, from the pool when it has one.
template <class Fill>
EventArgs pooledArgs(const Fill& fill) {
  std::vector<Value>* list = nullptr;
  ArgsPool* pool = livePool();
  if (pool && pool->listCount > 0) {
    list = pool->lists[--pool->listCount];
  } else {
    list = new std::vector<Value>();
  }
  std::unique_ptr<const std::vector<Value>, RecycleArgs> held(list);
  if (list->capacity() == 0) list->reserve(4);
  fill(*list);
  // On failure the constructor recycles the list itself.
  return EventArgs(held.release(), RecycleArgs{}, CountAllocator<Value>{});
}

void dispatchAll(ConnectionList& list, EventArgs shared);

// The copies of the listener lists of the firings in progress on this thread, innermost
// last, kept with their storage: a firing with many listeners allocates nothing once warm.
thread_local bool snapshotsGone = false;  // set at thread exit; later firings copy on their own
struct Snapshots {
  std::vector<std::shared_ptr<Connection>> copies;
  ~Snapshots() { snapshotsGone = true; }
};
thread_local Snapshots snapshots;

void dispatchOne(ConnectionList& live, std::shared_ptr<Connection> connection, EventArgs args) {
  if (!connection->connected) return;
  if (connection->once) removeConnection(live, connection.get());
  if (SignalDispatcher* d = signalDispatcher) d->dispatch(std::move(connection), std::move(args));
}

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

// A set of strings owned elsewhere (which must not move while it is used), sized once for
// `capacity` entries: one allocation of 16 bytes a slot, no rehashing. Each entry has a mark.
class TextSet {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit TextSet(std::size_t capacity) {
    std::size_t size = 16;
    while (size < capacity + capacity / 2) size *= 2;
    slots_.resize(size);
  }
  // The slot of `text`, added unmarked when absent.
  std::size_t insert(const std::string& text) {
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(text));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.text) {
        slot.text = &text;
        slot.hash = hash;
        return i;
      }
      if (slot.hash == hash && *slot.text == text) return i;
    }
  }
  // The slot of `text`, or npos.
  std::size_t find(std::string_view text) const noexcept {
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(text));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.text) return npos;
      if (slot.hash == hash && *slot.text == text) return i;
    }
  }
  bool marked(std::size_t slot) const noexcept { return slots_[slot].marked; }
  void mark(std::size_t slot) noexcept { slots_[slot].marked = true; }

 private:
  struct Slot {
    const std::string* text = nullptr;  // null: empty
    uint32_t hash = 0;
    bool marked = false;
  };
  std::vector<Slot> slots_;
};

// Appends to `own` (the tag list of `instance`) each of `tags` in order whose slot in `seen`
// is unmarked, marking it, and tells the tag hook.
void appendTags(Instance& instance, std::vector<std::string>& own,
                const std::vector<std::string>& tags, TextSet& seen) {
  own.reserve(own.size() + tags.size());
  const bool tell = tagHook && instance.rootDataModel();
  for (const std::string& tag : tags) {
    const std::size_t slot = seen.insert(tag);
    if (seen.marked(slot)) continue;
    seen.mark(slot);
    own.push_back(tag);
    if (tell && tagHook) tagHook(instance, tag, true);
  }
}

}  // namespace

void setSignalDispatcher(SignalDispatcher* dispatcher) noexcept { signalDispatcher = dispatcher; }

void fireConnections(ConnectionList& list, std::vector<Value>&& args) {
  // The values move out; the storage stays with the caller, who may fill it again.
  struct Empty {
    std::vector<Value>& args;
    ~Empty() { args.clear(); }
  } empty{args};
  if (list.empty() || !signalDispatcher) return;
  dispatchAll(list, pooledArgs([&args](std::vector<Value>& out) {
                out.assign(std::make_move_iterator(args.begin()),
                           std::make_move_iterator(args.end()));
              }));
}

void fireConnections(ConnectionList& list, std::initializer_list<Value> args) {
  if (list.empty() || !signalDispatcher) return;
  dispatchAll(list, pooledArgs([args](std::vector<Value>& out) { out.assign(args); }));
}

namespace {

void dispatchAll(ConnectionList& list, EventArgs shared) {
  // The firing reaches the listeners present now, whatever the dispatcher does to the live
  // list: it walks a copy. Each copied reference, and the arguments at the last one, move on
  // into the dispatcher, so handing a delivery over touches no count twice.
  if (list.size() == 1) {
    dispatchOne(list, list.front(), std::move(shared));
    return;
  }
  // A firing that the dispatcher starts meanwhile appends after this one's copy.
  std::vector<std::shared_ptr<Connection>> own;
  std::vector<std::shared_ptr<Connection>>& copies = snapshotsGone ? own : snapshots.copies;
  const std::size_t base = copies.size();
  copies.insert(copies.end(), list.begin(), list.end());
  const std::size_t end = copies.size();
  struct Drop {
    std::vector<std::shared_ptr<Connection>>& copies;
    std::size_t base;
    ~Drop() { copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(base), copies.end()); }
  } drop{copies, base};
  for (std::size_t i = base; i < end; ++i) {
    std::shared_ptr<Connection> connection = std::move(copies[i]);
    dispatchOne(list, std::move(connection), i + 1 == end ? std::move(shared) : shared);
  }
}

}  // namespace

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
  // Most instances are listened to on a key or two: comparing the keys costs less than
  // hashing the one asked for.
  constexpr std::size_t scanned = 4;
  if (events_->size() <= scanned) {
    for (auto& [name, list] : *events_) {
      if (name == key) return &list;
    }
    return nullptr;
  }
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

void Instance::fire(std::string_view key, std::initializer_list<Value> args) {
  if (ConnectionList* list = findSignal(key)) fireConnections(*list, args);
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
  if (tags.empty() || &tags == &tags_) return;
  // Reserved before the set takes views into tags_. Marked: present or just added.
  tags_.reserve(tags_.size() + tags.size());
  TextSet seen(tags_.size() + tags.size());
  for (const std::string& tag : tags_) seen.mark(seen.insert(tag));
  appendTags(*this, tags_, tags, seen);
}

void Instance::setTags(const std::vector<std::string>& tags) {
  if (&tags == &tags_) return;
  // The wanted tags; an existing tag that is wanted is marked and kept in place.
  TextSet wanted(tags.size());
  for (const std::string& tag : tags) wanted.insert(tag);
  std::vector<std::string> removed;
  std::size_t kept = 0;
  for (std::string& tag : tags_) {
    const std::size_t slot = wanted.find(tag);
    if (slot == TextSet::npos) {
      removed.push_back(std::move(tag));
      continue;
    }
    wanted.mark(slot);
    if (&tags_[kept] != &tag) tags_[kept] = std::move(tag);
    ++kept;
  }
  tags_.resize(kept);
  if (tagHook && rootDataModel()) {
    for (const std::string& tag : removed) tagHook(*this, tag, false);
  }
  appendTags(*this, tags_, tags, wanted);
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
