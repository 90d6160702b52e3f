/*
 * Builds an https test server whose certificate is chosen by ServerCertificate, and lets the
 * caller add routes. It binds a free loopback port and runs the listen loop on its own thread
 * until the destructor stops the server and joins the thread.
 */
#include "tests/support/tls_test_server.h"

#include <chrono>
#include <stdexcept>

namespace vantrel::testing {
namespace {

constexpr char kOwnNames[] = "DNS:localhost,IP:127.0.0.1";

// Every enumerator returns from the switch. The throw is reached only by a value outside them,
// such as one cast from an int.
KeyAndCertificate Make(ServerCertificate certificate, const TestAuthority& authority) {
  switch (certificate) {
    case ServerCertificate::Trusted:
      return authority.Issue(kOwnNames);
    case ServerCertificate::SelfSigned:
      return SelfSigned(kOwnNames);
    case ServerCertificate::OtherHost:
      return authority.Issue("DNS:other.example");
  }
  throw std::invalid_argument("unknown server certificate");
}

}  // namespace

// Members start in declaration order: authority_ exists when Make issues from it, and served_
// exists when server_ takes its certificate and key.
TlsTestServer::TlsTestServer(const Routes& routes, ServerCertificate certificate)
    : served_(Make(certificate, authority_)),
      server_(served_.certificate.get(), served_.key.get()) {
  if (!server_.is_valid()) throw std::runtime_error("the TLS test server could not take its certificate");
  routes(server_);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the TLS test server found no port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop() before the loop runs would be lost and the destructor would wait forever.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsTestServer::~TlsTestServer() {
  server_.stop();
  thread_.join();
}

std::string TlsTestServer::Url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_);
}

}  // namespace vantrel::testing
