// File transfers over https, against a loopback server whose certificate comes from a test
// authority.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "net/file_transfer.h"
#include "net/tls.h"
#include "tests/download/fixture_server.h"
#include "tests/download/test_files.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/tls_test_server.h"

namespace vantrel {
namespace {

using testing::FileByte;
using testing::HoldsGeneratedBytes;
using testing::RawHttpServer;
using testing::ScriptedResponse;
using testing::ServerCertificate;
using testing::TlsTestServer;

// Checks FileTransfer on its own over https against a loopback TLS server. It covers a
// byte-for-byte save from the https address and after a 302 from plain http, which certificates
// end a transfer with a refusal code, and which failures do not. Each test calls save, which
// builds a FileTransfer that trusts the server's authority file. save points the transfer at a
// part file and a final file in a per-test folder and waits for it to end. The tests then read the
// transfer's state, curl code, error and head.
constexpr std::size_t kSize = 1'500'000;

// Serves the generated file at every path and counts the requests that got through the
// handshake.
TlsTestServer::Routes GeneratedFile(std::atomic<int>& requests) {
  return [&requests](httplib::Server& routes) {
    // The request is ignored, so every answer is the whole file whatever range it asks for.
    routes.set_pre_routing_handler([&requests](const httplib::Request&, httplib::Response& response) {
      ++requests;
      std::string bytes(kSize, '\0');
      for (std::size_t i = 0; i < kSize; ++i) bytes[i] = FileByte(i);
      response.set_content(bytes, "application/octet-stream");
      return httplib::Server::HandlerResponse::Handled;
    });
  };
}

class HttpsTransferTest : public ::testing::Test {
 protected:
  HttpsTransferTest() {
    // The folder name joins the process id and the test name, so tests in parallel processes never
    // share a folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("vantrel-https-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is created here and removed with all its contents in the destructor, so each test
    // starts from an empty folder.
    std::filesystem::create_directories(folder_);
  }
  ~HttpsTransferTest() override { std::filesystem::remove_all(folder_); }

  // Saves what `url` gives to "f" in the folder, trusting the authority of `server`, and
  // returns the finished transfer.
  std::unique_ptr<FileTransfer> save(const std::string& url, const TlsTestServer& server) const {
    TransferRequest request;
    request.url = url;
    request.options.caFile = server.authorityFile();
    auto transfer = std::make_unique<FileTransfer>(request);
    // The transfer gets both a part path and a final path; an empty folder later means neither was
    // left behind.
    transfer->saveTo({folder_ / "f.part", folder_ / "f"});
    // The caller reads state() right away, so it relies on wait returning only after the transfer
    // has ended.
    transfer->wait();
    return transfer;
  }

  std::filesystem::path folder_;
};

TEST_F(HttpsTransferTest, SavesAFileOverHttpsByteForByteAlsoAfterARedirectFromHttp) {
  std::atomic<int> requests = 0;
  TlsTestServer server(GeneratedFile(requests));
  const std::string fileUrl = server.Url() + "/files/a.bin";
  ScriptedResponse redirect;
  redirect.status = "HTTP/1.1 302 Found";
  redirect.headers = {"Location: " + fileUrl};
  RawHttpServer redirector(redirect);

  for (const std::string& start : {fileUrl, redirector.Url() + "/download/a"}) {
    const auto transfer = save(start, server);
    EXPECT_EQ(transfer->state(), TransferState::Succeeded) << start << ": " << transfer->error();
    // In both passes finalUrl is the https file address, so after the redirect the head reports
    // where the bytes came from, not the redirector.
    EXPECT_EQ(transfer->head().finalUrl, fileUrl);
    EXPECT_TRUE(HoldsGeneratedBytes(folder_ / "f", kSize)) << start;
    std::filesystem::remove(folder_ / "f");
  }
  EXPECT_EQ(requests, 2);
}

TEST_F(HttpsTransferTest, ARefusedCertificateEndsTheTransferWithThatReasonAndSavesNothing) {
  for (const ServerCertificate certificate : {ServerCertificate::SelfSigned, ServerCertificate::OtherHost}) {
    std::atomic<int> requests = 0;
    TlsTestServer server(GeneratedFile(requests), certificate);
    const auto transfer = save(server.Url() + "/files/a.bin", server);
    EXPECT_EQ(transfer->state(), TransferState::Failed);
    // IsCertificateRefused classifies the curl code; on failure the message shows curl's own text
    // for that code next to the transfer's error.
    EXPECT_TRUE(IsCertificateRefused(transfer->curlCode()))
        << curl_easy_strerror(transfer->curlCode()) << ": " << transfer->error();
    // A refused certificate must still leave a readable error, not just a code.
    EXPECT_FALSE(transfer->error().empty());
    // An empty folder means neither f.part nor f exists after the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
    // No request reached a handler, so the refusal came during the handshake.
    EXPECT_EQ(requests, 0);
  }
}

TEST_F(HttpsTransferTest, OtherFailuresAreNotTakenForARefusedCertificate) {
  std::atomic<int> requests = 0;
  TlsTestServer server([&requests](httplib::Server& routes) {
    routes.Get("/missing", [&requests](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.status = 404;
    });
  });
  const auto missing = save(server.Url() + "/missing", server);
  // Nothing listens on this port, so the transfer fails at connect.
  const auto unreachable = save("https://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/f", server);

  // Only the 404 request reached the server.
  EXPECT_EQ(requests, 1);
  for (const FileTransfer* transfer : {missing.get(), unreachable.get()}) {
    EXPECT_EQ(transfer->state(), TransferState::Failed);
    // Neither a 404 nor a refused connection may be classified as a refused certificate.
    EXPECT_FALSE(IsCertificateRefused(transfer->curlCode())) << transfer->error();
  }
  // The unreachable case must fail with curl's own connect error, not with any other failure.
  EXPECT_EQ(unreachable->curlCode(), CURLE_COULDNT_CONNECT);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

}  // namespace
}  // namespace vantrel
