// [CommandLine] parsing, mode choice, the play address and the default assets folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;

const std::string kApi(kDefaultApi);

// Every setting on one line, so a table row shows all of what differs.
std::string describe(const CommandLine& c) {
  // The four flags print as digits in the order install, uninstall, register, unregister, so
  // install with register reads 1010.
  std::ostringstream out;
  out << "api=" << c.api << " join=" << c.joinCode << " name=" << c.name << " max=" << c.maxSeconds
      << " shot=" << c.screenshot << " content=" << c.content << " flags=" << c.install << c.uninstall
      << c.registerLinks << c.unregisterLinks << " link=" << c.link << " server=" << c.server;
  return out.str();
}

// The brackets keep an empty argument visible as [] in a failure message.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

// Each row gives arguments without the program name, and the settings not listed in it keep the
// defaults of CommandLine. No arguments at all mean Install. When an option is repeated the last
// value counts, and an empty --api falls back to the default address. An empty plain argument
// leaves the server unset, so ":5000" after it is still accepted.
TEST(CommandLine, AcceptedArgumentsGiveModeAndSettings) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    CommandLine expected;
  } cases[] = {
      {{}, Mode::Install, {}},
      {{"--install", "--install"}, Mode::Install, {.install = true}},
      {{"--uninstall"}, Mode::Uninstall, {.uninstall = true}},
      // An earlier mode wins over later flags, conflicting ones included.
      {{"--register", "--install"}, Mode::Install, {.install = true, .registerLinks = true}},
      {{"--unregister", "--register", "--uninstall"},
       Mode::Uninstall,
       {.uninstall = true, .registerLinks = true, .unregisterLinks = true}},
      {{"--register"}, Mode::RegisterLinks, {.registerLinks = true}},
      {{"--register", "--api", ""}, Mode::RegisterLinks, {.registerLinks = true}},
      {{"--api", "https://a.example", "--register", "--api", "https://b.example/"},
       Mode::RegisterLinks,
       {.api = "https://b.example/", .registerLinks = true}},
      {{"--unregister", "--unregister"}, Mode::UnregisterLinks, {.unregisterLinks = true}},
      {{"--screenshot", "s.bmp", "--content", "dir", "h:1", "--max-seconds", "2.5", "--name", "Bob"},
       Mode::Play,
       {.name = "Bob", .maxSeconds = 2.5, .screenshot = "s.bmp", .content = "dir", .server = "h:1"}},
      {{"--name", "A", "--name", "B", "--max-seconds", "x", "--max-seconds", "1e3"},
       Mode::Play,
       {.name = "B", .maxSeconds = 1000}},
      // A value is taken whatever it looks like.
      {{"--join", "--x", "--api", "--name"}, Mode::Play, {.api = "--name", .joinCode = "--x"}},
      {{"--content", "vorn://play?code=a"}, Mode::Play, {.content = "vorn://play?code=a"}},
      {{"--max-seconds", "0", "--name", ""}, Mode::Play, {.name = ""}},
      // The time limit reads like atof: the number at the front, 0 when there is none.
      {{"--max-seconds", "abc", "h:1"}, Mode::Play, {.server = "h:1"}},
      {{"--max-seconds", "", "h:1"}, Mode::Play, {.server = "h:1"}},
      {{"--max-seconds", "5s", "h:1"}, Mode::Play, {.maxSeconds = 5, .server = "h:1"}},
      {{"--max-seconds", " +5", "h:1"}, Mode::Play, {.maxSeconds = 5, .server = "h:1"}},
      {{"--max-seconds", "-0.5", "h:1"}, Mode::Play, {.maxSeconds = -0.5, .server = "h:1"}},
      {{"--max-seconds", "0x10", "h:1"}, Mode::Play, {.maxSeconds = 16, .server = "h:1"}},
      {{"--max-seconds", "1,5", "h:1"}, Mode::Play, {.maxSeconds = 1, .server = "h:1"}},
      {{"--max-seconds", "2", "--max-seconds", "abc"}, Mode::Play, {}},
      // The first link is the link; a second one is a server address, refused when played.
      {{"VORN://play?code=a", "vorn://play?code=b"},
       Mode::Play,
       {.link = "VORN://play?code=a", .server = "vorn://play?code=b"}},
      {{"vorn://play?code=a", "--api", "https://p.example"},
       Mode::Play,
       {.api = "https://p.example", .link = "vorn://play?code=a"}},
      {{"", ":5000"}, Mode::Play, {.server = ":5000"}},
      {{"h:1", "--join", "ok"}, Mode::Play, {.joinCode = "ok", .server = "h:1"}},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parseCommandLine(c.args);
    // The message is streamed only when the assertion fails, that is when a failure is there to be
    // read.
    ASSERT_FALSE(parsed.failure) << joined(c.args) << " " << parsed.failure->message;
    EXPECT_EQ(parsed.mode, c.mode) << joined(c.args);
    // Compares the two descriptions, so one failed row prints every setting side by side.
    EXPECT_EQ(describe(parsed.options), describe(c.expected)) << joined(c.args);
  }
}

// These arguments are refused while parsing, before anything is planned or started. Option names
// are case-sensitive and take their value as the next argument, so "--Install" and "--api=..." are
// unknown. Install with uninstall and register with unregister exclude each other, also when
// another flag stands between them. With two links and an address, the second link already fills
// the server's place and nothing is left for "c:3".
TEST(CommandLine, RefusedArgumentsGiveTheirReport) {
  // Usage failures carry no text of their own, just the kind and the code.
  const auto usage = Failure{Failure::Kind::Usage, "", 64};
  struct Case {
    std::vector<std::string> args;
    Failure failure;
  } cases[] = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"-"}, usage},
      {{"--Install"}, usage},
      {{"--api=https://a.example", "h:1"}, usage},
      {{"h:1", "--name"}, usage},  // no value: a plain argument beginning with '-'
      {{"--join"}, usage},
      {{"a:1", "b:2"}, usage},
      {{"h:1", ""}, usage},
      {{"vorn://play?code=a", "vorn://play?code=b", "c:3"}, usage},
      {{"--install", "--uninstall"}, usage},
      {{"--uninstall", "--register", "--install"}, usage},
      {{"--register", "--unregister"}, usage},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parseCommandLine(c.args);
    // Fatal, because the failure is dereferenced right below.
    ASSERT_TRUE(parsed.failure) << joined(c.args);
    EXPECT_EQ(parsed.failure->kind, c.failure.kind) << joined(c.args);
    EXPECT_EQ(parsed.failure->message, c.failure.message) << joined(c.args);
    EXPECT_EQ(parsed.failure->code, 64) << joined(c.args);
  }
}

// Accepts digits alone: a sign, a space, a suffix or a 0x prefix is refused, while leading zeros
// are fine, so "00080" is 80. The range must be checked before narrowing to 16 bits, where 70000
// would turn into the valid port 4464. The longest row does not fit in 64 bits either, so overflow
// while reading must also end in a refusal.
TEST(CommandLine, PortIsAWholeNumberFromOneTo65535) {
  struct Case {
    const char* text;
    // 0 can stand for a refusal because it is not an accepted port.
    int port;  // 0: refused
  } cases[] = {
      {"1", 1},         {"65535", 65535}, {"00080", 80}, {"5000", 5000}, {"", 0},
      {"0", 0},         {"000", 0},       {"65536", 0},  {"70000", 0},   {"99999999999", 0},
      {"99999999999999999999999", 0},     {"-1", 0},     {"+5", 0},      {" 5", 0},
      {"5 ", 0},        {"12x", 0},       {"1:2", 0},    {"0x50", 0},
  };
  for (const Case& c : cases) {
    const std::optional<std::uint16_t> port = parsePort(c.text);
    // The quotes make leading and trailing spaces visible in the message.
    EXPECT_EQ(port.value_or(0), c.port) << '"' << c.text << '"';
  }
}

// Turns parsed settings into either a target or a failure. A bad address, a bad link and a wrong
// combination each have their own kind of failure, and the kind is compared as well as the text.
TEST(CommandLine, PlayAddress) {
  const auto addressError = Failure{Failure::Kind::Message, "expected HOST:PORT", 64};
  const auto usage = Failure{Failure::Kind::Usage, "", 64};
  const auto link = [](const std::string& text) { return Failure{Failure::Kind::Start, text, 64}; };
  // A direct address leaves the join code empty and has no token.
  const auto server = [](std::string host, std::uint16_t port) {
    return PlayTarget{"", JoinInfo{std::move(host), port, ""}};
  };
  // The opposite case: a join code with the server left at its defaults.
  const auto code = [](std::string joinCode) { return PlayTarget{std::move(joinCode), {}}; };
  // The less obvious rows: "[::1]:5000" splits into the host "[" and the port ":1]:5000", which is
  // not a number. In a link, scheme and host ignore case, the fragment is dropped and %2D becomes
  // "-", but "+" stays a plus and does not turn into a space. A link next to a server is a usage
  // failure even when the address is junk, so the combination is checked before the address.
  struct Case {
    CommandLine options;
    std::variant<PlayTarget, Failure> expected;
  } cases[] = {
      {{.server = "h:5000"}, server("h", 5000)},
      {{.server = "game.example:65535"}, server("game.example", 65535)},
      {{.server = ":5000"}, server("", 5000)},
      {{.server = "[::1]:5000"}, addressError},  // split at the first ':'
      // A direct address wins; the join code and the platform are not used.
      {{.joinCode = "ok", .server = "h:7"}, server("h", 7)},
      {{.server = "h"}, addressError},
      {{.server = "h:"}, addressError},
      {{.server = "::1:5000"}, addressError},
      {{.server = "h:1:2"}, addressError},
      {{.server = "h:0"}, addressError},
      {{.server = "h:70000"}, addressError},
      {{.server = "h:99999999999"}, addressError},
      {{.server = "h:12x"}, addressError},
      {{.server = "h:-1"}, addressError},
      {{.server = "h:+5"}, addressError},
      {{.joinCode = "abc"}, code("abc")},
      {{.link = "Vorn://Play/?x=1&code=a%2Db#frag"}, code("a-b")},
      {{.link = "vorn://play?code=a+b"}, code("a+b")},  // refused later by the join check
      {{.link = "vorn://play"}, link("not a vorn://play link")},
      {{.link = "vorn:x?code=a"}, link("not a vorn://play link")},
      {{.link = "vorn://play?"}, link("the link has no join code")},
      {{.link = "vorn://play?code=a%2"}, link("the link's join code is malformed")},
      {{.joinCode = "abc", .link = "vorn://play?code=a"}, usage},
      {{.link = "vorn://play?code=a", .server = "h:1"}, usage},
      {{.link = "vorn://play?code=a", .server = "junk"}, usage},
      {{}, usage},
      {{.name = "Bob", .content = "dir"}, usage},
      // Without a time limit there is no last frame, so the screenshot is simply not taken.
      {{.screenshot = "s.bmp", .server = "h:1"}, server("h", 1)},
      {{.maxSeconds = 0.5, .screenshot = "s.bmp", .server = "h:1"}, server("h", 1)},
  };
  for (const Case& c : cases) {
    const auto actual = planPlay(c.options);
    const std::string label = describe(c.options);
    // Fatal, because std::get below would throw if the expected side held the other alternative.
    ASSERT_EQ(actual.index(), c.expected.index()) << label;
    if (const auto* failure = std::get_if<Failure>(&actual)) {
      const auto& expected = std::get<Failure>(c.expected);
      EXPECT_EQ(failure->kind, expected.kind) << label;
      EXPECT_EQ(failure->message, expected.message) << label;
      EXPECT_EQ(failure->code, expected.code) << label;
    } else {
      const auto& target = std::get<PlayTarget>(actual);
      const auto& expected = std::get<PlayTarget>(c.expected);
      // Both halves of the target are compared in every row, so a join code that also filled in a
      // server would be noticed, and the reverse too.
      EXPECT_EQ(target.joinCode, expected.joinCode) << label;
      EXPECT_EQ(target.server.host, expected.server.host) << label;
      EXPECT_EQ(target.server.port, expected.server.port) << label;
      // The plan has no token to give, neither for an address nor for a join code.
      EXPECT_EQ(target.server.token, "") << label;
    }
  }
}

// The last argument of playOptions tells whether the server came from a join. Only then does the
// platform address stand in for a content setting that was left empty.
TEST(CommandLine, PlayOptionsTakeThePlatformAsContentOnlyAfterAJoin) {
  const JoinInfo server{"game.example", 25565, "tok"};
  // Leaves content and link unset, so the checks below show what playOptions fills in by itself.
  const CommandLine plain{.api = "https://p.example", .name = "Bob", .maxSeconds = 3, .screenshot = "s.bmp"};
  const PlayOptions direct = playOptions(plain, server, false);
  // Without a join the content stays empty, although an api address is set.
  EXPECT_EQ(direct.content, "");
  EXPECT_EQ(direct.name, "Bob");
  EXPECT_EQ(direct.maxSeconds, 3);
  EXPECT_EQ(direct.screenshot, "s.bmp");
  // The token comes from the JoinInfo passed in and must survive the copy.
  EXPECT_EQ(direct.server.token, "tok");
  EXPECT_FALSE(direct.link);

  EXPECT_EQ(playOptions(plain, server, true).content, "https://p.example");
  CommandLine withContent = plain;
  // A content setting of the user's own wins over the platform, even after a join.
  withContent.content = "assets-dir";
  withContent.link = "vorn://play?code=a";
  const PlayOptions linked = playOptions(withContent, server, true);
  EXPECT_EQ(linked.content, "assets-dir");
  // The link text becomes a plain yes or no; it was false above, where no link was given.
  EXPECT_TRUE(linked.link);
}

// A program folder of its own, and VORN_ASSETS as it was before each case.
class AssetsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary folders go below the build folder, which keeps them out of the source tree.
    const fs::path base = fs::path(VORN_BINARY_DIR) / "tmp";
    fs::create_directories(base);
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the same
    // string then holds the name of the folder it made.
    std::string pattern = (base / "assets-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    // No file is created under this name. The assets folder is looked for next to the program, so
    // the path alone is enough.
    program = folder / "vorn-player";
    // Copied before the variable is removed, because the pointer from getenv need not stay valid
    // after the environment changes.
    if (const char* value = std::getenv("VORN_ASSETS")) saved = value;
    ::unsetenv("VORN_ASSETS");
  }
  void TearDown() override {
    // An unset variable and an empty one are different states, and each is put back as it was
    // found.
    if (saved) {
      ::setenv("VORN_ASSETS", saved->c_str(), 1);
    } else {
      ::unsetenv("VORN_ASSETS");
    }
    // With an error code remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // Returns nullopt for an unset variable and an empty string for an empty one; the cases below
  // rely on the difference.
  static std::optional<std::string> assets() {
    const char* value = std::getenv("VORN_ASSETS");
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  fs::path folder;
  fs::path program;
  // Empty when the variable was not set before the case.
  std::optional<std::string> saved;
};

// Runs the call twice in the same folder, first with the variable unset and then with it set but
// empty; both must end with the assets folder beside the program.
TEST_F(AssetsFolder, SetWhenUnsetOrEmptyAndFontsExist) {
  fs::create_directories(folder / "assets" / "fonts");
  setup::setDefaultAssetsFolder(program);
  EXPECT_EQ(assets(), (folder / "assets").string());

  ::setenv("VORN_ASSETS", "", 1);
  setup::setDefaultAssetsFolder(program);
  EXPECT_EQ(assets(), (folder / "assets").string());
}

// Goes through the reasons for leaving the variable alone. The folder changes between the calls,
// so the order of the steps matters.
TEST_F(AssetsFolder, LeftAloneOtherwise) {
  // Creates assets without the fonts folder inside, so the existence of assets alone must not be
  // enough.
  fs::create_directories(folder / "assets");
  setup::setDefaultAssetsFolder(program);
  EXPECT_EQ(assets(), std::nullopt);  // no fonts folder

  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next call looks at it.
  std::ofstream(folder / "assets" / "fonts") << "a file, not a folder";
  setup::setDefaultAssetsFolder(program);
  EXPECT_EQ(assets(), std::nullopt);

  // The file has to go first, since a folder of the same name cannot be created while it exists.
  fs::remove(folder / "assets" / "fonts");
  fs::create_directories(folder / "assets" / "fonts");
  // The fonts folder is now in place, so the empty program path is the one reason left for doing
  // nothing.
  setup::setDefaultAssetsFolder(fs::path());
  EXPECT_EQ(assets(), std::nullopt);  // no program path

  ::setenv("VORN_ASSETS", "/no/such/folder", 1);
  setup::setDefaultAssetsFolder(program);
  // Here the program path and the fonts folder are both good, so it is the existing value that
  // prevents the change. It is kept although it names a folder that does not exist.
  EXPECT_EQ(assets(), "/no/such/folder");
}

}  // namespace
}  // namespace vorn::app
