// The instance tree: construction, renaming, parent changes with their events, destroy,
// clone, enumeration and lookups.
#include "object/instance.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "object/reparent_hook.h"

namespace vorn {

namespace {

uint64_t movesSoFar = 0;   // treeGeneration
uint64_t valuesSoFar = 0;  // valueGeneration

TreeMoveLog& moveLog() noexcept {
  static TreeMoveLog log;
  return log;
}

void logTreeEvent(const Instance& instance, TreeMoveLog::Kind kind) noexcept {
  TreeMoveLog& log = moveLog();
  log.events[log.count % TreeMoveLog::ringSize] = {&instance, kind};
  ++log.count;
}

using InstanceRef = std::shared_ptr<Instance>;

void collectDescendants(const Instance& node, std::vector<InstanceRef>& out) {
  for (const InstanceRef& child : node.children()) {
    out.push_back(child);
    collectDescendants(*child, out);
  }
}

const Instance* topOf(const Instance* node) noexcept {
  while (node->parent()) node = node->parent();
  return node;
}

Instance* dataModelAbove(const Instance* node) noexcept {
  const Instance* top = topOf(node);
  return top->isA("DataModel") ? const_cast<Instance*>(top) : nullptr;
}

// Level-first within each subtree: direct children, then each child's subtree in turn.
template <class Match>
Instance* findChild(const Instance& node, bool recursive, const Match& match) noexcept {
  for (const InstanceRef& child : node.children()) {
    if (match(*child)) return child.get();
  }
  if (!recursive) return nullptr;
  for (const InstanceRef& child : node.children()) {
    if (Instance* found = findChild(*child, true, match)) return found;
  }
  return nullptr;
}

// An Instance Value for `x` through its weak self reference; nil when not shared-owned.
Value instanceValue(Instance* x) {
  if (!x) return Value();
  return Value(x->weak_from_this().lock());
}

// Below this many children a lookup by name scans them.
constexpr std::size_t indexedChildCount = 32;

}  // namespace

// First child by name among the indexed children (the parent's ChildList slots [0, named_)):
// an open-addressed table of (hash, first child, the others), so indexing a uniquely named
// child costs no allocation, growing rehashes no text, and a child that leaves or is renamed
// is taken out without a rebuild. Names are read through the children. Children sharing a
// name are kept in a min-heap by slot: slots keep the children's order (compaction renumbers
// them but never reorders), so the heap stays valid, and every change costs O(log k) for k
// children of one name instead of a walk to the next one.
struct Instance::ChildNames {
  using Heap = std::vector<Instance*>;
  struct Slot {
    std::size_t hash = 0;
    Instance* first = nullptr;   // null: empty
    std::unique_ptr<Heap> many;  // null while one child has the name; else all of them
  };
  std::vector<Slot> slots;  // a power of two long, at most half full
  std::size_t used = 0;

  static std::size_t hashOf(std::string_view name) noexcept {
    return std::hash<std::string_view>{}(name);
  }
  std::size_t slotOf(std::string_view name, std::size_t hash) const noexcept {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (!slot.first || (slot.hash == hash && slot.first->name() == name)) return i;
    }
  }
  Instance* find(std::string_view name) const noexcept {
    if (slots.empty()) return nullptr;
    return slots[slotOf(name, hashOf(name))].first;
  }
  // Indexes `child` under its name.
  void add(Instance* child) {
    if ((used + 1) * 2 > slots.size()) grow();
    const std::size_t hash = hashOf(child->name());
    Slot& slot = slots[slotOf(child->name(), hash)];
    if (!slot.first) {
      slot.hash = hash;
      slot.first = child;
      ++used;
      return;
    }
    if (!slot.many) {
      auto many = std::make_unique<Heap>();
      many->reserve(4);
      many->push_back(slot.first);
      slot.first->nameRank_ = 0;
      slot.many = std::move(many);
    }
    Heap& heap = *slot.many;
    if (heap.size() >= maxRank) throw std::bad_alloc();  // out of ranks: lookups scan
    heap.push_back(child);
    place(heap, child, heap.size() - 1);
    slot.first = heap.front();
  }
  // Takes out the indexed `child` under its name.
  void remove(const Instance& child) noexcept {
    if (slots.empty()) return;
    const std::size_t at = slotOf(child.name(), hashOf(child.name()));
    Slot& slot = slots[at];
    if (!slot.first) return;  // not reached: every indexed child has its slot
    if (!slot.many) {
      if (slot.first == &child) erase(at);
      return;
    }
    Heap& heap = *slot.many;
    const std::size_t rank = child.nameRank_;
    if (rank >= heap.size() || heap[rank] != &child) return;  // not reached either
    Instance* last = heap.back();
    heap.pop_back();
    if (heap.empty()) return erase(at);
    // Kept when one is left: a name that goes back and forth between two children
    // allocates nothing.
    if (rank < heap.size()) place(heap, last, rank);
    slot.first = heap.front();
  }
  // Puts `child` at `rank` of `heap` and moves it up or down to where its slot belongs.
  static void place(Heap& heap, Instance* child, std::size_t rank) noexcept {
    const uint32_t key = child->childSlot_;
    while (rank > 0) {
      const std::size_t up = (rank - 1) / 2;
      if (heap[up]->childSlot_ < key) break;
      heap[rank] = heap[up];
      heap[rank]->nameRank_ = static_cast<uint32_t>(rank);
      rank = up;
    }
    for (;;) {
      std::size_t down = 2 * rank + 1;
      if (down >= heap.size()) break;
      if (down + 1 < heap.size() && heap[down + 1]->childSlot_ < heap[down]->childSlot_) ++down;
      if (key < heap[down]->childSlot_) break;
      heap[rank] = heap[down];
      heap[rank]->nameRank_ = static_cast<uint32_t>(rank);
      rank = down;
    }
    heap[rank] = child;
    child->nameRank_ = static_cast<uint32_t>(rank);
  }
  // Empties a slot, moving later entries of its probe run back so none is cut off.
  void erase(std::size_t hole) noexcept {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t j = (hole + 1) & mask; slots[j].first; j = (j + 1) & mask) {
      const std::size_t home = slots[j].hash & mask;
      // Movable when its home is not cyclically inside (hole, j].
      const bool between = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (!between) {
        slots[hole] = std::move(slots[j]);
        hole = j;
      }
    }
    slots[hole] = Slot{};
    --used;
  }
  void grow() {
    std::vector<Slot> old =
        std::exchange(slots, std::vector<Slot>(std::max<std::size_t>(64, slots.size() * 2)));
    const std::size_t mask = slots.size() - 1;
    for (Slot& s : old) {
      if (!s.first) continue;
      std::size_t i = s.hash & mask;
      while (slots[i].first) i = (i + 1) & mask;
      slots[i] = std::move(s);
    }
  }
};

const ChildList::value_type& ChildList::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("child index out of range");
  return (*this)[i];
}

void ChildList::push_back(value_type child) {
  if (items_.size() >= std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("too many children");
  }
  child->childSlot_ = static_cast<uint32_t>(items_.size());
  items_.push_back(std::move(child));
}

bool ChildList::holds(const Instance* child) const noexcept {
  return child->childSlot_ < items_.size() && items_[child->childSlot_].get() == child;
}

bool ChildList::erase(const Instance* child) noexcept {
  if (!holds(child)) return false;
  items_[child->childSlot_].reset();
  ++holes_;
  while (!items_.empty() && !items_.back()) {
    items_.pop_back();
    --holes_;
  }
  if (named_ > items_.size()) named_ = static_cast<uint32_t>(items_.size());
  // Closed once they outnumber the children: amortised O(1) a departure.
  if (holes_ >= 32 && holes_ > size()) compact();
  return true;
}

void ChildList::compact() const noexcept {
  uint32_t out = 0;
  uint32_t named = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]) continue;
    if (i < named_) ++named;
    items_[i]->childSlot_ = out;
    if (i != out) items_[out] = std::move(items_[i]);
    ++out;
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(out), items_.end());
  holes_ = 0;
  named_ = named;
}

Instance::Instance(const ClassDescriptor& cls) : class_(&cls), name_(cls.name) {}

uint64_t treeGeneration() noexcept { return movesSoFar; }

const TreeMoveLog& treeMoveLog() noexcept { return moveLog(); }

void watchTree(const Instance& root) noexcept { const_cast<Instance&>(root).watched_ = true; }

uint64_t valueGeneration() noexcept { return valuesSoFar; }

Instance::~Instance() {
  // A tree freed with its root ends every walk of it, though nothing moved; and what was
  // remembered of a counted instance must not pass to the next one made at its address.
  if (!children_.empty() || class_->writesCounted) ++movesSoFar;
  if (departed_ || watched_) logTreeEvent(*this, TreeMoveLog::Kind::Ended);
  if (watched_) {
    // The tree goes with its root, and no move of its instances tells of it.
    auto leave = [](auto& self, const Instance& node) -> void {
      for (const InstanceRef& child : node.children()) {
        logTreeEvent(*child, TreeMoveLog::Kind::Left);
        child->departed_ = true;
        self(self, *child);
      }
    };
    leave(leave, *this);
  }
  for (const InstanceRef& child : children_) {
    if (child && child->parent_ == this) child->parent_ = nullptr;
  }
}

void Instance::ancestryChanged() {}

bool Instance::isA(std::string_view className) const noexcept {
  return vorn::isA(class_, className);
}

void Instance::setName(std::string name) {
  if (name == name_) return;
  ChildNames* index = parent_ ? parent_->childNames_.get() : nullptr;
  const ChildList* siblings = parent_ ? &parent_->children_ : nullptr;
  if (index && siblings->holds(this) && childSlot_ < siblings->named_) {
    index->remove(*this);
    name_ = std::move(name);
    try {
      index->add(this);
    } catch (const std::bad_alloc&) {
      parent_->childNames_.reset();  // out of memory: lookups scan until it is rebuilt
    }
  } else {
    name_ = std::move(name);
  }
  if (class_->writesCounted) ++valuesSoFar;
  propertyChanged("Name");
}

void Instance::setArchivable(bool archivable) {
  if (archivable == archivable_) return;
  archivable_ = archivable;
  propertyChanged("Archivable");
}

void Instance::setParent(Instance* newParent) {
  if (newParent == parent_) return;
  if (parentLocked_) {
    throw ScriptError("The Parent property of " + name_ + " is locked, current parent: " +
                      (parent_ ? parent_->name_ : std::string("NULL")) + ", new parent " +
                      (newParent ? newParent->name_ : std::string("NULL")));
  }
  if (newParent == this) {
    throw ScriptError("Attempt to set " + getFullName() + " as its own parent");
  }
  for (const Instance* a = newParent ? newParent->parent_ : nullptr; a; a = a->parent_) {
    if (a == this) {
      throw ScriptError("Attempt to set parent of " + getFullName() + " to " +
                        newParent->getFullName() + " would result in circular reference");
    }
  }
  reparent(newParent);
}

void (*reparentHook)(Instance& moving) = nullptr;

bool Instance::inWatchedTree(const Instance* node) noexcept {
  for (; node; node = node->parent_) {
    if (node->watched_) return true;
  }
  return false;
}

void Instance::logWatchedMove(std::span<const std::shared_ptr<Instance>> nodes,
                              const Instance* oldParent, const Instance* newParent) noexcept {
  const bool placed = inWatchedTree(newParent);
  if (!placed && !inWatchedTree(oldParent)) return;
  for (const InstanceRef& node : nodes) {
    logTreeEvent(*node, placed ? TreeMoveLog::Kind::Placed : TreeMoveLog::Kind::Left);
    node->departed_ = !placed;
  }
}

void Instance::reparent(Instance* newParent) {
  if (reparentHook) reparentHook(*this);
  const InstanceRef self = shared_from_this();
  Instance* const oldParent = parent_;
  Instance* const oldRoot = rootDataModel();

  // Self, then the descendants in pre-order; a leaf (most moves) needs no list.
  std::vector<InstanceRef> subtree;
  if (!children_.empty()) {
    subtree.push_back(self);
    collectDescendants(*this, subtree);
  }
  const std::span<const InstanceRef> nodes =
      subtree.empty() ? std::span<const InstanceRef>(&self, 1) : std::span<const InstanceRef>(subtree);

  if (oldParent) {
    for (const InstanceRef& node : nodes) {
      for (Instance* a = oldParent; a; a = a->parent_) {
        if (a->hasListeners("DescendantRemoving")) a->fire("DescendantRemoving", {Value(node)});
      }
    }
    ChildList& siblings = oldParent->children_;
    if (oldParent->childNames_ && siblings.holds(this) && childSlot_ < siblings.named_) {
      oldParent->childNames_->remove(*this);
    }
    siblings.erase(this);
    if (oldParent->hasListeners("ChildRemoved")) oldParent->fire("ChildRemoved", {Value(self)});
  }

  parent_ = newParent;
  ++movesSoFar;
  logWatchedMove(nodes, oldParent, newParent);

  if (newParent) {
    newParent->children_.push_back(self);
    for (const InstanceRef& node : nodes) {
      for (Instance* a = newParent; a; a = a->parent_) {
        if (a->hasListeners("DescendantAdded")) a->fire("DescendantAdded", {Value(node)});
      }
    }
    if (newParent->hasListeners("ChildAdded")) newParent->fire("ChildAdded", {Value(self)});
  }

  // AncestryChanged on the descendants first, then on the moved instance itself.
  bool parentArgMade = false;
  Value parentArg;
  auto fireAncestry = [&](Instance& node) {
    if (!node.hasListeners("AncestryChanged")) return;
    if (!parentArgMade) {
      parentArg = instanceValue(newParent);
      parentArgMade = true;
    }
    node.fire("AncestryChanged", {Value(self), parentArg});
  };
  for (std::size_t i = 1; i < nodes.size(); ++i) fireAncestry(*nodes[i]);
  fireAncestry(*self);

  for (const InstanceRef& node : nodes) node->ancestryChanged();

  propertyChanged("Parent");

  Instance* const newRoot = dataModelAbove(this);
  if (newRoot != oldRoot) {
    if (oldRoot) {
      for (const InstanceRef& node : nodes) {
        if (dataModelHook) dataModelHook(*node, false);
      }
    }
    if (newRoot) {
      for (const InstanceRef& node : nodes) {
        if (dataModelHook) dataModelHook(*node, true);
      }
    }
  }
}

void Instance::destroy() {
  if (destroyed_) return;
  const InstanceRef self = shared_from_this();
  fire("Destroying", {});
  destroyed_ = true;
  if (parent_) reparent(nullptr);
  parentLocked_ = true;
  if (events_) {
    // Dropped, not disconnected: deliveries already queued (Destroying among them) still run.
    for (auto& [key, list] : *events_) {
      for (const auto& connection : list) connection->connected = false;
      list.clear();
    }
  }
  const std::vector<InstanceRef> children = children_;
  for (const InstanceRef& child : children) child->destroy();
}

void Instance::clearAllChildren() {
  const std::vector<InstanceRef> children = children_;
  for (const InstanceRef& child : children) child->destroy();
}

std::shared_ptr<Instance> Instance::clone() {
  if (!archivable_) return nullptr;
  CloneMap map;
  InstanceRef root = cloneTree(map);
  if (!root) return nullptr;

  std::vector<InstanceRef> copies;
  copies.push_back(root);
  collectDescendants(*root, copies);
  // References into the copied subtree are redirected to the copies.
  std::unordered_map<const ClassDescriptor*, std::vector<PropertyDescriptor*>> objectProps;
  for (const InstanceRef& copy : copies) {
    auto [it, fresh] = objectProps.try_emplace(copy->class_);
    if (fresh) {
      for (PropertyDescriptor* p : classProperties(copy->class_)) {
        if (p->kind == PropKind::Object && p->setter && p->copied) it->second.push_back(p);
      }
    }
    for (PropertyDescriptor* p : it->second) {
      const Value v = p->getter(*copy);
      const auto* target = v.asIf<ValueKind::Instance>();
      if (!target) continue;
      auto mapped = map.find(target->get());
      if (mapped == map.end()) continue;
      p->setter(*copy, instanceValue(mapped->second));
    }
  }
  return root;
}

std::shared_ptr<Instance> Instance::cloneTree(CloneMap& map) {
  if (!class_->factory) return nullptr;
  InstanceRef copy = class_->factory();
  if (!copy) return nullptr;
  for (PropertyDescriptor* p : classProperties(class_)) {
    if (p->copied && p->setter) p->setter(*copy, p->getter(*this));
  }
  copy->attributes_ = attributes_;
  copy->tags_ = tags_;
  map[this] = copy.get();
  for (const InstanceRef& child : children_) {
    if (!child->archivable_) continue;
    if (InstanceRef childCopy = child->cloneTree(map)) childCopy->reparent(copy.get());
  }
  return copy;
}

std::vector<std::shared_ptr<Instance>> Instance::descendants() const {
  std::vector<InstanceRef> out;
  collectDescendants(*this, out);
  return out;
}

Instance* Instance::findFirstChild(std::string_view name, bool recursive) const noexcept {
  if (Instance* direct = directChildNamed(name); direct || !recursive) return direct;
  for (const InstanceRef& child : children_) {
    if (Instance* found = child->findFirstChild(name, true)) return found;
  }
  return nullptr;
}

Instance* Instance::directChildNamed(std::string_view name) const noexcept {
  if (children_.size() >= indexedChildCount) {
    try {
      if (!childNames_) {
        childNames_ = std::make_unique<ChildNames>();
        children_.named_ = 0;
      }
      ChildNames& index = *childNames_;
      const std::vector<InstanceRef>& items = children_.items_;
      for (; children_.named_ < items.size(); ++children_.named_) {
        if (Instance* child = items[children_.named_].get()) index.add(child);
      }
      return index.find(name);
    } catch (const std::bad_alloc&) {
      childNames_.reset();  // out of memory: the scan below still answers
    }
  }
  for (const InstanceRef& child : children_) {
    if (child->name_ == name) return child.get();
  }
  return nullptr;
}

Instance* Instance::findFirstChildOfClass(std::string_view className) const noexcept {
  return findChild(*this, false,
                   [className](const Instance& c) { return c.class_->name == className; });
}

Instance* Instance::findFirstChildWhichIsA(std::string_view className,
                                           bool recursive) const noexcept {
  return findChild(*this, recursive,
                   [className](const Instance& c) { return c.isA(className); });
}

std::string Instance::getFullName() const {
  std::vector<const Instance*> chain;
  for (const Instance* node = this; node; node = node->parent_) chain.push_back(node);
  if (chain.size() >= 2 && chain.back()->isA("DataModel")) chain.pop_back();
  std::string full;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!full.empty()) full += '.';
    full += (*it)->name_;
  }
  return full;
}

bool Instance::isDescendantOf(const Instance* other) const noexcept {
  if (!other) return false;
  for (const Instance* a = parent_; a; a = a->parent_) {
    if (a == other) return true;
  }
  return false;
}

Instance* Instance::rootDataModel() const noexcept { return dataModelAbove(this); }

const Value* Instance::findStoredValue(const PropertyDescriptor* property) const noexcept {
  if (!stored_) return nullptr;
  auto it = stored_->find(property);
  return it == stored_->end() ? nullptr : &it->second;
}

void Instance::storeValue(const PropertyDescriptor* property, const Value& value) {
  if (!stored_) stored_ = std::make_unique<StoredValueMap>();
  auto [it, fresh] = stored_->try_emplace(property, value);
  if (!fresh) it->second = value;
  if (class_->writesCounted) ++valuesSoFar;
}

const std::shared_ptr<lua::ScriptRef>* Instance::findCallbackFunction(
    std::string_view name) const noexcept {
  if (!callbacks_) return nullptr;
  auto it = callbacks_->find(name);
  return it == callbacks_->end() ? nullptr : &it->second;
}

CallbackMap& Instance::callbackFunctions() {
  if (!callbacks_) callbacks_ = std::make_unique<CallbackMap>();
  return *callbacks_;
}

Value readProperty(const Instance& instance, std::string_view name) {
  const PropertyDescriptor* property = instance.classDescriptor()->findProperty(name);
  return property && property->getter ? property->getter(instance) : Value();
}

}  // namespace vorn
