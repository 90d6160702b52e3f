/*
 * Counts a socket's unread received bytes with ioctlsocket and FIONREAD; absent for a bad socket
 * or a failure.
 */
#include <winsock2.h>

#include "net/socket_queue.h"

namespace vantrel {

std::optional<std::size_t> BytesWaiting(curl_socket_t socket) {
  u_long waiting = 0;
  if (socket == CURL_SOCKET_BAD || ::ioctlsocket(socket, FIONREAD, &waiting) != 0) return std::nullopt;
  return static_cast<std::size_t>(waiting);
}

}  // namespace vantrel
