// The command line: its settings, the mode it asks for and where a game is to be found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/join.h"
#include "app/play.h"

namespace vorn::app {

/// The platform's web service, used when --api is absent or empty.
inline constexpr std::string_view kDefaultApi = "https://api.quillet.games";

/// The brand passed to install and uninstall and the title of their boxes.
inline constexpr std::string_view kBrand = "Quillet";

/// The five lines of the usage text.
extern const std::string_view kUsageText;

/// What one run of the program does.
enum class Mode { Install, Uninstall, RegisterLinks, UnregisterLinks, Play };

/// The settings read from the command line.
struct CommandLine {
  std::string api{kDefaultApi};  ///< platform address; never empty after parsing
  std::string joinCode{};        ///< --join
  std::string name = "Player1";  ///< --name
  double maxSeconds = 0;         ///< --max-seconds; 0 for no limit
  std::string screenshot{};      ///< --screenshot
  std::string content{};         ///< --content
  bool install = false;          ///< --install
  bool uninstall = false;        ///< --uninstall
  bool registerLinks = false;    ///< --register
  bool unregisterLinks = false;  ///< --unregister
  std::string link{};            ///< the first play link among the plain arguments
  std::string server{};          ///< HOST:PORT
};

/// Why the program stops before its mode runs, and how that is shown.
struct Failure {
  enum class Kind {
    Usage,    ///< the usage text on standard error
    Message,  ///< "vorn-player: " and the message on standard error
    Start,    ///< reportStartFailure: the line, plus the error box in link mode
  };
  Kind kind = Kind::Usage;
  std::string message;
  int code = 64;
};

/// The settings and the chosen mode, or the failure that stops the program.
struct Parsed {
  CommandLine options;
  Mode mode = Mode::Play;
  std::optional<Failure> failure;
};

/// Reads the arguments after the program name; none at all means install.
Parsed parseCommandLine(const std::vector<std::string>& args);

/// The port of a HOST:PORT: a whole number from 1 to 65535 in decimal digits only.
std::optional<std::uint16_t> parsePort(std::string_view text);

/// Where play mode finds its game: a join code for the web join, else a direct server.
struct PlayTarget {
  std::string joinCode;  ///< non-empty: exchanged at the platform for a server
  JoinInfo server;       ///< the HOST:PORT when joinCode is empty
};

/// Resolves the play address without any network access; a link yields its join code.
std::variant<PlayTarget, Failure> planPlay(const CommandLine& options);

/// The options of play mode for a game at `server`; after a web join (`joined`) an empty
/// content source becomes the platform address.
PlayOptions playOptions(const CommandLine& options, const JoinInfo& server, bool joined);

/// Writes the usage text to standard error; returns 64.
int printUsage();

}  // namespace vorn::app
