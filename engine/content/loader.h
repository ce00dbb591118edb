// The content loader: addresses in, shared immutable results out, fetched on a worker thread.
#pragma once

#include <condition_variable>
#include <cstddef>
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

/// How much of its finished results a loader keeps.
struct LoaderLimits {
  /// Bytes of finished results (content, error text, address and bookkeeping). Four of the
  /// largest bodies fit, so that a result just stored outlives a few more of that size before
  /// its asker comes back for it; about what the image cache shows decoded.
  std::size_t maxBytes = std::size_t{256} << 20;
  /// Finished results, whatever their size: failures and tiny ones pile up per address too.
  std::size_t maxEntries = 16384;
};

/// Fetches content on a worker thread of its own and caches one result per address text.
/// Finished results beyond the limits are dropped, least recently asked for (or stored)
/// first, and fetched again when next asked for; pending ones are kept until stored.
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
  struct Entry;

  /// Takes the table and the source and starts the worker; throws std::system_error when
  /// the thread cannot start.
  Loader(AssetTable assets, std::unique_ptr<Source> source, LoaderLimits limits = {});
  /// Stops the worker, aborts a fetch in progress and joins; queued addresses are dropped.
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  /// The cached result for `address`, queueing a fetch on first sight (or after it was
  /// dropped); never null, never waits for a fetch. A result handed out stays valid.
  std::shared_ptr<const Result> request(const std::string& address);

  /// Addresses with a result, pending ones included.
  std::size_t entryCount() const;
  /// Bytes charged for the finished results kept.
  std::size_t bytesKept() const;

 private:
  static void run(State& state);
  static void store(State& state, const std::string& address, bool ok, std::string data,
                    std::string error);
  static void keep(State& state, Entry& entry);
  static void use(State& state, Entry& entry);
  static void unlink(State& state, Entry& entry);

  std::unique_ptr<State> state_;
};

/// One address's result. Finished ones are linked from the least to the most recently used.
struct Loader::Entry {
  std::shared_ptr<const Result> result;
  const std::string* address = nullptr;  ///< the map's key
  std::size_t charge = 0;                ///< counted in bytesKept while finished
  Entry* older = nullptr;
  Entry* newer = nullptr;
};

/// Shared state of a loader and its worker; `mutex` guards everything from `results` on.
struct Loader::State {
  AssetTable assets;               ///< read by the worker only, never changed
  std::unique_ptr<Source> source;  ///< used by the worker; abort() by the destructor
  LoaderLimits limits;
  mutable std::mutex mutex;
  std::condition_variable wake;
  /// One entry per distinct address text. Hashed because the image cache asks for every
  /// waiting image each frame; nodes never move, so the list links them directly.
  std::unordered_map<std::string, Entry> results;
  Entry* oldest = nullptr;  ///< finished entries, least recently used first
  Entry* newest = nullptr;
  std::size_t finished = 0;  ///< entries in the list
  std::size_t bytes = 0;     ///< their charges
  std::deque<std::string> queue;  ///< requested, not yet taken; oldest first
  bool stop = false;
  std::thread worker;
};

}  // namespace vorn::content
