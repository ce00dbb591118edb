// vorn::Instance: the game object and the tree it lives in, with its events, attributes and
// tags (instance_events.cpp), and ScriptError, the script-visible failure of those operations.
//
// Instances are made with std::make_shared and only ever owned through std::shared_ptr: a
// parent owns its children, the parent link is a plain pointer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "object/class_registry.h"
#include "object/instance_events.h"
#include "object/value.h"

namespace vorn {

namespace lua {
class ScriptRef;
}

/// A failure whose message is exactly the text a script sees.
class ScriptError : public std::runtime_error {
 public:
  explicit ScriptError(const std::string& message) : std::runtime_error(message) {}
};

/// Functions scripts assigned to callback members, by member name.
using CallbackMap =
    std::unordered_map<std::string, std::shared_ptr<lua::ScriptRef>, StringHash, std::equal_to<>>;
/// Values of stored properties; a missing entry means the property's default.
using StoredValueMap = std::unordered_map<const PropertyDescriptor*, Value>;
/// Listener lists by event key, made on first use and never removed.
using EventListMap = std::unordered_map<std::string, ConnectionList, StringHash, std::equal_to<>>;
/// Attributes in the order first set.
using AttributeList = std::vector<std::pair<std::string, Value>>;
/// Source instance to its copy, filled while cloning.
using CloneMap = std::unordered_map<const Instance*, Instance*>;

/// An instance's children in arrival order.
///
/// A child leaving from anywhere costs amortised O(1): it leaves a hole in its slot, and the
/// holes are closed once they outnumber the children or before the list is next read in order.
/// Read through this interface the list is always exact, also while children leave. Not
/// copyable: a copy that outlives changes to the tree is made by converting to a vector.
class ChildList {
 public:
  using value_type = std::shared_ptr<Instance>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  ChildList() = default;
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;

  const_iterator begin() const noexcept {
    settle();
    return items_.begin();
  }
  const_iterator end() const noexcept {
    settle();
    return items_.end();
  }
  std::size_t size() const noexcept { return items_.size() - holes_; }
  bool empty() const noexcept { return size() == 0; }
  const value_type& operator[](std::size_t i) const noexcept {
    settle();
    return items_[i];
  }
  const value_type& at(std::size_t i) const;
  const value_type& front() const noexcept { return (*this)[0]; }
  const value_type& back() const noexcept {
    settle();
    return items_.back();
  }
  operator std::vector<value_type>() const { return {begin(), end()}; }
  operator std::span<const value_type>() const noexcept { return {begin(), end()}; }

 private:
  friend class Instance;
  void push_back(value_type child);
  /// Whether `child` is listed here.
  bool holds(const Instance* child) const noexcept;
  /// Empties the slot of `child`; false when it is not listed here.
  bool erase(const Instance* child) noexcept;
  void settle() const noexcept {
    if (holes_ != 0) compact();
  }
  /// Closes the holes, keeping the order; children learn their new slots.
  void compact() const noexcept;

  // Null entries are holes left by children that left; the last entry is never one.
  // Slot numbers fit 32 bits (push_back refuses more), so an Instance stays small.
  mutable std::vector<value_type> items_;
  mutable uint32_t holes_ = 0;
  // items_[0, named_) are in the owner's name index.
  mutable uint32_t named_ = 0;
};

/// The game object.
///
/// The callback, stored-value and event maps are made on first use: most instances never
/// need them, and an empty instance stays small.
class Instance : public std::enable_shared_from_this<Instance> {
 public:
  /// An unparented instance of `cls`, named after it. Fires nothing.
  explicit Instance(const ClassDescriptor& cls);
  /// Detaches the children that are still listed (they survive if held elsewhere).
  virtual ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  /// Called after a property changed; fires "Changed" (name) and "Changed:" + name.
  virtual void propertyChanged(std::string_view name);
  /// Called on every node of a subtree that has just moved; does nothing here.
  virtual void ancestryChanged();

  // -- Identity --------------------------------------------------------------------------

  /// The Name.
  const std::string& name() const noexcept { return name_; }
  /// The class record; never null.
  const ClassDescriptor* classDescriptor() const noexcept { return class_; }
  /// The class name.
  const std::string& className() const noexcept { return class_->name; }
  /// Whether the class or one of its bases is named `className`.
  bool isA(std::string_view className) const noexcept;
  /// Renames; reports "Name" when the name differs.
  void setName(std::string name);
  /// The Archivable flag (Clone skips what is not archivable).
  bool archivable() const noexcept { return archivable_; }
  /// Sets Archivable; reports "Archivable" when it differs.
  void setArchivable(bool archivable);
  /// Whether Parent can no longer change (set by destroy).
  bool parentLocked() const noexcept { return parentLocked_; }
  /// Whether destroy has run.
  bool destroyed() const noexcept { return destroyed_; }

  // -- Tree ------------------------------------------------------------------------------

  /// The parent, or null.
  Instance* parent() const noexcept { return parent_; }
  /// The children in arrival order.
  const ChildList& children() const noexcept { return children_; }
  /// Guarded Parent change; throws ScriptError when locked, self or a cycle.
  void setParent(Instance* newParent);
  /// Unchecked move with every tree event, hook and notification.
  void reparent(Instance* newParent);
  /// Leaves the tree for good: detaches, locks Parent, drops listeners, destroys children.
  void destroy();
  /// Destroys every child.
  void clearAllChildren();
  /// Deep copy with references inside the copy remapped, or null (not archivable or not
  /// creatable).
  std::shared_ptr<Instance> clone();
  /// Recursive worker of clone: copies this subtree, recording source -> copy in `map`.
  std::shared_ptr<Instance> cloneTree(CloneMap& map);
  /// Every descendant in pre-order.
  std::vector<std::shared_ptr<Instance>> descendants() const;
  /// First child named `name`; with `recursive`, then inside each child's subtree in turn.
  Instance* findFirstChild(std::string_view name, bool recursive = false) const noexcept;
  /// First direct child whose class is exactly `className`.
  Instance* findFirstChildOfClass(std::string_view className) const noexcept;
  /// As findFirstChild, matching the class or a base class by name.
  Instance* findFirstChildWhichIsA(std::string_view className,
                                   bool recursive = false) const noexcept;
  /// Dotted path of Names, leaving out the data model itself.
  std::string getFullName() const;
  /// Whether `other` is a proper ancestor.
  bool isDescendantOf(const Instance* other) const noexcept;
  /// The data model at the top of this tree, or null.
  Instance* rootDataModel() const noexcept;

  // -- Events ----------------------------------------------------------------------------

  /// The listeners of `key`, or null; never creates.
  ConnectionList* findSignal(std::string_view key) noexcept;
  /// The listeners of `key`, created empty on first use.
  ConnectionList& getOrCreateSignal(std::string_view key);
  /// Queues every listener of `key` with `args`; `args` is left empty in every case.
  void fire(std::string_view key, std::vector<Value>&& args);
  /// As above, copying `args`; the cheaper form for a braced list.
  void fire(std::string_view key, std::initializer_list<Value> args);
  /// Whether firing `key` now would reach anybody (lets callers skip building arguments).
  bool hasListeners(std::string_view key) const noexcept;

  // -- Attributes and tags ---------------------------------------------------------------

  /// The attribute's value, or null.
  const Value* findAttribute(std::string_view name) const noexcept;
  /// Sets (nil: removes) an attribute; throws ScriptError for a bad name or kind.
  void setAttribute(const std::string& name, const Value& value);
  /// Every attribute in the order first set.
  const AttributeList& attributes() const noexcept { return attributes_; }
  /// Appends a tag unless present; tells tagHook when in the data model.
  void addTag(const std::string& tag);
  /// addTag for each tag in order, in time linear in the tags.
  void addTags(const std::vector<std::string>& tags);
  /// Makes the tags exactly `tags`: removes those not in it in their order, then addTags.
  void setTags(const std::vector<std::string>& tags);
  /// Removes a tag if present; tells tagHook when in the data model.
  void removeTag(const std::string& tag);
  /// Whether the tag is present.
  bool hasTag(std::string_view tag) const noexcept;
  /// Tags in the order added.
  const std::vector<std::string>& tags() const noexcept { return tags_; }

  // -- Stores used by property definitions and script bindings ---------------------------

  /// The stored value of a property, or null when it still reads its default.
  const Value* findStoredValue(const PropertyDescriptor* property) const noexcept;
  /// Stores a property value (no check, no event); entries are never removed.
  void storeValue(const PropertyDescriptor* property, const Value& value);
  /// The function a script assigned to a callback member, or null.
  const std::shared_ptr<lua::ScriptRef>* findCallbackFunction(std::string_view name) const noexcept;
  /// The callback functions, created empty on first use.
  CallbackMap& callbackFunctions();

 private:
  friend class ChildList;
  struct ChildNames;
  static constexpr uint32_t maxRank = uint32_t{1} << 27;
  friend void watchTree(const Instance& root) noexcept;
  ConnectionList* liveListeners(std::string_view key) noexcept;
  static bool inWatchedTree(const Instance* node) noexcept;
  // Logs the moved subtree `nodes` when it leaves, enters or moves within a watched tree.
  static void logWatchedMove(std::span<const std::shared_ptr<Instance>> nodes,
                             const Instance* oldParent, const Instance* newParent) noexcept;
  Instance* directChildNamed(std::string_view name) const noexcept;

  const ClassDescriptor* class_;
  Instance* parent_ = nullptr;
  std::string name_;
  ChildList children_;
  AttributeList attributes_;
  std::vector<std::string> tags_;
  std::unique_ptr<StoredValueMap> stored_;
  std::unique_ptr<CallbackMap> callbacks_;
  std::unique_ptr<EventListMap> events_;
  // First child by name, built on lookup once there are many children; kept up to date when a
  // child leaves or is renamed, extended when children are appended.
  mutable std::unique_ptr<ChildNames> childNames_;
  uint32_t childSlot_ = 0;  // index in the parent's ChildList storage while it has a parent
  // Place among the parent's indexed children of the same name, while there are several.
  // Packed with the flags so that an instance stays as small as it was.
  uint32_t nameRank_ : 27 = 0;
  bool archivable_ : 1 = true;
  bool parentLocked_ : 1 = false;
  bool destroyed_ : 1 = false;
  bool watched_ : 1 = false;   // the root of a watched tree (watchTree)
  bool departed_ : 1 = false;  // logged leaving a watched tree: its end is logged too
};

/// Instances that entered, left or moved within a watched tree (watchTree), and the end of
/// those that left one or were a watched root: a ring of the last ringSize events with the
/// number ever made, so a reader that keeps something per instance of such a tree finds
/// what to look at again since its last visit, or learns that it fell behind. A move logs
/// every instance of the moved subtree, so its cost is in the size of what moved; a move
/// outside every watched tree logs nothing. The pointers are for lookup only, except that
/// an instance whose latest event is Placed is alive and in the tree then.
struct TreeMoveLog {
  enum class Kind : uint8_t {
    Placed,  ///< now somewhere in a watched tree: look where
    Left,    ///< now outside every watched tree
    Ended,   ///< freed
  };
  struct Event {
    const Instance* instance = nullptr;
    Kind kind = Kind::Placed;
  };
  static constexpr std::size_t ringSize = 16384;
  std::array<Event, ringSize> events{};
  uint64_t count = 0;

  /// Event `index` (count - ringSize <= index < count).
  const Event& at(uint64_t index) const noexcept { return events[index % ringSize]; }
};

/// The process-wide log.
const TreeMoveLog& treeMoveLog() noexcept;
/// Logs the moves into, out of and within `root`'s subtree from now on (for good).
void watchTree(const Instance& root) noexcept;

/// Grows by one at every move of any instance in any tree (destroying included), when a
/// tree is freed with its root, and when an instance whose class counts writes is freed: a
/// cached walk of a live subtree stays valid while this is unchanged.
uint64_t treeGeneration() noexcept;

/// Grows at every stored-value write and every rename of an instance whose class counts
/// writes (ClassDescriptor::countsWrites): with treeGeneration, a result computed from the
/// stored properties and names of such classes stays valid while both are unchanged.
uint64_t valueGeneration() noexcept;

/// The property's value as its getter gives it, or nil when the class has no such property:
/// how one area reads another's properties by name.
Value readProperty(const Instance& instance, std::string_view name);

}  // namespace vorn
