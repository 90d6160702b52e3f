#include "tests/support/raw_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace vantrel::testing {
namespace {

int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Bytes of a request still expected after its head, from its Content-Length.
std::size_t BodyLength(const std::string& head) {
  const auto value = HeaderValue(head, "Content-Length");
  return value ? std::stoul(*value) : 0;
}

}  // namespace

RawHttpServer::RawHttpServer(Responder respond) : RawHttpServer(std::move(respond), std::nullopt) {}

RawHttpServer::RawHttpServer(ScriptedResponse response)
    : RawHttpServer(nullptr, std::optional<ScriptedResponse>(std::move(response))) {}

RawHttpServer::RawHttpServer(Responder respond, std::optional<ScriptedResponse> fixedResponse)
    : respond_(std::move(respond)), fixedResponse_(std::move(fixedResponse)) {
  listener_ = ListenOnLoopback(port_);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wakeRead_ = pipe[0];
  wakeWrite_ = pipe[1];
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
  ::close(wakeWrite_);  // wakes every waiting thread at once
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(wakeRead_);
  ::close(listener_);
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
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool RawHttpServer::WaitReadable(int fd, std::chrono::milliseconds timeout) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

void RawHttpServer::AcceptLoop() {
  for (;;) {
    if (!WaitReadable(listener_, std::chrono::milliseconds(-1))) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    connections_.emplace_back([this, client] { Serve(client); });
  }
}

void RawHttpServer::Serve(int client) {
  std::string request;
  char buffer[16 * 1024];
  std::size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos ||
         request.size() < headEnd + 4 + BodyLength(request.substr(0, headEnd + 4))) {
    if (!WaitReadable(client, std::chrono::seconds(30))) break;
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    if (headEnd == std::string::npos) headEnd = request.find("\r\n\r\n");
  }
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  arrived_.notify_all();

  std::optional<ScriptedResponse> answered;
  const ScriptedResponse& response = fixedResponse_ ? *fixedResponse_ : answered.emplace(respond_(request));
  if (response.silent) {
    // Until the client hangs up (readable at end of file) or the server stops.
    WaitReadable(client, std::chrono::milliseconds(-1));
    ::close(client);
    return;
  }
  std::string head = response.status + "\r\n";
  for (const std::string& header : response.headers) head += header + "\r\n";
  if (response.contentLength) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  bool open = SendAll(client, head.data(), head.size());
  if (open && response.delayBeforeBody.count() > 0) {
    open = !WaitReadable(wakeRead_, response.delayBeforeBody);
  }
  const std::size_t bodySize = std::min(response.body.size(), response.resetAfter.value_or(response.body.size()));
  for (std::size_t sent = 0; open && sent < bodySize;) {
    const std::size_t chunk = std::min(response.chunkSize, bodySize - sent);
    open = SendAll(client, response.body.data() + sent, chunk);
    sent += chunk;
    if (open && sent < bodySize && response.delayBetweenChunks.count() > 0) {
      open = !WaitReadable(wakeRead_, response.delayBetweenChunks);
    }
  }
  if (response.resetAfter) {
    // Give the client time to take the bytes sent, then reset instead of closing cleanly.
    WaitReadable(wakeRead_, std::chrono::milliseconds(100));
    const linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  } else {
    ::shutdown(client, SHUT_WR);
    // Let the client read to the end before the socket goes away.
    WaitReadable(client, std::chrono::seconds(30));
  }
  ::close(client);
}

std::string RequestTarget(const std::string& request) {
  const auto first = request.find(' ');
  if (first == std::string::npos) return {};
  const auto second = request.find(' ', first + 1);
  return request.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::optional<std::string> HeaderValue(const std::string& request, const std::string& name) {
  const std::string wanted = Lower(name) + ":";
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
  ::close(ListenOnLoopback(port));
  return port;
}

}  // namespace vantrel::testing
