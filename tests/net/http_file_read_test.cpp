#include "net/http_file_read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/raw_http_server.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;
using testing::ScriptedResponse;

ScriptedResponse Answer(std::string body, std::string status = "HTTP/1.1 200 OK") {
  ScriptedResponse response;
  response.status = std::move(status);
  response.body = std::move(body);
  return response;
}

ScriptedResponse RedirectTo(const std::string& location) {
  ScriptedResponse response = Answer("moved", "HTTP/1.1 302 Found");
  response.headers = {"Location: " + location};
  return response;
}

TEST(ReadHttpFile, SendsAPlainGetAndReturnsTheBodyWhateverTheStatus) {
  RawHttpServer server(Answer("var fUrl = \"x\";", "HTTP/1.1 500 Internal Server Error"));

  EXPECT_EQ(ReadHttpFile(server.Url() + "/file/1?a=b c#part"), "var fUrl = \"x\";");

  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /file/1?a=b%20c HTTP/1.0\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
            "Accept: */*\r\n"
            "\r\n");
}

TEST(ReadHttpFile, MakesNoRequestWithoutAnHttpAddress) {
  RawHttpServer server(Answer("body"));
  const std::string hostAndPort = "127.0.0.1:" + std::to_string(server.port());
  for (const std::string& address : {std::string(), "ftp://" + hostAndPort + "/x", hostAndPort + "/x",
                                    "#http://" + hostAndPort + "/x"}) {
    EXPECT_EQ(ReadHttpFile(address), "") << address;
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(ReadHttpFile("HTTP://" + hostAndPort + "/x"), "body");
}

// Credentials written into the address are never sent; the read fails as a failed
// connection does.
TEST(ReadHttpFile, MakesNoRequestForAnAddressWithUserInformation) {
  RawHttpServer server(Answer("must not be reached"));
  const std::string port = std::to_string(server.port());
  for (const std::string& address : {"http://nobody@127.0.0.1:" + port + "/x",
                                     "http://nobody:secret@127.0.0.1:" + port + "/x",
                                     "http://:secret@127.0.0.1:" + port + "/x"}) {
    EXPECT_EQ(ReadHttpFile(address), "") << address;
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ReadHttpFile, FollowsRedirectsToHttpOnlyAndAtMostTen) {
  RawHttpServer target(Answer("the file"));
  RawHttpServer ftpCatcher(Answer("must not be reached"));
  RawHttpServer redirector([&](const std::string& request) {
    const std::string path = testing::RequestTarget(request);
    if (path == "/to-ftp") return RedirectTo("ftp://127.0.0.1:" + std::to_string(ftpCatcher.port()) + "/f");
    // "/hops/N" redirects N more times before it reaches the file.
    const int hops = std::stoi(path.substr(path.rfind('/') + 1));
    return RedirectTo(hops == 0 ? target.Url() + "/file" : "/hops/" + std::to_string(hops - 1));
  });

  EXPECT_EQ(ReadHttpFile(redirector.Url() + "/hops/9"), "the file");  // 10 redirects
  EXPECT_EQ(target.Requests().size(), 1u);

  EXPECT_EQ(ReadHttpFile(redirector.Url() + "/hops/10"), "");  // 11 redirects
  EXPECT_EQ(target.Requests().size(), 1u);

  EXPECT_EQ(ReadHttpFile(redirector.Url() + "/to-ftp"), "");
  EXPECT_TRUE(ftpCatcher.Requests().empty());
}

TEST(ReadHttpFile, ReturnsTheBytesSoFarWhenTheTransferBreaksOff) {
  ScriptedResponse response = Answer(std::string(50'000, 'x'));
  response.resetAfter = 20'000;
  RawHttpServer server(response);

  EXPECT_EQ(ReadHttpFile(server.Url() + "/"), std::string(20'000, 'x'));
}

TEST(ReadHttpFile, GivesUpOnASilentServerOrNoServer) {
  ScriptedResponse response;
  response.silent = true;
  RawHttpServer server(response);

  EXPECT_EQ(ReadHttpFile(server.Url() + "/", {.connectTimeout = 1s, .stallTimeout = 300ms}), "");
  EXPECT_EQ(ReadHttpFile("http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/"), "");
  EXPECT_EQ(ReadHttpFile("http://nothing.invalid/"), "");
}

TEST(ReadHttpFile, ReturnsBodiesWithNulBytesWhole) {
  const std::string body("a\0b\0\0c", 6);
  RawHttpServer server(Answer(body));

  EXPECT_EQ(ReadHttpFile(server.Url() + "/"), body);
}

}  // namespace
}  // namespace vantrel
