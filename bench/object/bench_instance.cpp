// Hot paths of the object model: property access through the registry, firing, the life of
// an instance, child lookup, the size of an empty instance, destroying or clearing a parent
// of 1k to 100k children, renaming under and removing from the middle of a large parent, and
// renaming the first of two same-named children (the time per child should not grow with
// their number).
// Each benchmark also reports heap allocations per iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "object/instance.h"

// Everything here allocates on the main thread.
#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "support/alloc_counter.h"

namespace vorn {
namespace {

// Queues deliveries like the runtime and runs them on drain.
class BenchDispatcher : public SignalDispatcher {
 public:
  void dispatch(std::shared_ptr<Connection> c, EventArgs args) override {
    queue_.push_back({std::move(c), std::move(args)});
  }
  void drain() {
    for (auto& [c, args] : queue_) {
      if (!c->disconnected) static_cast<void>(args->size()), ++ran;
    }
    queue_.clear();
  }
  std::size_t ran = 0;

 private:
  std::vector<std::pair<std::shared_ptr<Connection>, EventArgs>> queue_;
};

struct NullConnection : Connection {
  void invoke(lua::Runtime&, const EventArgs&) override {}
};

struct Classes {
  ClassDescriptor* folder;
  ClassDescriptor* thing;
  PropertyDescriptor* a;
};

const Classes& classes() {
  static const Classes c = [] {
    defineClass("Instance", "");
    ClassDescriptor& folder = define::cls<Instance>("Folder", "Instance", true);
    ClassDescriptor& thing = define::cls<Instance>("Thing", "Instance", true);
    PropertyDescriptor& a = define::stored(thing, "Alpha", PropKind::Number, Value(0.0));
    define::stored(thing, "Beta", PropKind::Bool, Value(false));
    define::stored(thing, "Gamma", PropKind::Vector3, Value(Vector3{}));
    finalizeClasses();
    return Classes{&folder, &thing, &a};
  }();
  return c;
}

void reportAllocs(benchmark::State& state, std::size_t before) {
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(bench::allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_PropertyGet(benchmark::State& state) {
  auto i = classes().thing->factory();
  classes().a->setter(*i, Value(3.0));
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    const PropertyDescriptor* p = i->classDescriptor()->findProperty("Alpha");
    Value v = p->getter(*i);
    benchmark::DoNotOptimize(v);
  }
  reportAllocs(state, before);
}
BENCHMARK(BM_PropertyGet);

void propertySet(benchmark::State& state, bool listener) {
  BenchDispatcher dispatcher;
  setSignalDispatcher(&dispatcher);
  auto i = classes().thing->factory();
  if (listener) i->getOrCreateSignal("Changed:Alpha").push_back(std::make_shared<NullConnection>());
  double x = 0;
  classes().a->setter(*i, Value(-1.0));
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    const PropertyDescriptor* p = i->classDescriptor()->findProperty("Alpha");
    p->setter(*i, Value(x));
    x += 1;
    if (listener) dispatcher.drain();
  }
  reportAllocs(state, before);
  setSignalDispatcher(nullptr);
}

void BM_PropertySetNoListeners(benchmark::State& state) { propertySet(state, false); }
BENCHMARK(BM_PropertySetNoListeners);

void BM_PropertySetOneListener(benchmark::State& state) { propertySet(state, true); }
BENCHMARK(BM_PropertySetOneListener);

void BM_FireOneConnectionAndDrain(benchmark::State& state) {
  BenchDispatcher dispatcher;
  setSignalDispatcher(&dispatcher);
  auto i = classes().folder->factory();
  i->getOrCreateSignal("Event").push_back(std::make_shared<NullConnection>());
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    i->fire("Event", {Value(1.0)});
    dispatcher.drain();
  }
  reportAllocs(state, before);
  setSignalDispatcher(nullptr);
}
BENCHMARK(BM_FireOneConnectionAndDrain);

void BM_CreateParentDestroy(benchmark::State& state) {
  auto parent = classes().folder->factory();
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    auto i = classes().thing->factory();
    i->setParent(parent.get());
    i->destroy();
  }
  reportAllocs(state, before);
}
BENCHMARK(BM_CreateParentDestroy);

void BM_FindFirstChildAmong100(benchmark::State& state) {
  auto parent = classes().folder->factory();
  for (int k = 0; k < 100; ++k) {
    auto c = classes().folder->factory();
    c->setName("Child" + std::to_string(k));
    c->setParent(parent.get());
  }
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(parent->findFirstChild("Child99"));
  }
  reportAllocs(state, before);
}
BENCHMARK(BM_FindFirstChildAmong100);

void BM_EmptyFolderBytes(benchmark::State& state) {
  constexpr int count = 1000;
  std::vector<std::shared_ptr<Instance>> keep;
  keep.reserve(count);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t before = bench::allocatedBytes.load();
    for (int k = 0; k < count; ++k) keep.push_back(classes().folder->factory());
    bytes = bench::allocatedBytes.load() - before;
    state.PauseTiming();
    keep.clear();
    state.ResumeTiming();
  }
  state.counters["bytes/folder"] = static_cast<double>(bytes) / count;
  state.counters["sizeof(Instance)"] = sizeof(Instance);
}
BENCHMARK(BM_EmptyFolderBytes)->Iterations(20);

// A Folder with `count` Things under it, each with a grandchild, below a root that listens to
// DescendantRemoving (as the data model's services do).
struct Family {
  std::shared_ptr<Instance> root;
  std::shared_ptr<Instance> parent;
};

Family family(int count) {
  Family f{classes().folder->factory(), classes().folder->factory()};
  f.root->getOrCreateSignal("DescendantRemoving").push_back(std::make_shared<NullConnection>());
  f.parent->setParent(f.root.get());
  for (int k = 0; k < count; ++k) {
    auto child = classes().thing->factory();
    classes().folder->factory()->setParent(child.get());
    child->setParent(f.parent.get());
  }
  return f;
}

void removeChildren(benchmark::State& state, bool destroyParent) {
  BenchDispatcher dispatcher;
  setSignalDispatcher(&dispatcher);
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Family f = family(count);
    dispatcher.drain();
    state.ResumeTiming();
    if (destroyParent) {
      f.parent->destroy();
    } else {
      f.parent->clearAllChildren();
    }
    state.PauseTiming();
    if (!f.parent->children().empty()) state.SkipWithError("children left");
    dispatcher.drain();
    f = Family{};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  setSignalDispatcher(nullptr);
}

void BM_DestroyParentOfN(benchmark::State& state) { removeChildren(state, true); }
BENCHMARK(BM_DestroyParentOfN)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_ClearAllChildrenOfN(benchmark::State& state) { removeChildren(state, false); }
BENCHMARK(BM_ClearAllChildrenOfN)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// `count` Folders named C0, C1, ... under one parent whose name index is built, as after a
// join that looked names up.
std::vector<std::shared_ptr<Instance>> childrenUnder(Instance& parent, int count) {
  std::vector<std::shared_ptr<Instance>> kids;
  kids.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    auto child = classes().folder->factory();
    child->setName("C" + std::to_string(k));
    child->setParent(&parent);
    kids.push_back(std::move(child));
  }
  benchmark::DoNotOptimize(parent.findFirstChild("C0"));
  return kids;
}

// A server renaming children of a large parent while it streams new ones in: each rename is
// followed by a create, which looks its name up among the siblings first.
void BM_RenameThenCreateUnderOneParent(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> renames;
  std::vector<std::string> creates;
  for (int k = 0; k < count; ++k) {
    renames.push_back("R" + std::to_string(k));
    creates.push_back("N" + std::to_string(k));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto parent = classes().folder->factory();
    auto kids = childrenUnder(*parent, count);
    state.ResumeTiming();
    for (int k = 0; k < count; ++k) {
      kids[static_cast<std::size_t>(k) * 7919 % kids.size()]->setName(renames[k]);
      benchmark::DoNotOptimize(parent->findFirstChild(creates[k]));
      auto made = classes().folder->factory();
      made->setName(creates[k]);
      made->setParent(parent.get());
    }
    state.PauseTiming();
    if (parent->findFirstChild(renames[0]) != kids[0].get()) state.SkipWithError("lost a name");
    kids.clear();
    parent.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RenameThenCreateUnderOneParent)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Two children share a name at opposite ends of a large parent; the first is renamed away
// and back while Creates stream in, each looking its name up first. The lookup after the
// rename must not walk to the other end.
void BM_RenameFirstOfTwinsWithCreates(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  constexpr int rounds = 1000;
  std::vector<std::string> creates;
  for (int k = 0; k < 2 * rounds; ++k) creates.push_back("N" + std::to_string(k));
  for (auto _ : state) {
    state.PauseTiming();
    auto parent = classes().folder->factory();
    auto kids = childrenUnder(*parent, count);
    kids.front()->setName("Twin");
    kids.back()->setName("Twin");
    state.ResumeTiming();
    for (int k = 0; k < rounds; ++k) {
      for (const char* name : {"Away", "Twin"}) {
        kids.front()->setName(name);
        benchmark::DoNotOptimize(parent->findFirstChild("Twin"));
        const std::string& made = creates[static_cast<std::size_t>(2 * k + (name[0] == 'T'))];
        benchmark::DoNotOptimize(parent->findFirstChild(made));
        auto child = classes().folder->factory();
        child->setName(made);
        child->setParent(parent.get());
      }
    }
    state.PauseTiming();
    if (parent->findFirstChild("Twin") != kids.front().get()) state.SkipWithError("wrong twin");
    kids.clear();
    parent.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rounds * 2);
}
BENCHMARK(BM_RenameFirstOfTwinsWithCreates)
    ->Arg(20000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Every other child of a large parent leaves, front to back: departures from the middle.
void BM_RemoveEveryOtherChild(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto parent = classes().folder->factory();
    auto kids = childrenUnder(*parent, count);
    state.ResumeTiming();
    for (std::size_t k = 1; k < kids.size(); k += 2) kids[k]->setParent(nullptr);
    state.PauseTiming();
    const ChildList& left = parent->children();
    if (left.size() != kids.size() / 2 || left[left.size() - 1] != kids[kids.size() - 2]) {
      state.SkipWithError("wrong children left");
    }
    kids.clear();
    parent.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count / 2);
}
BENCHMARK(BM_RemoveEveryOtherChild)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
