#include "sites/own_port.h"

#include <sys/socket.h>

namespace vantrel {

void OwnPortOnly(socket_t socket) {
  // A port left in TIME_WAIT by the last run is taken again; SO_REUSEPORT is not set.
  int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace vantrel
