// vorn::Value: the one dynamic value of the engine (properties, attributes, event and
// remote-call arguments, wire values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "object/math.h"

namespace vorn {

class Instance;
struct EnumItemDesc;
struct ValueTable;
class ScriptHandle;

/// The kinds of a Value; the index is fixed and is also the value's tag on the wire.
enum class ValueKind : uint8_t {
  Nil = 0,
  Boolean = 1,
  Number = 2,
  String = 3,
  Vector2 = 4,
  Vector3 = 5,
  Vector3int16 = 6,
  CFrame = 7,
  Color3 = 8,
  UDim = 9,
  UDim2 = 10,
  Rect = 11,
  NumberRange = 12,
  NumberSequence = 13,
  ColorSequence = 14,
  PhysicalProperties = 15,
  BrickColor = 16,
  EnumItem = 17,
  Instance = 18,
  Table = 19,
  Function = 20,
};

/// Number of kinds.
inline constexpr std::size_t valueKindCount = 21;

/// The storage of a Value; the alternative index is the kind index.
using ValueVariant =
    std::variant<std::monostate, bool, double, std::string, Vector2, Vector3, Vector3int16,
                 CFrame, Color3, UDim, UDim2, Rect, NumberRange, NumberSequence,
                 ColorSequence, PhysicalProperties, BrickColor, const EnumItemDesc*,
                 std::shared_ptr<Instance>, std::shared_ptr<ValueTable>,
                 std::shared_ptr<ScriptHandle>>;

static_assert(std::variant_size_v<ValueVariant> == valueKindCount);

/// Payload type held by kind K.
template <ValueKind K>
using ValuePayload = std::variant_alternative_t<static_cast<std::size_t>(K), ValueVariant>;

/// Script-visible name of a kind ("nil", "number", "Vector3", "table", ...); never fails.
const char* valueKindName(ValueKind kind) noexcept;

/// A discriminated union of 21 kinds. It is a std::variant, so std::get, std::get_if,
/// std::holds_alternative and std::visit work on it directly; reading the wrong kind throws
/// std::bad_variant_access and changes nothing.
///
/// Copies duplicate strings and keypoint lists and share Instance, table and function
/// payloads. An Instance, table or function Value is never empty: building one from an
/// empty shared pointer gives nil, so readers of those kinds may dereference freely.
class Value : public ValueVariant {
 public:
  /// Nil.
  Value() noexcept = default;
  /// Nil.
  Value(std::nullptr_t) noexcept {}
  /// Boolean.
  Value(bool b) noexcept : ValueVariant(std::in_place_index<1>, b) {}
  /// Number.
  Value(double d) noexcept : ValueVariant(std::in_place_index<2>, d) {}
  /// Number (widened exactly).
  Value(float f) noexcept : ValueVariant(std::in_place_index<2>, static_cast<double>(f)) {}
  /// Number.
  Value(int32_t i) noexcept : ValueVariant(std::in_place_index<2>, static_cast<double>(i)) {}
  /// String holding the text up to the NUL; a null pointer gives the empty string.
  Value(const char* s);
  /// String.
  Value(std::string s) noexcept : ValueVariant(std::in_place_index<3>, std::move(s)) {}
  /// String (any bytes).
  Value(std::string_view s) : ValueVariant(std::in_place_index<3>, s) {}
  /// Vector2.
  Value(const Vector2& v) noexcept : ValueVariant(std::in_place_index<4>, v) {}
  /// Vector3.
  Value(const Vector3& v) noexcept : ValueVariant(std::in_place_index<5>, v) {}
  /// Vector3int16.
  Value(const Vector3int16& v) noexcept : ValueVariant(std::in_place_index<6>, v) {}
  /// CFrame.
  Value(const CFrame& v) noexcept : ValueVariant(std::in_place_index<7>, v) {}
  /// Color3.
  Value(const Color3& v) noexcept : ValueVariant(std::in_place_index<8>, v) {}
  /// UDim.
  Value(const UDim& v) noexcept : ValueVariant(std::in_place_index<9>, v) {}
  /// UDim2.
  Value(const UDim2& v) noexcept : ValueVariant(std::in_place_index<10>, v) {}
  /// Rect.
  Value(const Rect& v) noexcept : ValueVariant(std::in_place_index<11>, v) {}
  /// NumberRange.
  Value(const NumberRange& v) noexcept : ValueVariant(std::in_place_index<12>, v) {}
  /// NumberSequence (the keypoints are copied or moved).
  Value(NumberSequence v) noexcept : ValueVariant(std::in_place_index<13>, std::move(v)) {}
  /// ColorSequence (the keypoints are copied or moved).
  Value(ColorSequence v) noexcept : ValueVariant(std::in_place_index<14>, std::move(v)) {}
  /// PhysicalProperties.
  Value(const PhysicalProperties& v) noexcept : ValueVariant(std::in_place_index<15>, v) {}
  /// BrickColor.
  Value(const BrickColor& v) noexcept : ValueVariant(std::in_place_index<16>, v) {}
  /// EnumItem; a null item gives nil.
  Value(const EnumItemDesc* item) noexcept;
  /// Instance; an empty pointer gives nil.
  Value(std::shared_ptr<Instance> instance) noexcept;
  /// Table; an empty pointer gives nil.
  Value(std::shared_ptr<ValueTable> table) noexcept;
  /// Function; an empty pointer gives nil.
  Value(std::shared_ptr<ScriptHandle> handle) noexcept;

  /// Instance from a pointer to a derived class.
  template <class T>
    requires(!std::is_same_v<T, Instance> && std::is_convertible_v<T*, Instance*>)
  Value(std::shared_ptr<T> p) noexcept : Value(std::shared_ptr<Instance>(std::move(p))) {}
  /// Function from a pointer to a derived handle.
  template <class T>
    requires(!std::is_same_v<T, ScriptHandle> && std::is_convertible_v<T*, ScriptHandle*>)
  Value(std::shared_ptr<T> p) noexcept : Value(std::shared_ptr<ScriptHandle>(std::move(p))) {}

  /// Other pointers would silently become booleans; refuse them.
  template <class T>
    requires(!std::is_convertible_v<T*, const char*> &&
             !std::is_convertible_v<T*, const EnumItemDesc*>)
  Value(T*) = delete;

  /// The kind held.
  ValueKind kind() const noexcept {
    return valueless_by_exception() ? ValueKind::Nil : static_cast<ValueKind>(index());
  }
  /// Whether the Value holds kind k.
  bool is(ValueKind k) const noexcept { return kind() == k; }
  /// Whether the Value is nil.
  bool isNil() const noexcept { return kind() == ValueKind::Nil; }
  /// Payload of kind K; throws std::bad_variant_access on another kind.
  template <ValueKind K>
  const ValuePayload<K>& as() const {
    return std::get<static_cast<std::size_t>(K)>(variant());
  }
  /// Payload of kind K; throws std::bad_variant_access on another kind.
  template <ValueKind K>
  ValuePayload<K>& as() {
    return std::get<static_cast<std::size_t>(K)>(variant());
  }
  /// Payload of kind K, or null on another kind.
  template <ValueKind K>
  const ValuePayload<K>* asIf() const noexcept {
    return std::get_if<static_cast<std::size_t>(K)>(&variant());
  }
  /// The underlying variant, for std::visit and friends.
  const ValueVariant& variant() const noexcept { return *this; }
  /// The underlying variant, for std::visit and friends.
  ValueVariant& variant() noexcept { return *this; }

  /// Name of the kind held ("nil", "boolean", ..., "table", "function"), static text.
  const char* kindName() const noexcept { return valueKindName(kind()); }

  /// Same kind and equal payload: IEEE for floats (NaN unequal, +0 == -0), bytes for
  /// strings, element-wise for keypoint lists, identity for enum items, instances, tables
  /// and functions. Never allocates.
  friend bool operator==(const Value& a, const Value& b) noexcept;
};

/// Payload of the table kind: an array part and a named part in insertion order.
struct ValueTable {
  /// Element 0 is script index 1.
  std::vector<Value> array;
  /// (name, value) pairs in the order they were added.
  std::vector<std::pair<std::string, Value>> named;
};

/// Abstract payload of the function kind: keeps a script value alive while a Value holds it.
class ScriptHandle {
 public:
  virtual ~ScriptHandle() = 0;
};

static_assert(sizeof(Value) <= 64, "Value payloads stay inline");

/// The storage of a value list kept between uses, so that steady calls allocate no list:
/// take() hands it out empty (a nested use finds it taken and starts a fresh one), keep()
/// takes a list's storage back, except a rare long one, which is let go rather than held.
class SpareValues {
 public:
  std::vector<Value> take() noexcept { return std::exchange(spare_, {}); }
  void keep(std::vector<Value>& list) noexcept {
    list.clear();
    if (list.capacity() <= keptCapacity) spare_ = std::move(list);
  }

 private:
  static constexpr std::size_t keptCapacity = 64;
  std::vector<Value> spare_;  // empty
};

}  // namespace vorn
