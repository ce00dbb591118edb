// The web join: a join code exchanged at the platform for a game server and a join token.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

/// Where the play path connects.
struct JoinInfo {
  std::string host;        ///< the game server's host name or address
  std::uint16_t port = 0;  ///< the game server's TCP port
  std::string token;       ///< sent in the hello message; empty for a HOST:PORT start
};

/// Posts the code to `api` + "/v1/join"; true with `out` filled, or false with `error` set and
/// `out` untouched. Trailing '/' of `api` are removed first. Blocks while the request runs.
bool joinGame(std::string api, const std::string& code, JoinInfo& out, std::string& error);

}  // namespace vorn
