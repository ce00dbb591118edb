// The class registry: one reflection record per class of game object, its properties,
// methods, events and callback members, and the helpers with which every area defines them.
//
// Classes are defined once at start-up (base before derived), then finalizeClasses() gives
// every record flat lookup maps that include inherited members; after that the registry is
// read-only and every record and member stays at its address until process exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "object/value.h"

struct lua_State;

namespace vorn {

class Instance;
struct EnumDesc;

/// Hash for maps keyed by std::string that are searched with a std::string_view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

/// Kind of a reflected property; the numbers are fixed.
enum class PropKind : int32_t {
  Bool = 0,
  Number = 1,
  Float = 2,
  Int = 3,
  String = 4,
  Vector2 = 5,
  Vector3 = 6,
  Vector3int16 = 7,
  CFrame = 8,
  Color3 = 9,
  UDim = 10,
  UDim2 = 11,
  Rect = 12,
  NumberRange = 13,
  NumberSequence = 14,
  ColorSequence = 15,
  PhysicalProperties = 16,
  BrickColor = 17,
  Enum = 18,
  Object = 19,
};

/// The Value kind that a property of kind `kind` holds (Object: Instance, nil also allowed).
ValueKind valueKindOf(PropKind kind) noexcept;

/// Reads a property of an instance.
using PropertyGetter = std::function<Value(const Instance&)>;
/// Writes a property of an instance; may throw ScriptError.
using PropertySetter = std::function<void(Instance&, const Value&)>;

/// One property. Owned by its class record and never moved, so others keep plain pointers.
struct PropertyDescriptor {
  std::string name;                      ///< script-visible name
  PropKind kind = PropKind::Bool;
  const EnumDesc* enumType = nullptr;    ///< enum of a kind Enum property, else null
  std::string requiredClass;             ///< Object kind: class an assigned instance must be
  bool nullable = false;                 ///< accepts nil where the kind would refuse it
  bool scriptable = true;                ///< visible to scripts at all
  bool scriptWritable = true;            ///< scripts may assign it
  bool copied = true;                    ///< Clone copies it (only when there is a setter)
  bool deprecated = false;               ///< legacy or alias name; consulted by nothing
  PropertyGetter getter;                 ///< always present
  PropertySetter setter;                 ///< empty means read-only

  /// Whether `v` has a kind this property can hold (and, for Enum, an item of its enum).
  bool accepts(const Value& v) const noexcept;
  /// Throws ScriptError naming the property, the expected and the given kind unless
  /// accepts(v).
  void check(const Value& v) const;
};

/// A Vuvu C function: takes the state, returns the number of results.
using ScriptFunction = int (*)(lua_State*);

/// One script method; referred to by address from script closures.
struct MethodDescriptor {
  std::string name;
  ScriptFunction function = nullptr;
  bool deprecated = false;  ///< legacy or alias name; consulted by nothing
};

/// One event.
struct EventDescriptor {
  std::string name;
};

/// The reflection record of one class.
struct ClassDescriptor {
  explicit ClassDescriptor(std::string className) : name(std::move(className)) {}
  ClassDescriptor(const ClassDescriptor&) = delete;
  ClassDescriptor& operator=(const ClassDescriptor&) = delete;

  std::string name;                                    ///< unique in the registry
  const ClassDescriptor* base = nullptr;               ///< null only for a root class
  std::function<std::shared_ptr<Instance>()> factory;  ///< empty: cannot be created
  bool isService = false;
  /// Set on a class whose stored values and names feed results kept from call to call (the
  /// GUI's layout): writes to it, or to a class derived from it, move valueGeneration().
  bool countsWrites = false;
  /// countsWrites of this class or a base; filled by finalizeClasses().
  bool writesCounted = false;

  // Own members in definition order. Deques keep element addresses stable.
  std::vector<std::unique_ptr<PropertyDescriptor>> properties;
  std::deque<MethodDescriptor> methods;
  std::deque<EventDescriptor> events;
  std::deque<std::string> callbacks;

  // Own and inherited members by name; filled by finalizeClasses(), keys view member names.
  std::unordered_map<std::string_view, PropertyDescriptor*> propertyMap;
  std::unordered_map<std::string_view, MethodDescriptor*> methodMap;
  std::unordered_map<std::string_view, EventDescriptor*> eventMap;
  std::unordered_map<std::string_view, const std::string*> callbackMap;

  /// Own or inherited property of exactly that name, or null (null before finalization).
  PropertyDescriptor* findProperty(std::string_view name) const noexcept;
  /// Own or inherited method of exactly that name, or null.
  MethodDescriptor* findMethod(std::string_view name) const noexcept;
  /// Own or inherited event of exactly that name, or null.
  EventDescriptor* findEvent(std::string_view name) const noexcept;
  /// Own or inherited callback member name, or null.
  const std::string* findCallback(std::string_view name) const noexcept;

  /// Appends a property with the default flags; copied is false without a setter.
  PropertyDescriptor& addProperty(std::string name, PropKind kind, PropertyGetter getter,
                                  PropertySetter setter);
  /// Appends a script method.
  ClassDescriptor& addMethod(std::string name, ScriptFunction function, bool deprecated = false);
  /// Appends an event.
  ClassDescriptor& addEvent(std::string name);
  /// Appends a callback member.
  ClassDescriptor& addCallback(std::string name);
};

/// The process-wide registry.
struct ClassRegistry {
  std::vector<std::unique_ptr<ClassDescriptor>> owned;  ///< every record, definition order
  std::vector<ClassDescriptor*> order;                  ///< the same, walked by finalizeClasses
  std::unordered_map<std::string, ClassDescriptor*, StringHash, std::equal_to<>> byName;
  /// Moves each time finalizeClasses() runs: lookups kept from call to call compare it.
  std::uint64_t generation = 0;
};

/// The single registry, built empty on first call.
ClassRegistry& classRegistry();

/// A new class record. An empty base makes a root class; a base that is not yet defined is
/// a broken built-in table: "internal error: class %s defined before its base %s", abort.
ClassDescriptor& defineClass(const std::string& name, const std::string& base);

/// Fills the lookup maps of every class from its base chain (derived members hide base ones).
void finalizeClasses();

/// The class of exactly that name, or null.
ClassDescriptor* findClass(std::string_view name) noexcept;

/// Whether `cls` or one of its bases is named exactly `name`; false for a null class.
bool isA(const ClassDescriptor* cls, std::string_view name) noexcept;

/// Every property of the class and its bases, root class first, each in definition order.
std::vector<PropertyDescriptor*> classProperties(const ClassDescriptor* cls);

/// A new plain Instance of that class.
std::shared_ptr<Instance> makeInstance(ClassDescriptor& cls);

namespace detail {

/// Throws ScriptError: the instance is not of the C++ type that owns the member.
[[noreturn]] void throwNotMemberOwner(const PropertyDescriptor& desc, const Instance& instance);

/// Calls the virtual Instance::propertyChanged (keeps instance.h out of this header).
void reportChange(Instance& instance, const std::string& name);

/// The nearest float to `d`, without undefined behaviour for values beyond the float range.
inline float roundToFloat(double d) noexcept {
  constexpr double maxFloat = std::numeric_limits<float>::max();
  if (d > maxFloat) {
    // Round-to-nearest keeps values within half an ulp of FLT_MAX at FLT_MAX.
    return d < maxFloat + 0x1p103 ? std::numeric_limits<float>::max()
                                  : std::numeric_limits<float>::infinity();
  }
  if (d < -maxFloat) {
    return d > -maxFloat - 0x1p103 ? std::numeric_limits<float>::lowest()
                                   : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);  // in range or NaN
}

/// The instance as T, or null; a cheap exact-type test before the general cast.
template <class T, class I>
auto* asOwner(I& instance) noexcept {
  using Target = std::conditional_t<std::is_const_v<I>, const T, T>;
  if (typeid(instance) == typeid(T)) return static_cast<Target*>(&instance);
  return dynamic_cast<Target*>(&instance);
}

/// How a data member of type M is read and written as a Value.
template <class M>
struct FieldCodec {
  static Value get(const M& m) { return Value(m); }
  static const M* read(const Value& v) noexcept { return std::get_if<M>(&v.variant()); }
  static void assign(M& m, const M& v) { m = v; }
};

template <>
struct FieldCodec<float> {
  static Value get(float m) { return Value(m); }
  static const double* read(const Value& v) noexcept { return v.asIf<ValueKind::Number>(); }
  static void assign(float& m, double v) { m = roundToFloat(v); }
};

}  // namespace detail

namespace define {

/// Defines a class; when creatable its factory makes a new T (via make_shared) bound to it.
template <class T>
ClassDescriptor& cls(const std::string& name, const std::string& base, bool creatable) {
  ClassDescriptor& record = defineClass(name, base);
  if (creatable) {
    ClassDescriptor* self = &record;
    record.factory = [self]() -> std::shared_ptr<Instance> { return std::make_shared<T>(*self); };
  }
  return record;
}

/// Defines a creatable service class; its factory makes a new T.
template <class T = Instance>
ClassDescriptor& service(const std::string& name) {
  ClassDescriptor& record = cls<T>(name, "Instance", true);
  record.isService = true;
  return record;
}

/// How a setter reports a change it made, for owners that tell more than the name; null
/// calls the virtual Instance::propertyChanged with the property's name.
using ChangeReport = void (*)(Instance& instance, const PropertyDescriptor& property);

/// A property whose value lives in the instance's stored-value map. The setter refuses a
/// Value of another kind with ScriptError, ignores a value equal to the current one and
/// otherwise stores it and reports the change (through `report` when given).
PropertyDescriptor& stored(ClassDescriptor& cls, const std::string& name, PropKind kind,
                           Value defaultValue, ChangeReport report = nullptr);

/// The value a property made by `stored` holds now, in place: the instance's entry or the
/// default; valid until the property is next written. Null for any other property, whose
/// value only its getter gives.
const Value* storedValue(const PropertyDescriptor& property, const Instance& instance) noexcept;

/// A stored property of kind Enum; an unknown enum or item is fatal (built-in tables).
PropertyDescriptor& storedEnum(ClassDescriptor& cls, const std::string& name,
                               const char* enumName, const char* defaultItemName,
                               ChangeReport report = nullptr);

/// A stored property of kind Object: default nil, nullable, with that required class.
PropertyDescriptor& storedObject(ClassDescriptor& cls, const std::string& name,
                                 const std::string& requiredClass);

/// A property bound to a data member of T. Member types: bool, float, Vector3, Color3,
/// CFrame, const EnumItemDesc*, std::shared_ptr<Instance>, std::string (and the other
/// Value payload types). The setter refuses another kind with ScriptError before anything
/// changes, ignores an equal value and otherwise assigns and reports the change (through
/// `report` when given).
template <class T, class M>
PropertyDescriptor& field(ClassDescriptor& cls, const std::string& name, M T::*member,
                          PropKind kind, ChangeReport report = nullptr) {
  using Codec = detail::FieldCodec<M>;
  PropertyGetter getter = [member](const Instance& instance) -> Value {
    const T* owner = detail::asOwner<T>(instance);
    return owner ? Codec::get(owner->*member) : Value();
  };
  PropertyDescriptor* desc = &cls.addProperty(name, kind, std::move(getter), nullptr);
  desc->setter = [member, desc, report](Instance& instance, const Value& v) {
    desc->check(v);
    T* owner = detail::asOwner<T>(instance);
    if (!owner) detail::throwNotMemberOwner(*desc, instance);
    M& slot = owner->*member;
    if constexpr (std::is_same_v<M, std::shared_ptr<Instance>>) {
      const auto* held = v.asIf<ValueKind::Instance>();
      if (held ? slot == *held : slot == nullptr) return;
      slot = held ? *held : nullptr;
    } else {
      const auto* held = Codec::read(v);
      if (!held) return;  // unreachable after check(); keeps a mismatch harmless
      if constexpr (std::is_same_v<M, float>) {
        if (slot == detail::roundToFloat(*held)) return;
      } else {
        if (slot == *held) return;
      }
      Codec::assign(slot, *held);
    }
    if (report) report(instance, *desc);
    else detail::reportChange(instance, desc->name);
  };
  desc->copied = true;
  return *desc;
}

/// Removes the setter and clears copied.
PropertyDescriptor& readOnly(PropertyDescriptor& desc);

}  // namespace define

}  // namespace vorn
