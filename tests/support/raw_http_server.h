#pragma once
// A tiny HTTP server on 127.0.0.1 for tests: it records every request byte for byte and
// answers with a scripted response, optionally misbehaving (delays, a reset in the middle
// of the body, or silence). One request per connection; the connection closes after the
// response.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace vantrel::testing {

struct ScriptedResponse {
  // The status line without CR LF.
  std::string status = "HTTP/1.1 200 OK";
  // Header lines without CR LF, sent in this order.
  std::vector<std::string> headers;
  std::string body;
  // Adds "Content-Length" for the whole body (also when the body is cut by resetAfter).
  bool contentLength = true;
  // Sent after the headers and before the body.
  std::chrono::milliseconds delayBeforeBody{0};
  // Body bytes are sent in chunks of this size with this pause between them.
  std::size_t chunkSize = 64 * 1024;
  std::chrono::milliseconds delayBetweenChunks{0};
  // Sends only this many body bytes, then resets the connection (TCP RST).
  std::optional<std::size_t> resetAfter;
  // Reads the request and then sends nothing until the client gives up or the server stops.
  bool silent = false;
};

class RawHttpServer {
 public:
  // Answers every request through `respond`, which gets the raw request bytes.
  using Responder = std::function<ScriptedResponse(const std::string& request)>;

  explicit RawHttpServer(Responder respond);
  // Answers every request with the same response.
  explicit RawHttpServer(ScriptedResponse response = {});
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  // "http://" + host + ":" + port, host defaulting to 127.0.0.1.
  std::string Url(const std::string& host = "127.0.0.1") const;

  // Every request received so far, in order of arrival: the request line, the headers and
  // the body of a request with Content-Length, exactly as they arrived.
  std::vector<std::string> Requests() const;
  // Waits up to `timeout` for at least `count` requests; returns whether they came.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  RawHttpServer(Responder respond, std::optional<ScriptedResponse> fixedResponse);
  void AcceptLoop();
  void Serve(LoopbackSocket client);

  Responder respond_;
  // The one response of a server made with one: served without copying it per request.
  std::optional<ScriptedResponse> fixedResponse_;
  int port_ = 0;
  LoopbackSocket listener_;
  WakeSignal stopping_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// The request target of a raw request ("/a?b" of "GET /a?b HTTP/1.1").
std::string RequestTarget(const std::string& request);
// The value of the first header called `name` (ASCII case ignored), if there is one.
std::optional<std::string> HeaderValue(const std::string& request, const std::string& name);

// A port on 127.0.0.1 on which nothing listens (taken and released at once).
int UnusedPort();

}  // namespace vantrel::testing
