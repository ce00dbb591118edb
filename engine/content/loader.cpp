// The content loader and its worker.
#include "content/loader.h"

#include <exception>
#include <utility>

#include "content/content_address.h"
#include "content/http.h"

namespace vorn::content {

namespace {

std::shared_ptr<const Loader::Result> makeResult(Loader::ResultState state, std::string data,
                                                 std::string error) {
  auto result = std::make_shared<Loader::Result>();
  result->state = state;
  result->data = std::move(data);
  result->error = std::move(error);
  return result;
}

// What a finished entry costs besides its strings' buffers: the map node, the result and
// the control block, roughly.
constexpr std::size_t kEntryOverhead = 128 + sizeof(Loader::Entry) + sizeof(Loader::Result);

std::size_t chargeOf(const std::string& address, const Loader::Result& result) {
  return kEntryOverhead + address.capacity() + result.data.capacity() + result.error.capacity();
}

}  // namespace

Loader::Loader(AssetTable assets, std::unique_ptr<Source> source, LoaderLimits limits)
    : state_(std::make_unique<State>()) {
  state_->assets = std::move(assets);
  state_->source = std::move(source);
  state_->limits = limits;
  // HTTP's process-wide set-up must happen before any second thread exists.
  http::globalInit();
  state_->worker = std::thread(&Loader::run, std::ref(*state_));
}

Loader::~Loader() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  if (state_->source) state_->source->abort();
  if (state_->worker.joinable()) state_->worker.join();
}

std::size_t Loader::entryCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->results.size();
}

std::size_t Loader::bytesKept() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->bytes;
}

void Loader::unlink(State& state, Entry& entry) {
  (entry.older ? entry.older->newer : state.oldest) = entry.newer;
  (entry.newer ? entry.newer->older : state.newest) = entry.older;
  entry.older = entry.newer = nullptr;
}

void Loader::use(State& state, Entry& entry) {
  if (state.newest == &entry) return;
  unlink(state, entry);
  entry.older = state.newest;
  (state.newest ? state.newest->newer : state.oldest) = &entry;
  state.newest = &entry;
}

void Loader::keep(State& state, Entry& entry) {
  // Newly finished: the most recently used, so that its asker finds it on its next look
  // unless the limits' worth of other results came in between.
  entry.charge = chargeOf(*entry.address, *entry.result);
  entry.older = state.newest;
  entry.newer = nullptr;
  (state.newest ? state.newest->newer : state.oldest) = &entry;
  state.newest = &entry;
  ++state.finished;
  state.bytes += entry.charge;
  // Never the entry itself: the limits hold at least one of the largest.
  while ((state.bytes > state.limits.maxBytes || state.finished > state.limits.maxEntries) &&
         state.oldest != &entry) {
    Entry& victim = *state.oldest;
    unlink(state, victim);
    --state.finished;
    state.bytes -= victim.charge;
    state.results.erase(state.results.find(*victim.address));
  }
}

std::shared_ptr<const Loader::Result> Loader::request(const std::string& address) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (auto found = state_->results.find(address); found != state_->results.end()) {
    Entry& entry = found->second;
    if (entry.result->state != ResultState::Pending) use(*state_, entry);
    return entry.result;
  }

  const ContentAddress parsed = parseAddress(address);
  std::shared_ptr<const Result> result;
  switch (parsed.kind) {
    case ContentAddress::Kind::DozezoAssetId:
    case ContentAddress::Kind::OwnAssetId:
    case ContentAddress::Kind::BuiltInPath:
      result = makeResult(ResultState::Pending, {}, {});
      state_->queue.push_back(address);
      state_->wake.notify_one();
      break;
    case ContentAddress::Kind::Empty:
      result = makeResult(ResultState::Failed, {}, "no content");
      break;
    case ContentAddress::Kind::Unsupported:
      result = makeResult(ResultState::Failed, {}, "unsupported content address: " + address);
      break;
  }
  auto slot = state_->results.try_emplace(address).first;
  Entry& entry = slot->second;
  entry.address = &slot->first;
  entry.result = result;
  if (result->state != ResultState::Pending) keep(*state_, entry);
  return result;
}

void Loader::run(State& state) {
  for (;;) {
    std::string address;
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.wake.wait(lock, [&] { return state.stop || !state.queue.empty(); });
      if (state.stop) return;
      address = std::move(state.queue.front());
      state.queue.pop_front();
    }
    std::string data;
    std::string error;
    bool ok = false;
    // A throwing source must not end the process or leave the address pending for ever.
    try {
      const ContentAddress parsed = parseAddress(address);
      const AssetEntry* entry = nullptr;
      if (parsed.kind == ContentAddress::Kind::DozezoAssetId) {
        if (auto row = state.assets.find(parsed.id); row != state.assets.end()) entry = &row->second;
      }
      ok = state.source->fetch(parsed, entry, data, error);
    } catch (const std::exception& e) {
      ok = false;
      error = e.what();
    } catch (...) {
      ok = false;
      error = "unknown error while fetching";
    }
    try {
      // A body read in growing steps may hold up to twice its size: keep only the size.
      if (ok && data.capacity() - data.size() > data.size() / 8) data.shrink_to_fit();
      store(state, address, ok, std::move(data), std::move(error));
    } catch (...) {
      // Out of memory while publishing: keep the worker alive; the entry stays pending.
    }
  }
}

void Loader::store(State& state, const std::string& address, bool ok, std::string data,
                   std::string error) {
  auto result = makeResult(ok ? ResultState::Ready : ResultState::Failed, ok ? std::move(data) : std::string(),
                           ok ? std::string() : std::move(error));
  std::lock_guard<std::mutex> lock(state.mutex);
  // Pending entries are never dropped, so the address is still there.
  auto slot = state.results.try_emplace(address).first;
  Entry& entry = slot->second;
  entry.address = &slot->first;
  entry.result = std::move(result);
  keep(state, entry);
}

}  // namespace vorn::content
