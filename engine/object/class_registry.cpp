// Class registry, member lookups and the property definition helpers.
#include "object/class_registry.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "enums/enum_registry.h"
#include "object/instance.h"

namespace vorn {

namespace {

// Getter of a stored property. A named type so the setter can recognise it and compare
// against the stored entry in place instead of copying the current value.
struct StoredGetter {
  // Key under which the instance's stored-value map holds this property; the setter and
  // storedValue() look up with the same descriptor address, so all three meet the same entry.
  const PropertyDescriptor* desc;
  // Shared with the setter's lambda, so copying either std::function copies a pointer and never
  // the default itself.
  std::shared_ptr<const Value> defaultValue;

  Value operator()(const Instance& instance) const {
    // An instance has no entry until a write stores one, so a missing entry means the default, not
    // an error.
    const Value* v = instance.findStoredValue(desc);
    return v ? *v : *defaultValue;
  }
};

// Text naming what a property accepts, for the wrong-kind message.
std::string expectedText(const PropertyDescriptor& d) {
  // An Enum property whose enumType is still null falls through to the general kind name below.
  if (d.kind == PropKind::Enum && d.enumType) return "Enum." + d.enumType->name;
  std::string text = valueKindName(valueKindOf(d.kind));
  if (d.kind == PropKind::Object || d.nullable) text += " or nil";
  return text;
}

std::string givenText(const Value& v) {
  if (const auto* item = v.asIf<ValueKind::EnumItem>(); item && (*item)->enumType) {
    return "Enum." + (*item)->enumType->name;
  }
  return v.kindName();
}

}  // namespace

ValueKind valueKindOf(PropKind kind) noexcept {
  switch (kind) {
    case PropKind::Bool: return ValueKind::Boolean;
    // The three numeric kinds share one Value kind, so accepts() lets 2.5 through for an Int
    // property; rounding is not part of the kind check.
    case PropKind::Number:
    case PropKind::Float:
    case PropKind::Int: return ValueKind::Number;
    case PropKind::String: return ValueKind::String;
    case PropKind::Vector2: return ValueKind::Vector2;
    case PropKind::Vector3: return ValueKind::Vector3;
    case PropKind::Vector3int16: return ValueKind::Vector3int16;
    case PropKind::CFrame: return ValueKind::CFrame;
    case PropKind::Color3: return ValueKind::Color3;
    case PropKind::UDim: return ValueKind::UDim;
    case PropKind::UDim2: return ValueKind::UDim2;
    case PropKind::Rect: return ValueKind::Rect;
    case PropKind::NumberRange: return ValueKind::NumberRange;
    case PropKind::NumberSequence: return ValueKind::NumberSequence;
    case PropKind::ColorSequence: return ValueKind::ColorSequence;
    case PropKind::PhysicalProperties: return ValueKind::PhysicalProperties;
    case PropKind::BrickColor: return ValueKind::BrickColor;
    case PropKind::Enum: return ValueKind::EnumItem;
    case PropKind::Object: return ValueKind::Instance;
  }
  // Reached only by a number outside the declared enumerators, since each of those returns above.
  return ValueKind::Nil;
}

// -- PropertyDescriptor ---------------------------------------------------------------------

bool PropertyDescriptor::accepts(const Value& v) const noexcept {
  const ValueKind k = v.kind();
  // Nil has to be settled before the kind comparison: valueKindOf() gives no declared kind Nil, so
  // the next test would refuse it even for a nullable property.
  if (k == ValueKind::Nil) return kind == PropKind::Object || nullable;
  if (k != valueKindOf(kind)) return false;
  // Enums are compared by descriptor address, not by name. With no enumType set, an item of any
  // enum passes.
  if (kind == PropKind::Enum && enumType) {
    return v.as<ValueKind::EnumItem>()->enumType == enumType;
  }
  return true;
}

void PropertyDescriptor::check(const Value& v) const {
  if (accepts(v)) return;
  throw ScriptError("Unable to assign property " + name + ". " + expectedText(*this) +
                    " expected, got " + givenText(v));
}

// -- ClassDescriptor ------------------------------------------------------------------------

PropertyDescriptor* ClassDescriptor::findProperty(std::string_view key) const noexcept {
  // The map already holds inherited members, so one lookup is enough and the base chain is not
  // walked.
  auto it = propertyMap.find(key);
  return it == propertyMap.end() ? nullptr : it->second;
}

MethodDescriptor* ClassDescriptor::findMethod(std::string_view key) const noexcept {
  auto it = methodMap.find(key);
  return it == methodMap.end() ? nullptr : it->second;
}

EventDescriptor* ClassDescriptor::findEvent(std::string_view key) const noexcept {
  auto it = eventMap.find(key);
  return it == eventMap.end() ? nullptr : it->second;
}

const std::string* ClassDescriptor::findCallback(std::string_view key) const noexcept {
  auto it = callbackMap.find(key);
  return it == callbackMap.end() ? nullptr : it->second;
}

PropertyDescriptor& ClassDescriptor::addProperty(std::string propName, PropKind kind,
                                                 PropertyGetter getter, PropertySetter setter) {
  // Each descriptor has its own heap allocation, so growth of the vector moves only the pointers
  // and the returned reference stays valid.
  auto desc = std::make_unique<PropertyDescriptor>();
  desc->name = std::move(propName);
  desc->kind = kind;
  desc->getter = std::move(getter);
  desc->setter = std::move(setter);
  // Computed once from the setter passed here; a helper that installs its setter afterwards must
  // set copied itself, as define::stored does.
  desc->copied = static_cast<bool>(desc->setter);
  properties.push_back(std::move(desc));
  return *properties.back();
}

ClassDescriptor& ClassDescriptor::addMethod(std::string methodName, ScriptFunction function,
                                            bool deprecated) {
  methods.push_back(MethodDescriptor{std::move(methodName), function, deprecated});
  return *this;
}

ClassDescriptor& ClassDescriptor::addEvent(std::string eventName) {
  events.push_back(EventDescriptor{std::move(eventName)});
  return *this;
}

ClassDescriptor& ClassDescriptor::addCallback(std::string callbackName) {
  callbacks.push_back(std::move(callbackName));
  return *this;
}

// -- Registry -------------------------------------------------------------------------------

ClassRegistry& classRegistry() {
  static ClassRegistry registry;
  return registry;
}

ClassDescriptor& defineClass(const std::string& name, const std::string& base) {
  ClassRegistry& registry = classRegistry();
  auto record = std::make_unique<ClassDescriptor>(name);
  if (!base.empty()) {
    auto it = registry.byName.find(base);
    if (it == registry.byName.end()) {
      std::fprintf(stderr, "internal error: class %s defined before its base %s\n", name.c_str(),
                   base.c_str());
      std::fflush(stderr);
      std::abort();
    }
    record->base = it->second;
  }
  // Taken before the move below, which leaves record null.
  ClassDescriptor* raw = record.get();
  registry.owned.push_back(std::move(record));
  registry.order.push_back(raw);
  // Defining a name twice makes lookups find the newer record, while the older one stays in owned
  // and order, so classes already based on it keep a valid pointer.
  registry.byName.insert_or_assign(name, raw);
  return *raw;
}

void finalizeClasses() {
  ++classRegistry().generation;
  std::vector<const ClassDescriptor*> chain;
  for (ClassDescriptor* cls : classRegistry().order) {
    chain.clear();
    // Recomputed from scratch along with the maps below, so running this again after further
    // definitions leaves nothing stale.
    cls->writesCounted = false;
    for (const ClassDescriptor* c = cls; c; c = c->base) {
      chain.push_back(c);
      cls->writesCounted = cls->writesCounted || c->countsWrites;
    }
    cls->propertyMap.clear();
    cls->methodMap.clear();
    cls->eventMap.clear();
    cls->callbackMap.clear();
    // Root first, so a derived member (or a later one of the same class) replaces the entry.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const ClassDescriptor* c = *it;
      // insert_or_assign replaces the pointer but keeps the existing key, so an overridden entry's
      // key still views the base member's name. The text is equal, and the base record must
      // outlive the map.
      for (const auto& p : c->properties) cls->propertyMap.insert_or_assign(p->name, p.get());
      for (const auto& m : c->methods) {
        // The chain holds const records, so the deque's elements appear const here; the records
        // themselves were created non-const, which makes the cast valid.
        cls->methodMap.insert_or_assign(m.name, const_cast<MethodDescriptor*>(&m));
      }
      for (const auto& e : c->events) {
        cls->eventMap.insert_or_assign(e.name, const_cast<EventDescriptor*>(&e));
      }
      for (const auto& name : c->callbacks) cls->callbackMap.insert_or_assign(name, &name);
    }
  }
}

ClassDescriptor* findClass(std::string_view name) noexcept {
  const ClassRegistry& registry = classRegistry();
  // StringHash and std::equal_to<> are both transparent, so the view is searched directly without
  // building a std::string that could throw inside this noexcept function.
  auto it = registry.byName.find(name);
  return it == registry.byName.end() ? nullptr : it->second;
}

// Follows base pointers and compares names, so it works before finalizeClasses() has run.
bool isA(const ClassDescriptor* cls, std::string_view name) noexcept {
  for (; cls; cls = cls->base) {
    if (cls->name == name) return true;
  }
  return false;
}

// Unlike propertyMap, this keeps hidden members: a property defined in both base and derived class
// appears twice, the base's first.
std::vector<PropertyDescriptor*> classProperties(const ClassDescriptor* cls) {
  std::vector<const ClassDescriptor*> chain;
  std::size_t count = 0;
  for (const ClassDescriptor* c = cls; c; c = c->base) {
    chain.push_back(c);
    count += c->properties.size();
  }
  std::vector<PropertyDescriptor*> result;
  result.reserve(count);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const auto& p : (*it)->properties) result.push_back(p.get());
  }
  return result;
}

std::shared_ptr<Instance> makeInstance(ClassDescriptor& cls) {
  return std::make_shared<Instance>(cls);
}

// -- Definition helpers ---------------------------------------------------------------------

namespace detail {

void throwNotMemberOwner(const PropertyDescriptor& desc, const Instance& instance) {
  throw ScriptError("Unable to assign property " + desc.name + ". It is not a member of " +
                    instance.className());
}

void reportChange(Instance& instance, const std::string& name) {
  instance.propertyChanged(name);
}

}  // namespace detail

namespace define {

PropertyDescriptor& stored(ClassDescriptor& cls, const std::string& name, PropKind kind,
                           Value defaultValue, ChangeReport report) {
  // Added without accessors because both need the descriptor's address, which exists only after
  // this call.
  PropertyDescriptor& desc = cls.addProperty(name, kind, nullptr, nullptr);
  PropertyDescriptor* d = &desc;
  auto def = std::make_shared<const Value>(std::move(defaultValue));
  desc.getter = StoredGetter{d, def};
  desc.setter = [d, def, report](Instance& instance, const Value& v) {
    // Runs before anything is touched, so a refused value leaves the instance unchanged. It reads
    // the descriptor at call time and therefore sees an enumType filled in after this function
    // returned.
    d->check(v);
    // Compare in place when the getter is still ours: no copy of the current value.
    if (d->getter.target<StoredGetter>()) {
      const Value* current = instance.findStoredValue(d);
      // With a default of 5 and no entry, assigning 5 returns here: nothing is stored or reported.
      // Assigning 7 goes on to do both.
      if (v == (current ? *current : *def)) return;
    } else if (v == d->getter(instance)) {
      return;
    }
    // Stored before the report, so whoever reacts to the change already reads the new value.
    instance.storeValue(d, v);
    // A given report takes the place of propertyChanged() and is not followed by it.
    if (report) report(instance, *d);
    else instance.propertyChanged(d->name);
  };
  // addProperty() saw a null setter and left this false.
  desc.copied = true;
  return desc;
}

const Value* storedValue(const PropertyDescriptor& property, const Instance& instance) noexcept {
  // The getter's type is what marks a property as stored, so swapping the getter makes this return
  // null even if the instance has an entry.
  const auto* getter = property.getter.target<StoredGetter>();
  if (!getter) return nullptr;
  const Value* v = instance.findStoredValue(&property);
  return v ? v : getter->defaultValue.get();
}

PropertyDescriptor& storedEnum(ClassDescriptor& cls, const std::string& name,
                               const char* enumName, const char* defaultItemName,
                               ChangeReport report) {
  const EnumItemDesc* item = enumItem(enumName, defaultItemName);
  PropertyDescriptor& desc = stored(cls, name, PropKind::Enum, Value(item), report);
  // Set only now, which is early enough because the default bypasses the setter and its check.
  desc.enumType = findEnum(enumName);
  return desc;
}

PropertyDescriptor& storedObject(ClassDescriptor& cls, const std::string& name,
                                 const std::string& requiredClass) {
  PropertyDescriptor& desc = stored(cls, name, PropKind::Object, Value());
  desc.nullable = true;
  desc.requiredClass = requiredClass;
  return desc;
}

PropertyDescriptor& readOnly(PropertyDescriptor& desc) {
  // An emptied setter is what marks the property read-only; the getter stays, so storedValue()
  // still works on a stored property.
  desc.setter = nullptr;
  desc.copied = false;
  return desc;
}

}  // namespace define

}  // namespace vorn
