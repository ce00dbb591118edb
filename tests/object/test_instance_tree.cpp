/*
 * Tests the Instance tree as a whole: parenting, events, destruction, cloning, lookups, the move
 * log and the index of child names. A test builds small trees with make(), clears what building
 * recorded, attaches watches, makes a change and compares the recorded lines with an exact list.
 * Signal events wait in the dispatcher's queue and reach log.lines on drain(), while hookLog and
 * trackedLog are filled during the change itself. The later tests run long series of changes and
 * check the tree after them against a plain list or a linear scan.
 */
#include "object/instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/recording_dispatcher.h"
#include "support/tree_classes.h"

namespace vorn {
namespace {

using test::EventLog;
using test::make;
using test::RecordingDispatcher;
using Lines = std::vector<std::string>;

// Shared setup for the tests below. The data-model hook and the tracked log are globals, so they
// are reset around each test; the dispatcher, log and hookLog are members and start fresh with
// each fixture object.
struct Tree : ::testing::Test {
  static void SetUpTestSuite() { test::defineTreeClasses(); }
  void SetUp() override {
    hookLog.clear();
    test::trackedLog.clear();
    // Writes "+A" when A enters a data model and "-A" when it leaves one. The lambda captures
    // this, so it must not stay installed once the fixture is gone.
    dataModelHook = [this](Instance& i, bool entered) {
      hookLog.push_back((entered ? "+" : "-") + i.name());
    };
  }
  // Both globals outlive the fixture: the hook points into this object, and queuedNow may read
  // this test's dispatcher. Leaving either set would let a later test call into a dead object.
  void TearDown() override {
    dataModelHook = nullptr;
    test::queuedNow = nullptr;
  }
  // Turns the outcome of setParent into text, so that a refusal and a success can be compared the
  // same way. Just ScriptError is caught; another exception type escapes and fails the test.
  std::string errorOf(Instance& i, Instance* newParent) {
    try {
      i.setParent(newParent);
    } catch (const ScriptError& e) {
      return e.what();
    }
    return "<no error>";
  }

  RecordingDispatcher dispatcher;
  // Gets its lines as the dispatcher drains, so compare it after drain().
  EventLog log;
  // Written directly by the hook, so it is complete as soon as the change returns, without a
  // drain.
  Lines hookLog;
};

TEST_F(Tree, ConstructionAndDestruction) {
  auto folder = make("Folder", "Folder");
  EXPECT_EQ(folder->name(), "Folder");
  EXPECT_TRUE(folder->archivable());
  EXPECT_EQ(folder->parent(), nullptr);
  EXPECT_TRUE(dispatcher.queue.empty());

  // A child still held elsewhere outlives its parent as a detached root.
  auto child = make("Folder", "Child", folder);
  // This drops the last handle to the folder. The child's link to its parent must not own it, or
  // the folder would stay alive here; and once the folder is gone the link must read null instead
  // of dangling.
  folder.reset();
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_EQ(child->getFullName(), "Child");
}

// Setting the name it already has queues nothing, so the two calls give one report. That report
// comes as two signals: Changed with the property name as its argument, then Changed:Name with
// none.
TEST_F(Tree, RenameReportsOnlyChanges) {
  auto a = make("Folder", "A");
  log.watch(*a, "Changed");
  log.watch(*a, "Changed:Name");
  a->setName("A");
  a->setName("B");
  dispatcher.drain();
  EXPECT_EQ(log.lines, (Lines{"A Changed(Name)", "A Changed:Name()"}));
}

// Every event of a move, in order: removal from the old place, arrival at the new one,
// ancestry on the moved nodes, the Parent change report, then the data-model hook.
TEST_F(Tree, ReparentFiresEveryEventInOrder) {
  // The tree is R > P > A > B > C, and A moves with its subtree to Q under S. R is a Folder and S
  // a DataModel, so the move enters a data model without leaving one.
  auto r = make("Folder", "R");
  auto p = make("Folder", "P", r);
  auto s = make("DataModel", "S");
  auto q = make("Folder", "Q", s);
  auto a = make("Tracked", "A", p);
  auto b = make("Tracked", "B", a);
  auto c = make("Tracked", "C", b);
  // Building the trees has already moved nodes around, so what that recorded is dropped before the
  // watches go on.
  test::trackedLog.clear();
  hookLog.clear();
  dispatcher.queue.clear();

  for (Instance* i : {p.get(), r.get()}) log.watch(*i, "DescendantRemoving");
  log.watch(*p, "ChildRemoved");
  for (Instance* i : {q.get(), s.get()}) log.watch(*i, "DescendantAdded");
  log.watch(*q, "ChildAdded");
  for (Instance* i : {a.get(), b.get(), c.get()}) log.watch(*i, "AncestryChanged");
  log.watch(*a, "Changed");
  log.watch(*a, "Changed:Parent");
  // Static storage lets the lambda below read it without a capture. It is assigned anew on each
  // run because the dispatcher belongs to the current fixture.
  static RecordingDispatcher* current;
  current = &dispatcher;
  test::queuedNow = [] { return current->queue.size(); };

  a->setParent(q.get());
  // Taken before drain(), because the expected tracked lines are worked out from the full length
  // of the queue.
  const std::size_t queued = dispatcher.queue.size();
  dispatcher.drain();

  // Moved nodes are reported parent before child, and for each node the nearest ancestor hears
  // first: P before R, Q before S. ChildRemoved and ChildAdded follow the descendant events of
  // their side. AncestryChanged reaches the descendants B and C before the moved node A, with A
  // and its new parent as arguments in all three.
  EXPECT_EQ(log.lines, (Lines{
                           "P DescendantRemoving(A)",
                           "R DescendantRemoving(A)",
                           "P DescendantRemoving(B)",
                           "R DescendantRemoving(B)",
                           "P DescendantRemoving(C)",
                           "R DescendantRemoving(C)",
                           "P ChildRemoved(A)",
                           "Q DescendantAdded(A)",
                           "S DescendantAdded(A)",
                           "Q DescendantAdded(B)",
                           "S DescendantAdded(B)",
                           "Q DescendantAdded(C)",
                           "S DescendantAdded(C)",
                           "Q ChildAdded(A)",
                           "B AncestryChanged(A,Q)",
                           "C AncestryChanged(A,Q)",
                           "A AncestryChanged(A,Q)",
                           "A Changed(Parent)",
                           "A Changed:Parent()",
                       }));
  // ancestryChanged runs on A, B, C before the two Parent change events are queued.
  std::string at = "@";  // built in two steps: GCC 12 warns falsely on "@" + to_string
  // With 19 events queued in total this gives "@17". All three nodes share that number, so their
  // ancestryChanged calls run together, after the AncestryChanged signals are queued and before
  // the change reports.
  at += std::to_string(queued - 2);
  EXPECT_EQ(test::trackedLog, (Lines{"A ancestry" + at, "B ancestry" + at, "C ancestry" + at}));
  // No "-" lines, since the old root R is not a DataModel.
  EXPECT_EQ(hookLog, (Lines{"+A", "+B", "+C"}));
  EXPECT_EQ(p->children().size(), 0u);
  ASSERT_EQ(q->children().size(), 1u);
  EXPECT_EQ(q->children()[0], a);
}

// reparent skips the guards of setParent but not a single event or hook call.
TEST_F(Tree, UncheckedReparentFiresTheSameEvents) {
  auto game = make("DataModel", "Game");
  auto q = make("Folder", "Q", game);
  auto a = make("Folder", "A");
  auto b = make("Folder", "B", a);
  a->destroy();  // locked: setParent would refuse
  // The destroy queued its own events and may have reached the hook; neither belongs to the move
  // under test.
  dispatcher.queue.clear();
  hookLog.clear();
  log.watch(*q, "DescendantAdded");
  log.watch(*game, "DescendantAdded");
  log.watch(*q, "ChildAdded");
  log.watch(*a, "AncestryChanged");
  log.watch(*a, "Changed");

  // The destroyed A has a null parent, so there is no old place to report and the events start
  // with the arrival at Q.
  a->reparent(q.get());
  dispatcher.drain();
  EXPECT_EQ(log.lines, (Lines{"Q DescendantAdded(A)", "Game DescendantAdded(A)", "Q ChildAdded(A)",
                              "A AncestryChanged(A,Q)", "A Changed(Parent)"}));
  EXPECT_EQ(hookLog, (Lines{"+A"}));  // B left A when A was destroyed
  EXPECT_EQ(a->parent(), q.get());
  // The move goes past the lock without lifting it, so a later setParent to another parent is
  // still refused.
  EXPECT_TRUE(a->parentLocked());
}

TEST_F(Tree, DataModelHookOnlyWhenTheRootChanges) {
  auto game = make("DataModel", "Game");
  auto w = make("Folder", "Workspace", game);
  auto outside = make("Folder", "Outside");
  auto a = make("Folder", "A");
  auto b = make("Folder", "B", a);
  hookLog.clear();

  a->setParent(w.get());         // in
  a->setParent(game.get());      // inside: no hook
  a->setParent(outside.get());   // out
  a->setParent(w.get());
  auto other = make("DataModel", "Other");
  // The moves so far only bring A back under Game; their hook calls are dropped so that the next
  // move is seen alone.
  hookLog.clear();
  a->setParent(other.get());     // from one data model to another: out, then in
  // The whole subtree leaves before any of it enters: "-A", "-B", "+A", "+B", and not "-A", "+A"
  // node by node.
  EXPECT_EQ(hookLog, (Lines{"-A", "-B", "+A", "+B"}));

  // The hook can be emptied by a call; it is read again before each call.
  dataModelHook = [this](Instance& i, bool entered) {
    hookLog.push_back((entered ? "+" : "-") + i.name());
    // Last statement of the lambda, so nothing captured is used after the hook has been emptied.
    dataModelHook = nullptr;
  };
  hookLog.clear();
  // A and B both leave the data model, but the call for A empties the hook, so B's turn finds
  // nothing to call and just "-A" is recorded.
  a->setParent(nullptr);
  EXPECT_EQ(hookLog, (Lines{"-A"}));
}

TEST_F(Tree, SetParentRefusalsHaveExactTextsAndChangeNothing) {
  auto game = make("DataModel", "Game");
  auto a = make("Folder", "A", game);
  auto b = make("Folder", "B", a);
  auto c = make("Folder", "C", b);
  auto q = make("Folder", "Q");
  dispatcher.queue.clear();

  // Being one's own parent has its own message and is not reported as a circular reference. The
  // full names in the texts leave out the data model: C under Game reads "A.B.C".
  EXPECT_EQ(errorOf(*a, a.get()), "Attempt to set A as its own parent");
  EXPECT_EQ(errorOf(*a, c.get()),
            "Attempt to set parent of A to A.B.C would result in circular reference");
  EXPECT_EQ(errorOf(*b, c.get()),
            "Attempt to set parent of A.B to A.B.C would result in circular reference");
  EXPECT_EQ(a->parent(), game.get());
  EXPECT_EQ(c->parent(), b.get());
  // A refusal comes before the tree is touched and before anything is queued, so a failed call
  // leaves no trace.
  EXPECT_TRUE(dispatcher.queue.empty());

  // Setting the current parent does nothing, even on a destroyed (locked) instance.
  EXPECT_EQ(errorOf(*b, a.get()), "<no error>");
  b->destroy();
  dispatcher.queue.clear();
  // The parent is already null after the destroy. The check for an unchanged parent therefore has
  // to come before the check of the lock, or this call would throw.
  EXPECT_EQ(errorOf(*b, nullptr), "<no error>");
  // The name reads "B" and no longer "A.B", because the destroy has detached it; the missing
  // parent is printed as NULL.
  EXPECT_EQ(errorOf(*b, q.get()),
            "The Parent property of B is locked, current parent: NULL, new parent Q");
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_TRUE(q->children().empty());
  EXPECT_TRUE(dispatcher.queue.empty());
}

TEST_F(Tree, DestroyOrderAndFinalState) {
  auto p = make("Folder", "P");
  auto a = make("Folder", "A", p);
  auto b = make("Folder", "B", a);
  auto c = make("Folder", "C", a);
  for (Instance* i : {a.get(), b.get(), c.get()}) log.watch(*i, "Destroying");
  log.watch(*p, "DescendantRemoving");
  log.watch(*p, "ChildRemoved");
  log.watch(*a, "ChildRemoved");  // dropped by the destroy before the children leave
  log.watch(*b, "AncestryChanged");
  // Keeps the connection object itself, so its flags can be read after the destroy has dropped it
  // from the signal.
  auto held = test::listen(*a, "Changed", [](const std::vector<Value>&) {});

  a->destroy();
  // The repeated destroy must queue nothing; a second "A Destroying()" would break the exact list
  // below.
  a->destroy();  // second call: nothing
  dispatcher.drain();

  // Destroying is queued before A leaves P, and the children are destroyed after the whole of A
  // has left. B therefore reports ancestry twice: (A,nil) when A was detached, then (B,nil) when B
  // itself was. Events queued before a connection is dropped still arrive, which is why "B
  // AncestryChanged(B,nil)" is seen after B's destroy.
  EXPECT_EQ(log.lines, (Lines{
                           "A Destroying()",
                           "P DescendantRemoving(A)",
                           "P DescendantRemoving(B)",
                           "P DescendantRemoving(C)",
                           "P ChildRemoved(A)",
                           "B AncestryChanged(A,nil)",
                           "B Destroying()",
                           "B AncestryChanged(B,nil)",
                           "C Destroying()",
                       }));
  EXPECT_TRUE(a->destroyed());
  EXPECT_TRUE(a->parentLocked());
  EXPECT_TRUE(a->children().empty());
  EXPECT_TRUE(b->destroyed());
  EXPECT_EQ(b->parent(), nullptr);
  // destroy() clears connected but leaves disconnected false, so the two flags are not opposites
  // and one can't be worked out from the other.
  EXPECT_FALSE(held->connected);
  EXPECT_FALSE(held->disconnected);
  // The signal object survives the destroy; just its connections are gone.
  ASSERT_NE(a->findSignal("Changed"), nullptr);
  EXPECT_TRUE(a->findSignal("Changed")->empty());
  EXPECT_EQ(a->name(), "A");  // still readable
}

TEST_F(Tree, DestroyInsideTheDataModelCallsTheHook) {
  auto game = make("DataModel", "Game");
  auto a = make("Folder", "A", game);
  auto b = make("Folder", "B", a);
  hookLog.clear();
  a->destroy();
  // B leaves the data model together with A. When it is detached from A afterwards it is already
  // outside, so there is no second "-B".
  EXPECT_EQ(hookLog, (Lines{"-A", "-B"}));
}

TEST_F(Tree, ParentingToADestroyedInstanceIsAllowed) {
  auto game = make("DataModel", "Game");
  auto dead = make("Folder", "Dead", game);
  dead->destroy();
  auto a = make("Folder", "A", game);
  auto b = make("Folder", "B", a);
  hookLog.clear();
  // The lock of a destroyed instance guards its own parent, not its list of children. Dead has
  // left Game, so moving under it counts as leaving the data model for A and for B.
  a->setParent(dead.get());
  EXPECT_EQ(a->parent(), dead.get());
  EXPECT_EQ(hookLog, (Lines{"-A", "-B"}));
}

TEST_F(Tree, ClearAllChildrenDestroysEach) {
  auto p = make("Folder", "P");
  auto a = make("Folder", "A", p);
  auto b = make("Folder", "B", p);
  p->clearAllChildren();
  EXPECT_TRUE(p->children().empty());
  EXPECT_TRUE(a->destroyed());
  EXPECT_TRUE(b->destroyed());
  // The children are destroyed, but the parent they are cleared from stays usable.
  EXPECT_FALSE(p->destroyed());
}

// Children are destroyed first to last, each with its whole round of events, and a hook that
// runs in between sees exactly the children not yet destroyed.
TEST_F(Tree, ClearAllChildrenKeepsTheOrderAndTheListExact) {
  auto game = make("DataModel", "Game");
  auto p = make("Folder", "P", game);
  auto a = make("Folder", "A", p);
  auto a1 = make("Folder", "A1", a);
  auto b = make("Folder", "B", p);
  auto c = make("Folder", "C", p);
  for (Instance* i : {a.get(), a1.get(), b.get(), c.get()}) log.watch(*i, "Destroying");
  log.watch(*p, "DescendantRemoving");
  log.watch(*p, "ChildRemoved");
  log.watch(*game, "DescendantRemoving");
  // Records who moved and, after the colon, the names still in p's list at that moment, so "-A:BC"
  // means A was already out of the list while B and C were still in it.
  dataModelHook = [&](Instance& i, bool entered) {
    std::string left = (entered ? "+" : "-") + i.name() + ":";
    for (const auto& child : p->children()) left += child->name();
    hookLog.push_back(left);
  };
  // Setting up the tree ran the fixture's hook, and those lines have another format.
  hookLog.clear();

  p->clearAllChildren();
  dispatcher.drain();

  // A's round shows the nesting: A and A1 leave together, then A1 is destroyed, and B is not
  // touched until that is finished. P hears each removal before Game because it is the nearer
  // ancestor.
  EXPECT_EQ(log.lines, (Lines{
                           "A Destroying()",
                           "P DescendantRemoving(A)",
                           "Game DescendantRemoving(A)",
                           "P DescendantRemoving(A1)",
                           "Game DescendantRemoving(A1)",
                           "P ChildRemoved(A)",
                           "A1 Destroying()",
                           "B Destroying()",
                           "P DescendantRemoving(B)",
                           "Game DescendantRemoving(B)",
                           "P ChildRemoved(B)",
                           "C Destroying()",
                           "P DescendantRemoving(C)",
                           "Game DescendantRemoving(C)",
                           "P ChildRemoved(C)",
                       }));
  // A1 leaves as part of A's subtree, so its call sees the same list "BC" as the call for A.
  EXPECT_EQ(hookLog, (Lines{"-A:BC", "-A1:BC", "-B:C", "-C:"}));
  EXPECT_TRUE(p->children().empty());
  EXPECT_TRUE(a1->destroyed());
}

// Children leave from the front, the back and the middle, with arrivals in between; the list
// must stay the arrivals in order, whichever way a departure is made cheap.
TEST_F(Tree, ChildListMatchesArrivalOrderThroughDepartures) {
  // Each case picks the departing index from the step and the current size. The loop calls
  // leaving() with a size of at least 1, so n - 1 and % n are valid. For the growing case, 150
  // children give 150 - 37 - 1 = 112, and a single child gives 0.
  const struct {
    const char* pattern;
    std::function<std::size_t(std::size_t step, std::size_t size)> leaving;  // index
    int arrivalsEvery;                                                      // 0: none
  } cases[] = {
      {"front", [](std::size_t, std::size_t) { return std::size_t{0}; }, 0},
      {"back", [](std::size_t, std::size_t n) { return n - 1; }, 0},
      {"middle", [](std::size_t, std::size_t n) { return n / 2; }, 0},
      {"near the front", [](std::size_t, std::size_t n) { return n > 3 ? std::size_t{3} : 0; }, 0},
      {"scattered", [](std::size_t k, std::size_t n) { return (k * 37) % n; }, 0},
      {"front, as a queue", [](std::size_t, std::size_t) { return std::size_t{0}; }, 2},
      {"near the back, growing", [](std::size_t, std::size_t n) { return n - n / 4 - 1; }, 3},
  };
  for (const auto& c : cases) {
    auto parent = make("Folder", "Parent");
    std::vector<std::shared_ptr<Instance>> expected;
    int made = 0;
    // Adds the new child to the parent and to the expected list in one go, so both see the same
    // arrivals in the same order.
    const auto arrive = [&] { expected.push_back(make("Folder", std::to_string(made++), parent)); };
    for (int i = 0; i < 150; ++i) arrive();
    // The step limit stops a case that fails to empty. Arrivals end before step 300, and the queue
    // case is the longest: 150 children plus 150 arrivals are used up by 300 departures, at step
    // 299.
    for (std::size_t step = 0; !expected.empty() && step < 400; ++step) {
      const std::size_t at = c.leaving(step, expected.size());
      // Runs before the erase: afterwards the index would name another child, and the handle that
      // keeps this one alive would be gone.
      expected[at]->setParent(nullptr);
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
      // The test for zero comes first, since arrivalsEvery is also the divisor.
      if (c.arrivalsEvery && step % c.arrivalsEvery == 0 && step < 300) arrive();
      const ChildList& children = parent->children();
      // Must stop the test on a mismatch: the three-iterator std::equal below reads as many
      // elements from expected as children has, and would run past the end of a shorter list.
      ASSERT_EQ(children.size(), expected.size()) << c.pattern << " step " << step;
      ASSERT_TRUE(std::equal(children.begin(), children.end(), expected.begin()))
          << c.pattern << " step " << step;
      // front(), back() and the middle element need at least one child.
      if (!expected.empty()) {
        ASSERT_EQ(children.front(), expected.front()) << c.pattern;
        ASSERT_EQ(children.back(), expected.back()) << c.pattern;
        ASSERT_EQ(children[expected.size() / 2], expected[expected.size() / 2]) << c.pattern;
      }
    }
    EXPECT_TRUE(expected.empty()) << c.pattern;
    EXPECT_TRUE(parent->children().empty()) << c.pattern;
    EXPECT_THROW(static_cast<void>(parent->children().at(0)), std::out_of_range) << c.pattern;
  }
}

TEST_F(Tree, CloneCopiesAndRemapsReferences) {
  auto outside = make("Folder", "X");
  auto m = make("Model", "M");
  auto inner = make("ObjectValue", "Inner", m);
  auto sibling = make("Folder", "Sibling", m);
  auto far = make("ObjectValue", "Far", m);
  auto hidden = make("Folder", "Hidden", m);
  // The handle is dropped at once, so this child lives through Hidden alone.
  make("Folder", "UnderHidden", hidden);
  make("Uncreatable", "NoFactory", m);
  auto self = make("ObjectValue", "Self", m);
  const PropertyDescriptor* value = findClass("ObjectValue")->findProperty("Value");
  // Inner refers to a sibling that comes after it. A clone that fixed references while copying the
  // children in order would not have Sibling's copy yet.
  value->setter(*inner, Value(sibling));
  value->setter(*far, Value(outside));
  value->setter(*self, Value(self));
  // Leaves Hidden out of the copy, and with it UnderHidden, although that child is archivable
  // itself.
  hidden->setArchivable(false);
  m->setAttribute("Speed", Value(3.0));
  m->addTag("Tagged");
  auto game = make("DataModel", "Game");
  // Puts the source inside a data model, so that the checks below show the copy starts outside it.
  m->setParent(game.get());
  hookLog.clear();

  auto copy = m->clone();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->parent(), nullptr);
  EXPECT_EQ(copy->name(), "M");
  EXPECT_EQ(copy->classDescriptor(), m->classDescriptor());
  Lines names;
  for (const auto& child : copy->children()) names.push_back(child->name());
  // Of six children four are copied, in their old order: Hidden is not archivable and NoFactory's
  // class can't be created. Neither makes the clone as a whole fail.
  EXPECT_EQ(names, (Lines{"Inner", "Sibling", "Far", "Self"}));

  Instance* innerCopy = copy->findFirstChild("Inner");
  Instance* siblingCopy = copy->findFirstChild("Sibling");
  Instance* selfCopy = copy->findFirstChild("Self");
  // A reference into the cloned tree points to the copy, one out of it (Far) keeps its old target,
  // and one to the instance itself (Self) points to its own copy.
  EXPECT_EQ(value->getter(*innerCopy).as<ValueKind::Instance>().get(), siblingCopy);
  EXPECT_EQ(value->getter(*copy->findFirstChild("Far")).as<ValueKind::Instance>(), outside);
  EXPECT_EQ(value->getter(*selfCopy).as<ValueKind::Instance>().get(), selfCopy);
  ASSERT_NE(copy->findAttribute("Speed"), nullptr);
  EXPECT_EQ(*copy->findAttribute("Speed"), Value(3.0));
  EXPECT_TRUE(copy->hasTag("Tagged"));
  // The copy has no parent, so making it enters no data model.
  EXPECT_TRUE(hookLog.empty());
  // The source is untouched.
  EXPECT_EQ(value->getter(*inner).as<ValueKind::Instance>(), sibling);
  // Counts Hidden and NoFactory too: leaving them out of the copy must not remove them from the
  // source.
  EXPECT_EQ(m->children().size(), 6u);
  // Reference cycles (Self) would otherwise keep both trees alive past the test.
  value->setter(*self, Value());
  value->setter(*selfCopy, Value());
}

TEST_F(Tree, CloneRefusals) {
  auto a = make("Folder", "A");
  a->setArchivable(false);
  // When the instance asked for can't be copied at all, the result is null and not an exception.
  // Callers have to check it.
  EXPECT_EQ(a->clone(), nullptr);
  auto u = make("Uncreatable", "U");
  EXPECT_EQ(u->clone(), nullptr);
}

TEST_F(Tree, LookupsAndEnumeration) {
  // R holds A (a Model) and a Folder named N; A holds A1, which holds an ObjectValue also named N.
  // The two Ns tell the search orders apart.
  auto r = make("Folder", "R");
  auto a = make("Model", "A", r);
  auto a1 = make("Folder", "A1", a);
  auto n1 = make("ObjectValue", "N", a1);
  auto b = make("Folder", "N", r);

  // Direct children first, then each child's subtree in turn.
  EXPECT_EQ(r->findFirstChild("N", true), b.get());
  // Without the second argument just the direct children are searched.
  EXPECT_EQ(r->findFirstChild("A1"), nullptr);
  EXPECT_EQ(r->findFirstChild("A1", true), a1.get());
  EXPECT_EQ(a->findFirstChild("N", true), n1.get());
  EXPECT_EQ(r->findFirstChild("n", true), nullptr);

  EXPECT_EQ(r->findFirstChildOfClass("Model"), a.get());
  // OfClass compares the exact class, so the base class "Instance" matches no child; WhichIsA
  // accepts derived classes and returns A.
  EXPECT_EQ(r->findFirstChildOfClass("Instance"), nullptr);
  EXPECT_EQ(r->findFirstChildOfClass("ObjectValue"), nullptr);
  EXPECT_EQ(r->findFirstChildWhichIsA("Instance"), a.get());
  EXPECT_EQ(r->findFirstChildWhichIsA("ObjectValue"), nullptr);
  EXPECT_EQ(r->findFirstChildWhichIsA("ObjectValue", true), n1.get());

  Lines order;
  for (const auto& d : r->descendants()) order.push_back(d->name());
  // descendants() goes depth first, so the deep N under A1 comes before R's own child N. The
  // recursive findFirstChild above prefers the direct child instead, so one can't stand in for the
  // other.
  EXPECT_EQ(order, (Lines{"A", "A1", "N", "N"}));

  EXPECT_TRUE(n1->isDescendantOf(r.get()));
  // An instance is not its own descendant, and a null ancestor gives false.
  EXPECT_FALSE(r->isDescendantOf(r.get()));
  EXPECT_FALSE(r->isDescendantOf(n1.get()));
  EXPECT_FALSE(r->isDescendantOf(nullptr));
  EXPECT_TRUE(a->isA("Instance"));
  EXPECT_FALSE(a->isA("instance"));
}

TEST_F(Tree, FullNamesAndRoots) {
  auto game = make("DataModel", "Game");
  auto w = make("Folder", "Workspace", game);
  auto part = make("Folder", "Part", w);
  // The data model's name is left out of the paths below it and shown just when it is the instance
  // asked about.
  EXPECT_EQ(game->getFullName(), "Game");
  EXPECT_EQ(w->getFullName(), "Workspace");
  EXPECT_EQ(part->getFullName(), "Workspace.Part");
  EXPECT_EQ(part->rootDataModel(), game.get());
  EXPECT_EQ(game->rootDataModel(), game.get());

  auto top = make("Folder", "");
  auto mid = make("Folder", "", top);
  auto leaf = make("Folder", "Leaf", mid);
  auto under = make("Folder", "X", leaf);
  EXPECT_EQ(leaf->getFullName(), "Leaf");  // empty Names at the top add nothing
  auto named = make("Folder", "Top");
  mid->setParent(named.get());
  // An empty name is dropped while nothing stands before it, but below a named ancestor it keeps
  // its place: "Top", "", "Leaf", "X" join to "Top..Leaf.X".
  EXPECT_EQ(under->getFullName(), "Top..Leaf.X");
  // The root of this tree is a Folder, so there is no data model to return.
  EXPECT_EQ(under->rootDataModel(), nullptr);
}

TEST_F(Tree, HookMayDestroyWhatIsMoving) {
  // The node list holds every moved node for the whole move.
  auto game = make("DataModel", "Game");
  auto a = make("Folder", "A");
  auto b = make("Folder", "B", a);
  // Leaves the tree as B's sole owner. When the hook clears A's children, the move itself must
  // hold B, or it would go on to a freed node.
  b.reset();
  // The filter matters: clearing A's children makes B leave the data model and calls this hook
  // again, and that call must do nothing.
  dataModelHook = [](Instance& i, bool entered) {
    if (entered && i.name() == "A") i.clearAllChildren();
  };
  a->setParent(game.get());
  EXPECT_TRUE(a->children().empty());
}

// The move log of watched trees: every instance of a moved subtree once, placed or left by
// where it is now; nothing for moves that touch no watched tree; the end of what left one,
// and of a watched tree's root and everything still in it.
TEST_F(Tree, MovesOfWatchedTreesAreLoggedByInstance) {
  auto root = make("Folder", "Root");
  auto outside = make("Folder", "Outside");
  watchTree(*root);
  auto model = make("Folder", "Model", outside);
  // Held by Model alone, so it ends when Model does.
  make("Folder", "Child", model);
  // Also held here, so it outlives the root and shows up as having left when the root is freed.
  auto stays = make("Folder", "Stays", root);
  using Kind = TreeMoveLog::Kind;
  // Runs act and returns just the entries it added, using the running total of the log as the
  // start mark. Entries made while the trees were built are thereby left out.
  auto events = [](const std::function<void()>& act) {
    const uint64_t from = treeMoveLog().count;
    act();
    Lines lines;
    for (uint64_t n = from; n < treeMoveLog().count; ++n) {
      const auto& e = treeMoveLog().at(n);
      // Indexed by the value of Kind, so the order has to follow that enum. Ended entries skip the
      // name, because their instance pointer must no longer be read.
      static const char* kinds[] = {"placed", "left", "ended"};
      // Ended instances are gone: named by the caller's order instead.
      lines.push_back(e.kind == Kind::Ended ? std::string("ended")
                                            : std::string(kinds[static_cast<int>(e.kind)]) + " " + e.instance->name());
    }
    return lines;
  };
  // The cases build on each other and have to run in this order: Model goes in, around, out and is
  // then freed, and later the root and Stays go. What left a watched tree is still reported when
  // it ends, even after it has moved on to no parent; Loose, which was never in one, is not.
  struct Case {
    const char* what;
    std::function<void()> act;
    Lines logged;
  } cases[] = {
      {"outside only", [&] { model->setParent(nullptr); model->setParent(outside.get()); }, {}},
      {"a subtree in", [&] { model->setParent(root.get()); }, {"placed Model", "placed Child"}},
      {"inside", [&] { model->setParent(stays.get()); }, {"placed Model", "placed Child"}},
      {"a subtree out", [&] { model->setParent(outside.get()); }, {"left Model", "left Child"}},
      {"what left is freed", [&] { model->setParent(nullptr); model.reset(); }, {"ended", "ended"}},
      {"never in a watched tree, freed", [&] { make("Folder", "Loose"); }, {}},
      {"the root freed with what is in it (held here)", [&] { root.reset(); },
       {"ended", "left Stays"}},
      {"what was in it freed", [&] { stays.reset(); }, {"ended"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(events(c.act), c.logged);
  }
}

// Lookups by name on a parent with many children go through its name index: after every kind
// of change it must answer as a scan of the children would.
TEST_F(Tree, FirstChildByNameMatchesAScanThroughEveryChange) {
  auto parent = make("Folder", "Parent");
  auto elsewhere = make("Folder", "Elsewhere");
  std::vector<std::shared_ptr<Instance>> kids;
  // Gives each of N0 to N19 six children, 20 places apart: N3 is kids 3, 23, 43 and so on.
  // Removing the first of a name thus always leaves a definite successor to find.
  for (int i = 0; i < 120; ++i) {
    kids.push_back(make("Folder", "N" + std::to_string(i % 20), parent));
  }
  // The reference answer: the first child in list order with the name, or null.
  const auto scan = [&](const std::string& name) -> Instance* {
    for (const auto& child : parent->children()) {
      if (child->name() == name) return child.get();
    }
    return nullptr;
  };
  // Asks for N0 to N24, more names than exist at the start, so that misses are checked as well as
  // hits.
  const auto expectAllMatch = [&](const char* step) {
    for (int i = 0; i < 25; ++i) {
      const std::string name = "N" + std::to_string(i);
      EXPECT_EQ(parent->findFirstChild(name), scan(name)) << step << " " << name;
    }
    EXPECT_EQ(parent->findFirstChild("Renamed"), scan("Renamed")) << step;
  };
  // The steps add up: each one starts from the tree and the index that the earlier ones left
  // behind. kids keeps handles to children that have gone, so its indexes stay valid.
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"as built", [] {}},
      {"first of a name leaves", [&] { kids[3]->setParent(elsewhere.get()); }},
      {"first of a name renamed", [&] { kids[5]->setName("Renamed"); }},
      {"a later one renamed to a taken name", [&] { kids[50]->setName("N0"); }},
      {"appended", [&] { kids.push_back(make("Folder", "N21", parent)); }},
      {"moved back to the end", [&] { kids[3]->setParent(parent.get()); }},
      {"destroyed", [&] { kids[0]->destroy(); }},
      {"all of one name leave", [&] {
         for (const auto& kid : kids) {
           if (kid->name() == "N7") kid->setParent(nullptr);
         }
       }},
      {"appended and gone before a lookup", [&] {
         // The child comes and goes with no lookup in between, so a later lookup must not find an
         // entry for it.
         auto brief = make("Folder", "N9", parent);
         brief->setParent(nullptr);
       }},
      {"the first of a name leaves, then its successor", [&] {
         // Kids 8 and 28 are the first two N8, so the answer has to move on twice, to kid 48.
         kids[8]->setParent(nullptr);
         kids[28]->setParent(nullptr);
       }},
      {"a name comes back after all left", [&] { kids.push_back(make("Folder", "N7", parent)); }},
      {"half leave from the back", [&] {
         // The comparison comes before the decrement, so with 122 kids the body sees 121 down to
         // 61. Some of them have left already; setting a null parent again does nothing.
         for (std::size_t i = kids.size(); i-- > kids.size() / 2;) kids[i]->setParent(nullptr);
       }},
      {"a third leave from the front", [&] {
         for (std::size_t i = 0; i < kids.size() / 3; ++i) kids[i]->setParent(nullptr);
       }},
  };
  for (const auto& s : steps) {
    s.change();
    expectAllMatch(s.step);
  }
  // The recursive form has to agree too. The one N21 left with the back half, so both sides are
  // null here.
  EXPECT_EQ(parent->findFirstChild("N21", true), scan("N21"));
}

// Three children named Twin (first, middle and last of the parent) and the rest C<i>: after
// each sequence of changes the first Twin by child order is the one found, whether lookups
// scan (few children) or go through the name index (many), and whatever path the index took.
TEST_F(Tree, FirstOfANameInChildOrderWinsAfterEveryChange) {
  // One fresh parent with its children for each row. kids holds them in the order they were made
  // and keeps its handles when they leave, so mid and last name the same instances after the
  // change.
  struct Family {
    std::shared_ptr<Instance> parent = make("Folder", "Parent");
    std::shared_ptr<Instance> elsewhere = make("Folder", "Elsewhere");
    std::vector<std::shared_ptr<Instance>> kids;
    std::size_t mid = 0;
    std::size_t last = 0;
  };
  // Name, then the child wanted: "first", "mid", "last" (the Twins as built), "3" (the fourth
  // child), "new0".."new2" (appended by the change) or "none".
  using Want = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    std::function<void(Family&)> change;
    Want want;
  } rows[] = {
      {"as built", [](Family&) {}, {{"Twin", "first"}, {"C1", "1"}, {"Away", "none"}}},
      {"first renamed away",
       [](Family& f) { f.kids[0]->setName("Away"); },
       {{"Twin", "mid"}, {"Away", "first"}}},
      {"first renamed away and back, many times",
       [](Family& f) {
         // A rename keeps the child's place in the list, unlike leaving and coming back. After the
         // round trips it still stands before the middle Twin and must be found first.
         for (int i = 0; i < 50; ++i) {
           f.kids[0]->setName("Away");
           f.kids[0]->setName("Twin");
         }
       },
       {{"Twin", "first"}, {"Away", "none"}}},
      {"first two renamed away",
       [](Family& f) {
         f.kids[0]->setName("Away");
         f.kids[f.mid]->setName("Away");
       },
       {{"Twin", "last"}, {"Away", "first"}}},
      {"a child before the last renamed into the name",
       [](Family& f) {
         f.kids[0]->setName("Away");
         f.kids[f.mid]->setName("Away");
         // Child 3 stands before the last Twin, so it wins although it got the name later: child
         // order decides, not the order of renaming.
         f.kids[3]->setName("Twin");
       },
       {{"Twin", "3"}, {"C3", "none"}}},
      {"the middle one renamed away and back",
       [](Family& f) {
         f.kids[f.mid]->setName("Away");
         f.kids[f.mid]->setName("Twin");
         f.kids[0]->setName("Away");
       },
       {{"Twin", "mid"}}},
      {"first removed", [](Family& f) { f.kids[0]->setParent(nullptr); }, {{"Twin", "mid"}}},
      {"first moved out and back to the end",
       [](Family& f) {
         f.kids[0]->setParent(f.elsewhere.get());
         // Coming back appends, so the Twins now stand as middle, last, first. With the middle one
         // renamed, the last one wins.
         f.kids[0]->setParent(f.parent.get());
         f.kids[f.mid]->setName("Away");
       },
       {{"Twin", "last"}}},
      {"first renamed while away, back under its name",
       [](Family& f) {
         // The renames happen while another parent holds the child, so this parent sees just its
         // return, at the end of the list.
         f.kids[0]->setParent(f.elsewhere.get());
         f.kids[0]->setName("Away");
         f.kids[0]->setName("Twin");
         f.kids[0]->setParent(f.parent.get());
       },
       {{"Twin", "mid"}, {"Away", "none"}}},
      {"middle destroyed, first renamed away",
       [](Family& f) {
         f.kids[f.mid]->destroy();
         f.kids[0]->setName("Away");
       },
       {{"Twin", "last"}}},
      {"all leave, the last comes back",
       [](Family& f) {
         for (std::size_t i : {std::size_t{0}, f.mid, f.last}) f.kids[i]->setParent(nullptr);
         f.kids[f.last]->setParent(f.parent.get());
       },
       {{"Twin", "last"}}},
      {"the last renamed to the name of an earlier child",
       [](Family& f) { f.kids[f.last]->setName("C3"); },
       {{"C3", "3"}, {"Twin", "first"}}},
      {"every child renamed into the name back to front, the first three away",
       [](Family& f) {
         // Renaming from the back makes each new Twin stand before those already named, so the
         // first match changes with every rename. Taking the first three away then leaves child 3.
         for (std::size_t i = f.kids.size(); i-- > 0;) f.kids[i]->setName("Twin");
         for (std::size_t i = 0; i < 3; ++i) f.kids[i]->setName("Away");
       },
       {{"Twin", "3"}, {"Away", "first"}}},
      {"ClearAllChildren, then new children",
       [](Family& f) {
         // The cleared children are destroyed and locked, so new ones are needed. They follow the
         // old handles in kids, which puts new0 at index size.
         f.parent->clearAllChildren();
         f.kids.push_back(make("Folder", "C3", f.parent));
         f.kids.push_back(make("Folder", "Twin", f.parent));
         f.kids.push_back(make("Folder", "Twin", f.parent));
       },
       {{"Twin", "new1"}, {"C3", "new0"}, {"C1", "none"}}},
  };
  // Small enough to scan and large enough for the index. With 8 children the Twins are 0, 4 and 7,
  // so child 3 is still a plain C3.
  for (const std::size_t size : {std::size_t{8}, std::size_t{300}}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(size) + " children");
      Family f;
      for (std::size_t i = 0; i < size; ++i) {
        f.kids.push_back(make("Folder", "C" + std::to_string(i), f.parent));
      }
      f.mid = size / 2;
      f.last = size - 1;
      for (std::size_t i : {std::size_t{0}, f.mid, f.last}) f.kids[i]->setName("Twin");
      // Looked up before the change, so that the change has to update an existing index instead of
      // being picked up by a first build.
      ASSERT_EQ(f.parent->findFirstChild("Twin"), f.kids[0].get());  // builds the index
      row.change(f);
      // Turns a label into an instance. With 8 children "new1" is kids[9] and "3" is kids[3]; at()
      // throws if a label goes beyond the list.
      const auto wanted = [&](const std::string& label) -> Instance* {
        if (label == "none") return nullptr;
        if (label == "first") return f.kids[0].get();
        if (label == "mid") return f.kids[f.mid].get();
        if (label == "last") return f.kids[f.last].get();
        if (label.starts_with("new")) return f.kids.at(size + std::stoul(label.substr(3))).get();
        return f.kids.at(std::stoul(label)).get();
      };
      for (const auto& [name, label] : row.want) {
        EXPECT_EQ(f.parent->findFirstChild(name), wanted(label)) << name << " wants " << label;
      }
    }
  }
}

// Long seeded runs of renames, departures from anywhere, returns, destroys and arrivals under
// one parent, with lookups in between: the name index must answer as a scan of a model list
// does, also while departures have left holes that no in-order read has closed yet.
TEST_F(Tree, NameIndexStaysExactThroughRenamesAndDepartures) {
  // Few names give long chains of duplicates, many names give mostly misses and single hits, and
  // the sizes cover small, middling and large parents.
  const struct {
    const char* name;
    unsigned seed;
    int names;
    int size;
  } runs[] = {
      {"few names, many duplicates", 1, 4, 60},
      {"mostly unique names", 2, 300, 80},
      {"around the index threshold", 3, 6, 33},
      {"large", 4, 40, 400},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    auto parent = make("Folder", "Parent");
    auto elsewhere = make("Folder", "Elsewhere");
    std::vector<std::shared_ptr<Instance>> model;  // the parent's children, in order
    std::vector<std::shared_ptr<Instance>> away;   // left and may come back
    // A fixed seed and a plain modulo make each run repeat exactly, since the standard fixes the
    // numbers mt19937 produces but not those of its distributions.
    std::mt19937 rng(run.seed);
    // Needs n above 0, so the branches below test for an empty list before they pick from it.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto someName = [&] { return "N" + std::to_string(pick(run.names)); };
    // Searches the test's own list and not parent->children(), because an in-order read of the
    // children could close the holes this test wants to keep open.
    const auto firstInModel = [&](const std::string& name) -> Instance* {
      for (const auto& child : model) {
        if (child->name() == name) return child.get();
      }
      return nullptr;
    };
    for (int i = 0; i < run.size; ++i) model.push_back(make("Folder", someName(), parent));
    for (int step = 0; step < 3000; ++step) {
      // Out of ten: three renames, two departures, one return, one destroy, two arrivals and one
      // lookup. When the list a branch needs is empty, the step falls through to a later one, at
      // the latest to an arrival.
      const auto op = pick(10);
      if (op < 3 && !model.empty()) {
        model[pick(model.size())]->setName(someName());
      } else if (op < 5 && !model.empty()) {
        const std::size_t at = pick(model.size());
        // A copy of the handle, not a reference: the erase on the next line would shift another
        // child into that slot.
        const auto child = model[at];
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        // Odd steps move the child to another parent and even ones leave it with none, so returns
        // come from both states.
        child->setParent(step % 2 ? elsewhere.get() : nullptr);
        away.push_back(child);
      } else if (op < 6 && !away.empty()) {
        const std::size_t at = pick(away.size());
        // The tree appends a returning child, so the model does the same, whatever place it had
        // before.
        away[at]->setParent(parent.get());
        model.push_back(away[at]);
        away.erase(away.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (op < 7 && !model.empty()) {
        const std::size_t at = pick(model.size());
        // A destroyed child is locked and can't come back, so it does not go to away.
        model[at]->destroy();
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (op < 9) {
        model.push_back(make("Folder", someName(), parent));
      } else {
        const std::string name = someName();
        ASSERT_EQ(parent->findFirstChild(name), firstInModel(name)) << "step " << step;
      }
      ASSERT_EQ(parent->children().size(), model.size()) << "step " << step;
      // The full sweep over the names runs just now and then, so that renames and departures pile
      // up between lookups.
      if (step % 13 == 0) {
        for (int n = 0; n < run.names; ++n) {
          const std::string name = "N" + std::to_string(n);
          ASSERT_EQ(parent->findFirstChild(name), firstInModel(name)) << "step " << step << name;
        }
      }
      // Rarer still, because this in-order read is what may close the holes. The four-iterator
      // std::equal also compares the lengths.
      if (step % 101 == 0) {
        const ChildList& children = parent->children();
        ASSERT_TRUE(std::equal(children.begin(), children.end(), model.begin(), model.end()))
            << "step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
