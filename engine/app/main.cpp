// Entry point of vorn-player: console, assets folder, mode choice and the play address.
#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>

#include <unistd.h>
#include <vector>

#include "app/command_line.h"
#include "app/join.h"
#include "app/links.h"
#include "app/play.h"
#include "app/setup.h"
#include "app/startup.h"
#include "content/http.h"
#include "platform/console.h"
#include "platform/message_box.h"

namespace {

using vorn::app::Failure;

void writeLine(std::FILE* stream, const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

int report(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::Usage:
      return vorn::app::printUsage();
    case Failure::Kind::Message:
      writeLine(stderr, "vorn-player: " + failure.message);
      return failure.code;
    case Failure::Kind::Start:
      break;
  }
  return vorn::app::reportStartFailure(failure.message, failure.code);
}

// Install and uninstall speak to a user who may have double-clicked the program: the line goes
// to the terminal and the same text to a box.
int installOrUninstall(bool install, const std::string& api) {
  const std::string brand(vorn::app::kBrand);
  std::string message;
  const bool ok = install ? vorn::setup::install(brand, api, message) : vorn::setup::uninstall(brand, message);
  writeLine(ok ? stdout : stderr, message);
  vorn::platform::showMessage(ok ? vorn::platform::MessageKind::Information : vorn::platform::MessageKind::Error,
                              brand, message);
  return ok ? 0 : 1;
}

int registerLinks(const std::string& api) {
  std::string error;
  if (!vorn::setup::registerLinks(api, vorn::setup::programPath(), error)) {
    writeLine(stderr, "vorn-player: " + error);
    return 1;
  }
  writeLine(stdout, "vorn:// links now open this player with --api " + api);
  return 0;
}

int unregisterLinks() {
  std::string error;
  if (!vorn::setup::unregisterLinks(error)) {
    writeLine(stderr, "vorn-player: " + error);
    return 1;
  }
  writeLine(stdout, "vorn:// links no longer open this player");
  return 0;
}

int play(const vorn::app::CommandLine& options) {
  if (!options.link.empty()) vorn::app::setLinkMode();
  const auto planned = vorn::app::planPlay(options);
  if (const Failure* failure = std::get_if<Failure>(&planned)) return report(*failure);
  const vorn::app::PlayTarget& target = std::get<vorn::app::PlayTarget>(planned);
  if (target.joinCode.empty()) return vorn::app::play(vorn::app::playOptions(options, target.server, false));

  vorn::JoinInfo server;
  std::string error;
  if (!vorn::joinGame(options.api, target.joinCode, server, error)) {
    return vorn::app::reportStartFailure(error, 1);
  }
  return vorn::app::play(vorn::app::playOptions(options, server, true));
}

}  // namespace

int main(int argc, char** argv) {
  // Into a pipe or a file, output goes out line by line: the log of a run that is killed
  // or hangs is what a user sends in.
  if (!::isatty(::fileno(stdout))) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vorn::http::globalInit();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");

  // A program started by the browser through a link writes to no console.
  if (std::none_of(args.begin(), args.end(), [](const std::string& arg) { return vorn::setup::isLink(arg); })) {
    vorn::platform::attachParentConsole();
  }
  vorn::setup::setDefaultAssetsFolder();

  const vorn::app::Parsed parsed = vorn::app::parseCommandLine(args);
  if (parsed.failure) return report(*parsed.failure);
  switch (parsed.mode) {
    case vorn::app::Mode::Install:
      return installOrUninstall(true, parsed.options.api);
    case vorn::app::Mode::Uninstall:
      return installOrUninstall(false, parsed.options.api);
    case vorn::app::Mode::RegisterLinks:
      return registerLinks(parsed.options.api);
    case vorn::app::Mode::UnregisterLinks:
      return unregisterLinks();
    case vorn::app::Mode::Play:
      break;
  }
  return play(parsed.options);
}
