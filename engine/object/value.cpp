#include "object/value.h"

namespace vorn {

namespace {

constexpr const char* kindNames[valueKindCount] = {
    "nil",        "boolean",       "number",         "string",
    "Vector2",    "Vector3",       "Vector3int16",   "CFrame",
    "Color3",     "UDim",          "UDim2",          "Rect",
    "NumberRange", "NumberSequence", "ColorSequence", "PhysicalProperties",
    "BrickColor", "EnumItem",      "Instance",       "table",
    "function",
};

}  // namespace

const char* valueKindName(ValueKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < valueKindCount ? kindNames[i] : kindNames[0];
}

Value::Value(const char* s) : ValueVariant(std::in_place_index<3>, s ? s : "") {}

// Empty pointers become nil so that every reader of these kinds may dereference the payload.
Value::Value(const EnumItemDesc* item) noexcept {
  if (item) emplace<17>(item);
}

Value::Value(std::shared_ptr<Instance> instance) noexcept {
  if (instance) emplace<18>(std::move(instance));
}

Value::Value(std::shared_ptr<ValueTable> table) noexcept {
  if (table) emplace<19>(std::move(table));
}

Value::Value(std::shared_ptr<ScriptHandle> handle) noexcept {
  if (handle) emplace<20>(std::move(handle));
}

bool operator==(const Value& a, const Value& b) noexcept {
  // kind() reads a valueless variant as nil, so equality does the same and never throws.
  if (a.kind() != b.kind()) return false;
  if (a.kind() == ValueKind::Nil) return true;
  // Same kind: every payload's own == is the wanted one (IEEE floats, byte strings,
  // element-wise keypoints, pointer identity for the shared and enum kinds).
  return std::visit(
      [&b](const auto& lhs) -> bool {
        using T = std::decay_t<decltype(lhs)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else {
          const T* rhs = std::get_if<T>(&b.variant());
          return rhs && lhs == *rhs;
        }
      },
      a.variant());
}

ScriptHandle::~ScriptHandle() = default;

}  // namespace vorn
