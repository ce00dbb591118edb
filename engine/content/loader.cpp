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

}  // namespace

Loader::Loader(AssetTable assets, std::unique_ptr<Source> source) : state_(std::make_unique<State>()) {
  state_->assets = std::move(assets);
  state_->source = std::move(source);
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

std::shared_ptr<const Loader::Result> Loader::request(const std::string& address) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (auto found = state_->results.find(address); found != state_->results.end()) return found->second;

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
  state_->results.emplace(address, result);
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
  state.results[address] = std::move(result);
}

}  // namespace vorn::content
