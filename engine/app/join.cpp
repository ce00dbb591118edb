// The web join.
#include "app/join.h"

#include <cstring>
#include <exception>

#include "content/http.h"
#include "object/json.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxCodeLength = 100;
constexpr const char* kCodeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isWebsiteCode(const std::string& code) {
  if (code.empty() || code.size() > kMaxCodeLength) return false;
  for (char c : code) {
    // strchr also finds the terminating zero of the alphabet, so a zero byte in the code needs its
    // own test.
    if (c == '\0' || std::strchr(kCodeAlphabet, c) == nullptr) return false;
  }
  return true;
}

}  // namespace

bool joinGame(std::string api, const std::string& code, JoinInfo& out, std::string& error) {
  if (!isWebsiteCode(code)) {
    error = "the join code is not one the website gives";
    return false;
  }
  while (!api.empty() && api.back() == '/') api.pop_back();

  // The alphabet needs no JSON escaping.
  const std::string body = "{\"code\":\"" + code + "\"}";
  const http::Response response =
      http::request("POST", api + "/v1/join", {{"Content-Type", "application/json"}}, body);
  // Without an HTTP status there is no body to parse; the request's own error text is passed on.
  if (response.status == 0) {
    error = api + ": " + response.error;
    return false;
  }

  JsonValue answer;
  // Parsed before the status is judged, so an HTML error page ends here and its HTTP number still
  // reaches the user.
  try {
    answer = parseJson(response.body);
  } catch (const std::exception&) {
    error = "unexpected answer from " + api + " (HTTP " + std::to_string(response.status) + ")";
    return false;
  }

  if (response.status == 200) {
    const JsonValue* host = answer.find("host");
    const JsonValue* port = answer.find("port");
    const JsonValue* token = answer.find("token");
    // All three fields are checked before the first write to out, which keeps it untouched on
    // failure. The null tests come before each use, and the range test, false for NaN too, keeps
    // the cast to 16 bits defined.
    if (host == nullptr || host->type != JsonType::String || port == nullptr || port->type != JsonType::Number ||
        !(port->number >= 1 && port->number <= 65535) || token == nullptr || token->type != JsonType::String) {
      error = "unexpected answer from " + api;
      return false;
    }
    out.host = host->text;
    out.port = static_cast<std::uint16_t>(port->number);
    out.token = token->text;
    return true;
  }

  // Other statuses may explain themselves in a "message" string; otherwise the number has to do.
  const JsonValue* message = answer.find("message");
  if (message != nullptr && message->type == JsonType::String) {
    error = "could not join: " + message->text;
  } else {
    error = "could not join: HTTP " + std::to_string(response.status);
  }
  return false;
}

}  // namespace vorn
