// Downloads over https, against a loopback server whose certificate comes from a test
// authority.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <chrono>

#include "download/download_engine.h"
#include "sites/served_ranges.h"
#include "tests/download/engine_driver.h"
#include "tests/download/fixture_server.h"
#include "tests/download/test_files.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tls_test_server.h"

namespace vantrel {
namespace {

using testing::FileByte;
using testing::HoldsGeneratedBytes;
using testing::RawHttpServer;
using testing::ScriptedResponse;
using testing::ServerCertificate;
using testing::TlsTestServer;

// Checks that the download engine saves a generated 1,500,000-byte file over TLS from a loopback
// server, both from its https address and after a 302 from a plain-http server. It also checks
// that a refused certificate, a 404 and a refused connection each end with their own result code.
// Each test builds a TlsTestServer whose routes count the requests that reach a handler. It then
// runs a download through an EngineDriver that trusts the server's authority file. Finally it
// checks the code, the saved bytes, the folder and the request count.
constexpr std::size_t kSize = 1'500'000;

// Serves the generated file at every path and counts the requests that got through the
// handshake.
TlsTestServer::Routes GeneratedFile(std::atomic<int>& requests) {
  return [&requests](httplib::Server& routes) {
    // A pre-routing handler answers every path before any route is matched, so the counter sees
    // each request that made it past the handshake.
    routes.set_pre_routing_handler([&requests](const httplib::Request& request, httplib::Response& response) {
      ++requests;
      // A false from FitRangesTo ends the request with the response as FitRangesTo left it, before
      // any body is built.
      if (!FitRangesTo(request, response, kSize)) return httplib::Server::HandlerResponse::Handled;
      std::string bytes(kSize, '\0');
      // The body is rebuilt from FileByte(i) on every request, so its bytes depend only on their
      // offset.
      for (std::size_t i = 0; i < kSize; ++i) bytes[i] = FileByte(i);
      response.set_content(bytes, "application/octet-stream");
      return httplib::Server::HandlerResponse::Handled;
    });
  };
}

class HttpsDownloadTest : public ::testing::Test {
 protected:
  // Downloads what `url` gives to "f" in the folder, trusting the authority of `server`.
  DownloadResult download(const std::string& url, const TlsTestServer& server) const {
    TransferOptions options;
    options.caFile = server.authorityFile();
    // A 10 ms first retry wait keeps any retried failure from slowing the test.
    options.retry.firstWait = std::chrono::milliseconds(10);
    testing::EngineDriver driver(options);
    // A final status without a result reads as SetupFailed with an empty detail, so every caller
    // can compare the code.
    return driver.waitForEnd(driver.download(url, folder_ / "f")).result.value_or(DownloadResult{DownloadCode::SetupFailed, ""});
  }

  // Every download writes "f" in this folder, so the certificate tests can require the folder to
  // be empty.
  testing::ScratchFolder folder_{"vantrel-https"};
};

TEST_F(HttpsDownloadTest, SavesAFileOverHttpsByteForByteAlsoAfterARedirectFromHttp) {
  std::atomic<int> requests = 0;
  TlsTestServer server(GeneratedFile(requests));
  const std::string fileUrl = server.Url() + "/files/a.bin";
  ScriptedResponse redirect;
  redirect.status = "HTTP/1.1 302 Found";
  redirect.headers = {"Location: " + fileUrl};
  RawHttpServer redirector(redirect);

  // The direct address runs first, then the redirector's; "f" is removed after each pass so the
  // second check sees only the second download.
  for (const std::string& start : {fileUrl, redirector.Url() + "/download/a"}) {
    const DownloadResult result = download(start, server);
    EXPECT_EQ(result.code, DownloadCode::Saved) << start << ": " << result.detail;
    EXPECT_TRUE(HoldsGeneratedBytes(folder_ / "f", kSize)) << start;
    std::filesystem::remove(folder_ / "f");
  }
  // Two requests, one per pass: the redirector is a separate plain-http server and its request is
  // not counted here.
  EXPECT_EQ(requests, 2);
}

TEST_F(HttpsDownloadTest, ARefusedCertificateEndsTheDownloadAtOnceWithThatReasonAndSavesNothing) {
  for (const ServerCertificate certificate : {ServerCertificate::SelfSigned, ServerCertificate::OtherHost}) {
    std::atomic<int> requests = 0;
    TlsTestServer server(GeneratedFile(requests), certificate);
    const DownloadResult result = download(server.Url() + "/files/a.bin", server);
    EXPECT_EQ(result.code, DownloadCode::CertificateNotTrusted) << result.detail;
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
    // Zero requests shows the connection ended at the handshake, before any request reached the
    // handler.
    EXPECT_EQ(requests, 0);
  }
}

TEST_F(HttpsDownloadTest, OtherFailuresAreNotTakenForARefusedCertificate) {
  std::atomic<int> requests = 0;
  TlsTestServer server([&requests](httplib::Server& routes) {
    routes.Get("/missing", [&requests](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.status = 404;
    });
  });
  EXPECT_EQ(download(server.Url() + "/missing", server).code, DownloadCode::HttpStatus);
  // Nothing listens on the unused port, so this fails at connect, before any TLS.
  EXPECT_EQ(download("https://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/f", server).code,
            DownloadCode::ConnectFailed);
  // Only the 404 request reached the server.
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

}  // namespace
}  // namespace vantrel
