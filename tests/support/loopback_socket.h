#pragma once
// The few socket calls of the test servers, on the platform's own API: TCP on 127.0.0.1,
// waiting for bytes with a way to wake every waiter at once, and a reset in place of a close.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vantrel::testing {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

// One socket, closed with the object.
class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  explicit LoopbackSocket(NativeSocket socket) : socket_(socket) {}
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& other) noexcept : socket_(other.release()) {}
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;

  bool valid() const { return socket_ != kNone; }
  NativeSocket native() const { return socket_; }
  NativeSocket release();

  static constexpr NativeSocket kNone = static_cast<NativeSocket>(-1);

 private:
  NativeSocket socket_ = kNone;
};

// Listening on 127.0.0.1 on a free port, which it stores in `port`; throws when it cannot.
LoopbackSocket ListenOnLoopback(int& port);
// The next connection of `listener`; not valid when the accept failed.
LoopbackSocket Accept(const LoopbackSocket& listener);
// Bytes received into `buffer`: 0 at the end, below 0 on an error.
std::ptrdiff_t Receive(const LoopbackSocket& socket, char* buffer, std::size_t size);
// Whether all of `data` went out (false once the peer is gone; never a signal).
bool SendAll(const LoopbackSocket& socket, const char* data, std::size_t size);
// No more bytes from this side: the peer reads the end.
void ShutdownSending(const LoopbackSocket& socket);
// The close that follows resets the connection (TCP RST) instead of ending it cleanly.
void ResetOnClose(const LoopbackSocket& socket);

// Readable for every waiter once raised, and from then on.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void Raise();
  const LoopbackSocket& readable() const { return read_; }

 private:
  LoopbackSocket read_;
  LoopbackSocket write_;
};

// Waits up to `timeout` (below 0: no limit) until `socket` is readable (bytes or its end);
// false when the time ran out, the wait failed or `wake` was raised.
bool WaitReadable(const LoopbackSocket& socket, const WakeSignal& wake, std::chrono::milliseconds timeout);
// A pause of `timeout` that ends early once `wake` is raised.
void PauseUnlessRaised(const WakeSignal& wake, std::chrono::milliseconds timeout);

}  // namespace vantrel::testing
