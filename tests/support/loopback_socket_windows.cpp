#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

#include "tests/support/loopback_socket.h"

namespace vantrel::testing {
namespace {

// Winsock wants its start-up once per process before any socket call.
void StartWinsock() {
  // The lambda runs once per process; a failed start is remembered, so every later call throws
  // without trying again.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

// Not inherited by the processes the tests start.
LoopbackSocket NewSocket() {
  StartWinsock();
  // WSA_FLAG_NO_HANDLE_INHERIT turns inheritance off at creation. An INVALID_SOCKET result equals
  // kNone, and the caller checks it.
  return LoopbackSocket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

int Wait(WSAPOLLFD* fds, ULONG count, std::chrono::milliseconds timeout) {
  // WSAPoll takes -1 as no limit, so any negative count maps to -1.
  return ::WSAPoll(fds, count, timeout.count() < 0 ? -1 : static_cast<INT>(timeout.count()));
}

}  // namespace

LoopbackSocket::~LoopbackSocket() {
  if (valid()) ::closesocket(socket_);
}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    if (valid()) ::closesocket(socket_);
    socket_ = other.release();
  }
  return *this;
}

NativeSocket LoopbackSocket::release() {
  return std::exchange(socket_, kNone);
}

LoopbackSocket ListenOnLoopback(int& port) {
  LoopbackSocket listener = NewSocket();
  if (!listener.valid()) throw std::runtime_error("socket failed");
  // Windows' SO_REUSEADDR would let another socket take the port; this forbids it.
  BOOL yes = TRUE;
  ::setsockopt(listener.native(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(listener.native(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.native(), 64) != 0 ||
      ::getsockname(listener.native(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return listener;
}

LoopbackSocket Accept(const LoopbackSocket& listener) {
  // accept has no flag for inheritance, so the accepted socket's handle is made non-inheritable
  // right after.
  LoopbackSocket accepted(::accept(listener.native(), nullptr, nullptr));
  if (accepted.valid()) ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted.native()), HANDLE_FLAG_INHERIT, 0);
  return accepted;
}

std::ptrdiff_t Receive(const LoopbackSocket& socket, char* buffer, std::size_t size) {
  // recv and send take an int length, so sizes are capped at INT_MAX, and SendAll loops over
  // whatever remains.
  return ::recv(socket.native(), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

bool SendAll(const LoopbackSocket& socket, const char* data, std::size_t size) {
  while (size > 0) {
    const int sent = ::send(socket.native(), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void ShutdownSending(const LoopbackSocket& socket) {
  ::shutdown(socket.native(), SD_SEND);
}

void ResetOnClose(const LoopbackSocket& socket) {
  const linger reset{1, 0};
  ::setsockopt(socket.native(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
}

// Windows has no pipe to poll with sockets: a connected pair on loopback, whose read end
// turns readable (at its end) when the write end closes.
WakeSignal::WakeSignal() {
  int port = 0;
  // The listener lives only inside the constructor. connect completes against the listen backlog
  // before accept runs, so one thread can pair both ends.
  const LoopbackSocket listener = ListenOnLoopback(port);
  write_ = NewSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (!write_.valid() || ::connect(write_.native(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect the wake signal's sockets");
  }
  read_ = Accept(listener);
  if (!read_.valid()) throw std::runtime_error("cannot accept the wake signal's socket");
}

WakeSignal::~WakeSignal() = default;

void WakeSignal::Raise() {
  // Closing the write end ends the stream; the accepted end then polls readable, for every waiter.
  write_ = LoopbackSocket();
}

bool WaitReadable(const LoopbackSocket& socket, const WakeSignal& wake, std::chrono::milliseconds timeout) {
  WSAPOLLFD fds[2] = {{socket.native(), POLLRDNORM, 0}, {wake.readable().native(), POLLRDNORM, 0}};
  // Wait maps a negative timeout to no limit.
  const int ready = Wait(fds, 2, timeout);
  return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

void PauseUnlessRaised(const WakeSignal& wake, std::chrono::milliseconds timeout) {
  WSAPOLLFD fd{wake.readable().native(), POLLRDNORM, 0};
  Wait(&fd, 1, timeout);
}

}  // namespace vantrel::testing
