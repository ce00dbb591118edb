// [Loader] the content loader's cache, queue, worker and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "content/http.h"
#include "content/loader.h"
#include "content/support/test_server.h"

namespace vorn::content {
namespace {

using State = Loader::ResultState;
using namespace std::chrono_literals;

// What a fake source saw, shared with the test after the source moved into a loader.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> fetched;      // "<kind>:<id>:<path>:<entry assetId or ->"
  bool hold = false;                     // fetches wait while this is set
  std::size_t bodySize = 0;              // when set, bodies are padded to this many bytes
  bool inside = false;                   // a fetch is waiting on `hold`
  std::atomic<bool> aborted{false};
};

class FakeSource final : public Source {
 public:
  explicit FakeSource(Journal& journal) : journal_(journal) {}

  bool fetch(const ContentAddress& address, const AssetEntry* entry, std::string& data,
             std::string& error) override {
    std::unique_lock<std::mutex> lock(journal_.mutex);
    journal_.fetched.push_back(std::to_string(static_cast<int>(address.kind)) + ":" + std::to_string(address.id) +
                               ":" + address.path + ":" + (entry ? std::to_string(entry->assetId) : "-"));
    journal_.inside = true;
    journal_.changed.notify_all();
    journal_.changed.wait(lock, [&] { return !journal_.hold || journal_.aborted; });
    journal_.inside = false;
    if (address.path == "throw") throw std::runtime_error("disk on fire");
    if (address.path.rfind("fail", 0) == 0 || journal_.aborted) {
      error = "failed " + address.path;
      return false;
    }
    data = "data " + std::to_string(address.id) + address.path;
    if (data.size() < journal_.bodySize) data.resize(journal_.bodySize, '.');
    return true;
  }

  void abort() noexcept override {
    std::lock_guard<std::mutex> lock(journal_.mutex);
    journal_.aborted = true;
    journal_.changed.notify_all();
  }

 private:
  Journal& journal_;
};

// Waits for the address's final result; the deadline only keeps a hung worker from hanging the
// test (a 64 MiB body takes well over ten seconds on a loaded sanitizer build).
std::shared_ptr<const Loader::Result> waitFor(Loader& loader, const std::string& address) {
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  auto result = loader.request(address);
  while (result->state == State::Pending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    result = loader.request(address);
  }
  return result;
}

TEST(Loader, ImmediateFailuresAreCachedAndNeverQueued) {
  Journal journal;
  auto loader = std::make_shared<Loader>(AssetTable{}, std::make_unique<FakeSource>(journal));
  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {"", "no content"},
      {"duzezezida://", "unsupported content address: duzezezida://"},
      {"http://example.com/x.png", "unsupported content address: http://example.com/x.png"},
  };
  for (const Case& c : cases) {
    auto first = loader->request(c.address);
    EXPECT_EQ(first->state, State::Failed);
    EXPECT_EQ(first->error, c.error);
    EXPECT_EQ(first->data, "");
    EXPECT_EQ(loader->request(c.address), first);  // the same object
  }
  waitFor(*loader, "vornasset://1");  // the worker is idle after this
  std::lock_guard<std::mutex> lock(journal.mutex);
  EXPECT_EQ(journal.fetched, std::vector<std::string>{"2:1::-"});
}

TEST(Loader, PendingThenFinalResults) {
  Journal journal;
  journal.hold = true;
  AssetTable table;
  table[5].assetId = 77;
  auto loader = std::make_shared<Loader>(std::move(table), std::make_unique<FakeSource>(journal));

  auto pending = loader->request("duzezezida://5");
  EXPECT_EQ(pending->state, State::Pending);
  EXPECT_EQ(loader->request("duzezezida://5"), pending);  // already being fetched: not queued again
  loader->request("DUZEZEZIDA://5");                     // another text: its own entry and fetch
  loader->request("duzezezida://6");
  loader->request("vornfile://fail");
  loader->request("vornfile://Mixed/Case");
  {
    std::lock_guard<std::mutex> lock(journal.mutex);
    journal.hold = false;
    journal.changed.notify_all();
  }
  auto ready = waitFor(*loader, "duzezezida://5");
  EXPECT_EQ(pending->state, State::Pending);  // a published result never changes the old one
  EXPECT_NE(ready, pending);
  EXPECT_EQ(ready->state, State::Ready);
  EXPECT_EQ(ready->data, "data 5");
  EXPECT_EQ(loader->request("duzezezida://5"), ready);  // final for ever

  auto failed = waitFor(*loader, "vornfile://fail");
  EXPECT_EQ(failed->state, State::Failed);
  EXPECT_EQ(failed->error, "failed fail");
  EXPECT_EQ(failed->data, "");
  EXPECT_EQ(waitFor(*loader, "vornfile://Mixed/Case")->data, "data 0Mixed/Case");

  std::lock_guard<std::mutex> lock(journal.mutex);
  // In the order of first requests; the row goes with a Dozezo id that has one.
  EXPECT_EQ(journal.fetched, (std::vector<std::string>{"1:5::77", "1:5::77", "1:6::-", "3:0:fail:-",
                                                       "3:0:Mixed/Case:-"}));
}

TEST(Loader, AThrowingSourceFailsOnlyThatAddress) {
  Journal journal;
  auto loader = std::make_shared<Loader>(AssetTable{}, std::make_unique<FakeSource>(journal));
  auto thrown = waitFor(*loader, "vornfile://throw");
  EXPECT_EQ(thrown->state, State::Failed);
  EXPECT_EQ(thrown->error, "disk on fire");
  EXPECT_EQ(waitFor(*loader, "vornasset://3")->state, State::Ready);  // the worker lives on
}

TEST(Loader, DestroyAbortsTheFetchInProgressAndDropsTheQueue) {
  Journal journal;
  journal.hold = true;
  auto loader = std::make_shared<Loader>(AssetTable{}, std::make_unique<FakeSource>(journal));
  auto inFlight = loader->request("vornasset://1");
  loader->request("vornasset://2");
  loader->request("vornasset://3");
  {
    std::unique_lock<std::mutex> lock(journal.mutex);
    ASSERT_TRUE(journal.changed.wait_for(lock, 10s, [&] { return journal.inside; }));
  }
  loader.reset();  // returns only once the fetch has ended
  EXPECT_TRUE(journal.aborted);
  EXPECT_FALSE(journal.inside);
  EXPECT_EQ(journal.fetched, std::vector<std::string>{"2:1::-"});
  EXPECT_EQ(inFlight->state, State::Pending);  // still valid, never changes
}

TEST(Loader, ManyThreadsShareOneResultPerAddress) {
  Journal journal;
  auto loader = std::make_shared<Loader>(AssetTable{}, std::make_unique<FakeSource>(journal));
  constexpr int kThreads = 8;
  constexpr int kAddresses = 200;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::shared_ptr<const Loader::Result>>> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= kAddresses; ++i) {
          auto result = loader->request("vornasset://" + std::to_string(i));
          if (result->state == State::Ready) seen[t].push_back(result);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 1; i <= kAddresses; ++i) {
    auto result = waitFor(*loader, "vornasset://" + std::to_string(i));
    ASSERT_EQ(result->state, State::Ready);
    EXPECT_EQ(result->data, "data " + std::to_string(i));
  }
  for (const auto& list : seen) {
    for (const auto& result : list) EXPECT_EQ(result->data.rfind("data ", 0), 0u);
  }
  std::lock_guard<std::mutex> lock(journal.mutex);
  EXPECT_EQ(journal.fetched.size(), static_cast<std::size_t>(kAddresses));  // each fetched once
}

std::size_t fetchesOf(Journal& journal, const std::string& entry) {
  std::lock_guard<std::mutex> lock(journal.mutex);
  return static_cast<std::size_t>(std::count(journal.fetched.begin(), journal.fetched.end(), entry));
}

// Ever new addresses, asked for and awaited one after another: what is kept stays within the
// limits, the newest results are kept, an early one comes back with a second fetch, and a
// result held by its asker outlives its entry.
TEST(Loader, FinishedResultsStayWithinTheLimits) {
  struct Case {
    const char* what;
    LoaderLimits limits;
    std::size_t bodySize;
    const char* prefix;   // the address up to its number
    std::size_t padding;  // characters after the number
    int addresses;
    std::size_t kept;  // of the newest, still answered without a fetch
  } cases[] = {
      {"large bodies, the default limits", {}, 16u << 20, "vornasset://", 0, 40, 15},
      {"large bodies, a small budget", {1u << 20, 1000}, 200u << 10, "vornasset://", 0, 30, 5},
      {"tiny bodies, few entries", {1u << 30, 8}, 0, "vornasset://", 0, 50, 8},
      {"fetches that fail", {1u << 30, 8}, 0, "vornfile://fail", 0, 50, 8},
      {"failures on sight, never fetched", {1u << 30, 8}, 0, "nope://", 0, 50, 8},
      {"failures on sight with long addresses", {64u << 10, 1000}, 0, "nope://", 4000, 50, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Journal journal;
    journal.bodySize = c.bodySize;
    auto loader = std::make_shared<Loader>(AssetTable{}, std::make_unique<FakeSource>(journal), c.limits);
    auto address = [&](int i) { return c.prefix + std::to_string(i) + std::string(c.padding, 'x'); };
    const bool fetched = std::string(c.prefix) != "nope://";
    const auto first = waitFor(*loader, address(1));
    ASSERT_NE(first->state, State::Pending);
    const std::string firstData = first->data;
    const std::string firstError = first->error;
    for (int i = 2; i <= c.addresses; ++i) {
      ASSERT_NE(waitFor(*loader, address(i))->state, State::Pending);
      ASSERT_LE(loader->bytesKept(), c.limits.maxBytes) << i;
      ASSERT_LE(loader->entryCount(), c.limits.maxEntries) << i;
    }
    EXPECT_EQ(loader->entryCount(), c.kept);
    // The newest are answered from the cache, without a fetch.
    for (int i = c.addresses + 1 - static_cast<int>(c.kept); i <= c.addresses; ++i) {
      EXPECT_NE(loader->request(address(i))->state, State::Pending) << i;
    }
    {
      std::lock_guard<std::mutex> lock(journal.mutex);
      EXPECT_EQ(journal.fetched.size(), fetched ? static_cast<std::size_t>(c.addresses) : 0u);
    }
    // The first was dropped long ago; what its asker holds is whole.
    EXPECT_EQ(first->data, firstData);
    EXPECT_EQ(first->error, firstError);
    const auto again = loader->request(address(1));
    EXPECT_NE(again, first);
    const auto answered = waitFor(*loader, address(1));
    EXPECT_EQ(answered->state, first->state);
    EXPECT_EQ(answered->data, firstData);
    EXPECT_EQ(answered->error, firstError);
    if (fetched) {
      EXPECT_EQ(fetchesOf(journal, first->state == State::Ready ? "2:1::-" : "3:0:fail1:-"), 2u);
    }
    EXPECT_LE(loader->bytesKept(), c.limits.maxBytes);
  }
}

// A stored result counts as just used: it is kept over results asked for while it was
// fetched, and the least recently asked for goes first.
TEST(Loader, AStoredResultIsTheNewest) {
  Journal journal;
  journal.hold = true;
  auto loader = std::make_shared<Loader>(AssetTable{}, std::make_unique<FakeSource>(journal), LoaderLimits{1u << 20, 2});
  auto pending = loader->request("vornasset://1");
  const auto x1 = loader->request("nope://1");
  const auto x2 = loader->request("nope://2");
  EXPECT_EQ(loader->request("nope://1"), x1);  // now x2 is the least recently asked for
  {
    std::lock_guard<std::mutex> lock(journal.mutex);
    journal.hold = false;
    journal.changed.notify_all();
  }
  EXPECT_EQ(waitFor(*loader, "vornasset://1")->data, "data 1");
  EXPECT_EQ(loader->entryCount(), 2u);
  EXPECT_EQ(loader->request("nope://1"), x1);
  EXPECT_NE(loader->request("nope://2"), x2);  // dropped, made anew
  EXPECT_EQ(fetchesOf(journal, "2:1::-"), 1u);
}

// Pending entries are never dropped, whatever comes in meanwhile; an address dropped and asked
// for again while another fetch is in flight is queued once and answered.
TEST(Loader, PendingEntriesSurviveAndADroppedAddressIsFetchedOnceMore) {
  Journal journal;
  auto loader = std::make_shared<Loader>(AssetTable{}, std::make_unique<FakeSource>(journal), LoaderLimits{1u << 20, 3});
  ASSERT_EQ(waitFor(*loader, "vornasset://1")->data, "data 1");
  {
    std::lock_guard<std::mutex> lock(journal.mutex);
    journal.hold = true;
  }
  loader->request("vornasset://2");
  {
    std::unique_lock<std::mutex> lock(journal.mutex);
    ASSERT_TRUE(journal.changed.wait_for(lock, 60s, [&] { return journal.inside; }));
  }
  loader->request("vornasset://3");                     // queued behind the fetch in flight
  for (int i = 0; i < 20; ++i) loader->request("nope://" + std::to_string(i));  // fills and overflows
  EXPECT_EQ(loader->entryCount(), 5u) << "two pending and three finished";
  const auto again = loader->request("vornasset://1");  // dropped: fetched once more
  EXPECT_EQ(again->state, State::Pending);
  EXPECT_EQ(loader->request("vornasset://1"), again);  // and queued once
  {
    std::lock_guard<std::mutex> lock(journal.mutex);
    journal.hold = false;
    journal.changed.notify_all();
  }
  for (const char* address : {"vornasset://2", "vornasset://3", "vornasset://1"}) {
    const auto result = waitFor(*loader, address);
    EXPECT_EQ(result->state, State::Ready) << address;
    EXPECT_EQ(result->data, std::string("data ") + (address + 12)) << address;
  }
  std::lock_guard<std::mutex> lock(journal.mutex);
  EXPECT_EQ(journal.fetched, (std::vector<std::string>{"2:1::-", "2:2::-", "2:3::-", "2:1::-"}));
}

// Real parts: the asset-service source against the local fake platform.
TEST(LoaderWithAssetService, FetchesAndIsReplacedDuringASlowDownload) {
  test::FakePlatform server;
  AssetTable table;
  table[5].assetId = 9;
  auto loader = std::make_shared<Loader>(table, http::makeAssetServiceSource(server.base() + "/"));
  auto ready = waitFor(*loader, "duzezezida://5");
  EXPECT_EQ(ready->state, State::Ready);
  EXPECT_EQ(ready->data, "asset-9");
  EXPECT_EQ(waitFor(*loader, "vornasset://404")->error, "HTTP 404");
  EXPECT_EQ(waitFor(*loader, "duzezezida://6")->error, "not in the game's asset table");

  // The server holds this answer back for half a minute; replacing the loader must not wait.
  auto slow = loader->request("vornasset://1001");
  loader->request("vornasset://3001");
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  loader = std::make_shared<Loader>(table, http::makeAssetServiceSource(server.base()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(slow->state, State::Pending);
  EXPECT_EQ(waitFor(*loader, "vornasset://3001")->data, "asset-3001");
}

// An asset whose body never ends fails at the default limit with its reason, and the worker
// goes on with the next address.
TEST(LoaderWithAssetService, AnEndlessBodyFailsOnlyItsOwnAddress) {
  test::FakePlatform server;
  auto loader = std::make_shared<Loader>(AssetTable{}, http::makeAssetServiceSource(server.base()));
  loader->request("vornasset://1002");
  auto next = waitFor(*loader, "vornasset://9");
  const auto endless = waitFor(*loader, "vornasset://1002");
  ASSERT_EQ(endless->state, State::Failed);
  EXPECT_EQ(endless->error, "reading the response failed: the body is larger than 67108864 bytes (63)");
  EXPECT_EQ(endless->data, "");
  EXPECT_EQ(next->state, State::Ready) << next->error;
  EXPECT_EQ(next->data, "asset-9");
}

TEST(LoaderWithAssetService, ManyConcurrentDownloads) {
  test::FakePlatform server;
  auto loader = std::make_shared<Loader>(AssetTable{}, http::makeAssetServiceSource(server.base()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) loader->request("vornasset://" + std::to_string(100 + (i * 4 + t) % 50));
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 100; i < 150; ++i) {
    auto result = waitFor(*loader, "vornasset://" + std::to_string(i));
    ASSERT_EQ(result->state, State::Ready) << result->error;
    EXPECT_EQ(result->data, "asset-" + std::to_string(i));
  }
}

}  // namespace
}  // namespace vorn::content
