/*
 * Tests FetchPage against a scripted local server. It checks the exact request bytes and the
 * percent-encoding of the target. It checks URLs that must never connect, unreachable or silent
 * servers, partial bodies after a reset, and binary and large bodies. It also checks how often the
 * event pump is called while reading. The fixture starts responseBody_ with stale text, so each
 * test shows that the fetch overwrites it.
 */
#include "net/fetch_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "net/curl_http_layer.h"
#include "net/event_pump.h"
#include "tests/support/raw_http_server.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;
using testing::ScriptedResponse;

// This is the exact Accept line that every fetch is expected to send.
const std::string kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";

ScriptedResponse Answer(std::string body, std::string status = "HTTP/1.1 200 OK") {
  ScriptedResponse response;
  response.status = std::move(status);
  response.body = std::move(body);
  return response;
}

std::string RandomBytes(std::size_t size) {
  // The fixed seed makes the bytes the same on every run. Each char keeps the low 8 bits of a
  // 32-bit draw.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Restores the default pump however a test ends.
class FetchPageTest : public ::testing::Test {
 protected:
  ~FetchPageTest() override { InstallEventPump({}); }
  Bytes Fetch(const std::string& url) { return FetchPage(layer_, url, responseBody_); }

  CurlHttpLayer layer_;
  Bytes responseBody_ = "left over from an earlier fetch";
};

TEST_F(FetchPageTest, SendsTheRequestByteForByteAndReturnsTheBodyWhateverTheStatus) {
  RawHttpServer server(Answer("not here", "HTTP/1.1 404 Not Found"));
  // The '&' and the existing %41 must reach the server unchanged: they are neither decoded nor
  // encoded again.
  const std::string url = server.Url() + "/s?q=a&b=%41";

  // The body of a 404 is returned and stored just like a success.
  EXPECT_EQ(Fetch(url), "not here");
  EXPECT_EQ(responseBody_, "not here");

  ASSERT_EQ(server.Requests().size(), 1u);
  // The method is POST even though there is no body. The Referer repeats the full URL, and the
  // headers come in a fixed order with no others.
  EXPECT_EQ(server.Requests()[0],
            "POST /s?q=a&b=%41 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n" +
            kAccept +
            "Referer: " + url + "\r\n"
            "Accept-Language: zh-cn\r\n"
            "\r\n");
}

TEST_F(FetchPageTest, PercentEncodesSpaceAndGbkBytesInTheTargetOnly) {
  RawHttpServer server(Answer("ok"));
  const std::string url = server.Url() + "/s?q=\xD6\xD0 \xCE\xC4";

  EXPECT_EQ(Fetch(url), "ok");

  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  // Each high byte and the space become uppercase %XX escapes in the request target, while the
  // Referer keeps the URL exactly as given.
  EXPECT_TRUE(request.starts_with("POST /s?q=%D6%D0%20%CE%C4 HTTP/1.1\r\n")) << request;
  EXPECT_EQ(testing::HeaderValue(request, "Referer"), url);
}

TEST_F(FetchPageTest, LineBreaksInTheUrlNeverReachTheHeaders) {
  RawHttpServer server(Answer("ok"));
  const std::string url = server.Url() + "/a\r\nX-Injected: 1\r\n\r\nGET /b";

  EXPECT_EQ(Fetch(url), "ok");

  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  // CR and LF are escaped in the target and also in the Referer, where space and ':' stay as they
  // are. So no header line can be split, and no X-Injected header appears.
  EXPECT_TRUE(request.starts_with("POST /a%0D%0AX-Injected:%201%0D%0A%0D%0AGET%20/b HTTP/1.1\r\n"))
      << request;
  EXPECT_EQ(testing::HeaderValue(request, "Referer"),
            server.Url() + "/a%0D%0AX-Injected: 1%0D%0A%0D%0AGET /b");
  EXPECT_EQ(testing::HeaderValue(request, "X-Injected"), std::nullopt);
}

TEST_F(FetchPageTest, GivesTheBlankResultWhenNoConnectionCanBeMade) {
  // An out-of-range port, a negative port, a URL with no scheme or host, and a space or CRLF in
  // the host each give kBlankResult. Each also empties responseBody_.
  for (const std::string url : {"http://127.0.0.1:70000/", "http://127.0.0.1:-1/", "/x",
                                "http://sh op/", "http://sh\r\nop/"}) {
    EXPECT_EQ(Fetch(url), kBlankResult) << url;
    EXPECT_EQ(responseBody_, "") << url;
  }
}

// The connection goes to exactly the host that the URL's host text names, or nowhere:
// user information, "#" or "?" in it never reach another server or add credentials.
TEST_F(FetchPageTest, AHostTextThatIsNoHostNameFailsAsANoConnection) {
  RawHttpServer server(Answer("must not be reached"));
  const std::string port = std::to_string(server.port());
  // User information, '#' or '?' before the port would each make a different parser pick a
  // different host or add credentials. All four must fail without any request reaching the server.
  for (const std::string& url : {"http://nobody@127.0.0.1:" + port + "/x", "http://127.0.0.1#:" + port + "/x",
                                "http://127.0.0.1?:" + port + "/x", "http://127.0.0.1#@localhost:" + port + "/x"}) {
    EXPECT_EQ(Fetch(url), kBlankResult) << url;
  }
  EXPECT_TRUE(server.Requests().empty());
  // The scheme and host match in any case, so this upper-case URL still reaches the server.
  EXPECT_EQ(Fetch("HTTP://LocalHost:" + port + "/x"), "must not be reached");
}

TEST_F(FetchPageTest, GivesAnEmptyBodyWhenTheServerCannotBeReached) {
  // A valid URL whose port refuses connections, or whose name never resolves, gives an empty body,
  // unlike the malformed URLs above.
  EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/"), "");
  EXPECT_EQ(Fetch("http://nothing.invalid/"), "");
}

TEST_F(FetchPageTest, ReturnsTheBytesSoFarWhenTheConnectionIsReset) {
  ScriptedResponse response = Answer(RandomBytes(100'000));
  // The server resets the connection after 30,000 of its 100,000 bytes, and the fetch returns
  // exactly those 30,000 bytes.
  response.resetAfter = 30'000;
  RawHttpServer server(response);

  EXPECT_EQ(Fetch(server.Url() + "/"), response.body.substr(0, 30'000));
}

TEST_F(FetchPageTest, GivesUpOnASilentServer) {
  ScriptedResponse response;
  response.silent = true;
  RawHttpServer server(response);
  // The silent server accepts the connection but never answers. The 300 ms stall limit ends the
  // fetch with an empty body instead of hanging.
  CurlHttpLayer impatient({.connectTimeout = 1s, .stallTimeout = 300ms});

  EXPECT_EQ(FetchPage(impatient, server.Url() + "/", responseBody_), "");
}

TEST_F(FetchPageTest, ReturnsBodiesWithNulBytesAndLargeBodiesWhole) {
  // A 6-byte body with embedded NULs and a 10,485,760-byte body are both tested. Comparing sizes
  // first gives a readable failure, and the bool checks avoid printing megabytes.
  for (const std::string& body : {std::string("a\0b\0\0c", 6), RandomBytes(10 * 1024 * 1024)}) {
    RawHttpServer server(Answer(body));
    const Bytes fetched = Fetch(server.Url() + "/");
    EXPECT_EQ(fetched.size(), body.size());
    EXPECT_TRUE(fetched == body);
    EXPECT_TRUE(responseBody_ == body);
  }
}

TEST_F(FetchPageTest, LetsEventsRunBeforeEvery512Bytes) {
  RawHttpServer server(Answer(RandomBytes(100'000)));
  int runs = 0;
  // Returning true tells the fetch to keep going, and each call is counted.
  InstallEventPump([&] { return ++runs, true; });

  EXPECT_EQ(Fetch(server.Url() + "/").size(), 100'000u);
  // 100,000 / 512 is 195 in integer division, so there must be at least 195 runs.
  EXPECT_GE(runs, 100'000 / 512);
}

TEST_F(FetchPageTest, LetsEventsRunWhileWaitingWithoutSpinning) {
  ScriptedResponse response = Answer("late");
  response.delayBeforeBody = 400ms;
  RawHttpServer server(response);
  int runs = 0;
  InstallEventPump([&] { return ++runs, true; });

  EXPECT_EQ(Fetch(server.Url() + "/"), "late");
  // During the 400 ms wait the pump must run at least 5 times, yet no more than 200 in all, which
  // rules out a loop that polls without waiting.
  EXPECT_GE(runs, 5);
  EXPECT_LE(runs, 200);
}

TEST_F(FetchPageTest, EndsAtOnceWhenTheProgramShutsDown) {
  ScriptedResponse response = Answer("too late");
  response.delayBeforeBody = 30s;
  RawHttpServer server(response);
  int runs = 0;
  // The third call returns false, which makes the fetch stop at once instead of waiting 30 s for
  // the body, and the result is empty.
  InstallEventPump([&] { return ++runs < 3; });

  EXPECT_EQ(Fetch(server.Url() + "/"), "");
}

TEST_F(FetchPageTest, AFetchStartedFromTheEventsKeepsItsBodyApart) {
  // The body arrives as four 1,000-byte chunks with 50 ms between them, so the pump runs many
  // times before the outer fetch ends.
  ScriptedResponse outerResponse = Answer(std::string(4000, 'o'));
  outerResponse.chunkSize = 1000;
  outerResponse.delayBetweenChunks = 50ms;
  RawHttpServer outer(outerResponse);
  RawHttpServer inner(Answer(std::string(3000, 'i')));
  Bytes innerResult;
  int runs = 0;
  // The fourth run comes after the outer fetch has read its first 1,000 bytes.
  InstallEventPump([&] {
    // The nested fetch writes its own body into responseBody_. Because the field still holds the
    // outer body at the end, the outer fetch must store its result after the nested one.
    if (++runs == 4) innerResult = Fetch(inner.Url() + "/");
    return true;
  });

  EXPECT_EQ(Fetch(outer.Url() + "/"), outerResponse.body);
  EXPECT_EQ(innerResult, std::string(3000, 'i'));
  EXPECT_EQ(responseBody_, outerResponse.body);
}

}  // namespace
}  // namespace vantrel
