// Command-line parsing, mode choice and the play address.
#include "app/command_line.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/links.h"

namespace vorn::app {

// Turns the program's arguments into settings plus one mode or a failure and, for play mode, into
// the address of a game and the options to run it. parseCommandLine fills a CommandLine and picks
// the mode, planPlay resolves those settings to a PlayTarget or a Failure, and playOptions merges
// them with the server that was found. Failures come back as values with code 64; printUsage is
// the one function here that prints. Look at parsed.failure before the mode, because a mode is set
// beside it.
const std::string_view kUsageText =
    "usage: vorn-player HOST:PORT [--name NAME] [--content SOURCE] [--max-seconds N [--screenshot FILE.bmp]]\n"
    "       vorn-player --api URL --join CODE [--content SOURCE] [--max-seconds N [--screenshot FILE.bmp]]\n"
    "       vorn-player --api URL vorn://play?code=CODE\n"
    "       vorn-player --register --api URL | --unregister\n"
    "       vorn-player [--install | --uninstall]\n";

namespace {

Failure usage() { return Failure{Failure::Kind::Usage, {}, 64}; }

Failure message(std::string text) { return Failure{Failure::Kind::Message, std::move(text), 64}; }

// The option's value slot, or null when `arg` takes no value.
std::string* valueSlot(CommandLine& options, const std::string& arg, std::string& maxSeconds) {
  if (arg == "--api") return &options.api;
  if (arg == "--join") return &options.joinCode;
  if (arg == "--name") return &options.name;
  // The text lands in a local of the parser because CommandLine holds a number; it is converted
  // once after the loop, so the last of several values counts.
  if (arg == "--max-seconds") return &maxSeconds;
  if (arg == "--screenshot") return &options.screenshot;
  if (arg == "--content") return &options.content;
  return nullptr;
}

// The flag `arg` sets, or null when it is no flag.
bool* flagSlot(CommandLine& options, const std::string& arg) {
  if (arg == "--install") return &options.install;
  if (arg == "--uninstall") return &options.uninstall;
  if (arg == "--register") return &options.registerLinks;
  if (arg == "--unregister") return &options.unregisterLinks;
  return nullptr;
}

// Read like atof: the longest number at the front, 0 when there is none. Done in the "C"
// locale so a decimal comma in the user's locale cannot change the time limit.
double parseSeconds(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // newlocale returns null on failure, and atof then reads in the current locale. Text without a
  // number gives 0, which means no limit.
  if (cLocale == locale_t{}) return std::atof(text.c_str());
  return strtod_l(text.c_str(), nullptr, cLocale);
}

}  // namespace

Parsed parseCommandLine(const std::vector<std::string>& args) {
  Parsed parsed;
  CommandLine& options = parsed.options;
  if (args.empty()) {
    parsed.mode = Mode::Install;
    return parsed;
  }
  std::string maxSeconds;
  bool maxSecondsGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (bool* flag = flagSlot(options, arg)) {
      *flag = true;
      continue;
    }
    // The next argument is the value whatever it looks like, even "--join --x".
    if (std::string* slot = valueSlot(options, arg, maxSeconds); slot != nullptr && i + 1 < args.size()) {
      *slot = args[++i];
      maxSecondsGiven = maxSecondsGiven || slot == &maxSeconds;
      continue;
    }
    // A value option in last place has no value to take, falls through to here and is refused for
    // its leading '-'. A second link, with no server given yet, is stored as the server, and
    // planPlay then answers with usage.
    if (setup::isLink(arg) && options.link.empty()) {
      options.link = arg;
    } else if ((!arg.empty() && arg[0] == '-') || !options.server.empty()) {
      parsed.failure = usage();
      return parsed;
    } else {
      options.server = arg;
    }
  }
  if (options.api.empty()) options.api = std::string(kDefaultApi);
  if (maxSecondsGiven) options.maxSeconds = parseSeconds(maxSeconds);

  // The order decides between unrelated flags: "--install --register" installs. Only the two
  // opposite pairs are refused.
  if (options.install) {
    if (options.uninstall) parsed.failure = usage();
    parsed.mode = Mode::Install;
  } else if (options.uninstall) {
    parsed.mode = Mode::Uninstall;
  } else if (options.registerLinks) {
    if (options.unregisterLinks) parsed.failure = usage();
    parsed.mode = Mode::RegisterLinks;
  } else if (options.unregisterLinks) {
    parsed.mode = Mode::UnregisterLinks;
  } else {
    parsed.mode = Mode::Play;
  }
  return parsed;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  // Digits only: no sign, blank or trailing text, and never a value cut to 16 bits.
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps value from overflowing: it is at most 65535 before a step, so
    // at most 655359 after it. "65536" fails at its last digit, while "0080" passes as 80.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::variant<PlayTarget, Failure> planPlay(const CommandLine& options) {
  PlayTarget target;
  if (!options.link.empty()) {
    // The link supplies the join code itself, so a second source for the game is refused instead
    // of ranked.
    if (!options.joinCode.empty() || !options.server.empty()) return usage();
    std::string error;
    if (!setup::parseLink(options.link, target.joinCode, error)) {
      return Failure{Failure::Kind::Start, error, 64};
    }
    return target;
  }
  if (!options.server.empty()) {
    const std::size_t colon = options.server.find(':');
    // The first colon splits the text: "a:b:80" leaves "b:80" as the port, which parsePort
    // refuses.
    const std::optional<std::uint16_t> port =
        colon == std::string::npos ? std::nullopt : parsePort(std::string_view(options.server).substr(colon + 1));
    if (!port) return message("expected HOST:PORT");
    target.server.host = options.server.substr(0, colon);
    target.server.port = *port;
    return target;
  }
  // Reached only without a server, so HOST:PORT wins over --join when both are given.
  if (!options.joinCode.empty()) {
    target.joinCode = options.joinCode;
    return target;
  }
  return usage();
}

PlayOptions playOptions(const CommandLine& options, const JoinInfo& server, bool joined) {
  PlayOptions play;
  play.name = options.name;
  play.server = server;
  play.content = options.content;
  if (joined && play.content.empty()) play.content = options.api;
  play.maxSeconds = options.maxSeconds;
  play.screenshot = options.screenshot;
  play.link = !options.link.empty();
  return play;
}

int printUsage() {
  std::fwrite(kUsageText.data(), 1, kUsageText.size(), stderr);
  std::fflush(stderr);
  return 64;
}

}  // namespace vorn::app
