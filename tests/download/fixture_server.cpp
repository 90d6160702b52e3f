/*
 * Implements the FixtureServer routes on cpp-httplib. Most handlers return a fixed page, redirect
 * or status; the file routes call serveFile, which fits Range requests with FitRangesTo and
 * streams FileByte bytes through a content provider in chunks of at most 64 KiB. The constructor
 * registers a pre-routing hook that counts requests, binds a free loopback port and runs the
 * listen loop on its own thread. Atomics link that thread to the test: fullCutRequests_ makes the
 * /cut routes break only their first request, released_ frees held /hold providers, and stopping_
 * ends them at shutdown.
 */
#include "tests/download/fixture_server.h"

#include "sites/served_ranges.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vantrel::testing {
namespace {

// The most bytes one provider callback writes.
constexpr std::size_t kChunk = 64 * 1024;
constexpr char kTicket[] = "ticket=open-sesame";

std::uint64_t SizeParameter(const httplib::Request& request) {
  // matches[1] is the route's first regex capture, always digits; a value too large for 64 bits
  // makes std::stoull throw.
  return std::stoull(request.matches[1].str());
}

std::string RefreshPage(const std::string& target) {
  // Refreshes after 0 seconds; the target is inserted unescaped.
  return "<html><head><meta http-equiv=\"refresh\" content=\"0; url=" + target + "\"></head></html>";
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' needs two more characters to be decoded: "%41" gives "A", while a trailing "%4" is
    // copied as is.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

char FileByte(std::uint64_t offset) {
  // The top 8 bits of the offset times a fixed 64-bit constant (wrapping modulo 2^64). Offset 0
  // gives 0. Any byte can be checked from its offset alone.
  return static_cast<char>((offset * 0x9E3779B97F4A7C15ULL) >> 56);
}

FixtureServer::FixtureServer(std::chrono::milliseconds sendTimeout) {
  server_.set_write_timeout(sendTimeout);
  // Returning Unhandled lets normal routing go on after the counters are updated.
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    ++requests_;
    // Only requests whose first range starts after byte 0 count as later range requests.
    if (!request.ranges.empty() && request.ranges.front().first > 0) ++laterRangeRequests_;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.Get(R"(/bytes/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=\"data.bin\"");
    serveFile(request, response, SizeParameter(request), true, 0, 0);
  });
  server_.Get(R"(/plain/(\d+)/[^/]+)", [this](const httplib::Request& request, httplib::Response& response) {
    serveFile(request, response, SizeParameter(request), true, 0, 0);
    response.set_header("Content-Type", "application/pdf");
  });
  server_.Get("/named", [](const httplib::Request& request, httplib::Response& response) {
    // The query is read here rather than by the server, whose parameter parser takes
    // quotes and "=" inside a value apart.
    const auto query = request.target.find("?cd=");
    response.set_header("Content-Disposition",
                        query == std::string::npos ? std::string() : PercentDecode(request.target.substr(query + 4)));
    response.set_content("hello", "application/octet-stream");
  });
  server_.Get(R"(/cut/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::uint64_t size = SizeParameter(request);
    // The counter is shared by /cut and /cut-norange, so only the first request reaching either
    // route is cut, at size / 2: /cut/1000 drops after 500 bytes.
    const bool first = fullCutRequests_++ == 0;
    serveFile(request, response, size, true, first ? size / 2 : 0, 0);
  });
  server_.Get(R"(/cut-norange/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::uint64_t size = SizeParameter(request);
    const bool first = fullCutRequests_++ == 0;
    // The server library would cut the body to the range even with status 200; a server
    // without range support sends all of it.
    const_cast<httplib::Request&>(request).ranges.clear();
    serveFile(request, response, size, false, first ? size / 2 : 0, 0);
  });
  server_.Get(R"(/hold/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::uint64_t size = SizeParameter(request);
    // The file's first request holds half-way, however much of it that request asks for.
    const bool first = request.ranges.empty() || request.ranges.front().first == 0;
    // A request starting past byte 0 gets holdAt 0 and streams straight through.
    serveFile(request, response, size, true, 0, first ? size / 2 : 0);
  });
  server_.Get("/login", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", std::string(kTicket) + "; path=/");
    response.set_content("<html>welcome</html>", "text/html; charset=utf-8");
  });
  server_.Get(R"(/needs-cookie/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
    // Without the cookie value anywhere in the Cookie header, the answer is 403 with an HTML body.
    if (request.get_header_value("Cookie").find(kTicket) == std::string::npos) {
      response.status = 403;
      response.set_content("<html>forbidden</html>", "text/html");
      return;
    }
    response.set_header("Content-Disposition", "attachment; filename=\"secret.bin\"");
    serveFile(request, response, SizeParameter(request), true, 0, 0);
  });
  server_.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/loop");
  });
  server_.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("file:///etc/passwd");
  });
  server_.Get("/refresh", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(RefreshPage("bytes/1000"), "text/html");
  });
  server_.Get("/refresh-loop", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(RefreshPage("/refresh-loop"), "text/html");
  });
  server_.Get("/page", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html><head><title>x</title></head><body>just a page</body></html>", "text/html");
  });
  server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("gone", "application/octet-stream");
  });
  // Picks a free port on loopback; url() builds every address from it.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop() before the loop runs would be lost and the destructor would wait forever.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureServer::~FixtureServer() {
  // Set before stop() so any /hold provider waiting in its loop returns false, letting its
  // connection end and join() return.
  stopping_ = true;
  server_.stop();
  thread_.join();
}

std::string FixtureServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Streams the file; `cutAt` (above 0) drops the connection there, `holdAt` (above 0)
// stops sending there until release().
void FixtureServer::serveFile(const httplib::Request& request, httplib::Response& response, std::uint64_t size, bool honourRange, std::uint64_t cutAt, std::uint64_t holdAt) {
  // Stops here, with no body set, when FitRangesTo returns false.
  if (!FitRangesTo(request, response, size)) return;
  // An empty file gets no Accept-Ranges or ETag header.
  if (size == 0) {
    response.set_content("", "application/octet-stream");
    return;
  }
  if (honourRange) response.set_header("Accept-Ranges", "bytes");
  // Every size is one file, one version.
  response.set_header("ETag", "\"fixture-" + std::to_string(size) + "\"");
  response.set_content_provider(
      size, "application/octet-stream",
      [this, cutAt, holdAt](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Returning false at or past cutAt drops the connection mid-body.
        if (cutAt > 0 && offset >= cutAt) return false;
        if (holdAt > 0 && offset >= holdAt) {
          while (!released_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (stopping_) return false;
        }
        // Each chunk is capped at kChunk and never crosses cutAt or holdAt. With holdAt 1000000 at
        // offset 983040, count is min(65536, 16960) = 16960; the next call starts at 1000000 and
        // holds.
        std::size_t count = std::min(length, kChunk);
        if (cutAt > offset) count = std::min<std::size_t>(count, cutAt - offset);
        if (holdAt > offset) count = std::min<std::size_t>(count, holdAt - offset);
        std::vector<char> chunk(count);
        // Bytes come from the absolute offset, so a ranged response matches the same positions of
        // the whole file.
        for (std::size_t i = 0; i < count; ++i) chunk[i] = FileByte(offset + i);
        // sink.write's result is returned, so a client that has gone away ends the provider.
        return sink.write(chunk.data(), count);
      });
}

}  // namespace vantrel::testing
