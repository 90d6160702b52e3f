/*
 * Implements the loopback helpers with POSIX calls. LoopbackSocket owns one descriptor and closes
 * it when destroyed or overwritten, and every socket and pipe is made close-on-exec. WakeSignal is
 * a pipe: dropping its write end leaves the read end at end of file. WaitReadable polls a socket
 * together with that read end, so one Raise releases every thread blocked there.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "tests/support/loopback_socket.h"

namespace vantrel::testing {

LoopbackSocket::~LoopbackSocket() {
  if (valid()) ::close(socket_);
}

// The self-check keeps a self-move from closing the descriptor it is about to keep.
LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    if (valid()) ::close(socket_);
    socket_ = other.release();
  }
  return *this;
}

NativeSocket LoopbackSocket::release() {
  return std::exchange(socket_, kNone);
}

LoopbackSocket ListenOnLoopback(int& port) {
  LoopbackSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel pick a free port; getsockname writes it back into address, and
  // ntohs converts it to host order.
  if (::bind(listener.native(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.native(), 64) != 0 ||
      ::getsockname(listener.native(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return listener;
}

LoopbackSocket Accept(const LoopbackSocket& listener) {
  return LoopbackSocket(::accept4(listener.native(), nullptr, nullptr, SOCK_CLOEXEC));
}

std::ptrdiff_t Receive(const LoopbackSocket& socket, char* buffer, std::size_t size) {
  return ::recv(socket.native(), buffer, size, 0);
}

bool SendAll(const LoopbackSocket& socket, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE; a
    // partial send loops with the rest.
    const ssize_t sent = ::send(socket.native(), data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void ShutdownSending(const LoopbackSocket& socket) {
  ::shutdown(socket.native(), SHUT_WR);
}

void ResetOnClose(const LoopbackSocket& socket) {
  // Linger on with a zero timeout makes close() drop unsent data and send RST.
  const linger reset{1, 0};
  ::setsockopt(socket.native(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

// A pipe: its read end turns readable (at its end) when the write end closes.
WakeSignal::WakeSignal() {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_ = LoopbackSocket(pipe[0]);
  write_ = LoopbackSocket(pipe[1]);
}

WakeSignal::~WakeSignal() = default;

void WakeSignal::Raise() {
  // Closing the write end leaves the read end at end of file, readable for every poll from then
  // on.
  write_ = LoopbackSocket();
}

bool WaitReadable(const LoopbackSocket& socket, const WakeSignal& wake, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{socket.native(), POLLIN, 0}, {wake.readable().native(), POLLIN, 0}};
  // A negative millisecond count becomes a negative poll timeout, which waits with no limit.
  const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  // A raised wake wins even when the socket is readable too. POLLHUP or POLLERR on the socket also
  // counts as readable, and the caller's recv then sees the end or the error.
  return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

void PauseUnlessRaised(const WakeSignal& wake, std::chrono::milliseconds timeout) {
  pollfd fd{wake.readable().native(), POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(timeout.count()));
}

}  // namespace vantrel::testing
