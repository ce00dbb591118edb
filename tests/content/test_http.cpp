// [Http] requests against a local fake platform, and the asset-service source.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "content/http.h"
#include "content/support/test_server.h"
#include "object/json.h"

namespace vorn::http {
namespace {

// One server process serves all tests of a suite. A test sends a request, checks the Response, and
// may then ask the server through lastRequest() what actually arrived.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::FakePlatform(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // The request that the server saw last.
  static JsonValue lastRequest() {
    // Reports only the latest request, so call it directly after the one under test; another
    // request in between would replace the record.
    const Response response = request("GET", server->base() + "/last", {}, {});
    EXPECT_EQ(response.status, 200) << response.error;
    return parseJson(response.body);
  }

  // Headers come as a list of name and value pairs, which keeps their order. The first exact match
  // wins, including letter case, and "(absent)" tells a missing header from an empty one.
  static std::string header(const JsonValue& last, const std::string& name) {
    for (const JsonValue& pair : last.find("headers")->items) {
      if (pair.items[0].text == name) return pair.items[1].text;
    }
    return "(absent)";
  }

  // Static because the suite set-up runs without a test object. A derived fixture shares this
  // pointer, but gtest runs the set-up and tear-down again for its suite, so it gets a process of
  // its own.
  static test::FakePlatform* server;
};

test::FakePlatform* HttpTest::server = nullptr;

// An HTTP error status is still an answer: 404 arrives with its body and an empty error. The error
// text is kept for requests that got no usable response.
TEST_F(HttpTest, GetReturnsStatusAndBody) {
  const Response ok = request("GET", server->base() + "/v1/assets/9/file?x=1", {}, {});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "asset-9");
  EXPECT_EQ(ok.error, "");
  const JsonValue last = lastRequest();
  EXPECT_EQ(last.find("path")->text, "/v1/assets/9/file?x=1");  // the query goes with the path
  EXPECT_EQ(header(last, "User-Agent"), "vorn");
  // Without this header the client does not invite a server to compress the body.
  EXPECT_EQ(header(last, "Accept-Encoding"), "(absent)");

  const Response missing = request("GET", server->base() + "/v1/assets/404/file", {}, {});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "failed");
  EXPECT_EQ(missing.error, "");
}

TEST_F(HttpTest, PostSendsHeadersInOrderAndBody) {
  const Response response = request("POST", server->base() + "/v1/join",
                                    {{"Content-Type", "application/json"}, {"X-Second", "2"}}, R"({"code":"ok"})");
  EXPECT_EQ(response.status, 200);
  const JsonValue last = lastRequest();
  EXPECT_EQ(last.find("method")->text, "POST");
  EXPECT_EQ(last.find("body")->text, R"({"code":"ok"})");
  EXPECT_EQ(header(last, "Content-Type"), "application/json");
  EXPECT_EQ(header(last, "X-Second"), "2");
  // A missing Content-Type would leave -1 here and pass the comparison below, so the two header
  // checks above are needed as well.
  int contentType = -1, second = -1, index = 0;
  for (const JsonValue& pair : last.find("headers")->items) {
    if (pair.items[0].text == "Content-Type") contentType = index;
    if (pair.items[0].text == "X-Second") second = index;
    ++index;
  }
  EXPECT_LT(contentType, second);  // in the order given
  // libcurl can add "Expect: 100-continue" to a POST by itself and then wait for the server's
  // go-ahead.
  EXPECT_EQ(header(last, "Expect"), "(absent)");

  request("POST", server->base() + "/v1/other", {}, {});
  const JsonValue empty = lastRequest();
  EXPECT_EQ(empty.find("body")->text, "");
  // An empty POST must still state its length. The Content-Type that libcurl adds to a POST by
  // default must not appear either.
  EXPECT_EQ(header(empty, "Content-Length"), "0");
  EXPECT_EQ(header(empty, "Content-Type"), "(absent)");
}

// The caller sees only the final answer, not the 3xx status on the way.
TEST_F(HttpTest, RedirectsAreFollowed) {
  const Response followed = request("GET", server->base() + "/redirect", {}, {});
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "asset-9");
}

// The addresses have no scheme, a scheme other than http, a blank inside, or nothing at all. Each
// gives status 0 and the address in the message.
TEST_F(HttpTest, BadInputIsRefusedBeforeSending) {
  struct Case {
    std::string url;
  } cases[] = {{"127.0.0.1/v1/join"}, {"ftp://127.0.0.1/x"}, {"http://127.0.0.1/a b"}, {""}};
  for (const Case& c : cases) {
    const Response response = request("GET", c.url, {}, {});
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, "not a URL: " + c.url);
  }
  // Sent as it is, the line break in the value would start a second header, X-B. The message names
  // the header but leaves out its value.
  const Response injected = request("GET", server->base() + "/v1/assets/9/file", {{"X-A", "1\r\nX-B: 2"}}, {});
  EXPECT_EQ(injected.status, 0);
  EXPECT_EQ(injected.error, "not a valid header: X-A");
}

TEST_F(HttpTest, TransportFailuresNameTheStep) {
  // Port 1 on the loopback address: nothing listens there.
  const Response refused = request("GET", "http://127.0.0.1:1/v1/join", {}, {});
  EXPECT_EQ(refused.status, 0);
  // Only the step and the libcurl code in parentheses are fixed; the words between them may differ
  // between libcurl versions.
  EXPECT_EQ(refused.error.rfind("sending the request failed: ", 0), 0u) << refused.error;
  EXPECT_NE(refused.error.find("(7)"), std::string::npos) << refused.error;  // couldn't connect

  // An answer without a status line is a failure with a text, never status 0 and no error.
  const Response garbage = request("GET", server->base() + "/garbage", {}, {});
  EXPECT_EQ(garbage.status, 0);
  EXPECT_NE(garbage.error, "");
  EXPECT_NE(garbage.error.find(" failed: "), std::string::npos) << garbage.error;
}

// Both requests end through the low-speed limit, but the step named differs: asset 1000 fails
// while reading the response, asset 1001 while sending the request. Waiting for an answer thus
// counts as part of sending.
TEST_F(HttpTest, StalledDownloadsTimeOut) {
  Limits limits;
  // One second keeps the test short, while the bound of ten seconds below leaves room for a slow
  // machine.
  limits.lowSpeedSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  const Response stalled = request("GET", server->base() + "/v1/assets/1000/file", {}, {}, nullptr, limits);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(stalled.status, 0);
  EXPECT_EQ(stalled.error.rfind("reading the response failed: ", 0), 0u) << stalled.error;
  EXPECT_NE(stalled.error.find("(28)"), std::string::npos) << stalled.error;  // timed out

  const Response silent = request("GET", server->base() + "/v1/assets/1001/file", {}, {}, nullptr, limits);
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.error.rfind("sending the request failed: ", 0), 0u) << silent.error;
}

// A body may not grow past the limit, whether its length is missing, false or honest; one
// of exactly the limit arrives whole, and the next request is served as usual.
TEST_F(HttpTest, ABodyPastTheLimitFailsTheRequest) {
  Limits limits;
  limits.maxBodyBytes = 1024 * 1024;
  // 1048576 is the 1024 * 1024 set above, and 63 is libcurl's code for an exceeded file size. All
  // three failing cases must give this same text, however the excess is noticed.
  const std::string overLimit = "reading the response failed: the body is larger than 1048576 bytes (63)";
  struct Case {
    std::string path;
    std::size_t bytes;  // the body that arrives; none when the request fails
    bool fails;
  } cases[] = {
      {"/bytes/1048576", 1048576, false},
      {"/bytes/1000", 1000, false},
      {"/bytes/1048577", 0, true},
      {"/v1/assets/1002/file", 0, true},  // streams without end and without a length
      {"/v1/assets/1003/file", 0, true},  // declares 100 GiB
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Response response = request("GET", server->base() + c.path, {}, {}, nullptr, limits);
    // A client that read to the end before checking the size would miss this bound on the endless
    // body and on the 100 GiB one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.path;
    EXPECT_EQ(response.status, c.fails ? 0 : 200) << c.path;
    EXPECT_EQ(response.error, c.fails ? overLimit : "") << c.path;
    // A failed request must hand over no body, even though part of it may have arrived before the
    // limit was hit.
    EXPECT_EQ(response.body.size(), c.bytes) << c.path;
  }
  EXPECT_EQ(request("GET", server->base() + "/v1/assets/9/file", {}, {}).body, "asset-9");
  // The default, 67108864 bytes, is the same limit that the directory source puts on its files.
  EXPECT_EQ(Limits{}.maxBodyBytes, 64u * 1024 * 1024);
}

// The request waits on the asset that never answers, while a second thread cancels it after 300
// ms. Returning in less than two seconds shows that the cancel ended it and not a timeout.
TEST_F(HttpTest, CancelEndsARequestAtOnce) {
  Cancel cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const Response response = request("GET", server->base() + "/v1/assets/1001/file", {}, {}, &cancel);
  const auto took = std::chrono::steady_clock::now() - start;
  // The thread uses cancel by reference, so it must finish before that object goes away;
  // destroying a std::thread that is not joined would also end the program. The time is taken
  // before this, so the join does not count.
  canceller.join();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.error, "sending the request failed: aborted (42)");

  // A cancelled token ends later requests before they send anything.
  const Response later = request("GET", server->base() + "/v1/assets/9/file", {}, {}, &cancel);
  EXPECT_EQ(later.error, "sending the request failed: aborted (42)");
}

// The trailing line break and full stop are cut, so "x.invalid.\r\n" ends as "x.invalid" before
// the code is added. An empty message is replaced by "libcurl error".
TEST(HttpError, TextForm) {
  EXPECT_EQ(errorText("sending the request", "Could not resolve host: x.invalid.\r\n", 6),
            "sending the request failed: Could not resolve host: x.invalid (6)");
  EXPECT_EQ(errorText("reading the response", "", 56), "reading the response failed: libcurl error (56)");
  Response partial;
  partial.body = "abc";
  // Only the status and the error are overwritten; the bytes already in the partial response are
  // carried over.
  const Response failed = failedResponse(partial, "reading the response", "boom", 1);
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(failed.body, "abc");
  EXPECT_EQ(failed.error, "reading the response failed: boom (1)");
}

// Runs the asset-service source against the same kind of server, so lastRequest() also shows which
// path the source asked for.
class AssetServiceTest : public HttpTest {
 protected:
  // The entry stands for the address's row in the game's asset table, null when there is none. A
  // new source is made for each call.
  static bool fetch(const std::string& base, const std::string& address, const content::AssetEntry* entry,
                    std::string& data, std::string& error) {
    return makeAssetServiceSource(base)->fetch(content::parseAddress(address), entry, data, error);
  }
};

// An own asset id goes into the path directly, without a row. A Dozezo id is only a key: address 5
// with a row for 77 fetches asset 77. Slashes at the end of the base are dropped before the path
// is added.
TEST_F(AssetServiceTest, FetchesByIdAndTableRow) {
  std::string data, error;
  ASSERT_TRUE(fetch(server->base() + "//", "vornasset://9", nullptr, data, error)) << error;
  EXPECT_EQ(data, "asset-9");
  EXPECT_EQ(lastRequest().find("path")->text, "/v1/assets/9/file");  // one slash before v1

  content::AssetEntry row;
  row.assetId = 77;
  ASSERT_TRUE(fetch(server->base(), "duzezezida://5", &row, data, error));
  EXPECT_EQ(data, "asset-77");

  // A 200 answer with an empty body is a success and must replace the old content.
  data = "old";
  ASSERT_TRUE(fetch(server->base(), "vornasset://200", nullptr, data, error));
  EXPECT_EQ(data, "");
  EXPECT_EQ(error, "");
}

// A row whose id is 0 counts the same as no row. Status 204 is refused although it is in the 2xx
// range. The base "///" shrinks to nothing, so the bare path reaches request(), which refuses it
// as a URL.
TEST_F(AssetServiceTest, Failures) {
  content::AssetEntry zero;
  struct Case {
    std::string base;
    std::string address;
    const content::AssetEntry* entry;
    std::string error;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {server->base(), "duzezezida://5", nullptr, "not in the game's asset table"},
      {server->base(), "duzezezida://5", &zero, "not in the game's asset table"},
      {server->base(), "vornfile://a.png", nullptr, "not an asset of the asset service"},
      {server->base(), "", nullptr, "not an asset of the asset service"},
      {server->base(), "vornasset://404", nullptr, "HTTP 404"},
      {server->base(), "vornasset://204", nullptr, "HTTP 204"},
      {server->base(), "vornasset://500", nullptr, "HTTP 500"},
      {"http://127.0.0.1:1", "vornasset://9", nullptr, "sending the request failed: *"},
      {"///", "vornasset://9", nullptr, "not a URL: /v1/assets/9/file"},
  };
  for (const Case& c : cases) {
    std::string data = "untouched", error;
    EXPECT_FALSE(fetch(c.base, c.address, c.entry, data, error)) << c.address;
    EXPECT_EQ(data, "untouched");
    // back() needs a non-empty string, so every case must give an error text. The star itself is
    // cut off before the prefix is compared.
    if (c.error.back() == '*') {
      EXPECT_EQ(error.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.address;
    }
  }
}

}  // namespace
}  // namespace vorn::http
