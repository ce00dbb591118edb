// The HTTP client (libcurl) and the asset-service content source.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "content/source.h"

namespace vorn::http {

/// A request header: name and value, UTF-8.
using Header = std::pair<std::string, std::string>;

/// The answer of one request.
struct Response {
  int status = 0;     ///< HTTP status; 0 when no complete response was obtained
  std::string body;   ///< bytes as sent, no content decoding
  std::string error;  ///< empty on success; the reason when status is 0
};

/// Lets another thread end a request in progress at once. One token may serve many
/// requests in turn; once cancelled it stays cancelled.
class Cancel {
 public:
  /// Ends the request in progress (if any) and every later one with "aborted".
  void cancel() noexcept;
  /// Whether cancel() was called.
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend struct CancelScope;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  void* active_ = nullptr;  // the multi handle of the request in progress
};

/// Largest response body read by default: a server that never ends its body cannot take the
/// process's memory.
inline constexpr std::size_t defaultMaxBodyBytes = 64u * 1024 * 1024;

/// Time and size limits of one request; no download can hang for ever or grow without end.
struct Limits {
  long connectSeconds = 30;   ///< to establish the connection (TLS included)
  long lowSpeedSeconds = 60;  ///< ends a transfer that moves less than 1 byte/s this long
  std::size_t maxBodyBytes = defaultMaxBodyBytes;  ///< a longer body fails the request
};

/// libcurl's process-wide set-up; idempotent, call before starting threads that use HTTP.
void globalInit();

/// One synchronous request; never throws for network or protocol failures. Redirects are
/// followed within http and https, never from https to http; the environment's proxy applies.
Response request(const std::string& method, const std::string& url, const std::vector<Header>& headers,
                 const std::string& body, Cancel* cancel = nullptr, const Limits& limits = {});

/// "<step> failed: <text> (<code>)"; trailing line breaks and full stops of `text` are dropped.
std::string errorText(const char* step, const std::string& text, long code);

/// `response` with `error` set to errorText of the step; its status stays as it was.
Response failedResponse(Response response, const char* step, const std::string& text, long code);

/// A source downloading "<base>/v1/assets/<id>/file"; trailing '/' of `base` are removed.
std::unique_ptr<content::Source> makeAssetServiceSource(std::string base, const Limits& limits = {});

}  // namespace vorn::http
