/*
 * Checks how class records are defined, linked to a base and looked up, and how the property
 * setters made by the define helpers compare, store and report a value. Classes are found by name
 * as soon as they are defined, while their members are found by name once finalizeClasses() has
 * run. The two fixtures cover the two places a value can live: in the instance's store, keyed by
 * descriptor, or in a C++ member. Both define their class once per suite and keep pointers to the
 * descriptors, so the tests call getters and setters directly. Counting objects collect the change
 * reports, so most checks need no dispatcher.
 */
#include "object/class_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "object/instance.h"
#include "support/recording_dispatcher.h"

namespace vorn {
namespace {

using test::EventLog;
using test::RecordingDispatcher;

// Class names are process-wide; every test uses its own prefix.

int dummyMethod(lua_State*) { return 0; }

// Reduces descriptors to their names so that an order can be compared as a plain list. Repeated
// names are kept, and each pointer is dereferenced unchecked, so no entry may be null.
std::vector<std::string> names(const std::vector<PropertyDescriptor*>& props) {
  std::vector<std::string> out;
  for (const auto* p : props) out.push_back(p->name);
  return out;
}

// Counts change reports per property name without a dispatcher.
struct Counting : Instance {
  using Instance::Instance;
  // Records the name, then forwards to the base, because the base is what fires the Changed
  // events. Without the forward, ChangeEventsFireChangedThenPerProperty would log nothing.
  void propertyChanged(std::string_view name) override {
    changes.emplace_back(name);
    Instance::propertyChanged(name);
  }
  // Oldest first with repeats kept, so a test can check both how many reports came and in which
  // order.
  std::vector<std::string> changes;
};

// An object type with member-bound properties.
struct Gadget : Counting {
  using Counting::Counting;
  bool on = false;
  // Narrower than the double held by a number Value, so what is read back can differ from what was
  // written.
  float speed = 0.0f;
  Vector3 offset;
  CFrame pose;
  const EnumItemDesc* material = nullptr;
  // An empty pointer reads as nil through the property.
  std::shared_ptr<Instance> target;
  std::string label;
};

TEST(ClassRegistry, DefineFindAndFinalize) {
  // An empty base name makes a root class, whose base pointer stays null.
  ClassDescriptor& root = defineClass("CR_Root", "");
  EXPECT_EQ(root.base, nullptr);
  define::stored(root, "Size", PropKind::Number, Value(1.0)).deprecated = false;
  root.addMethod("Go", dummyMethod).addEvent("Went").addCallback("OnGo");

  // The base is looked up by name while this call runs, so CR_Root has to be defined first.
  ClassDescriptor& derived = defineClass("CR_Derived", "CR_Root");
  EXPECT_EQ(derived.base, &root);
  // Same name as the root's property but another kind, so the kind tells which of the two records
  // a later lookup returned.
  PropertyDescriptor& own = define::stored(derived, "Size", PropKind::String, Value("big"));
  define::stored(derived, "Color", PropKind::Color3, Value(Color3{}));
  derived.addMethod("Size", dummyMethod, true);  // a method of a property's name hides nothing

  // Class lookup already works before finalization and is exact about case; member lookup is not
  // ready yet.
  EXPECT_EQ(findClass("CR_Derived"), &derived);
  EXPECT_EQ(findClass("cr_derived"), nullptr);
  // Before finalization even own members are not found.
  EXPECT_EQ(derived.findProperty("Color"), nullptr);

  finalizeClasses();

  EXPECT_EQ(derived.findProperty("Size"), &own);
  // The derived redefinition shadows this record just for lookups that start at the derived class;
  // the root still finds its own.
  EXPECT_EQ(root.findProperty("Size"), root.properties[0].get());
  EXPECT_EQ(derived.findProperty("Color"), derived.properties[1].get());
  EXPECT_EQ(derived.findProperty("size"), nullptr);
  // Inherited from CR_Root: finalization makes base members reachable through the derived class.
  ASSERT_NE(derived.findMethod("Go"), nullptr);
  EXPECT_EQ(derived.findMethod("Go")->function, &dummyMethod);
  EXPECT_TRUE(derived.findMethod("Size")->deprecated);
  EXPECT_EQ(derived.findProperty("Size")->kind, PropKind::String);
  EXPECT_EQ(derived.findEvent("Went")->name, "Went");
  EXPECT_EQ(*derived.findCallback("OnGo"), "OnGo");
  // Go exists as a method, yet not as an event: each sort of member is looked up apart from the
  // others.
  EXPECT_EQ(derived.findEvent("Go"), nullptr);

  // A name defined at two levels appears twice, root class first.
  EXPECT_EQ(names(classProperties(&derived)), (std::vector<std::string>{"Size", "Size", "Color"}));
  // A null class gives an empty list instead of failing.
  EXPECT_TRUE(classProperties(nullptr).empty());
}

TEST(ClassRegistry, LaterDefinitionInOneClassWins) {
  ClassDescriptor& c = defineClass("CR_Twice", "");
  define::stored(c, "X", PropKind::Number, Value(1.0));
  PropertyDescriptor& second = define::stored(c, "X", PropKind::Number, Value(2.0));
  finalizeClasses();
  // Both records share name and kind, so the address is what tells them apart.
  EXPECT_EQ(c.findProperty("X"), &second);
}

TEST(ClassRegistry, RedefinedNameFindsNewerRecord) {
  ClassDescriptor& first = defineClass("CR_Again", "");
  ClassDescriptor& child = defineClass("CR_AgainChild", "CR_Again");
  ClassDescriptor& second = defineClass("CR_Again", "");
  EXPECT_EQ(findClass("CR_Again"), &second);
  // The child took its base pointer when it was defined. A redefinition adds a second record
  // beside the first, so existing children keep pointing at the old one while findClass gives the
  // new one.
  EXPECT_EQ(child.base, &first);
}

TEST(ClassRegistry, IsAWalksTheChainCaseSensitively) {
  ClassDescriptor& base = defineClass("CR_IsBase", "");
  ClassDescriptor& mid = defineClass("CR_IsMid", "CR_IsBase");
  ClassDescriptor& leaf = defineClass("CR_IsLeaf", "CR_IsMid");
  EXPECT_TRUE(isA(&leaf, "CR_IsBase"));
  EXPECT_TRUE(isA(&leaf, "CR_IsLeaf"));
  EXPECT_FALSE(isA(&leaf, "cr_isbase"));
  // The walk goes from a class up to its bases, so a base is not one of its derived classes.
  EXPECT_FALSE(isA(&mid, "CR_IsLeaf"));
  // A null class is accepted and is not of any class.
  EXPECT_FALSE(isA(nullptr, "CR_IsBase"));
  EXPECT_TRUE(isA(&base, "CR_IsBase"));
}

TEST(ClassRegistryDeathTest, ClassBeforeItsBaseAborts) {
  // EXPECT_DEATH runs the statement in a child process and matches the text as a regular
  // expression against its stderr, so this process and its registry are left untouched.
  EXPECT_DEATH(defineClass("CR_Orphan", "CR_Missing"),
               "internal error: class CR_Orphan defined before its base CR_Missing");
}

TEST(ClassRegistry, FactoriesMakeSharedObjectsBoundToTheRecord) {
  ClassDescriptor& plain = define::cls<Instance>("CR_Plain", "", true);
  ClassDescriptor& gadget = define::cls<Gadget>("CR_Gadget", "CR_Plain", true);
  ClassDescriptor& abstract = define::cls<Instance>("CR_Abstract", "", false);
  // Passing false leaves the factory empty. makeInstance() below can still build an object of the
  // class.
  EXPECT_FALSE(abstract.factory);

  auto p = plain.factory();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->classDescriptor(), &plain);
  // A new object starts out named after its class.
  EXPECT_EQ(p->name(), "CR_Plain");
  // Shared ownership must be set up by the time the factory returns, or weak_from_this() would
  // lock to null.
  EXPECT_EQ(p->weak_from_this().lock(), p);

  auto g = gadget.factory();
  EXPECT_NE(dynamic_cast<Gadget*>(g.get()), nullptr);
  // Class membership follows the base link between records, not C++ inheritance: Gadget derives
  // from no type made for CR_Plain.
  EXPECT_TRUE(g->isA("CR_Plain"));

  auto m = makeInstance(abstract);
  EXPECT_EQ(m->classDescriptor(), &abstract);
  EXPECT_EQ(m->weak_from_this().lock(), m);
}

// -- Stored properties ----------------------------------------------------------------------

struct StoredFixture : ::testing::Test {
  // Runs once for the suite. Class names are process-wide, so defining the class again for each
  // test would pile up records and leave these pointers on older ones.
  static void SetUpTestSuite() {
    ClassDescriptor& c = define::cls<Counting>("CR_Stored", "", true);
    number = &define::stored(c, "Number", PropKind::Number, Value(5.0));
    text = &define::stored(c, "Text", PropKind::String, Value("hi"));
    object = &define::storedObject(c, "Target", "CR_Stored");
    material = &define::storedEnum(c, "Material", "Material", "Plastic");
    physics = &define::stored(c, "Physics", PropKind::PhysicalProperties, Value());
    // Lets the setter take nil for a kind that would otherwise refuse it.
    physics->nullable = true;
    fixed = &define::readOnly(define::stored(c, "Fixed", PropKind::Bool, Value(true)));
    finalizeClasses();
    cls = &c;
  }
  // The unchecked downcast is valid because cls was defined with Counting as its C++ type.
  std::shared_ptr<Counting> make() { return std::static_pointer_cast<Counting>(cls->factory()); }

  static inline ClassDescriptor* cls;
  static inline PropertyDescriptor* number;
  static inline PropertyDescriptor* text;
  static inline PropertyDescriptor* object;
  static inline PropertyDescriptor* material;
  static inline PropertyDescriptor* physics;
  static inline PropertyDescriptor* fixed;
};

TEST_F(StoredFixture, DefaultsAndFlags) {
  auto i = make();
  // Nothing has been set on the object yet, so the getter falls back to the default.
  EXPECT_EQ(number->getter(*i), Value(5.0));
  EXPECT_EQ(object->getter(*i), Value());
  EXPECT_TRUE(object->nullable);
  EXPECT_EQ(object->requiredClass, "CR_Stored");
  EXPECT_EQ(material->enumType, findEnum("Material"));
  EXPECT_EQ(material->getter(*i), Value(enumItem("Material", "Plastic")));
  EXPECT_TRUE(number->copied);
  // readOnly() drops the setter and clears the copied flag; reading still works.
  EXPECT_FALSE(fixed->setter);
  EXPECT_FALSE(fixed->copied);
  EXPECT_EQ(fixed->getter(*i), Value(true));
}

TEST_F(StoredFixture, SetterReportsOnlyRealChanges) {
  auto i = make();
  number->setter(*i, Value(5.0));  // the default, nothing stored yet
  object->setter(*i, Value());     // nil over nil
  EXPECT_TRUE(i->changes.empty());
  // No entry exists, so the equal value was dropped before the store was touched.
  EXPECT_EQ(i->findStoredValue(number), nullptr);

  number->setter(*i, Value(7.0));
  number->setter(*i, Value(7.0));
  text->setter(*i, Value("hi"));
  text->setter(*i, Value("ho"));
  // Number went from 5 to 7 once and its repeat was silent; Text ignored its default "hi" and
  // reported "ho".
  EXPECT_EQ(i->changes, (std::vector<std::string>{"Number", "Text"}));
  EXPECT_EQ(number->getter(*i), Value(7.0));

  // Back to the default: stored as an entry, reported as a change.
  number->setter(*i, Value(5.0));
  // The new value is compared with the current 7, not with the default, so writing 5 is a change
  // and stays as an entry.
  ASSERT_NE(i->findStoredValue(number), nullptr);
  EXPECT_EQ(*i->findStoredValue(number), Value(5.0));
  EXPECT_EQ(i->changes.size(), 3u);
}

TEST_F(StoredFixture, NaNIsAChangeEveryTime) {
  auto i = make();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  number->setter(*i, Value(nan));
  // NaN compares unequal even to itself, so the equality test cannot suppress the repeat.
  number->setter(*i, Value(nan));
  EXPECT_EQ(i->changes.size(), 2u);
}

TEST_F(StoredFixture, ObjectAndNullableAcceptNil) {
  auto i = make();
  auto other = make();
  object->setter(*i, Value(std::shared_ptr<Instance>(other)));
  EXPECT_EQ(object->getter(*i), Value(std::shared_ptr<Instance>(other)));
  object->setter(*i, Value());
  EXPECT_TRUE(object->getter(*i).isNil());
  physics->setter(*i, Value(PhysicalProperties{}));
  physics->setter(*i, Value());
  // Physics starts as nil, so both setting it and clearing it count as changes, just as for
  // Target.
  EXPECT_EQ(i->changes, (std::vector<std::string>{"Target", "Target", "Physics", "Physics"}));
}

// A wrong kind must never be stored: getters and replication read back what they expect.
TEST_F(StoredFixture, WrongKindIsRefusedAndChangesNothing) {
  struct Case {
    PropertyDescriptor* prop;
    Value value;
    const char* message;
  };
  auto i = make();
  // Number is not nullable and refuses nil, while the texts for Target and Physics name nil as an
  // alternative. Two enum values of different enums are told apart by enum name, not just by kind.
  const Case cases[] = {
      {number, Value("5"), "Unable to assign property Number. number expected, got string"},
      {number, Value(), "Unable to assign property Number. number expected, got nil"},
      {text, Value(1.0), "Unable to assign property Text. string expected, got number"},
      {object, Value(true), "Unable to assign property Target. Instance or nil expected, got boolean"},
      {material, Value(enumItem("SortOrder", "Name")),
       "Unable to assign property Material. Enum.Material expected, got Enum.SortOrder"},
      {material, Value("Plastic"),
       "Unable to assign property Material. Enum.Material expected, got string"},
      {physics, Value(Vector3{}),
       "Unable to assign property Physics. PhysicalProperties or nil expected, got Vector3"},
  };
  // All cases share one object, so the final check on its changes covers every refusal together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.prop->setter(*i, c.value);
      // Reached when the setter returns without throwing.
      ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(i->findStoredValue(c.prop), nullptr);
  }
  EXPECT_TRUE(i->changes.empty());
}

TEST_F(StoredFixture, ReplacedGetterIsConsultedForEquality) {
  // A class may give a stored property its own getter; the setter then compares with it.
  ClassDescriptor& c = define::cls<Counting>("CR_StoredCustom", "", true);
  PropertyDescriptor& p = define::stored(c, "N", PropKind::Number, Value(0.0));
  p.getter = [](const Instance&) { return Value(9.0); };
  auto i = std::static_pointer_cast<Counting>(c.factory());
  // The replaced getter reads 9, so writing 9 is no change even though the default is 0. Writing 0
  // below equals the default but differs from 9, so it is reported.
  p.setter(*i, Value(9.0));
  EXPECT_TRUE(i->changes.empty());
  p.setter(*i, Value(0.0));
  EXPECT_EQ(i->changes.size(), 1u);
}

TEST_F(StoredFixture, ChangeEventsFireChangedThenPerProperty) {
  RecordingDispatcher dispatcher;
  EventLog log;
  auto i = make();
  // Named before watching, because watch() builds its label from the name at that moment.
  i->setName("I");
  log.watch(*i, "Changed");
  log.watch(*i, "Changed:Number");
  log.watch(*i, "Changed:Text");
  number->setter(*i, Value(5.0));
  number->setter(*i, Value(6.0));
  dispatcher.drain();
  // Writing the default 5 is silent and 6 is one change, which gives two events: the general one
  // carries the property name, the per-property one has no arguments. The Text listener hears
  // nothing.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"I Changed(Number)", "I Changed:Number()"}));
}

// -- Member-bound properties ----------------------------------------------------------------

struct FieldFixture : ::testing::Test {
  // No finalization here: the tests use the saved descriptors and do not look members up by name.
  static void SetUpTestSuite() {
    ClassDescriptor& c = define::cls<Gadget>("CR_Field", "", true);
    on = &define::field(c, "On", &Gadget::on, PropKind::Bool);
    speed = &define::field(c, "Speed", &Gadget::speed, PropKind::Float);
    offset = &define::field(c, "Offset", &Gadget::offset, PropKind::Vector3);
    pose = &define::field(c, "Pose", &Gadget::pose, PropKind::CFrame);
    material = &define::field(c, "Material", &Gadget::material, PropKind::Enum);
    // field() is given no enum name, so the enum is attached by hand.
    material->enumType = findEnum("Material");
    target = &define::field(c, "Target", &Gadget::target, PropKind::Object);
    label = &define::field(c, "Label", &Gadget::label, PropKind::String);
    cls = &c;
  }
  std::shared_ptr<Gadget> make() { return std::static_pointer_cast<Gadget>(cls->factory()); }

  static inline ClassDescriptor* cls;
  static inline PropertyDescriptor *on, *speed, *offset, *pose, *material, *target, *label;
};

TEST_F(FieldFixture, ReadsAndWritesTheMember) {
  auto g = make();
  EXPECT_TRUE(speed->copied);
  EXPECT_EQ(on->getter(*g), Value(false));
  EXPECT_TRUE(target->getter(*g).isNil());

  on->setter(*g, Value(true));
  offset->setter(*g, Value(Vector3{1, 2, 3}));
  label->setter(*g, Value("x"));
  // Holds the Plastic item whatever the variable's name says; what counts is that it differs from
  // the member's initial null.
  const EnumItemDesc* slate = enumItem("Material", "Plastic");
  material->setter(*g, Value(slate));
  CFrame moved;
  moved.x = 4;
  pose->setter(*g, Value(moved));
  EXPECT_TRUE(g->on);
  EXPECT_EQ(g->offset, (Vector3{1, 2, 3}));
  EXPECT_EQ(g->label, "x");
  EXPECT_EQ(g->material, slate);
  EXPECT_EQ(g->pose.x, 4.0f);
  EXPECT_EQ(g->changes,
            (std::vector<std::string>{"On", "Offset", "Label", "Material", "Pose"}));

  // Equal values report nothing.
  on->setter(*g, Value(true));
  offset->setter(*g, Value(Vector3{1, 2, 3}));
  label->setter(*g, Value("x"));
  material->setter(*g, Value(slate));
  pose->setter(*g, Value(moved));
  EXPECT_EQ(g->changes.size(), 5u);
}

TEST_F(FieldFixture, FloatMemberRoundsAndComparesAsFloat) {
  auto g = make();
  speed->setter(*g, Value(0.1));
  EXPECT_EQ(g->speed, 0.1f);
  // The member holds 0.1 rounded to float, which is not equal to the double 0.1. Comparing after
  // conversion to float finds no difference, so the count stays at one.
  speed->setter(*g, Value(0.1));
  EXPECT_EQ(g->changes.size(), 1u);
  EXPECT_EQ(speed->getter(*g), Value(0.1f));
  // Beyond the float range: infinity, without undefined behaviour.
  speed->setter(*g, Value(1e300));
  EXPECT_EQ(g->speed, std::numeric_limits<float>::infinity());
  speed->setter(*g, Value(-1e300));
  EXPECT_EQ(g->speed, -std::numeric_limits<float>::infinity());
}

TEST_F(FieldFixture, InstanceMemberTakesNilAsEmpty) {
  auto g = make();
  auto other = make();
  target->setter(*g, Value());
  EXPECT_TRUE(g->changes.empty());
  target->setter(*g, Value(std::shared_ptr<Instance>(other)));
  EXPECT_EQ(g->target, other);
  target->setter(*g, Value(std::shared_ptr<Instance>(other)));
  target->setter(*g, Value());
  EXPECT_EQ(g->target, nullptr);
  // Setting nil on an empty member and repeating the same object are silent; taking the object and
  // clearing it are the two reports.
  EXPECT_EQ(g->changes, (std::vector<std::string>{"Target", "Target"}));
}

TEST_F(FieldFixture, WrongKindOrWrongObjectIsRefused) {
  auto g = make();
  // Written past the setter, so nothing is reported; a value other than zero shows that a refusal
  // did not reset the member.
  g->speed = 2.0f;
  EXPECT_THROW(speed->setter(*g, Value("3")), ScriptError);
  EXPECT_THROW(on->setter(*g, Value(1.0)), ScriptError);
  EXPECT_THROW(material->setter(*g, Value(enumItem("SortOrder", "Name"))), ScriptError);
  EXPECT_EQ(g->speed, 2.0f);
  EXPECT_TRUE(g->changes.empty());

  // A plain Instance has no such member: reading gives nil, writing is refused.
  auto plain = makeInstance(*cls);
  // The object carries the CR_Field record but is a bare Instance in C++, so a matching class
  // alone does not prove that the member exists.
  EXPECT_TRUE(speed->getter(*plain).isNil());
  try {
    // The value has the right kind, so the refusal comes from the object.
    speed->setter(*plain, Value(1.0));
    ADD_FAILURE() << "no error";
  } catch (const ScriptError& e) {
    EXPECT_STREQ(e.what(), "Unable to assign property Speed. It is not a member of CR_Field");
  }
}

}  // namespace
}  // namespace vorn
