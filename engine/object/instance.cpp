// The instance tree: construction, renaming, parent changes with their events, destroy,
// clone, enumeration and lookups.
#include "object/instance.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace vorn {

namespace {

uint64_t movesSoFar = 0;  // treeGeneration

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

struct Instance::ChildNames {
  std::unordered_map<std::string_view, Instance*> first;  // views into the children's names
  std::size_t indexed = 0;                                // children_[0, indexed) are in
};

Instance::Instance(const ClassDescriptor& cls) : class_(&cls), name_(cls.name) {}

uint64_t treeGeneration() noexcept { return movesSoFar; }

Instance::~Instance() {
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

  std::vector<InstanceRef> nodes;
  nodes.push_back(self);
  collectDescendants(*this, nodes);

  if (oldParent) {
    for (const InstanceRef& node : nodes) {
      for (Instance* a = oldParent; a; a = a->parent_) {
        if (a->hasListeners("DescendantRemoving")) a->fire("DescendantRemoving", {Value(node)});
      }
    }
    auto& siblings = oldParent->children_;
    auto it = std::find(siblings.begin(), siblings.end(), self);
    if (it != siblings.end()) {
      siblings.erase(it);
      oldParent->childNames_.reset();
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
      for (; index.indexed < children_.size(); ++index.indexed) {
        Instance* child = children_[index.indexed].get();
        index.first.try_emplace(child->name_, child);
      }
      auto it = index.first.find(name);
      return it == index.first.end() ? nullptr : it->second;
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
