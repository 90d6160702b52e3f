#pragma once
// An https server on 127.0.0.1 for tests (cpp-httplib's SSLServer on a free port), with a
// certificate from a test authority of its own made when the server starts.
//
//   TlsTestServer server([](httplib::Server& routes) {
//     routes.Get("/file", [](const httplib::Request&, httplib::Response& response) {
//       response.set_content("bytes", "application/octet-stream");
//     });
//   });
//   options.caFile = server.authorityFile();
//   ReadHttpFile(server.Url() + "/file", options);

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/test_certificates.h"

namespace vantrel::testing {

enum class ServerCertificate {
  Trusted,     // for 127.0.0.1 and localhost, signed by the test authority
  SelfSigned,  // for 127.0.0.1 and localhost, signed by itself
  OtherHost,   // signed by the test authority for "other.example" only
};

class TlsTestServer {
 public:
  // Sets up the server's routes; called once, before the server takes connections.
  using Routes = std::function<void(httplib::Server&)>;

  // Listening when the constructor returns.
  explicit TlsTestServer(const Routes& routes, ServerCertificate certificate = ServerCertificate::Trusted);
  // Stops the server and removes the authority's file.
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const { return port_; }
  // "https://" + host + ":" + port, host defaulting to 127.0.0.1.
  std::string Url(const std::string& host = "127.0.0.1") const;
  // The PEM file of the authority that signed a Trusted or OtherHost certificate.
  const std::filesystem::path& authorityFile() const { return authority_.certificateFile(); }

 private:
  TestAuthority authority_;
  KeyAndCertificate served_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vantrel::testing
