/*
 * Exercises an instance's signals, change reports, attributes and tags by firing into a recording
 * queue and comparing what the listeners saw. fire() hands each listener and the arguments to the
 * installed dispatcher, which stores them; callbacks run later, inside drain(), so a test can act
 * between queuing and delivery. Tags take another path: they call the process-wide tagHook at once
 * and queue nothing. The dispatcher, the hook and the allocation counter are shared by the whole
 * process, so a test that changes one affects whatever runs after it. Several tests warm up first
 * and then count allocations to show that steady work makes none.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "object/instance.h"
#include "support/alloc_counter.h"
#include "support/recording_dispatcher.h"
#include "support/tree_classes.h"

namespace vorn {
namespace {

using test::allocations;
using test::countingAllocations;
using test::EventLog;
using test::listen;
using test::make;
using test::RecordingDispatcher;
using Lines = std::vector<std::string>;

// Gives each test an installed dispatcher and an empty log. The tree classes are process-wide and
// defined on the first call; defineTreeClasses() returns early after that.
struct Events : ::testing::Test {
  static void SetUpTestSuite() { test::defineTreeClasses(); }
  // Tests put lambdas that refer to their own locals into this global, so it must be emptied
  // before the next test changes a tag.
  void TearDown() override { tagHook = nullptr; }

  // Turns a refusal into its message so that tables of names and kinds can be compared as text.
  // Other exception types pass through and fail the test.
  std::string attributeError(Instance& i, const std::string& name, const Value& v) {
    try {
      i.setAttribute(name, v);
    } catch (const ScriptError& e) {
      return e.what();
    }
    return "<no error>";
  }

  RecordingDispatcher dispatcher;
  // Watch callbacks keep a pointer to this object, so it has to stay alive and in place while a
  // drain may run them.
  EventLog log;
};

TEST_F(Events, FireWithoutListenersOrDispatcherQueuesNothingAndConsumesArgs) {
  auto a = make("Folder", "A");
  std::vector<Value> args{Value(1.0), Value("x")};
  a->fire("Nobody", std::move(args));
  // The caller's vector is emptied even though nobody listened, so callers can rely on the
  // arguments being taken on this path too.
  EXPECT_TRUE(args.empty());
  EXPECT_TRUE(dispatcher.queue.empty());
  // Firing does not create a signal list for a key nobody has connected to.
  EXPECT_EQ(a->findSignal("Nobody"), nullptr);

  int runs = 0;
  listen(*a, "E", [&](const std::vector<Value>&) { ++runs; });
  // Now there is a listener but nowhere to send the delivery: the firing is dropped, not kept for
  // later, and the arguments are still taken.
  setSignalDispatcher(nullptr);
  args = {Value(1.0)};
  a->fire("E", std::move(args));
  EXPECT_TRUE(args.empty());
  setSignalDispatcher(&dispatcher);
  EXPECT_TRUE(dispatcher.queue.empty());
  EXPECT_EQ(runs, 0);
}

TEST_F(Events, OneSharedArgumentVectorPerFiringAcrossAnySnapshotSize) {
  for (std::size_t listeners : {1u, 8u, 9u, 20u}) {
    SCOPED_TRACE(listeners);
    auto a = make("Folder", "A");
    std::vector<int> order;
    for (std::size_t k = 0; k < listeners; ++k) {
      // The index is captured by value, so each listener records its own place in the connection
      // order.
      listen(*a, "E", [&order, k](const std::vector<Value>& args) {
        ASSERT_EQ(args.size(), 1u);
        EXPECT_EQ(args[0], Value(7.0));
        order.push_back(static_cast<int>(k));
      });
    }
    a->fire("E", {Value(7.0)});
    // Stops here on a mismatch, since the next line reads the first queue entry.
    ASSERT_EQ(dispatcher.queue.size(), listeners);
    for (const auto& d : dispatcher.queue) EXPECT_EQ(d.args, dispatcher.queue[0].args);
    dispatcher.drain();
    ASSERT_EQ(order.size(), listeners);
    for (std::size_t k = 0; k < listeners; ++k) EXPECT_EQ(order[k], static_cast<int>(k));
  }
}

// Argument lists of finished firings are reused: a delivery still queued keeps its own
// values whatever fires after it, a finished one holds nothing alive, and steady firing to a
// listener allocates nothing.
TEST_F(Events, ReusedArgumentListsKeepEachFiringsValues) {
  auto a = make("Folder", "A");
  Lines got;
  listen(*a, "E", [&](const std::vector<Value>& args) {
    std::string line;
    for (const Value& v : args) line += (line.empty() ? "" : " ") + test::describe(v);
    got.push_back(line);
  });
  std::vector<Value> many;
  for (int k = 0; k < 20; ++k) many.emplace_back(static_cast<double>(k));  // longer than kept
  auto carried = make("Folder", "Carried");
  // Watches the object without keeping it alive, to show later whether a finished firing still
  // holds it.
  const std::weak_ptr<Instance> carriedRef = carried;
  // Each row is a callable, so its arguments are built afresh in every round. Captures are by
  // reference, so the rows hold no owner of the carried instance themselves.
  const struct {
    const char* what;
    std::function<void()> fire;
    std::string want;
  } rows[] = {
      {"braced", [&] { a->fire("E", {Value("one")}); }, "one"},
      {"moved vector", [&] { a->fire("E", std::vector<Value>{Value("two"), Value(2.0)}); }, "two 2.000000"},
      {"instance argument", [&] { a->fire("E", {Value(carried)}); }, "Carried"},
      {"none", [&] { a->fire("E", {}); }, ""},
      {"long list", [&] { a->fire("E", std::vector<Value>(many)); }, ""},
  };
  Lines want;
  // Later rounds fire after earlier ones have been drained, which is when finished argument lists
  // can be reused.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    got.clear();
    want.clear();
    for (const auto& row : rows) {
      // All rows are fired before any delivery runs, so five argument lists are in use at the same
      // time and must not overwrite each other.
      row.fire();
      std::string line = row.want;
      // The expected text is long, so it is built from the values instead of being written in the
      // table.
      if (std::string(row.what) == "long list") {
        for (const Value& v : many) line += (line.empty() ? "" : " ") + test::describe(v);
      }
      want.push_back(line);
    }
    ASSERT_EQ(dispatcher.queue.size(), std::size(rows));
    dispatcher.drain();
    EXPECT_EQ(got, want);
  }
  // The last owner in this test. If the weak reference did not expire now, a finished argument
  // list would still be holding the instance.
  carried.reset();
  EXPECT_TRUE(carriedRef.expired()) << "a finished firing keeps its arguments alive";

  // Warm: firing and draining allocate nothing.
  for (int k = 0; k < 4; ++k) a->fire("E", {Value(1.0), Value("x")});
  dispatcher.drain();
  got.clear();
  // Keeps the listener's own push_back from allocating while counting. The texts are short as
  // well: the longest, such as "19.000000 true", has 14 characters and fits the usual small-string
  // buffer.
  got.reserve(64);
  allocations = 0;
  countingAllocations = true;
  for (int k = 0; k < 20; ++k) {
    a->fire("E", {Value(static_cast<double>(k)), Value(true)});
    // Draining each time empties the queue but keeps its capacity, so the recorder adds no
    // allocations of its own.
    dispatcher.drain();
  }
  countingAllocations = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(got.size(), 20u);
}

TEST_F(Events, OnceConnectionsAndDrops) {
  auto a = make("Folder", "A");
  Lines got;
  auto once = listen(*a, "E", [&](const std::vector<Value>& v) { got.push_back("once " + test::describe(v[0])); }, true);
  a->fire("E", {Value("first")});
  // A once connection is disconnected by the firing itself, before its delivery has run.
  EXPECT_FALSE(once->connected);
  auto late = listen(*a, "E", [&](const std::vector<Value>& v) { got.push_back("late " + test::describe(v[0])); });
  a->fire("E", {Value("second")});
  dispatcher.drain();
  // The once-delivery already queued still runs; the later Connect sees only the second.
  EXPECT_EQ(got, (Lines{"once first", "late second"}));
  // The once connection has left the list, so only the later one remains.
  EXPECT_EQ(a->findSignal("E")->size(), 1u);

  // Disconnect after queuing cancels; a plain drop (removeConnection) does not.
  got.clear();
  auto dropped = listen(*a, "E", [&](const std::vector<Value>&) { got.push_back("dropped"); });
  // Queues two deliveries, one for late and one for dropped, before either is removed.
  a->fire("E", {Value("third")});
  removeConnection(*a->findSignal("E"), late.get());
  // drain() skips a connection by this flag, so setting it is what cancels the queued delivery;
  // removal from the list alone does not.
  late->disconnected = true;
  removeConnection(*a->findSignal("E"), dropped.get());
  removeConnection(*a->findSignal("E"), dropped.get());  // absent: nothing
  EXPECT_FALSE(dropped->connected);
  // Still unset after removal, which is why the delivery already queued for it runs below.
  EXPECT_FALSE(dropped->disconnected);
  dispatcher.drain();
  EXPECT_EQ(got, (Lines{"dropped"}));
  EXPECT_TRUE(a->findSignal("E")->empty());
}

// A dispatcher that connects and drops listeners while a firing is in progress.
struct MeddlingDispatcher : RecordingDispatcher {
  std::shared_ptr<test::CallbackConnection> toDrop;
  // Cleared after the first delivery so that the meddling happens once.
  Instance* target = nullptr;
  // Records the delivery first, then changes the very list being fired, while fire() is still
  // handing over.
  void dispatch(std::shared_ptr<Connection> c, EventArgs args) override {
    RecordingDispatcher::dispatch(std::move(c), std::move(args));
    if (target) {
      // An empty callback is enough, since these tests compare connections and deliver() ignores
      // an empty function.
      listen(*target, "E", nullptr);
      removeConnection(*target->findSignal("E"), toDrop.get());
      target = nullptr;
    }
  }
};

TEST_F(Events, FiringSeesOnlyTheListenersPresentWhenItStarted) {
  MeddlingDispatcher meddling;  // replaces the fixture's dispatcher for this test
  auto a = make("Folder", "A");
  auto first = listen(*a, "E", nullptr);
  meddling.toDrop = listen(*a, "E", nullptr);
  meddling.target = a.get();
  a->fire("E", {});
  // Two listeners were present at the start. The second is dropped before its turn and is passed
  // over; the one added meanwhile is not part of this firing.
  ASSERT_EQ(meddling.queue.size(), 1u);
  EXPECT_EQ(meddling.queue[0].connection, first);
  // Two at the start, plus one added, minus one dropped.
  EXPECT_EQ(a->findSignal("E")->size(), 2u);
  setSignalDispatcher(&dispatcher);
}

// A dispatcher that starts another firing while it takes a delivery.
struct FiringDispatcher : RecordingDispatcher {
  // The instance to fire on during the next hand-over; null means just record.
  Instance* inner = nullptr;
  void dispatch(std::shared_ptr<Connection> c, EventArgs args) override {
    RecordingDispatcher::dispatch(std::move(c), std::move(args));
    // The pointer is cleared before firing because the nested fire() comes back into this
    // function. Left set, it would start another firing each time without end.
    if (Instance* i = std::exchange(inner, nullptr)) i->fire("Inner", {Value(2.0)});
  }
};

// The inner firing copies its listeners after the outer one's: each reaches exactly its own
// listeners in order, whatever the sizes, also when the inner copy outgrows the storage.
TEST_F(Events, FiringStartedDuringAHandOverKeepsEachFiringsListeners) {
  const struct {
    std::size_t outer, inner;
  } cases[] = {{2, 1}, {2, 40}, {9, 3}, {30, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.outer) + " outer, " + std::to_string(c.inner) + " inner");
    FiringDispatcher firing;
    auto a = make("Folder", "A");
    auto b = make("Folder", "B");
    std::vector<std::shared_ptr<Connection>> want;
    for (std::size_t k = 0; k < c.outer; ++k) want.push_back(listen(*a, "Outer", nullptr));
    for (std::size_t k = 0; k < c.inner; ++k) {
      // The nested firing starts after the first outer delivery is recorded and runs to its end
      // before the second, so its listeners sit from index 1 on. With 2 outer and 1 inner the
      // order is outer 0, inner 0, outer 1.
      want.insert(want.begin() + 1 + static_cast<std::ptrdiff_t>(k), listen(*b, "Inner", nullptr));
    }
    firing.inner = b.get();
    a->fire("Outer", {Value(1.0)});
    ASSERT_EQ(firing.queue.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(firing.queue[k].connection, want[k]) << k;
      // Indexes 1 to c.inner belong to the nested firing and must carry its value 2; the rest
      // carry the outer 1.
      const bool inner = k >= 1 && k <= c.inner;
      ASSERT_EQ(firing.queue[k].args->size(), 1u);
      EXPECT_EQ((*firing.queue[k].args)[0], Value(inner ? 2.0 : 1.0)) << k;
    }
    // Handing over from a copy must leave both connection lists as they were.
    EXPECT_EQ(a->findSignal("Outer")->size(), c.outer);
    EXPECT_EQ(b->findSignal("Inner")->size(), c.inner);
  }
  // Each FiringDispatcher set the process-wide dispatcher to null when it was destroyed, so the
  // fixture's is installed again.
  setSignalDispatcher(&dispatcher);
}

// Many listeners are handed over from a kept copy: steady firing allocates nothing.
TEST_F(Events, SteadyFiringToManyListenersAllocatesNothing) {
  auto a = make("Folder", "A");
  int runs = 0;
  for (int k = 0; k < 50; ++k) listen(*a, "E", [&runs](const std::vector<Value>&) { ++runs; });
  // Four firings queued together grow the queue to 200 entries, more than the 50 that each counted
  // round needs.
  for (int k = 0; k < 4; ++k) a->fire("E", {Value(1.0)});
  dispatcher.drain();
  runs = 0;
  allocations = 0;
  countingAllocations = true;
  for (int k = 0; k < 10; ++k) {
    a->fire("E", {Value(static_cast<double>(k))});
    dispatcher.drain();
  }
  // Counting stops before the checks, so that nothing they do is included.
  countingAllocations = false;
  EXPECT_EQ(allocations.load(), 0);
  // Ten firings to 50 listeners each, which also proves that the allocation-free rounds did
  // deliver.
  EXPECT_EQ(runs, 500);
}

// Keys are found the same way however many an instance has been listened to on.
TEST_F(Events, SignalsAreFoundByKeyAtEveryCount) {
  for (std::size_t keys : {1u, 4u, 5u, 12u}) {
    SCOPED_TRACE(keys);
    auto a = make("Folder", "A");
    std::vector<std::string> names;
    for (std::size_t k = 0; k < keys; ++k) names.push_back("Key" + std::to_string(k));
    for (const std::string& name : names) listen(*a, name, nullptr);
    for (const std::string& name : names) {
      ConnectionList* list = a->findSignal(name);
      ASSERT_NE(list, nullptr) << name;
      // Asking for an existing key gives back the same list, not a second one.
      EXPECT_EQ(list, &a->getOrCreateSignal(name)) << name;
      EXPECT_EQ(list->size(), 1u) << name;
    }
    // Near misses of the real keys: a prefix, an added character, another case and a trailing
    // blank. A key has to match in full.
    for (const char* absent : {"", "Key", "Key00", "KeyX", "key0", "Key0 "}) {
      EXPECT_EQ(a->findSignal(absent), nullptr) << absent;
    }
  }
}

TEST_F(Events, ChangeReportsNameThenPerPropertyKey) {
  auto a = make("Folder", "A");
  log.watch(*a, "Changed");
  log.watch(*a, "Changed:Name");
  // Makes the per-property key 208 characters long, so a key of this length must be neither cut
  // short nor missed.
  const std::string longName(200, 'p');
  log.watch(*a, "Changed:" + longName);
  // The same name again is no change and leaves no line in the log.
  a->setName("A");
  // Reports work by name alone; no property called this is defined on the class.
  a->propertyChanged(longName);
  a->setName("B");
  dispatcher.drain();
  // Lines still begin with A after the rename to B, because the label was fixed when watching
  // began.
  EXPECT_EQ(log.lines, (Lines{"A Changed(" + longName + ")", "A Changed:" + longName + "()",
                              "A Changed(Name)", "A Changed:Name()"}));
}

TEST_F(Events, ChangeReportWithNobodyListeningAllocatesNothing) {
  ClassDescriptor& c = define::cls<Instance>("EV_Counter", "Instance", true);
  PropertyDescriptor& n = define::stored(c, "N", PropKind::Number, Value(0.0));
  auto a = c.factory();
  auto watched = c.factory();
  // This object has a signal list without a Changed key, while the other has no listeners at all;
  // both routes must stay free of allocations.
  listen(*watched, "ChildAdded", nullptr);  // listeners on another key only
  n.setter(*a, Value(1.0));                 // the first set makes the entry
  n.setter(*watched, Value(1.0));

  allocations = 0;
  countingAllocations = true;
  // Starts at 2 because 1 is already stored, so each pass is a real change and not an equal value
  // that gets skipped.
  for (int k = 2; k < 50; ++k) {
    n.setter(*a, Value(static_cast<double>(k)));
    n.setter(*watched, Value(static_cast<double>(k)));
    // Copying a name of this length into a string would allocate, so the report has to be given up
    // before any copy is made.
    watched->propertyChanged("SomeLongPropertyNameBeyondSmallStrings");
  }
  countingAllocations = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_TRUE(dispatcher.queue.empty());
}

TEST_F(Events, AttributeNamesRules) {
  auto a = make("Folder", "A");
  const std::string hundred(100, 'a');
  // Accepted edge cases: exactly 100 characters, a lone underscore, and names close to the refused
  // VAZ prefix that differ in case or stop one letter short.
  for (const std::string& name : {std::string("vazColor"), std::string("Vaz"), hundred,
                                  std::string("_"), std::string("A1_b"), std::string("VA")}) {
    EXPECT_EQ(attributeError(*a, name, Value(true)), "<no error>") << name;
  }
  const std::string tooLong(101, 'a');
  // Refused: empty, 101 characters, the exact prefix VAZ alone or with more after it, a blank, a
  // letter outside ASCII and a dot.
  for (const std::string& name :
       {std::string(), tooLong, std::string("VAZColor"), std::string("VAZ"),
        std::string("has blank"), std::string("caf\xC3\xA9"), std::string("a.b")}) {
    EXPECT_EQ(attributeError(*a, name, Value(true)), "Attribute name '" + name + "' is invalid");
    // A refused name leaves no entry behind.
    EXPECT_EQ(a->findAttribute(name), nullptr);
  }
  // An embedded NUL is refused too (the message text stops at it).
  EXPECT_THROW(a->setAttribute(std::string("nul\0x", 5), Value(true)), ScriptError);
  // The name is tested before the kind.
  EXPECT_EQ(attributeError(*a, "", Value(Vector3int16{})), "Attribute name '' is invalid");
}

TEST_F(Events, AttributeKindRules) {
  auto a = make("Folder", "A");
  auto other = make("Folder", "Other");
  struct Refused {
    Value value;
    const char* message;
  };
  const Refused refused[] = {
      {Value(Vector3int16{}), "Vector3int16 is not a supported attribute type"},
      {Value(PhysicalProperties{}), "PhysicalProperties is not a supported attribute type"},
      {Value(std::make_shared<ValueTable>()), "table is not a supported attribute type"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(attributeError(*a, "X", r.value), r.message);
  }
  // The kind is checked before anything is stored, so the refusals left the list empty.
  EXPECT_TRUE(a->attributes().empty());

  const Value accepted[] = {Value(true), Value(1.5), Value("s"), Value(Vector2{}),
                            Value(Vector3{}), Value(CFrame{}), Value(Color3{}), Value(UDim{}),
                            Value(UDim2{}), Value(Rect{}), Value(NumberRange{}),
                            Value(NumberSequence{}), Value(ColorSequence{}), Value(BrickColor{}),
                            Value(other)};
  // Every value goes to the same attribute, so each pass also replaces a value of another kind.
  for (const Value& v : accepted) {
    EXPECT_EQ(attributeError(*a, "X", v), "<no error>") << v.kindName();
    EXPECT_EQ(*a->findAttribute("X"), v);
  }
}

TEST_F(Events, AttributeChangesAndTheirEvents) {
  auto a = make("Folder", "A");
  log.watch(*a, "AttributeChanged");
  log.watch(*a, "Attribute:Two");
  a->setAttribute("Two", Value());  // absent: nothing
  a->setAttribute("One", Value(1.0));
  a->setAttribute("Two", Value(2.0));
  a->setAttribute("Three", Value(3.0));
  a->setAttribute("Two", Value(2.0));  // equal: nothing
  a->setAttribute("Two", Value());     // removal keeps the others in order
  Lines order;
  // The list is kept in the order names were first added, so removing Two closes the gap and
  // setting it again puts it last.
  for (const auto& [name, value] : a->attributes()) order.push_back(name);
  EXPECT_EQ(order, (Lines{"One", "Three"}));
  a->setAttribute("Two", Value(4.0));  // back at the end
  order.clear();
  for (const auto& [name, value] : a->attributes()) order.push_back(name);
  EXPECT_EQ(order, (Lines{"One", "Three", "Two"}));
  dispatcher.drain();
  // A removal fires the same two events as a set. One and Three give a single line each because
  // only Two is watched by name.
  EXPECT_EQ(log.lines,
            (Lines{"A AttributeChanged(One)", "A AttributeChanged(Two)", "A Attribute:Two()",
                   "A AttributeChanged(Three)", "A AttributeChanged(Two)", "A Attribute:Two()",
                   "A AttributeChanged(Two)", "A Attribute:Two()"}));
}

TEST_F(Events, AttributeNumbersCompareByIeee) {
  auto a = make("Folder", "A");
  int changes = 0;
  listen(*a, "AttributeChanged", [&](const std::vector<Value>&) { ++changes; });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  a->setAttribute("Z", Value(-0.0));
  a->setAttribute("Z", Value(0.0));  // equal to -0
  a->setAttribute("N", Value(nan));
  a->setAttribute("N", Value(nan));  // NaN is never equal
  a->setAttribute("Z", Value("0"));  // another kind
  dispatcher.drain();
  // The four are the first -0, the two NaN writes and the change from a number to the string "0";
  // writing 0 over -0 is silent.
  EXPECT_EQ(changes, 4);
}

TEST_F(Events, AttributeRemovedByItsOwnStoredName) {
  // The name may alias the entry being erased; the events still carry it intact.
  auto a = make("Folder", "A");
  log.watch(*a, "AttributeChanged");
  a->setAttribute("Long_attribute_name_beyond_small_strings", Value(1.0));
  // The argument is a reference to the stored name itself. The name is long enough to live on the
  // heap, so reading it after the entry is erased would touch freed memory.
  a->setAttribute(a->attributes()[0].first, Value());
  dispatcher.drain();
  EXPECT_EQ(log.lines.back(), "A AttributeChanged(Long_attribute_name_beyond_small_strings)");
}

TEST_F(Events, TagsAndTheTagHook) {
  Lines hook;
  tagHook = [&](Instance& i, const std::string& tag, bool added) {
    hook.push_back(i.name() + (added ? " +" : " -") + tag);
  };
  auto game = make("DataModel", "Game");
  // Placed under the DataModel, unlike out below, which has no parent. Only in's tags reach the
  // hook.
  auto in = make("Folder", "In", game);
  auto out = make("Folder", "Out");

  in->addTag("T");
  in->addTag("T");
  in->addTag("");
  in->removeTag("absent");
  // Tags on an object outside the DataModel are stored and removed as usual, but the hook is not
  // told.
  out->addTag("T");
  out->removeTag("T");
  EXPECT_TRUE(in->hasTag("T"));
  EXPECT_TRUE(in->hasTag(""));
  EXPECT_FALSE(in->hasTag("t"));
  EXPECT_FALSE(out->hasTag("T"));
  in->addTag("A_tag_long_enough_to_live_on_the_heap");
  // Erasing T moves the empty tag into its slot, so a name read through the reference afterwards
  // would be reported as "" instead of T.
  in->removeTag(in->tags()[0]);  // aliases the erased entry
  EXPECT_EQ(in->tags(), (Lines{"", "A_tag_long_enough_to_live_on_the_heap"}));
  in->removeTag(in->tags()[1]);
  // The repeated T and the removal of an absent tag are missing here, as neither changed the list.
  EXPECT_EQ(hook, (Lines{"In +T", "In +", "In +A_tag_long_enough_to_live_on_the_heap", "In -T",
                         "In -A_tag_long_enough_to_live_on_the_heap"}));
  EXPECT_TRUE(dispatcher.queue.empty());
}

TEST_F(Events, WholeTagListsKeepOrderAndTellTheHookOnce) {
  Lines hook;
  tagHook = [&](Instance&, const std::string& tag, bool added) {
    hook.push_back((added ? "+" : "-") + tag);
  };
  auto game = make("DataModel", "Game");
  // In the second row a and c are not in the new list, so they are removed in their old order; b
  // and d stay in theirs, and x is added once although it is listed twice.
  const struct {
    const char* name;
    Lines before;
    Lines list;
    bool replace;  // setTags, else addTags
    Lines after;
    Lines told;
  } rows[] = {
      {"add keeps present ones and drops repeats", {"a", "b"}, {"b", "c", "c", "a", "d"}, false,
       {"a", "b", "c", "d"}, {"+c", "+d"}},
      {"set removes in their order, then adds in the list's", {"a", "b", "c", "d"},
       {"d", "x", "b", "x"}, true, {"b", "d", "x"}, {"-a", "-c", "+x"}},
      {"set to nothing", {"a", "b"}, {}, true, {}, {"-a", "-b"}},
      {"set to the same list", {"a", "b"}, {"a", "b"}, true, {"a", "b"}, {}},
      {"long names live on the heap",
       {"kept_tag_long_enough_to_live_on_the_heap", "gone"},
       {"new_tag_long_enough_to_live_on_the_heap", "kept_tag_long_enough_to_live_on_the_heap"},
       true,
       {"kept_tag_long_enough_to_live_on_the_heap", "new_tag_long_enough_to_live_on_the_heap"},
       {"-gone", "+new_tag_long_enough_to_live_on_the_heap"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto in = make("Folder", "In", game);
    for (const auto& tag : row.before) in->addTag(tag);
    // Drops the reports caused by setting up the starting tags.
    hook.clear();
    if (row.replace) {
      in->setTags(row.list);
    } else {
      in->addTags(row.list);
    }
    EXPECT_EQ(in->tags(), row.after);
    EXPECT_EQ(hook, row.told);
    // The argument is the very list being rewritten, so it must not be emptied before it has been
    // read.
    in->setTags(in->tags());  // its own list: nothing changes
    EXPECT_EQ(in->tags(), row.after);
  }
}

}  // namespace
}  // namespace vorn
