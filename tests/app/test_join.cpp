// [Join] the web join against a local fake platform.
#include <gtest/gtest.h>

#include <string>

#include "app/join.h"
#include "content/http.h"
#include "content/support/test_server.h"
#include "object/json.h"

namespace vorn {
namespace {

// Drives joinGame over real HTTP against one fake platform shared by the suite, whose answer
// depends on the join code sent. The success test also asks the platform for the last request it
// received, to check what went over the wire. The failure tests compare the error text, and the
// table of failures also checks that the caller's JoinInfo is left alone.
class JoinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::FakePlatform(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static test::FakePlatform* server;
};

test::FakePlatform* JoinTest::server = nullptr;

TEST_F(JoinTest, Success) {
  JoinInfo info;
  std::string error;
  ASSERT_TRUE(joinGame(server->base() + "///", "ok", info, error)) << error;
  EXPECT_EQ(info.host, "game.example");
  EXPECT_EQ(info.port, 25565);
  EXPECT_EQ(info.token, "tok-1");

  // Asking for /last does not replace the stored request, so this still shows the join. It has to
  // come before the next joinGame, which would overwrite it.
  const http::Response last = http::request("GET", server->base() + "/last", {}, {});
  const JsonValue request = parseJson(last.body);
  EXPECT_EQ(request.find("method")->text, "POST");
  EXPECT_EQ(request.find("path")->text, "/v1/join");  // trailing slashes removed
  EXPECT_EQ(request.find("body")->text, R"({"code":"ok"})");

  ASSERT_TRUE(joinGame(server->base(), "frac", info, error));
  EXPECT_EQ(info.port, 25565);  // 25565.9 is truncated
}

TEST_F(JoinTest, Failures) {
  const std::string api = server->base();
  struct Case {
    // Error texts name the address without its trailing slashes, as the garbage200 case shows.
    std::string api;
    std::string code;
    std::string error;
  } cases[] = {
      {api, "", "the join code is not one the website gives"},
      {api, std::string(101, 'a'), "the join code is not one the website gives"},
      {api, "a+b", "the join code is not one the website gives"},
      {api, "a b", "the join code is not one the website gives"},
      {api, "a\"b", "the join code is not one the website gives"},
      {api, "port0", "unexpected answer from " + api},
      {api, "port65536", "unexpected answer from " + api},
      {api, "portstr", "unexpected answer from " + api},
      {api, "notoken", "unexpected answer from " + api},
      {api + "/", "garbage200", "unexpected answer from " + api + " (HTTP 200)"},
      {api, "html404", "unexpected answer from " + api + " (HTTP 404)"},
      {api, "denied", "could not join: this game is private"},
      {api, "nomessage", "could not join: HTTP 500"},
      {api, "numbermessage", "could not join: HTTP 400"},
      {"ftp://127.0.0.1/", "ok", "ftp://127.0.0.1: not a URL: ftp://127.0.0.1/v1/join"},
  };
  for (const Case& c : cases) {
    // Recognisable values, so a failed join that writes the host or port is noticed.
    JoinInfo info{"untouched", 7, "t"};
    std::string error;
    EXPECT_FALSE(joinGame(c.api, c.code, info, error)) << c.code;
    EXPECT_EQ(error, c.error) << c.code;
    EXPECT_EQ(info.host, "untouched");
    EXPECT_EQ(info.port, 7);
  }
}

TEST_F(JoinTest, HundredCharactersOfTheAlphabetPassTheCheck) {
  // 98 letters plus - and _ make exactly 100, the longest code accepted; the table above has 101
  // refused.
  const std::string code = std::string(98, 'a') + "-_";
  JoinInfo info;
  std::string error;
  EXPECT_FALSE(joinGame(server->base(), code, info, error));
  EXPECT_EQ(error, "could not join: unknown code " + code);  // the server was asked
}

TEST_F(JoinTest, NoAnswerNamesTheTrimmedAddress) {
  JoinInfo info;
  std::string error;
  EXPECT_FALSE(joinGame("http://127.0.0.1:1//", "abc", info, error));
  // Searching from position 0 only makes this a prefix test, as the rest of the message depends on
  // the system.
  EXPECT_EQ(error.rfind("http://127.0.0.1:1: sending the request failed: ", 0), 0u) << error;
}

}  // namespace
}  // namespace vorn
