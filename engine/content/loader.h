// The content loader: addresses in, shared immutable results out, fetched on a worker thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "content/asset_table.h"
#include "content/source.h"

namespace vorn::content {

/// Fetches content on a worker thread of its own and caches one result per address text.
/// Always made with std::make_shared; `request` may be called from any thread.
class Loader {
 public:
  /// Where a result stands; the numbers are stable.
  enum class ResultState : std::int32_t { Pending = 0, Ready = 1, Failed = 2 };

  /// One answer for one address; never changes once another thread can see it.
  struct Result {
    ResultState state = ResultState::Pending;
    std::string data;   ///< the content when Ready
    std::string error;  ///< the reason when Failed
  };

  struct State;

  /// Takes the table and the source and starts the worker; throws std::system_error when
  /// the thread cannot start.
  Loader(AssetTable assets, std::unique_ptr<Source> source);
  /// Stops the worker, aborts a fetch in progress and joins; queued addresses are dropped.
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  /// The cached result for `address`, queueing a fetch on first sight; never null, never waits
  /// for a fetch.
  std::shared_ptr<const Result> request(const std::string& address);

 private:
  static void run(State& state);
  static void store(State& state, const std::string& address, bool ok, std::string data,
                    std::string error);

  std::unique_ptr<State> state_;
};

/// Shared state of a loader and its worker; `mutex` guards `results`, `queue` and `stop`.
struct Loader::State {
  AssetTable assets;               ///< read by the worker only, never changed
  std::unique_ptr<Source> source;  ///< used by the worker; abort() by the destructor
  std::mutex mutex;
  std::condition_variable wake;
  /// One entry per distinct address text; replaced, never removed. Hashed because the
  /// image cache asks for every waiting image each frame.
  std::unordered_map<std::string, std::shared_ptr<const Result>> results;
  std::deque<std::string> queue;  ///< requested, not yet taken; oldest first
  bool stop = false;
  std::thread worker;
};

}  // namespace vorn::content
