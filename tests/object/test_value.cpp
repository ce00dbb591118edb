/*
 * Checks a variant-like Value type: what each constructor stores, how payloads are read, what
 * copies share and when two Values are equal. Broad properties are checked by tables of rows run
 * through one loop, with the row's label traced on failure; narrower rules get their own tests.
 * Two helpers supply payloads for the reference-counted kinds: a pointer that serves only as an
 * identity, and a handle that counts its own destruction. Ownership is then observed from outside,
 * through use counts, weak pointers and that counter.
 */
#include "object/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "enums/enum_registry.h"

namespace vorn {
namespace {

using namespace std::string_literals;

// A stand-in instance: value.h only forward-declares Instance, and a Value never looks
// inside it, so an aliasing pointer over some owned storage is enough for identity tests.
std::shared_ptr<Instance> fakeInstance() {
  // The allocation is an int, so the last release frees an int and no Instance destructor runs.
  // Two results alive at once have different addresses, which the inequality cases rely on.
  auto storage = std::make_shared<int>(0);
  return std::shared_ptr<Instance>(storage, reinterpret_cast<Instance*>(storage.get()));
}

// Adds one to the caller's counter when the handle dies, however many Values shared it.
struct CountingHandle : ScriptHandle {
  explicit CountingHandle(int& destroyed) : destroyed(destroyed) {}
  ~CountingHandle() override { ++destroyed; }
  // Held by reference, so the counter must outlive the handle: tests declare it before any Value
  // that may own one.
  int& destroyed;
};

// ---- kinds, names, converting constructors ----------------------------------------------

TEST(ValueKinds, EachConstructorGivesItsKindAndName) {
  EnumItemDesc item;
  // Declared before the table because locals die in reverse order: the handle in the last row
  // still writes here when the table is destroyed.
  int destroyed = 0;
  struct Case {
    Value value;
    ValueKind kind;
    const char* name;
  };
  // Numbers and strings each have three rows, one per source type, to show that the different C++
  // types end in the same kind.
  const std::vector<Case> cases = {
      {Value(), ValueKind::Nil, "nil"},
      {Value(true), ValueKind::Boolean, "boolean"},
      {Value(2.5), ValueKind::Number, "number"},
      {Value(int32_t{7}), ValueKind::Number, "number"},
      {Value(0.5f), ValueKind::Number, "number"},
      {Value("text"), ValueKind::String, "string"},
      {Value("text"s), ValueKind::String, "string"},
      {Value(std::string_view("text")), ValueKind::String, "string"},
      {Value(Vector2{1, 2}), ValueKind::Vector2, "Vector2"},
      {Value(Vector3{1, 2, 3}), ValueKind::Vector3, "Vector3"},
      {Value(Vector3int16{1, 2, 3}), ValueKind::Vector3int16, "Vector3int16"},
      {Value(CFrame()), ValueKind::CFrame, "CFrame"},
      {Value(Color3{1, 0, 0}), ValueKind::Color3, "Color3"},
      {Value(UDim{0.5f, 3}), ValueKind::UDim, "UDim"},
      {Value(UDim2{{0.5f, 3}, {1, -2}}), ValueKind::UDim2, "UDim2"},
      {Value(Rect{{0, 0}, {1, 1}}), ValueKind::Rect, "Rect"},
      {Value(NumberRange{1, 2}), ValueKind::NumberRange, "NumberRange"},
      {Value(NumberSequence{{{0, 1, 0}}}), ValueKind::NumberSequence, "NumberSequence"},
      {Value(ColorSequence{{{0, {1, 1, 1}}}}), ValueKind::ColorSequence, "ColorSequence"},
      {Value(PhysicalProperties()), ValueKind::PhysicalProperties, "PhysicalProperties"},
      {Value(BrickColor{194}), ValueKind::BrickColor, "BrickColor"},
      {Value(&item), ValueKind::EnumItem, "EnumItem"},
      {Value(fakeInstance()), ValueKind::Instance, "Instance"},
      {Value(std::make_shared<ValueTable>()), ValueKind::Table, "table"},
      {Value(std::make_shared<CountingHandle>(destroyed)), ValueKind::Function, "function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.kind(), c.kind);
    // Ties the enum to the order of the variant's alternatives; reordering either one alone fails
    // here.
    EXPECT_EQ(c.value.index(), static_cast<std::size_t>(c.kind));
    EXPECT_STREQ(c.value.kindName(), c.name);
    EXPECT_STREQ(valueKindName(c.kind), c.name);
  }
  // Every kind is covered once, and the indexes are the fixed wire tags 0..20.
  std::vector<bool> seen(valueKindCount);
  for (const Case& c : cases) seen[c.value.index()] = true;
  // The 25 rows mark 21 distinct slots, since the two extra number rows and two extra string rows
  // hit slots already set. A new kind needs a row above and a new total here.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 21);
  // 200 lies outside the tags 0..20, so this pins the fallback name for a value that is no kind at
  // all.
  EXPECT_STREQ(valueKindName(static_cast<ValueKind>(200)), "nil");
}

TEST(ValueKinds, NumbersWidenExactly) {
  EXPECT_EQ(Value(int32_t{-7}).as<ValueKind::Number>(), -7.0);
  // A double has 53 bits of precision, so even the lowest int32 is stored without rounding.
  EXPECT_EQ(Value(std::numeric_limits<int32_t>::min()).as<ValueKind::Number>(), -2147483648.0);
  EXPECT_EQ(Value(0.1f).as<ValueKind::Number>(), static_cast<double>(0.1f));
  // The float is rounded to 24 bits before it is widened, and widening does not bring back the
  // lost digits, so the two numbers differ.
  EXPECT_NE(Value(0.1f), Value(0.1));
}

TEST(ValueKinds, StringsKeepTheirBytes) {
  // The explicit length 3 is needed: built from the literal alone, the string would end before the
  // NUL.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(Value(withNul).as<ValueKind::String>().size(), 3u);
  // A C string stops at its first NUL.
  EXPECT_EQ(Value(withNul.c_str()).as<ValueKind::String>(), "a");
  // A null C string becomes an empty String, not Nil, unlike the null pointers in the next test.
  EXPECT_EQ(Value(static_cast<const char*>(nullptr)).as<ValueKind::String>(), "");
}

TEST(ValueKinds, EmptyPointersAreNil) {
  // Readers of the Instance, table and function kinds dereference the payload, so an empty
  // pointer must never get stored under those kinds.
  const std::vector<Value> cases = {
      Value(std::shared_ptr<Instance>()),
      Value(std::shared_ptr<ValueTable>()),
      Value(std::shared_ptr<ScriptHandle>()),
      Value(static_cast<const EnumItemDesc*>(nullptr)),
      Value(nullptr),
  };
  for (const Value& v : cases) {
    EXPECT_TRUE(v.isNil());
    EXPECT_EQ(v, Value());
  }
}

// These are compile-time checks, so a constructor that accepts too much or too little stops the
// build instead of failing a run.
TEST(ValueKinds, RefusesUnrelatedPointers) {
  // Without the guard an Instance* or int* would quietly become Boolean true.
  static_assert(!std::is_constructible_v<Value, int*>);
  static_assert(!std::is_constructible_v<Value, Instance*>);
  static_assert(std::is_constructible_v<Value, char*>);
  static_assert(std::is_constructible_v<Value, EnumItemDesc*>);
  // A pointer to a derived handle must be accepted as it is, without the caller first converting
  // it to the base type.
  static_assert(std::is_constructible_v<Value, std::shared_ptr<CountingHandle>>);
}

TEST(ValueKinds, DefaultsOfPayloads) {
  const CFrame c;
  float out[12];
  c.components(out);
  // Three position entries come first, then the nine rotation entries with ones on the diagonal.
  const float identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], identity[i]) << i;
  const PhysicalProperties p;
  EXPECT_EQ(p.density, 0.7f);
  EXPECT_EQ(p.friction, 0.3f);
  EXPECT_EQ(p.elasticity, 0.5f);
  EXPECT_EQ(p.frictionWeight, 1.0f);
  EXPECT_EQ(p.elasticityWeight, 1.0f);
  EXPECT_EQ(Vector3(), Vector3(0, 0, 0));
  EXPECT_TRUE(ValueTable().array.empty());
  EXPECT_TRUE(ValueTable().named.empty());
}

// ---- access -----------------------------------------------------------------------------

TEST(ValueAccess, WrongKindThrowsAndChangesNothing) {
  Value v(Vector3{1, 2, 3});
  EXPECT_THROW(v.as<ValueKind::CFrame>(), std::bad_variant_access);
  EXPECT_THROW(std::get<std::string>(v), std::bad_variant_access);
  // asIf reports a wrong kind with a null pointer, where as throws.
  EXPECT_EQ(v.asIf<ValueKind::Number>(), nullptr);
  EXPECT_EQ(v, Value(Vector3{1, 2, 3}));
  ASSERT_NE(v.asIf<ValueKind::Vector3>(), nullptr);
  EXPECT_EQ(v.asIf<ValueKind::Vector3>()->z, 3.0f);
  EXPECT_TRUE(std::holds_alternative<Vector3>(v));
  EXPECT_TRUE(v.is(ValueKind::Vector3));
}

TEST(ValueAccess, VisitSeesThePayload) {
  const Value v(2.5);
  const double twice = std::visit(
      [](const auto& p) -> double {
        // The branch must be chosen at compile time: visit instantiates the lambda for every
        // alternative, and p * 2 would not compile for a string. The other kinds fall through to
        // 0.
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, double>) return p * 2;
        return 0;
      },
      v);
  EXPECT_EQ(twice, 5.0);
}

// ---- copy and move ----------------------------------------------------------------------

TEST(ValueCopies, StringsAndKeypointsAreDuplicated) {
  Value a("abc");
  Value b = a;
  // as returns a reference into the Value, so this write changes b's own storage; a must still
  // read "abc".
  b.as<ValueKind::String>()[0] = 'x';
  EXPECT_EQ(a.as<ValueKind::String>(), "abc");

  Value s(NumberSequence{{{0, 1, 0}, {1, 2, 0}}});
  Value t = s;
  t.as<ValueKind::NumberSequence>().keypoints[0].value = 9;
  EXPECT_EQ(s.as<ValueKind::NumberSequence>().keypoints[0].value, 1.0f);
}

TEST(ValueCopies, SharedKindsShareOneObject) {
  auto table = std::make_shared<ValueTable>();
  Value a(table);
  Value b = a;
  // The append goes through b and is read back through the original pointer, which shows that no
  // copy of the table was made.
  b.as<ValueKind::Table>()->array.push_back(Value(1));
  EXPECT_EQ(table->array.size(), 1u);
  // The three owners are the local pointer, a and b.
  EXPECT_EQ(table.use_count(), 3);
  EXPECT_EQ(a, b);

  auto instance = fakeInstance();
  {
    Value c(instance);
    Value d = c;
    EXPECT_EQ(instance.use_count(), 3);
    // A move hands over d's reference, so the count stays at 3; a move that fell back to copying
    // would make it 4.
    Value e = std::move(d);
    EXPECT_EQ(instance.use_count(), 3);
  }
  EXPECT_EQ(instance.use_count(), 1);
}

TEST(ValueCopies, LastValueReleasesTheScriptHandle) {
  int destroyed = 0;
  {
    Value a(std::make_shared<CountingHandle>(destroyed));
    Value b = a;
    // Overwriting a drops one of two references. The handle survives through b and dies when the
    // inner scope ends.
    a = Value();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ValueCopies, AnInstanceValueKeepsItsInstanceAlive) {
  std::weak_ptr<Instance> weak;
  Value held;
  {
    auto instance = fakeInstance();
    // The weak pointer adds no ownership, so after the inner scope the Value is the only thing
    // keeping the object alive.
    weak = instance;
    held = Value(instance);
  }
  EXPECT_FALSE(weak.expired());
  held = Value();
  EXPECT_TRUE(weak.expired());
}

// ---- equality ---------------------------------------------------------------------------

TEST(ValueEquality, AcrossAndWithinKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  // Two descriptors with the same name at different addresses: enum items must compare by address,
  // not by content.
  EnumItemDesc itemA, itemB;
  itemA.name = itemB.name = "Same";
  auto table = std::make_shared<ValueTable>();
  auto instance = fakeInstance();
  struct Case {
    const char* what;
    Value a;
    Value b;
    bool equal;
  };
  // Plain payloads compare field by field with floating-point rules, so a NaN anywhere makes a
  // Value unequal even to its twin, while +0 equals -0. Sequences also compare length and order.
  // Enum items, tables and instances compare by identity, so two empty tables differ.
  const std::vector<Case> cases = {
      {"nil, nil", Value(), Value(), true},
      {"nil, false", Value(), Value(false), false},
      {"true, true", Value(true), Value(true), true},
      {"int 0, float 0", Value(0), Value(0.0f), true},
      {"number 1, string 1", Value(1), Value("1"), false},
      {"NaN, NaN", Value(nan), Value(nan), false},
      {"+0, -0", Value(0.0), Value(-0.0), true},
      {"a NUL b, a NUL c", Value("a\0b"s), Value("a\0c"s), false},
      {"a NUL b twice", Value("a\0b"s), Value("a\0b"s), true},
      {"case matters", Value("Part"), Value("part"), false},
      {"Vector2 vs Vector3", Value(Vector2{1, 2}), Value(Vector3{1, 2, 0}), false},
      {"Vector3 equal", Value(Vector3{1, 2, 3}), Value(Vector3{1, 2, 3}), true},
      {"Vector3 NaN", Value(Vector3{fnan, 0, 0}), Value(Vector3{fnan, 0, 0}), false},
      {"Vector3int16", Value(Vector3int16{1, 2, 3}), Value(Vector3int16{1, 2, 4}), false},
      {"CFrame equal", Value(CFrame::fromPosition(1, 2, 3)), Value(CFrame::fromPosition(1, 2, 3)),
       true},
      {"CFrame last entry", Value(CFrame()), Value(CFrame({}, 1, 0, 0, 0, 1, 0, 0, 0, 0.5f)),
       false},
      {"CFrame NaN", Value(CFrame::fromPosition(fnan, 0, 0)),
       Value(CFrame::fromPosition(fnan, 0, 0)), false},
      {"Color3", Value(Color3{1, 0, 0}), Value(Color3{1, 0, 0}), true},
      {"UDim offset", Value(UDim{0.5f, 1}), Value(UDim{0.5f, 2}), false},
      {"UDim2 y scale", Value(UDim2{{0, 1}, {0.5f, 2}}), Value(UDim2{{0, 1}, {0.25f, 2}}),
       false},
      {"UDim2 equal", Value(UDim2{{0, 1}, {0.5f, 2}}), Value(UDim2{{0, 1}, {0.5f, 2}}), true},
      {"Rect", Value(Rect{{0, 0}, {1, 1}}), Value(Rect{{0, 0}, {1, 2}}), false},
      {"NumberRange", Value(NumberRange{1, 2}), Value(NumberRange{1, 2}), true},
      {"NumberSequence order", Value(NumberSequence{{{0, 1, 0}, {1, 2, 0}}}),
       Value(NumberSequence{{{1, 2, 0}, {0, 1, 0}}}), false},
      {"NumberSequence length", Value(NumberSequence{{{0, 1, 0}}}),
       Value(NumberSequence{{{0, 1, 0}, {0, 1, 0}}}), false},
      {"NumberSequence envelope", Value(NumberSequence{{{0, 1, 0}}}),
       Value(NumberSequence{{{0, 1, 0.5f}}}), false},
      {"NumberSequence equal", Value(NumberSequence{{{0, 1, 0}, {1, 2, 0}}}),
       Value(NumberSequence{{{0, 1, 0}, {1, 2, 0}}}), true},
      {"ColorSequence colour", Value(ColorSequence{{{0, {1, 0, 0}}}}),
       Value(ColorSequence{{{0, {1, 0, 0.5f}}}}), false},
      {"ColorSequence equal", Value(ColorSequence{{{0, {1, 0, 0}}}}),
       Value(ColorSequence{{{0, {1, 0, 0}}}}), true},
      {"PhysicalProperties", Value(PhysicalProperties()), Value(PhysicalProperties()), true},
      {"BrickColor", Value(BrickColor{1}), Value(BrickColor{2}), false},
      {"same enum item", Value(&itemA), Value(&itemA), true},
      {"equal-looking enum items", Value(&itemA), Value(&itemB), false},
      {"same table", Value(table), Value(table), true},
      {"tables with equal contents", Value(std::make_shared<ValueTable>()),
       Value(std::make_shared<ValueTable>()), false},
      {"same instance", Value(instance), Value(instance), true},
      {"instance vs nil", Value(instance), Value(), false},
      {"other instances", Value(instance), Value(fakeInstance()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Both orders are checked, so equality cannot depend on which operand's kind is looked at
    // first.
    EXPECT_EQ(c.b == c.a, c.equal);
    // For the NaN rows == is false and != must be true, so the two operators stay exact opposites.
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(ValueEquality, HandlesMadeSeparatelyDiffer) {
  int destroyed = 0;
  auto h = std::make_shared<CountingHandle>(destroyed);
  // Two Values built from one handle are equal; the next line builds a second handle on the same
  // counter, and only the handle's identity tells them apart.
  EXPECT_EQ(Value(h), Value(h));
  EXPECT_NE(Value(h), Value(std::make_shared<CountingHandle>(destroyed)));
}

}  // namespace
}  // namespace vorn
