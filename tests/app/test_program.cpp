// [Program] end-to-end runs of the built vorn-player: exit codes, output, install and links,
// the web join against a local fake platform.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/http.h"
#include "content/support/test_server.h"
#include "object/json.h"
#include "support/child_process.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::readAll;

// Runs the built player as a child process and checks its exit code, its two output streams and
// the files it leaves behind. The fixture gives each test a fresh home and an environment pointing
// there; run() starts the program with both and returns a Result. One fake platform serves the
// whole suite and remembers its last request, which lastRequest() fetches to show what the program
// sent. Within a test, files and changes to env carry over from one run to the next, so the order
// of runs matters.
const std::string kUsage =
    "usage: vorn-player HOST:PORT [--name NAME] [--content SOURCE] [--max-seconds N [--screenshot FILE.bmp]]\n"
    "       vorn-player --api URL --join CODE [--content SOURCE] [--max-seconds N [--screenshot FILE.bmp]]\n"
    "       vorn-player --api URL vorn://play?code=CODE\n"
    "       vorn-player --register --api URL | --unregister\n"
    "       vorn-player [--install | --uninstall]\n";
// Expected in the link handler when --api is missing or empty, so it has to match the address
// built into the player.
const std::string kDefaultApi = "https://api.quillet.games";
// With an unknown video driver play stops at its first step after the address is settled,
// so these runs never open a window or reach a server.
const std::string kNotYet = "vorn-player: nosuch not available\n";

struct Result {
  int code = -1;  // exit code; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Brackets around each argument keep empty ones and ones with spaces readable in a failure
// message.
std::string describe(const std::vector<std::string>& args) {
  std::string text = "vorn-player";
  for (const std::string& arg : args) text += " [" + arg + "]";
  return text;
}

// A home of its own for every test, so install and registration touch nothing real.
class Program : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform = new test::FakePlatform(); }
  static void TearDownTestSuite() {
    delete platform;
    platform = nullptr;
  }

  void SetUp() override {
    const fs::path base = fs::path(VORN_BINARY_DIR) / "tmp";
    fs::create_directories(base);
    // mkdtemp replaces the X's inside this string, so afterwards it holds the path of the new
    // folder.
    std::string pattern = (base / "program-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    data = home / "data";
    config = home / "config";
    // The child's output files go here and the folder has to exist before run() opens them. Being
    // outside data and config, it does not disturb checks on what was installed.
    fs::create_directories(home / "run");
    // std::nullopt takes a variable away from the child, so the desktop's own display settings do
    // not reach it. The two NO_PROXY spellings keep requests to the fake platform from going
    // through a proxy set on the machine.
    env = {{"HOME", home.string()}, {"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()},
           // No message box may wait for a click during a test run.
           {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "nosuch"},
           {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "127.0.0.1"}};
  }
  void TearDown() override {
    // The error_code overload does not throw, so a leftover file cannot turn cleanup into a test
    // failure.
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // Runs the program with `env` over this process's environment; stops it after a minute.
  Result run(const std::vector<std::string>& args) {
    std::vector<std::string> argText{VORN_PLAYER};
    argText.insert(argText.end(), args.begin(), args.end());
    test::Child child(argText, env, home / "run" / "stdout", home / "run" / "stderr");
    Result result;
    // Here code is still -1, which matches none of the exit codes the tests expect, so a program
    // that did not start fails the test.
    if (!child.started()) return result;
    result.code = child.wait(std::chrono::seconds(60), describe(args) + " did not end within a minute");
    result.out = child.out();
    result.err = child.err();
    return result;
  }

  // Returns the platform's record as JSON text. Fetching it is not recorded itself, but the next
  // request by the program is, so read it before another run.
  static std::string lastRequest() { return http::request("GET", platform->base() + "/last", {}, {}).body; }

  static test::FakePlatform* platform;
  fs::path home;
  fs::path data;
  fs::path config;
  // Handed to the child on each run; a test may edit it between runs, and SetUp restores the full
  // set for the next test.
  test::Environment env;
};

test::FakePlatform* Program::platform = nullptr;

TEST_F(Program, UsageErrorsPrintTheUsageText) {
  // These are mistakes in how options combine: --api=URL written as one word, an option without
  // its value, two addresses, opposite actions, or two sources for the join code. All of them get
  // the whole usage text instead of a message of their own.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-x", "127.0.0.1:5000"},
      {"--api=https://p.example", "--join", "ok"},
      {"127.0.0.1:5000", "--name"},
      {"a:1", "b:2"},
      {"--name", "Bob"},  // nothing to play
      {"--install", "--uninstall"},
      {"--register", "--unregister"},
      {"vorn://play?code=ok", "127.0.0.1:5000"},
      {"--join", "ok", "vorn://play?code=ok"},
  };
  for (const auto& args : cases) {
    const Result r = run(args);
    EXPECT_EQ(r.code, 64) << describe(args);
    EXPECT_EQ(r.err, kUsage) << describe(args);
    EXPECT_EQ(r.out, "") << describe(args);
  }
  // A run without arguments installs, so a mistake wrongly taken for an empty command line would
  // leave this folder behind.
  EXPECT_FALSE(fs::exists(data)) << "a usage error installed something";
}

TEST_F(Program, ArgumentAndStartErrors) {
  struct Case {
    std::vector<std::string> args;
    // 64 when the arguments themselves are wrong, 1 when they are accepted and a later step fails.
    // The code a+b is a valid link and is refused only by the join, hence 1. An empty host, as in
    // :5000, is accepted as well.
    int code;
    std::string err;
  } cases[] = {
      {{"game.example"}, 64, "vorn-player: expected HOST:PORT\n"},
      {{"game.example:"}, 64, "vorn-player: expected HOST:PORT\n"},
      {{"game.example:70000"}, 64, "vorn-player: expected HOST:PORT\n"},
      {{"game.example:99999999999"}, 64, "vorn-player: expected HOST:PORT\n"},
      {{"::1:5000"}, 64, "vorn-player: expected HOST:PORT\n"},
      {{"vorn://play"}, 64, "vorn-player: not a vorn://play link\n"},
      {{"--api", "http://127.0.0.1:9", "vorn://play?code=a+b"}, 1,
       "vorn-player: the join code is not one the website gives\n"},
      // Everything before the game itself is settled.
      {{"127.0.0.1:5000"}, 1, kNotYet},
      {{":5000", "--name", "Bob", "--content", "dir"}, 1, kNotYet},
      {{"--max-seconds", "1", "--screenshot", "shot.bmp", "127.0.0.1:5000"}, 1, kNotYet},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << describe(c.args);
    EXPECT_EQ(r.err, c.err) << describe(c.args);
    EXPECT_EQ(r.out, "") << describe(c.args);
  }
}

TEST_F(Program, InstallWithoutArgumentsThenUninstall) {
  Result r = run({});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Quillet is installed. Go back to the website and press Play.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_regular_file(data / "Quillet" / "QuilletPlayer"));
  EXPECT_TRUE(fs::is_directory(data / "Quillet" / "assets" / "fonts"));
  EXPECT_TRUE(fs::is_regular_file(data / "applications" / "Quillet.desktop"));
  // The links open the installed copy with the built-in platform address.
  EXPECT_NE(readAll(data / "applications" / "vorn-url-handler.desktop")
                .find("/Quillet/QuilletPlayer\" --api \"" + kDefaultApi + "\" %u\n"),
            std::string::npos);

  // --uninstall wins over --register: the handler entry is gone afterwards instead of being
  // written anew.
  r = run({"--uninstall", "--register"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Quillet has been uninstalled.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(data / "Quillet"));
  EXPECT_FALSE(fs::exists(data / "applications" / "Quillet.desktop"));
  EXPECT_FALSE(fs::exists(data / "applications" / "vorn-url-handler.desktop"));
}

TEST_F(Program, InstallWithOptionsOnlyInstalls) {
  // --install takes precedence over both link actions, while --api still counts and ends up in the
  // handler entry.
  const Result r = run({"--register", "--api", "https://p.example/api", "--install", "--unregister"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Quillet is installed. Go back to the website and press Play.\n");
  EXPECT_NE(readAll(data / "applications" / "vorn-url-handler.desktop").find("--api \"https://p.example/api\" %u"),
            std::string::npos);
}

TEST_F(Program, InstallAndUninstallFailuresGoToStandardError) {
  // With all three gone there is no folder to fall back on. The fixture's env is changed, so later
  // runs in this test see it too until the values are put back.
  env["HOME"] = std::nullopt;
  env["XDG_DATA_HOME"] = std::nullopt;
  env["XDG_CONFIG_HOME"] = std::nullopt;
  Result r = run({"--install"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Couldn't find where to install.\n");

  // A mimeapps.list that cannot be read stops the uninstall before anything is removed.
  env["XDG_DATA_HOME"] = data.string();
  env["XDG_CONFIG_HOME"] = config.string();
  // A folder in the file's place makes reading fail whatever the user's permissions are.
  fs::create_directories(config / "mimeapps.list");
  fs::create_directories(data / "Quillet");
  r = run({"--uninstall"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // Only the start is compared, since the message goes on with details of the system error.
  EXPECT_EQ(r.err.rfind("Uninstalling failed: could not read mimeapps.list", 0), 0u) << r.err;
  EXPECT_TRUE(fs::exists(data / "Quillet"));
}

TEST_F(Program, RegisterAndUnregisterLinks) {
  // The handler entry names the program by its resolved path, so the expected path is resolved as
  // well.
  const std::string program = fs::canonical(VORN_PLAYER).string();
  const fs::path entry = data / "applications" / "vorn-url-handler.desktop";
  struct Case {
    std::vector<std::string> args;
    // The address is stored as given, trailing slash included; an empty --api counts as none. Each
    // case overwrites the entry of the one before.
    std::string api;
  } cases[] = {
      {{"--register"}, kDefaultApi},
      {{"--api", "", "--register"}, kDefaultApi},
      {{"--register", "--api", "https://p.example/api/"}, "https://p.example/api/"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, 0) << describe(c.args) << r.err;
    EXPECT_EQ(r.out, "vorn:// links now open this player with --api " + c.api + "\n") << describe(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(readAll(entry).find("Exec=\"" + program + "\" --api \"" + c.api + "\" %u\n"), std::string::npos)
        << readAll(entry);
    EXPECT_NE(readAll(config / "mimeapps.list").find("x-scheme-handler/vorn=vorn-url-handler.desktop;"),
              std::string::npos);
  }

  Result r = run({"--unregister"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "vorn:// links no longer open this player\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(entry));

  // The space makes the address invalid. The entry was removed just above, so finding none below
  // shows that the refusal came before anything was written.
  r = run({"--register", "--api", "https://p.example/a b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorn-player: --api must be an http(s) address without spaces, quotes or %\n");
  EXPECT_FALSE(fs::exists(entry));

  fs::remove_all(config);
  fs::create_directories(config / "mimeapps.list");
  r = run({"--unregister"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vorn-player: could not read mimeapps.list", 0), 0u) << r.err;
}

TEST_F(Program, WebJoin) {
  const std::string api = platform->base();
  Result r = run({"--api", api, "--join", "ok", "--name", "Bob"});
  EXPECT_EQ(r.code, 1);
  // Exit code 1 alone would not tell a failed join from a successful one; this message comes only
  // after the address is known.
  EXPECT_EQ(r.err, kNotYet);  // the join itself succeeded
  const JsonValue request = parseJson(lastRequest());
  EXPECT_EQ(request.find("method")->text, "POST");
  EXPECT_EQ(request.find("path")->text, "/v1/join");
  EXPECT_EQ(request.find("body")->text, R"({"code":"ok"})");

  struct Case {
    // In the third case the escapes decode to 4, 0 and 4, so the platform is asked for html404.
    // That shows the link's code is decoded before it is sent, and that options may follow the
    // link.
    std::vector<std::string> args;
    std::string err;
  } failures[] = {
      {{"--api", api, "--join", "denied"}, "vorn-player: could not join: this game is private\n"},
      {{"--api", api + "//", "vorn://play?code=denied"}, "vorn-player: could not join: this game is private\n"},
      {{"VORN://PLAY/?code=html%34%30%34", "--api", api},
       "vorn-player: unexpected answer from " + api + " (HTTP 404)\n"},
      {{"--api", api, "--join", "notoken"}, "vorn-player: unexpected answer from " + api + "\n"},
  };
  for (const Case& c : failures) {
    r = run(c.args);
    EXPECT_EQ(r.code, 1) << describe(c.args);
    EXPECT_EQ(r.err, c.err) << describe(c.args);
    EXPECT_EQ(r.out, "") << describe(c.args);
  }
}

// The request to /marker becomes the platform's last one. Had the program made a web join,
// /v1/join would have replaced it, so finding the marker afterwards proves that the address on the
// command line was used directly.
TEST_F(Program, ServerAddressWinsOverJoinCode) {
  (void)http::request("GET", platform->base() + "/marker", {}, {});
  const Result r = run({"--api", platform->base(), "--join", "ok", "127.0.0.1:5000"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, kNotYet);
  EXPECT_EQ(parseJson(lastRequest()).find("path")->text, "/marker");  // no web join was made
}

}  // namespace
}  // namespace vorn
