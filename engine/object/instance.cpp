// The instance tree: construction, renaming, parent changes with their events, destroy,
// clone, enumeration and lookups.
#include "object/instance.h"

#include <algorithm>
#include <functional>
#include <new>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace vorn {

namespace {

uint64_t movesSoFar = 0;   // treeGeneration
uint64_t valuesSoFar = 0;  // valueGeneration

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

// First child by name among children_[0, indexed): an open-addressed table of (hash, first
// child, how many indexed children have the name), so indexing a child costs no allocation,
// growing rehashes no text, and a child that leaves is taken out without a rebuild. Names are
// read through the children.
struct Instance::ChildNames {
  struct Slot {
    std::size_t hash = 0;
    Instance* child = nullptr;  // null: empty
    std::size_t count = 0;
  };
  std::vector<Slot> slots;  // a power of two long, at most half full
  std::size_t used = 0;
  std::size_t indexed = 0;

  static std::size_t hashOf(std::string_view name) noexcept {
    return std::hash<std::string_view>{}(name);
  }
  std::size_t slotOf(std::string_view name, std::size_t hash) const noexcept {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (!slot.child || (slot.hash == hash && slot.child->name() == name)) return i;
    }
  }
  Instance* find(std::string_view name) const noexcept {
    if (slots.empty()) return nullptr;
    return slots[slotOf(name, hashOf(name))].child;
  }
  // Indexes the child after the indexed ones.
  void add(Instance* child) {
    if ((used + 1) * 2 > slots.size()) grow();
    const std::size_t hash = hashOf(child->name());
    Slot& slot = slots[slotOf(child->name(), hash)];
    if (!slot.child) {
      slot = Slot{hash, child, 0};
      ++used;
    }
    ++slot.count;
    ++indexed;
  }
  // Takes out `child`, which was at `position` of `children` before it left.
  void remove(const Instance& child, std::size_t position, const ChildList& children) noexcept {
    if (position >= indexed) return;
    --indexed;
    const std::size_t at = slotOf(child.name(), hashOf(child.name()));
    Slot& slot = slots[at];
    if (!slot.child) return;  // not reached: every indexed child has its slot
    if (--slot.count == 0) return erase(at);
    if (slot.child != &child) return;
    // The first of its name left: the next one is further on among the indexed children.
    for (std::size_t i = position; i < indexed; ++i) {
      if (children[i]->name() == child.name()) {
        slot.child = children[i].get();
        return;
      }
    }
  }
  // Empties a slot, moving later entries of its probe run back so none is cut off.
  void erase(std::size_t hole) noexcept {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t j = (hole + 1) & mask; slots[j].child; j = (j + 1) & mask) {
      const std::size_t home = slots[j].hash & mask;
      // Movable when its home is not cyclically inside (hole, j].
      const bool between = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (!between) {
        slots[hole] = slots[j];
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
    for (const Slot& s : old) {
      if (!s.child) continue;
      std::size_t i = s.hash & mask;
      while (slots[i].child) i = (i + 1) & mask;
      slots[i] = s;
    }
  }
};

const ChildList::value_type& ChildList::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("child index out of range");
  return (*this)[i];
}

void ChildList::push_back(value_type child) { items_.push_back(std::move(child)); }

std::size_t ChildList::erase(const Instance* child) noexcept {
  // Searched from both ends at once: leaving from either end costs O(1).
  const auto first = items_.begin() + static_cast<std::ptrdiff_t>(head_);
  auto it = items_.end();
  for (auto front = first, back = items_.end(); front < back; ++front) {
    if (front->get() == child) {
      it = front;
      break;
    }
    if ((--back)->get() == child) {
      it = back;
      break;
    }
  }
  if (it == items_.end()) return npos;
  const auto at = static_cast<std::size_t>(it - first);
  if (it - first < items_.end() - it) {
    // Nearer the front: the earlier children move up one slot and the front slot is left.
    std::move_backward(first, it, it + 1);
    first->reset();
    ++head_;
  } else {
    items_.erase(it);
  }
  if (head_ == items_.size()) {
    items_.clear();
    head_ = 0;
  } else if (head_ >= 32 && head_ >= 2 * size()) {
    // Left slots are reclaimed once they outnumber the children twice over: amortised O(1).
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return at;
}

Instance::Instance(const ClassDescriptor& cls) : class_(&cls), name_(cls.name) {}

uint64_t treeGeneration() noexcept { return movesSoFar; }

uint64_t valueGeneration() noexcept { return valuesSoFar; }

Instance::~Instance() {
  // A tree freed with its root ends every walk of it, though nothing moved; and what was
  // remembered of a counted instance must not pass to the next one made at its address.
  if (!children_.empty() || class_->writesCounted) ++movesSoFar;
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
  if (parent_) parent_->childNames_.reset();
  name_ = std::move(name);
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

void Instance::reparent(Instance* newParent) {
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
    const std::size_t at = oldParent->children_.erase(this);
    if (at != ChildList::npos && oldParent->childNames_) {
      oldParent->childNames_->remove(*this, at, oldParent->children_);
    }
    if (oldParent->hasListeners("ChildRemoved")) oldParent->fire("ChildRemoved", {Value(self)});
  }

  parent_ = newParent;
  ++movesSoFar;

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
      if (!childNames_) childNames_ = std::make_unique<ChildNames>();
      ChildNames& index = *childNames_;
      while (index.indexed < children_.size()) index.add(children_[index.indexed].get());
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

}  // namespace vorn
