/*
 * Counts a socket's unread received bytes with FIONREAD; absent for a bad socket, a failure or a
 * negative count.
 */
#include <sys/ioctl.h>

#include "net/socket_queue.h"

namespace vantrel {

std::optional<std::size_t> BytesWaiting(curl_socket_t socket) {
  int waiting = 0;
  if (socket == CURL_SOCKET_BAD || ::ioctl(socket, FIONREAD, &waiting) != 0 || waiting < 0) return std::nullopt;
  return static_cast<std::size_t>(waiting);
}

}  // namespace vantrel
