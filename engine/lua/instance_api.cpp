// The Instance class record with its script methods, and ServiceProvider and DataModel.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lua/bridge.h"
#include "lua/instance_api.h"
#include "lua/registration.h"
#include "lua/runtime.h"
#include "lua/signals.h"
#include "object/data_model.h"
#include "object/instance.h"

namespace vorn {

namespace {

using lua::checkInstance;
using lua::pushInstance;

// How long an untimed WaitForChild waits before it warns, in game seconds.
constexpr double infiniteYieldDelay = 5.0;

// A string argument up to its first NUL (numbers in their text form).
std::string_view checkText(lua_State* L, int index) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, index, &len);
  // The view points into the Lua string itself, so it holds only while the argument stays on the
  // stack. A script string "Part\0x" has length 6 and gives "Part".
  return std::string_view(s, ::strnlen(s, len));
}

// Locking the weak pointer yields null for an instance that no shared_ptr owns, where
// shared_from_this would throw.
std::shared_ptr<Instance> sharedOf(Instance* instance) {
  return instance ? instance->weak_from_this().lock() : nullptr;
}

// The pending WaitForChild of one coroutine: a listener of its instance's "ChildAdded".
struct ChildWait final : lua::ScriptConnection {
  ChildWait(lua_State* waiting, std::weak_ptr<Instance> awaitedParent, std::string childName,
            bool untimedWait)
      : thread(waiting),
        parent(std::move(awaitedParent)),
        name(std::move(childName)),
        untimed(untimedWait) {}

  // Compares the name the child has when the event arrives. An event without arguments, or whose
  // first argument is no instance, leaves the wait pending.
  void invoke(lua::Runtime&, const EventArgs& args) override {
    if (!args || args->empty()) return;
    const auto* child = (*args)[0].asIf<ValueKind::Instance>();
    if (child && (*child)->name() == name) finish(child->get());
  }

  // Ends the wait once, either from the event or from the timer with a null child. With a timeout
  // of 5 and a child added after 2 seconds, the event resumes the script and the timer later finds
  // done set and returns.
  void finish(Instance* child) {
    if (done) return;
    done = true;
    // The listener leaves the list before the coroutine resumes, since the resumed script may add
    // further children to the same parent.
    if (std::shared_ptr<Instance> p = parent.lock()) {
      if (ConnectionList* list = p->findSignal("ChildAdded")) removeConnection(*list, this);
    }
    lua::Runtime* runtime = lua::Runtime::current;
    lua_State* co = thread.thread;
    // Without a running state there is nothing to resume the coroutine on, so the wait just ends.
    if (!runtime || !co || !runtime->mainState) return;
    const std::vector<Value> result{Value(sharedOf(child))};
    int count = 0;
    std::string error;
    // The result is pushed under protection. If that fails, the text is raised inside the waiting
    // script, which would otherwise stay suspended.
    if (lua::pushProtected(runtime->mainState, co, nullptr, &result, count, error)) {
      runtime->resume(co, count);
    } else {
      runtime->resumeWithError(co, error);
    }
    // In a timed wait the scheduled timer still owns this object until it is due, so the coroutine
    // is released here rather than with the object.
    thread.reset();
  }

  // Warning does not end the wait: done stays false and a later child can still resume the script.
  void warnInfiniteYield(const std::string& fullName) const {
    if (done) return;
    lua::Runtime::output("Infinite yield possible on '" + fullName + ":WaitForChild(\"" + name +
                             "\")'",
                         true);
  }

  lua::ThreadHandle thread;
  // Weak because the parent's signal list owns this listener; a shared pointer back would form a
  // cycle and keep both alive.
  std::weak_ptr<Instance> parent;
  std::string name;
  bool untimed = false;
  // Set by the first finish; later calls and a late warning return at once.
  bool done = false;
};

// Walks upward from the parent and returns the nearest match. The instance itself is not tested,
// and null means the root was passed without a match.
template <class Test>
Instance* findAncestor(const Instance& instance, Test test) {
  for (Instance* a = instance.parent(); a; a = a->parent()) {
    if (test(*a)) return a;
  }
  return nullptr;
}

// Unparents a subtree from the bottom up.
void removeRecursive(Instance& instance) {
  // A copy, because each setParent(nullptr) below takes an entry out of the live list. It also
  // keeps the children alive while they are detached.
  const std::vector<std::shared_ptr<Instance>> children = instance.children();
  for (const auto& child : children) removeRecursive(*child);
  instance.setParent(nullptr);
}

// -- Methods ---------------------------------------------------------------------------

int getChildren(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  lua::pushInstances(L, self->children());
  return 1;
}

int getDescendants(lua_State* L) {
  lua::pushInstances(L, checkInstance(L, 1)->descendants());
  return 1;
}

int findFirstChild(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  const std::string_view name = checkText(L, 2);
  // A missing third argument reads as false in lua_toboolean, so the flag is off unless the script
  // passes a true value.
  pushInstance(L, self->findFirstChild(name, lua_toboolean(L, 3) != 0));
  return 1;
}

int findFirstChildOfClass(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  pushInstance(L, self->findFirstChildOfClass(checkText(L, 2)));
  return 1;
}

int findFirstChildWhichIsA(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  const std::string_view name = checkText(L, 2);
  pushInstance(L, self->findFirstChildWhichIsA(name, lua_toboolean(L, 3) != 0));
  return 1;
}

int findFirstAncestor(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  const std::string_view name = checkText(L, 2);
  pushInstance(L, findAncestor(*self, [&](const Instance& a) { return a.name() == name; }));
  return 1;
}

int findFirstAncestorOfClass(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  const std::string_view name = checkText(L, 2);
  // Matches the exact class name, whereas findFirstAncestorWhichIsA puts the question to isA.
  pushInstance(L, findAncestor(*self, [&](const Instance& a) { return a.className() == name; }));
  return 1;
}

int findFirstAncestorWhichIsA(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  const std::string_view name = checkText(L, 2);
  pushInstance(L, findAncestor(*self, [&](const Instance& a) { return a.isA(name); }));
  return 1;
}

int isA(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  lua_pushboolean(L, self->isA(checkText(L, 2)));
  return 1;
}

int isDescendantOf(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  const Instance* other = lua::optInstance(L, 2);
  // When optInstance gives null the answer is false and isDescendantOf is not asked.
  lua_pushboolean(L, other && self->isDescendantOf(other));
  return 1;
}

int isAncestorOf(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  const Instance* other = lua::optInstance(L, 2);
  // The same question as isDescendantOf with the roles swapped: self is an ancestor of other
  // exactly when other descends from self.
  lua_pushboolean(L, other && other->isDescendantOf(self));
  return 1;
}

int getFullName(lua_State* L) {
  const std::string full = checkInstance(L, 1)->getFullName();
  lua_pushlstring(L, full.data(), full.size());
  return 1;
}

int clone(lua_State* L) {
  // The local shared_ptr keeps the new copy alive until pushInstance has been given its raw
  // pointer.
  std::shared_ptr<Instance> copy = checkInstance(L, 1)->clone();
  pushInstance(L, copy.get());
  return 1;
}

int destroy(lua_State* L) {
  checkInstance(L, 1)->destroy();
  return 0;
}

int clearAllChildren(lua_State* L) {
  checkInstance(L, 1)->clearAllChildren();
  return 0;
}

// Returns a child that already exists without suspending, so that path works even where yielding
// is not allowed. Otherwise it registers a ChildWait, schedules a timer and yields;
// ChildWait::finish supplies the result later.
int waitForChild(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  const std::string_view name = checkText(L, 2);
  if (Instance* child = self->findFirstChild(name)) {
    pushInstance(L, child);
    return 1;
  }
  // lua_isnumber also accepts numeric text, so "5" makes a timed wait of 5. Nil or nothing makes
  // it untimed, and any other value raises an argument error in luaL_optnumber.
  const bool timed = lua_isnumber(L, 3) != 0;
  const double timeout = luaL_optnumber(L, 3, 0);
  // Checked before anything is registered, so a failed call leaves nothing behind.
  if (!lua_isyieldable(L)) luaL_error(L, "attempt to yield across metamethod/C-call boundary");
  lua::Runtime* runtime = lua::Runtime::current;
  if (!runtime) luaL_error(L, "the script runtime is not running");
  std::weak_ptr<Instance> parent = self->weak_from_this();
  // An instance that no shared_ptr owns cannot be watched through a weak pointer, so the call
  // stops before a listener exists.
  if (parent.expired()) throw std::bad_weak_ptr();

  // The name is copied into the wait because the view belongs to this call's stack.
  auto wait = std::make_shared<ChildWait>(L, std::move(parent), std::string(name), !timed);
  // The signal list is created if nobody has listened yet, and it shares ownership of the wait.
  self->getOrCreateSignal("ChildAdded").push_back(wait);
  if (timed) {
    // The timer holds the wait strongly, so finish(nullptr) can still resume the script at the
    // timeout even if the signal list has gone by then.
    runtime->schedule(timeout, [wait] { wait->finish(nullptr); });
  } else {
    // The timer here only warns, so it holds the wait weakly and does not prolong it. The full
    // name is taken now, so the warning shows where the instance stood when the wait began.
    std::weak_ptr<ChildWait> weak = wait;
    runtime->schedule(infiniteYieldDelay, [weak, full = self->getFullName()] {
      if (std::shared_ptr<ChildWait> pending = weak.lock()) pending->warnInfiniteYield(full);
    });
  }
  // Yields no values; what finish pushes before resuming becomes the return value of WaitForChild
  // in the script.
  return lua_yield(L, 0);
}

// The name whose change reports reach a property: a lower-case alias listens on the
// property it stands for.
std::string changeKeyName(const ClassDescriptor& cls, const PropertyDescriptor& property,
                          std::string_view name) {
  // For example, the deprecated "archivable" is turned into "Archivable" by changing its first
  // letter.
  if (property.deprecated && !name.empty() && name[0] >= 'a' && name[0] <= 'z') {
    std::string canonical(name);
    canonical[0] = static_cast<char>(canonical[0] - 'a' + 'A');
    const PropertyDescriptor* main = cls.findProperty(canonical);
    // The capitalised name is used only if it is a scriptable property that is not itself
    // deprecated; otherwise the name stays as the script gave it.
    if (main && main->scriptable && !main->deprecated) return canonical;
  }
  return std::string(name);
}

int getPropertyChangedSignal(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  const std::string_view name = checkText(L, 2);
  const ClassDescriptor& cls = *self->classDescriptor();
  const PropertyDescriptor* property = cls.findProperty(name);
  // A property hidden from scripts gives the same error as one that does not exist.
  if (!property || !property->scriptable) {
    const std::string text(name);
    luaL_error(L, "%s is not a valid property name.", text.c_str());
  }
  // Asking for "Name" and for the alias "name" both lead to the key "Changed:Name".
  lua::pushSignal(L, self, "Changed:" + changeKeyName(cls, *property, name));
  return 1;
}

int getAttribute(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  // An attribute that is not set reads as nil rather than raising an error.
  const Value* value = self->findAttribute(checkText(L, 2));
  if (value) lua::pushValue(L, *value);
  else lua_pushnil(L);
  return 1;
}

int setAttribute(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  const std::string name(checkText(L, 2));
  // A missing value means nil: the attribute is removed.
  const Value value = lua_isnone(L, 3) ? Value() : lua::toValue(L, 3);
  self->setAttribute(name, value);
  return 0;
}

int getAttributes(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  // Works on a copy, so the loop does not depend on the instance's own list while values are being
  // pushed.
  const AttributeList attributes = self->attributes();
  lua_createtable(L, 0, static_cast<int>(attributes.size()));
  for (const auto& [name, value] : attributes) {
    lua_pushlstring(L, name.data(), name.size());
    lua::pushValue(L, value);
    // Key and value lie above the table, which is therefore at -3; rawset pops both and leaves the
    // table on top.
    lua_rawset(L, -3);
  }
  return 1;
}

int getAttributeChangedSignal(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  const std::string_view name = checkText(L, 2);
  // The name is not looked up here, unlike in getPropertyChangedSignal, so the attribute need not
  // be set yet.
  std::string key = "Attribute:";
  key += name;
  lua::pushSignal(L, self, key);
  return 1;
}

int addTag(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  self->addTag(std::string(checkText(L, 2)));
  return 0;
}

int removeTag(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  self->removeTag(std::string(checkText(L, 2)));
  return 0;
}

int hasTag(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  lua_pushboolean(L, self->hasTag(checkText(L, 2)));
  return 1;
}

int getTags(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  const std::vector<std::string> tags = self->tags();
  lua_createtable(L, static_cast<int>(tags.size()), 0);
  // Lua arrays start at 1, so the first tag goes to index 1.
  int i = 1;
  for (const std::string& tag : tags) {
    lua_pushlstring(L, tag.data(), tag.size());
    lua_rawseti(L, -2, i++);
  }
  return 1;
}

int getDebugId(lua_State* L) {
  const Instance* self = checkInstance(L, 1);
  char buffer[32];
  // The text is the object's address, so it tells instances apart only while they are alive: a
  // later instance may get the same address.
  std::snprintf(buffer, sizeof buffer, "%p", static_cast<const void*>(self));
  lua_pushstring(L, buffer);
  return 1;
}

// Detaches the whole subtree from the bottom up without calling destroy(). With a Weld in a Part
// in a Model, the Weld is detached first, then the Part, then the Model.
int remove(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  // Both lists are copies that own their instances, since detaching changes the live lists.
  const std::vector<std::shared_ptr<Instance>> children = self->children();
  for (const auto& child : children) {
    const std::vector<std::shared_ptr<Instance>> grandchildren = child->children();
    for (const auto& g : grandchildren) removeRecursive(*g);
    child->setParent(nullptr);
  }
  self->setParent(nullptr);
  return 0;
}

// -- ServiceProvider and DataModel -------------------------------------------------------

DataModel& checkDataModel(lua_State* L) {
  // The service methods are registered on ServiceProvider, so the class is checked here before
  // DataModel is assumed. luaL_argerror does not return, so the dereference below has a valid
  // pointer.
  auto* model = dynamic_cast<DataModel*>(checkInstance(L, 1));
  if (!model) luaL_argerror(L, 1, "unexpected class");
  return *model;
}

int getServiceMethod(lua_State* L) {
  DataModel& model = checkDataModel(L);
  const std::string_view name = checkText(L, 2);
  Instance* service = getService(model, name);
  // An unknown name is an error here, while findServiceMethod passes on whatever findService
  // gives.
  if (!service) {
    const std::string text(name);
    luaL_error(L, "'%s' is not a valid Service name", text.c_str());
  }
  pushInstance(L, service);
  return 1;
}

int findServiceMethod(lua_State* L) {
  DataModel& model = checkDataModel(L);
  pushInstance(L, findService(model, checkText(L, 2)));
  return 1;
}

int bindToClose(lua_State* L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  return 0;
}

void registerServiceClasses() {
  // Defined before DataModel, which names it as its base and takes GetService and FindService from
  // it.
  ClassDescriptor& provider = defineClass("ServiceProvider", "Instance");
  provider.addMethod("GetService", getServiceMethod);
  provider.addMethod("FindService", findServiceMethod);
  provider.addMethod("service", getServiceMethod, true);

  ClassDescriptor& model = define::cls<DataModel>("DataModel", "ServiceProvider", false);
  // The numeric defaults are given as 0.0 because script numbers are doubles, even for properties
  // of kind Int.
  for (const char* name : {"PlaceId", "GameId", "PlaceVersion", "CreatorId"}) {
    define::readOnly(define::stored(model, name, PropKind::Int, Value(0.0)));
  }
  define::readOnly(define::stored(model, "JobId", PropKind::String, Value(std::string())));
  define::readOnly(define::stored(model, "PrivateServerId", PropKind::String, Value(std::string())));
  define::readOnly(define::stored(model, "PrivateServerOwnerId", PropKind::Int, Value(0.0)));
  auto workspaceGetter = [](const Instance& self) -> Value {
    // The getter creates the Workspace when it is missing, as scripts expect.
    Instance* ws = workspace(const_cast<Instance&>(self));
    return Value(sharedOf(ws));
  };
  // Both spellings share one getter and have no setter, so scripts can read the Workspace but not
  // replace it.
  for (const char* name : {"Workspace", "workspace"}) {
    PropertyDescriptor& p = model.addProperty(name, PropKind::Object, workspaceGetter, nullptr);
    p.requiredClass = "Workspace";
    p.nullable = true;
  }
  model.addMethod("BindToClose", bindToClose);
  model.addMethod("IsLoaded", lua::returnTrue);
  model.addEvent("Loaded");
  model.addEvent("Close");
  model.addCallback("OnClose");
}

}  // namespace

// Instance is the root, with an empty base name. Its getters and setters are kept in variables
// where a current property and its lower-case alias share them.
void registerInstanceClasses() {
  ClassDescriptor& cls = defineClass("Instance", "");

  PropertyGetter nameGetter = [](const Instance& self) { return Value(self.name()); };
  PropertySetter nameSetter = [](Instance& self, const Value& v) {
    self.setName(v.as<ValueKind::String>());
  };
  PropertyGetter classGetter = [](const Instance& self) { return Value(self.className()); };
  PropertyGetter archivableGetter = [](const Instance& self) { return Value(self.archivable()); };

  cls.addProperty("Name", PropKind::String, nameGetter, nameSetter).copied = true;
  PropertyDescriptor& parent = cls.addProperty(
      "Parent", PropKind::Object,
      [](const Instance& self) { return Value(sharedOf(self.parent())); },
      [](Instance& self, const Value& v) {
        // Nil is handled first because it holds no instance to unwrap; it detaches the object from
        // its parent.
        self.setParent(v.isNil() ? nullptr : v.as<ValueKind::Instance>().get());
      });
  parent.nullable = true;
  parent.copied = false;
  // The null setter makes the class name read-only, under the alias below as well.
  cls.addProperty("ClassName", PropKind::String, classGetter, nullptr).copied = false;
  PropertyDescriptor& className = cls.addProperty("className", PropKind::String, classGetter, nullptr);
  className.deprecated = true;
  className.copied = false;
  cls.addProperty("Archivable", PropKind::Bool, archivableGetter,
                  [](Instance& self, const Value& v) {
                    self.setArchivable(v.as<ValueKind::Boolean>());
                  })
      .copied = true;

  struct Method {
    const char* name;
    ScriptFunction function;
  };
  const Method methods[] = {
      {"GetChildren", getChildren},
      {"GetDescendants", getDescendants},
      {"FindFirstChild", findFirstChild},
      {"FindFirstChildOfClass", findFirstChildOfClass},
      {"FindFirstChildWhichIsA", findFirstChildWhichIsA},
      {"FindFirstAncestor", findFirstAncestor},
      {"FindFirstAncestorOfClass", findFirstAncestorOfClass},
      {"FindFirstAncestorWhichIsA", findFirstAncestorWhichIsA},
      {"IsA", isA},
      {"IsDescendantOf", isDescendantOf},
      {"IsAncestorOf", isAncestorOf},
      {"GetFullName", getFullName},
      {"Clone", clone},
      {"Destroy", destroy},
      {"ClearAllChildren", clearAllChildren},
      {"WaitForChild", waitForChild},
      {"GetPropertyChangedSignal", getPropertyChangedSignal},
      {"GetAttribute", getAttribute},
      {"SetAttribute", setAttribute},
      {"GetAttributes", getAttributes},
      {"GetAttributeChangedSignal", getAttributeChangedSignal},
      {"AddTag", addTag},
      {"RemoveTag", removeTag},
      {"HasTag", hasTag},
      {"GetTags", getTags},
      {"GetDebugId", getDebugId},
  };
  for (const Method& m : methods) cls.addMethod(m.name, m.function);
  // Older spellings that run the same functions as the current names, registered with the
  // deprecated flag. Remove and remove have no counterpart in the list above.
  const Method deprecated[] = {
      {"Remove", remove},
      {"remove", remove},
      {"isA", isA},
      {"clone", clone},
      {"destroy", destroy},
      {"children", getChildren},
      {"getChildren", getChildren},
      {"findFirstChild", findFirstChild},
      {"findFirstChildOfClass", findFirstChildOfClass},
      {"getDescendants", getDescendants},
      {"waitForChild", waitForChild},
      {"isDescendantOf", isDescendantOf},
  };
  for (const Method& m : deprecated) cls.addMethod(m.name, m.function, true);

  PropertyDescriptor& lowerName = cls.addProperty("name", PropKind::String, nameGetter, nameSetter);
  lowerName.deprecated = true;
  lowerName.copied = false;
  PropertyDescriptor& lowerArchivable = cls.addProperty(
      "archivable", PropKind::Bool, archivableGetter, [](Instance& self, const Value& v) {
        // Looks up the current property at call time and uses its setter, so the alias follows
        // whatever "Archivable" does for the object's class.
        const PropertyDescriptor* main = self.classDescriptor()->findProperty("Archivable");
        if (main && main->setter) main->setter(self, v);
      });
  lowerArchivable.deprecated = true;
  lowerArchivable.copied = false;

  // "ChildAdded" must keep this exact spelling, since waitForChild and ChildWait look the signal
  // up by that text.
  for (const char* event : {"Changed", "ChildAdded", "ChildRemoved", "DescendantAdded",
                            "DescendantRemoving", "AncestryChanged", "AttributeChanged",
                            "Destroying"}) {
    cls.addEvent(event);
  }

  // Runs last because ServiceProvider names Instance as its base.
  registerServiceClasses();
}

namespace lua {

void pushInstances(lua_State* L, std::span<const std::shared_ptr<Instance>> instances) {
  // A copy: creating script objects may run collection, which may change the tree.
  const std::vector<std::shared_ptr<Instance>> list(instances.begin(), instances.end());
  lua_createtable(L, static_cast<int>(list.size()), 0);
  int i = 1;
  for (const auto& instance : list) {
    // The raw pointer stays valid because the copied list holds a share of each instance until the
    // function returns.
    pushInstance(L, instance.get());
    lua_rawseti(L, -2, i++);
  }
}

}  // namespace lua

}  // namespace vorn
