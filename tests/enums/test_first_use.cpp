// First use of the process-wide registry. Each scenario runs in a freshly started
// child process so that nothing has built the registry before it.

#include "enums/enum_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <new>
#include <thread>
#include <vector>

#include "support/alloc_counter.h"

namespace vorn {
namespace {

using test::allocations;
using test::countingAllocations;
using test::failAllocationAt;

// Ends the child process with the exit code that EXPECT_EXIT checks. std::exit does not unwind the
// stack, so locals of the calling scenario are not destroyed.
[[noreturn]] void finish(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "%s\n", what);
    std::exit(ok ? 0 : 1);
}

// Measures a build into a local registry, which leaves the process-wide one unbuilt for the
// scenario that follows. The local is constructed before counting starts, so only what
// registerEnums allocates is counted.
long allocationsOfOneBuild() {
    EnumRegistry local;
    allocations = 0;
    countingAllocations = true;
    registerEnums(local);
    countingAllocations = false;
    return allocations.load();
}

void concurrentFirstUse() {
    const long oneBuild = allocationsOfOneBuild();
    constexpr int kThreads = 8;
    // The extra count is for the main thread: workers wait until it arrives, after counting has
    // been switched on.
    std::latch start(kThreads + 1);
    // Sized up front so that each thread writes only its own element, without a lock; the joins
    // make those writes visible to the checks.
    std::vector<const EnumItemDesc*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Mixed entry points: any of them may be the one that builds.
            if (i % 2 == 0) (void)allEnums();
            const EnumDesc* keyCode = findEnum("KeyCode");
            seen[i] = keyCode ? keyCode->itemByValue(1056) : nullptr;
        });
    }
    allocations = 0;
    countingAllocations = true;
    start.arrive_and_wait();
    for (auto& t : threads) t.join();
    countingAllocations = false;

    for (const EnumItemDesc* item : seen) {
        if (item == nullptr || item != seen[0]) finish(false, "threads saw different registries");
    }
    if (seen[0]->name != "ButtonRight") finish(false, "wrong item");
    if (allEnums().size() != 654) finish(false, "wrong type count");
    // Exact equality also catches a lookup that allocates, not just a second build.
    if (allocations.load() != oneBuild) finish(false, "registry built more than once");
    finish(true, "");
}

void retryAfterAllocationFailure() {
    const long oneBuild = allocationsOfOneBuild();
    // With oneBuild at 1000 this fails allocations 1, 2, 500, 999 and 1000. Each round relies on
    // the previous one leaving the registry unbuilt, since a finished registry would not throw
    // again.
    for (long failAt : {1L, 2L, oneBuild / 2, oneBuild - 1, oneBuild}) {
        allocations = 0;
        failAllocationAt = failAt;
        countingAllocations = true;
        bool threw = false;
        try {
            enumRegistry();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Both switches are reset before the checks so that the final build runs without an
        // injected failure.
        countingAllocations = false;
        failAllocationAt = 0;
        if (!threw) finish(false, "allocation failure did not propagate");
    }
    // The next call builds from the start; leaked partial records fail the exit code.
    if (allEnums().size() != 654) finish(false, "wrong type count after retry");
    if (enumRegistry().byName.size() != 654) finish(false, "wrong index size after retry");
    const EnumDesc* keyCode = findEnum("KeyCode");
    if (keyCode == nullptr || keyCode->items.size() != 283) finish(false, "KeyCode incomplete after retry");
    finish(true, "");
}

class FirstUse : public ::testing::Test {
protected:
    // The threadsafe style re-executes the test binary for the child instead of only forking, so a
    // registry built by an earlier test is not inherited.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FirstUse, ConcurrentCallersShareOneBuild) {
    EXPECT_EXIT(concurrentFirstUse(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FirstUse, AllocationFailureLeavesItUnbuiltAndTheNextCallBuilds) {
    EXPECT_EXIT(retryAfterAllocationFailure(), ::testing::ExitedWithCode(0), "");
}

// Not a first-use case: once built, lookups must not touch the heap.
TEST(EnumLookupHeap, LookupsAllocateNothing) {
    // Builds the registry up front so that its allocations stay out of the count.
    enumRegistry();
    allocations = 0;
    countingAllocations = true;
    const EnumDesc* keyCode = findEnum("KeyCode");
    const EnumItemDesc* last = keyCode ? keyCode->itemByName("ButtonRight") : nullptr;
    const EnumItemDesc* byValue = keyCode ? keyCode->itemByValue(1056) : nullptr;
    const EnumItemDesc* named = enumItem("KeyCode", "ButtonRight");
    // At 37 characters the name is too long for the usual small-string buffers, so a lookup that
    // copied it into a std::string would show up in the count.
    const EnumDesc* missing = findEnum("NoSuchEnumTypeWithAVeryLongNameIndeed");
    std::size_t count = allEnums().size();
    // Counting stops before the assertions, which may allocate themselves.
    countingAllocations = false;
    EXPECT_EQ(allocations.load(), 0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last, byValue);
    EXPECT_EQ(last, named);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(count, 654u);
}

}  // namespace
}  // namespace vorn
