/*
 * Runs a loopback HTTP server. The constructor listens on a free port and starts an acceptor
 * thread, which starts one thread per connection to run Serve. Serve reads one request, stores it
 * in requests_ under mutex_ and wakes WaitForRequests, then writes the scripted response with its
 * delays, chunks, reset or silence. Every wait also polls stopping_, so the destructor's Raise
 * ends them all before it joins the acceptor and then the connection threads.
 */
#include "tests/support/raw_http_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace vantrel::testing {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Bytes of a request still expected after its head, from its Content-Length.
std::size_t BodyLength(const std::string& head) {
  // A request with no Content-Length is taken as a head with no body.
  const auto value = HeaderValue(head, "Content-Length");
  return value ? std::stoul(*value) : 0;
}

}  // namespace

RawHttpServer::RawHttpServer(Responder respond) : RawHttpServer(std::move(respond), std::nullopt) {}

RawHttpServer::RawHttpServer(ScriptedResponse response)
    : RawHttpServer(nullptr, std::optional<ScriptedResponse>(std::move(response))) {}

RawHttpServer::RawHttpServer(Responder respond, std::optional<ScriptedResponse> fixedResponse)
    : respond_(std::move(respond)), fixedResponse_(std::move(fixedResponse)), listener_(ListenOnLoopback(port_)) {
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
  stopping_.Raise();  // wakes every waiting thread at once
  // The acceptor is joined first because it is the only thread adding to connections_, so the list
  // no longer changes while it is walked.
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
}

std::string RawHttpServer::Url(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_);
}

std::vector<std::string> RawHttpServer::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

bool RawHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock, so requests already stored count and spurious wakeups
  // are ignored.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void RawHttpServer::AcceptLoop() {
  for (;;) {
    // A negative timeout waits with no limit; false means stopping_ was raised or the poll failed.
    if (!WaitReadable(listener_, stopping_, std::chrono::milliseconds(-1))) return;
    LoopbackSocket client = Accept(listener_);
    if (!client.valid()) continue;
    connections_.emplace_back([this, client = std::move(client)]() mutable { Serve(std::move(client)); });
  }
}

void RawHttpServer::Serve(LoopbackSocket client) {
  std::string request;
  char buffer[16 * 1024];
  std::size_t headEnd = std::string::npos;
  // Reads until the blank line after the head is found, then until the head plus Content-Length
  // bytes are in. With "\r\n\r\n" at index 40 and Content-Length 10, it needs 54 bytes. A silent
  // 30 seconds, the peer's end, an error or a stop ends the read early, and what arrived is still
  // recorded.
  while (headEnd == std::string::npos ||
         request.size() < headEnd + 4 + BodyLength(request.substr(0, headEnd + 4))) {
    if (!WaitReadable(client, stopping_, std::chrono::seconds(30))) break;
    const std::ptrdiff_t got = Receive(client, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    if (headEnd == std::string::npos) headEnd = request.find("\r\n\r\n");
  }
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  // Notifies after the lock is released, so woken waiters find the mutex free.
  arrived_.notify_all();

  std::optional<ScriptedResponse> answered;
  // answered holds the per-request response built by respond_ and lives until Serve returns, so
  // the reference stays valid; a fixed response is not copied.
  const ScriptedResponse& response = fixedResponse_ ? *fixedResponse_ : answered.emplace(respond_(request));
  if (response.silent) {
    // Until the client hangs up (readable at end of file) or the server stops.
    WaitReadable(client, stopping_, std::chrono::milliseconds(-1));
    return;
  }
  std::string head = response.status + "\r\n";
  for (const std::string& header : response.headers) head += header + "\r\n";
  // The length is that of the whole body even when resetAfter cuts it, so the client sees a short
  // body.
  if (response.contentLength) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  bool open = SendAll(client, head.data(), head.size());
  if (open && response.delayBeforeBody.count() > 0) PauseUnlessRaised(stopping_, response.delayBeforeBody);
  // With a 100-byte body, resetAfter 30 sends 30 bytes, while resetAfter 500 or no resetAfter
  // sends all 100.
  const std::size_t bodySize = std::min(response.body.size(), response.resetAfter.value_or(response.body.size()));
  // A failed send ends the body, and there is no pause after the last chunk.
  for (std::size_t sent = 0; open && sent < bodySize;) {
    const std::size_t chunk = std::min(response.chunkSize, bodySize - sent);
    open = SendAll(client, response.body.data() + sent, chunk);
    sent += chunk;
    if (open && sent < bodySize && response.delayBetweenChunks.count() > 0) {
      PauseUnlessRaised(stopping_, response.delayBetweenChunks);
    }
  }
  if (response.resetAfter) {
    // Give the client time to take the bytes sent, then reset instead of closing cleanly.
    PauseUnlessRaised(stopping_, std::chrono::milliseconds(100));
    ResetOnClose(client);
  } else {
    ShutdownSending(client);
    // Let the client read to the end before the socket goes away.
    WaitReadable(client, stopping_, std::chrono::seconds(30));
  }
}

// Returns the text between the first and second spaces, or everything after the first space when
// there is no second.
std::string RequestTarget(const std::string& request) {
  const auto first = request.find(' ');
  if (first == std::string::npos) return {};
  const auto second = request.find(' ', first + 1);
  return request.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::optional<std::string> HeaderValue(const std::string& request, const std::string& name) {
  const std::string wanted = Lower(name) + ":";
  // Starts after the request line. The blank line ending the head, or a head without one, stops
  // the search, so body text is never matched.
  std::size_t line = request.find("\r\n");
  while (line != std::string::npos) {
    line += 2;
    const auto end = request.find("\r\n", line);
    if (end == line || end == std::string::npos) return std::nullopt;
    const std::string text = request.substr(line, end - line);
    if (Lower(text.substr(0, wanted.size())) == wanted) {
      const auto value = text.find_first_not_of(' ', wanted.size());
      return value == std::string::npos ? std::string() : text.substr(value);
    }
    line = end;
  }
  return std::nullopt;
}

int UnusedPort() {
  int port = 0;
  // The returned listener is a temporary closed at the end of this statement, which frees the port
  // again.
  ListenOnLoopback(port);
  return port;
}

}  // namespace vantrel::testing
