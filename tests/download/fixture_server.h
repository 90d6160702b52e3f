#pragma once
// A loopback HTTP server with the routes the download tests need. Files are generated:
// the byte at offset i of every served file is FileByte(i), so a download can be checked
// without a copy of it.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace vantrel::testing {

char FileByte(std::uint64_t offset);

class FixtureServer {
 public:
  // Routes (n = a size in bytes):
  //   /bytes/n         the file, as an attachment named "data.bin"; Range honoured
  //                    (every file carries the ETag "fixture-n")
  //   /plain/n/name    the file without Content-Disposition, type application/pdf
  //   /named?cd=value  5 bytes with the given Content-Disposition header
  //   /cut/n           the first request without Range loses its connection halfway
  //   /cut-norange/n   the same, and Range is ignored (200 with the whole file)
  //   /hold/n          sends half, then waits until release() or the server stops
  //   /login           an HTML page that sets the cookie "ticket=open-sesame"
  //   /needs-cookie/n  the file, or 403 without the cookie "ticket=open-sesame"
  //   /loop            a redirect to itself
  //   /to-file         a redirect to file:///etc/passwd
  //   /refresh         an HTML page refreshing to "bytes/1000" (relative)
  //   /refresh-loop    an HTML page refreshing to itself
  //   /page            an HTML page without a refresh
  //   /missing         404 with an octet-stream body
  // A send that cannot go on for `sendTimeout` (the client reads nothing) drops the
  // connection, as the sample sites and many real servers do.
  explicit FixtureServer(std::chrono::milliseconds sendTimeout = std::chrono::seconds(5));
  ~FixtureServer();

  std::string url(const std::string& path) const;
  int requestCount() const { return requests_; }
  // Requests that asked for a range past the file's first byte: downloads that went on.
  int laterRangeRequestCount() const { return laterRangeRequests_; }
  void release() { released_ = true; }

 private:
  void serveFile(const httplib::Request& request, httplib::Response& response, std::uint64_t size, bool honourRange, std::uint64_t cutAt, std::uint64_t holdAt);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::atomic<int> laterRangeRequests_{0};
  std::atomic<bool> released_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> fullCutRequests_{0};
};

}  // namespace vantrel::testing
