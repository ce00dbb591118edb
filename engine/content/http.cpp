// HTTP over libcurl: one easy handle per request, driven through a multi handle so that
// another thread can wake and end it at once.
#include "content/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <string_view>

namespace vorn::http {

// Registers the multi handle of the request in progress with a Cancel token.
struct CancelScope {
  CancelScope(Cancel* token, CURLM* multi) : token_(token) {
    if (token_ == nullptr) return;
    std::lock_guard<std::mutex> lock(token_->mutex_);
    token_->active_ = multi;
  }
  ~CancelScope() {
    if (token_ == nullptr) return;
    std::lock_guard<std::mutex> lock(token_->mutex_);
    token_->active_ = nullptr;
  }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  Cancel* token_;
};

void Cancel::cancel() noexcept {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex_);
  if (active_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(active_));
}

namespace {

constexpr long kMaxRedirects = 10;

struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

struct MultiHandle {
  CURLM* handle = curl_multi_init();
  ~MultiHandle() {
    if (handle != nullptr) curl_multi_cleanup(handle);
  }
};

// Removes the easy handle from the multi handle before either is cleaned up.
struct Attachment {
  CURLM* multi;
  CURL* easy;
  ~Attachment() { curl_multi_remove_handle(multi, easy); }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() {
    if (handle != nullptr) curl_url_cleanup(handle);
  }
};

// Only absolute http and https URLs are accepted, the same set that redirects may reach.
bool isHttpUrl(const std::string& url) {
  UrlHandle parsed;
  if (parsed.handle == nullptr || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) return false;
  const std::string_view value(scheme);
  const bool ok = value == "http" || value == "https";
  curl_free(scheme);
  return ok;
}

bool isHttps(const std::string& url) {
  return url.size() >= 8 && (url[0] | 0x20) == 'h' && (url[1] | 0x20) == 't' && (url[2] | 0x20) == 't' &&
         (url[3] | 0x20) == 'p' && (url[4] | 0x20) == 's' && url[5] == ':';
}

// A header that would split into more lines, or an unusable name, is refused instead of sent.
bool validHeader(const Header& header) {
  if (header.first.empty()) return false;
  for (char c : header.first) {
    if (c == ':' || c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\0') return false;
  }
  for (char c : header.second) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// Where the body goes, and how much of it may come.
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool overLimit = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) noexcept {
  const size_t bytes = size * count;
  auto& sink = *static_cast<BodySink*>(user);
  // A body without a length (or with a false one) is stopped here, before it grows past the
  // limit; a declared length over it never starts (CURLOPT_MAXFILESIZE_LARGE).
  if (bytes > sink.limit - sink.body->size()) {
    sink.overLimit = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  try {
    sink.body->append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

std::string overLimitText(std::size_t limit) {
  return "the body is larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

void globalInit() {
  // The function-local static makes concurrent first calls wait for the one set-up.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)result;
}

std::string errorText(const char* step, const std::string& text, long code) {
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "libcurl error";
  return std::string(step) + " failed: " + message + " (" + std::to_string(code) + ")";
}

Response failedResponse(Response response, const char* step, const std::string& text, long code) {
  response.error = errorText(step, text, code);
  return response;
}

Response request(const std::string& method, const std::string& url, const std::vector<Header>& headers,
                 const std::string& body, Cancel* cancel, const Limits& limits) {
  Response response;
  if (!isHttpUrl(url)) {
    response.error = "not a URL: " + url;
    return response;
  }
  for (const Header& header : headers) {
    if (!validHeader(header)) {
      response.error = "not a valid header: " + header.first;
      return response;
    }
  }
  globalInit();

  EasyHandle easy;
  if (easy.handle == nullptr) return failedResponse(std::move(response), "curl_easy_init", "out of memory", CURLE_OUT_OF_MEMORY);
  CURL* h = easy.handle;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  HeaderList headerList;
  bool hasContentType = false;
  for (const Header& header : headers) {
    if (curl_strnequal(header.first.c_str(), "Content-Type", 13) != 0) hasContentType = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
    if (!headerList.add(line)) return failedResponse(std::move(response), "curl_slist_append", "out of memory", CURLE_OUT_OF_MEMORY);
  }
  const bool sendsBody = method != "GET" || !body.empty();
  // Keep libcurl from adding headers the caller did not ask for.
  if (!headerList.add("Expect:") || (sendsBody && !hasContentType && !headerList.add("Content-Type:"))) {
    return failedResponse(std::move(response), "curl_slist_append", "out of memory", CURLE_OUT_OF_MEMORY);
  }

  const char* redirectProtocols = isHttps(url) ? "https" : "http,https";
  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption id, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, id, value);
  };
  option(CURLOPT_ERRORBUFFER, errorBuffer);
  option(CURLOPT_URL, url.c_str());
  option(CURLOPT_USERAGENT, "vorn");
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_FOLLOWLOCATION, 1L);
  option(CURLOPT_MAXREDIRS, kMaxRedirects);
  option(CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  option(CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  option(CURLOPT_LOW_SPEED_LIMIT, 1L);
  option(CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
  option(CURLOPT_HTTPHEADER, headerList.list);
  BodySink sink{&response.body, limits.maxBodyBytes};
  option(CURLOPT_WRITEFUNCTION, &appendBody);
  option(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  constexpr auto largestOffset = static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max());
  option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min(limits.maxBodyBytes, largestOffset)));
  if (sendsBody) {
    option(CURLOPT_POSTFIELDS, body.data());
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (method != "POST") option(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    option(CURLOPT_HTTPGET, 1L);
  }
  if (set != CURLE_OK) return failedResponse(std::move(response), "curl_easy_setopt", curl_easy_strerror(set), set);

  MultiHandle multi;
  if (multi.handle == nullptr) return failedResponse(std::move(response), "curl_multi_init", "out of memory", CURLE_OUT_OF_MEMORY);
  if (CURLMcode added = curl_multi_add_handle(multi.handle, h); added != CURLM_OK) {
    return failedResponse(std::move(response), "curl_multi_add_handle", curl_multi_strerror(added), added);
  }
  Attachment attachment{multi.handle, h};

  CURLcode result = CURLE_OK;
  bool aborted = false;
  {
    CancelScope scope(cancel, multi.handle);
    int running = 1;
    while (running != 0) {
      if (cancel != nullptr && cancel->cancelled()) {
        aborted = true;
        break;
      }
      if (CURLMcode mc = curl_multi_perform(multi.handle, &running); mc != CURLM_OK) {
        return failedResponse(std::move(response), "curl_multi_perform", curl_multi_strerror(mc), mc);
      }
      if (running == 0) break;
      if (CURLMcode mc = curl_multi_poll(multi.handle, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
        return failedResponse(std::move(response), "curl_multi_poll", curl_multi_strerror(mc), mc);
      }
    }
  }
  if (!aborted) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.handle, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
    }
  }

  long status = 0;
  const CURLcode statusQuery = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Once a status line arrived the request was sent: a later failure is in the reading.
  const char* step = (statusQuery == CURLE_OK && status != 0) ? "reading the response" : "sending the request";
  if (aborted) return failedResponse(std::move(response), step, "aborted", CURLE_ABORTED_BY_CALLBACK);
  if (sink.overLimit || result == CURLE_FILESIZE_EXCEEDED) {
    // What was read is of no use and may be large: let it go now.
    response.body = std::string();
    return failedResponse(std::move(response), "reading the response", overLimitText(limits.maxBodyBytes),
                          CURLE_FILESIZE_EXCEEDED);
  }
  if (result != CURLE_OK) {
    const std::string text = errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(result);
    return failedResponse(std::move(response), step, text, result);
  }
  if (statusQuery != CURLE_OK) {
    return failedResponse(std::move(response), "reading the status", curl_easy_strerror(statusQuery), statusQuery);
  }
  if (status <= 0) return failedResponse(std::move(response), "reading the status", "no status in the answer", 0);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace vorn::http
