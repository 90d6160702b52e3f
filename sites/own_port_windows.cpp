#include "sites/own_port.h"

namespace vantrel {

void OwnPortOnly(socket_t socket) {
  // Windows' SO_REUSEADDR would let another socket take a bound port; this forbids it.
  BOOL yes = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace vantrel
