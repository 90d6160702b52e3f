#pragma once
// The HTTP layer over libcurl. Every request has its own transfer, so a fetch started from
// the window's events while another one waits is independent of it.

#include "net/http_layer.h"
#include "net/transfer_options.h"

namespace vantrel {

class CurlHttpLayer : public HttpLayer {
 public:
  explicit CurlHttpLayer(TransferOptions options = {});

  Internet Open(const Text& userAgent) override;
  Connection Connect(InternetHandle& internet, const Text& host, std::int32_t port) override;
  Request OpenRequest(ConnectionHandle& connection, const Text& verb, const Text& path,
                      const Text& version) override;
  void Send(RequestHandle& request, const Text& headers) override;
  std::size_t Read(RequestHandle& request, char* buffer, std::size_t size) override;
  bool QueryRawHeaders(RequestHandle& request, Text& headers) override;
  bool SetCookie(const Text& url, const Text& name, const Text& data) override;

 private:
  TransferOptions options_;
};

}  // namespace vantrel
