/*
 * Tests cookies at three levels. ExtractCookies turns a raw header block into name and data pairs.
 * A round trip through FetchPage and ReadHttpFile against local RawHttpServers shows which Cookie
 * header later requests carry. CurlHttpLayer must hand over the raw headers of the final response
 * after a redirect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/cookie_extraction.h"
#include "net/cookie_store.h"
#include "net/curl_http_layer.h"
#include "net/fetch_page.h"
#include "net/http_file_read.h"
#include "tests/support/raw_http_server.h"

namespace vantrel {

// Only name and data are compared, which is what the vector comparisons in these tests need. The
// operator is declared in vantrel so that argument-dependent lookup finds it for Cookie.
bool operator==(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.data == b.data;
}

namespace {

using testing::RawHttpServer;
using testing::ScriptedResponse;

struct ExtractionCase {
  std::string headers;
  std::vector<Cookie> cookies;
};

TEST(ExtractCookies, TakesNameAndDataFromSetCookieLinesOnly) {
  // The padding line makes the Set-Cookie line start at byte 1,130 of the block (17 + 11 + 1,100 +
  // 2), so a cookie far into the block must still be found.
  const std::string padding = "X-Padding: " + std::string(1100, 'p') + "\r\n";
  // Data is everything after the first '=', attributes included. The header name matches in any
  // case. A value with no '=' gives an empty name. The name must start a line and be followed by a
  // space. A final line without a line ending still counts, and so does a line ended by a bare LF.
  const std::vector<ExtractionCase> cases = {
      {"HTTP/1.1 200 OK\r\nSet-Cookie: sid=42; path=/\r\n", {{"sid", "42; path=/"}}},
      {"HTTP/1.1 200 OK\r\nset-cookie: a=b\r\nSET-COOKIE: c=d=e\r\n", {{"a", "b"}, {"c", "d=e"}}},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: flag\r\n", {{"", "flag"}}},
      {"HTTP/1.1 200 OK\r\nX-Set-Cookie: a=b\r\n", {}},
      {"HTTP/1.1 200 OK\r\nX-Note: Set-Cookie: a=b\r\n", {}},
      {"HTTP/1.1 200 OK\r\nSet-Cookie:a=b\r\n", {}},
      {"Set-Cookie: last=1", {{"last", "1"}}},
      {"Set-Cookie: lf=1\nSet-Cookie: crlf=2\r\n", {{"lf", "1"}, {"crlf", "2"}}},
      {"HTTP/1.1 200 OK\r\n" + padding + "Set-Cookie: late=1\r\n", {{"late", "1"}}},
  };
  for (const ExtractionCase& c : cases) {
    // Only the first 80 characters label a failure, which keeps the padded case readable.
    EXPECT_EQ(ExtractCookies(c.headers), c.cookies) << c.headers.substr(0, 80);
  }
}

// The body is always the four bytes "page", which is what every fetch in these tests expects back.
ScriptedResponse WithHeaders(std::vector<std::string> headers) {
  ScriptedResponse response;
  response.headers = std::move(headers);
  response.body = "page";
  return response;
}

// Each test uses a host name of its own: the store is shared by the whole process.
class CookieRoundTrip : public ::testing::Test {
 protected:
  // Fetches from `setter` with host name `host`, then returns the Cookie header that a
  // second fetch and a one-call read to that host name send to another server.
  std::vector<std::optional<std::string>> CookiesSentAfter(const ScriptedResponse& setter,
                                                            const std::string& host) {
    // The first server sets the cookie. The second server, on another port but under the same host
    // name, receives a page fetch to /next and a one-call read of /file. The result holds one
    // Cookie header per request in that order, or nullopt where none was sent.
    RawHttpServer first(setter);
    RawHttpServer second(WithHeaders({}));
    EXPECT_EQ(FetchPage(layer_, first.Url(host) + "/set", body_), "page");
    EXPECT_EQ(FetchPage(layer_, second.Url(host) + "/next", body_), "page");
    EXPECT_EQ(ReadHttpFile(second.Url(host) + "/file"), "page");
    std::vector<std::optional<std::string>> sent;
    for (const std::string& request : second.Requests()) sent.push_back(testing::HeaderValue(request, "Cookie"));
    return sent;
  }

  CurlHttpLayer layer_;
  Bytes body_;
};

using Sent = std::vector<std::optional<std::string>>;

TEST_F(CookieRoundTrip, ACookieSetByAFetchGoesWithLaterRequestsToThatHostName) {
  EXPECT_EQ(CookiesSentAfter(WithHeaders({"Set-Cookie: sid=42; path=/"}), "shop.localhost"),
            (Sent{"sid=42", "sid=42"}));
  EXPECT_EQ(CookiesSentAfter(WithHeaders({"set-cookie: a=b"}), "lower.shop.localhost"),
            (Sent{"a=b", "a=b"}));
}

TEST_F(CookieRoundTrip, CookiesOfALongHeaderBlockAreKept) {
  const std::string padding = "X-Padding: " + std::string(2000, 'p');
  // Here the cookie follows a 2,000-byte header line, and it must still reach the store through
  // the real HTTP layer.
  EXPECT_EQ(CookiesSentAfter(WithHeaders({padding, "Set-Cookie: session=7; path=/"}), "long.shop.localhost"),
            (Sent{"session=7", "session=7"}));
}

TEST_F(CookieRoundTrip, LinesThatSetNoCookieStoreNothing) {
  EXPECT_EQ(CookiesSentAfter(WithHeaders({"X-Set-Cookie: a=b"}), "x.shop.localhost"),
            (Sent{std::nullopt, std::nullopt}));
  // Besides nothing being sent, the store's text must not mention the host at all.
  EXPECT_EQ(StoredCookies().find("x.shop.localhost"), std::string::npos) << StoredCookies();
}

// A cookie without a name goes back as browsers send one: its bare value.
TEST_F(CookieRoundTrip, ACookieWithoutANameGoesBackAsItsBareValue) {
  EXPECT_EQ(CookiesSentAfter(WithHeaders({"Set-Cookie: flag"}), "flag.shop.localhost"),
            (Sent{"flag", "flag"}));
  // A later one for the same path replaces the earlier one.
  EXPECT_EQ(CookiesSentAfter(WithHeaders({"Set-Cookie: flag", "Set-Cookie: other"}), "replace.shop.localhost"),
            (Sent{"other", "other"}));
  // A secure cookie set over plain http is never sent back over plain http.
  EXPECT_EQ(CookiesSentAfter(WithHeaders({"Set-Cookie: tls; secure"}), "secure.shop.localhost"),
            (Sent{std::nullopt, std::nullopt}));
}

TEST_F(CookieRoundTrip, ACookieWithoutANameKeepsToItsPathAndLifetime) {
  // Cookies are stored directly, with no header parsing. "deep" has a path that neither /next nor
  // /file matches. "gone" is replaced by the nameless "again", whose max-age of 0 ends it at once.
  // "kept" goes only to /next, so /file gets no Cookie header.
  ASSERT_TRUE(StoreCookie("http://scoped.shop.localhost", "", "deep; path=/elsewhere"));
  ASSERT_TRUE(StoreCookie("http://scoped.shop.localhost", "", "gone; max-age=5"));
  ASSERT_TRUE(StoreCookie("http://scoped.shop.localhost", "", "again; max-age=0"));
  ASSERT_TRUE(StoreCookie("http://scoped.shop.localhost", "", "kept; path=/next"));
  EXPECT_EQ(CookiesSentAfter(WithHeaders({}), "scoped.shop.localhost"), (Sent{"kept", std::nullopt}));
}

TEST_F(CookieRoundTrip, ACookieWithoutANameStaysWithItsHost) {
  RawHttpServer setter(WithHeaders({"Set-Cookie: mine"}));
  ASSERT_EQ(FetchPage(layer_, setter.Url("own.shop.localhost") + "/", body_), "page");

  RawHttpServer other(WithHeaders({}));
  // The redirect sends the client from the host that holds the cookie to a different host name.
  ScriptedResponse redirect = WithHeaders({"Location: " + other.Url("foreign.shop.localhost") + "/"});
  redirect.status = "HTTP/1.1 302 Found";
  RawHttpServer redirector(redirect);
  // FetchPage and ReadHttpFile both follow the redirect, so each server sees two requests.
  EXPECT_EQ(FetchPage(layer_, redirector.Url("own.shop.localhost") + "/", body_), "page");
  EXPECT_EQ(ReadHttpFile(redirector.Url("own.shop.localhost") + "/"), "page");

  ASSERT_EQ(redirector.Requests().size(), 2u);
  // The page fetch to the cookie's own host carries it. The loop below shows that neither request
  // to the foreign host does.
  EXPECT_EQ(testing::HeaderValue(redirector.Requests()[0], "Cookie"), "mine");
  ASSERT_EQ(other.Requests().size(), 2u);
  for (const std::string& request : other.Requests()) {
    EXPECT_EQ(testing::HeaderValue(request, "Cookie"), std::nullopt) << request;
  }
}

// A POST to /start is answered with a 301 to another server. The raw headers handed over must be
// those of the final 200 response alone, 3,000-byte line included, with each line ending in CRLF.
TEST(CurlHttpLayer, HandsOverTheWholeHeaderBlockOfTheFinalResponse) {
  const std::string padding = "X-Padding: " + std::string(3000, 'p');
  RawHttpServer target(WithHeaders({padding}));
  ScriptedResponse redirect = WithHeaders({"Location: " + target.Url() + "/final"});
  redirect.status = "HTTP/1.1 301 Moved Permanently";
  RawHttpServer redirector(redirect);
  CurlHttpLayer layer;

  auto internet = layer.Open("agent");
  auto connection = layer.Connect(*internet, "127.0.0.1", redirector.port());
  auto request = layer.OpenRequest(*connection, "POST", "/start", "HTTP/1.1");
  layer.Send(*request, "");
  char buffer[512];
  Bytes body;
  while (const std::size_t count = layer.Read(*request, buffer, sizeof buffer)) body.append(buffer, count);
  Text headers;

  EXPECT_EQ(body, "page");
  ASSERT_TRUE(layer.QueryRawHeaders(*request, headers));
  EXPECT_EQ(headers, "HTTP/1.1 200 OK\r\n" + padding + "\r\nContent-Length: 4\r\nConnection: close\r\n");
}

}  // namespace
}  // namespace vantrel
