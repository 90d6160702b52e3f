// The one-call read and the page fetch over https, against a loopback server whose
// certificate comes from a test authority.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "net/curl_http_layer.h"
#include "net/fetch_page.h"
#include "net/http_file_read.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/tls_test_server.h"

namespace vantrel {
namespace {

using testing::RawHttpServer;
using testing::ScriptedResponse;
using testing::ServerCertificate;
using testing::TlsTestServer;

const std::string kFilePage = "<script>var fUrl = \"https://files.example/a.zip\";</script>";

// Serves the file page at every path and counts the requests that got through the handshake.
TlsTestServer::Routes FilePage(std::atomic<int>& requests) {
  return [&requests](httplib::Server& routes) {
    routes.set_pre_routing_handler([&requests](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.set_content(kFilePage, "text/html");
      return httplib::Server::HandlerResponse::Handled;
    });
  };
}

ScriptedResponse RedirectTo(const std::string& location) {
  ScriptedResponse response;
  response.status = "HTTP/1.1 302 Found";
  response.headers = {"Location: " + location};
  return response;
}

TransferOptions Trusting(const TlsTestServer& server) {
  TransferOptions options;
  options.caFile = server.authorityFile();
  return options;
}

TEST(HttpsRead, ReadsAFilePageOverHttpsAndThroughARedirectFromHttp) {
  std::atomic<int> requests = 0;
  TlsTestServer server(FilePage(requests));
  RawHttpServer redirector(RedirectTo(server.Url() + "/file/2"));

  EXPECT_EQ(ReadHttpFile(server.Url() + "/file/1", Trusting(server)), kFilePage);
  EXPECT_EQ(ReadHttpFile(server.Url("localhost") + "/file/1", Trusting(server)), kFilePage);
  EXPECT_EQ(ReadHttpFile(redirector.Url() + "/file/2", Trusting(server)), kFilePage);
  EXPECT_EQ(requests, 3);
}

TEST(HttpsRead, YieldsNothingFromAServerWhoseCertificateIsRefused) {
  struct Case {
    const char* what;
    ServerCertificate certificate;
    bool trustTheAuthority;
  };
  for (const Case c : {Case{"self-signed", ServerCertificate::SelfSigned, true},
                       Case{"for another host", ServerCertificate::OtherHost, true},
                       Case{"test authority outside the system's store", ServerCertificate::Trusted, false}}) {
    std::atomic<int> requests = 0;
    TlsTestServer server(FilePage(requests), c.certificate);
    const TransferOptions options = c.trustTheAuthority ? Trusting(server) : TransferOptions{};
    RawHttpServer redirector(RedirectTo(server.Url() + "/file"));

    EXPECT_EQ(ReadHttpFile(server.Url() + "/file", options), "") << c.what;
    EXPECT_EQ(ReadHttpFile(redirector.Url() + "/file", options), "") << c.what;
    EXPECT_EQ(requests, 0) << c.what;
  }
}

TEST(HttpsRead, PageFetchFollowsARedirectToHttpsOnlyToATrustedServer) {
  std::atomic<int> requests = 0;
  TlsTestServer trusted(FilePage(requests));
  TlsTestServer selfSigned(FilePage(requests), ServerCertificate::SelfSigned);
  RawHttpServer redirector([&](const std::string& request) {
    const bool toTrusted = testing::RequestTarget(request) == "/trusted";
    return RedirectTo((toTrusted ? trusted.Url() : selfSigned.Url()) + "/s?q=a");
  });
  CurlHttpLayer layer(Trusting(trusted));
  Bytes responseBody;

  EXPECT_EQ(FetchPage(layer, redirector.Url() + "/trusted", responseBody), kFilePage);
  EXPECT_EQ(FetchPage(layer, redirector.Url() + "/self-signed", responseBody), "");
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace vantrel
