#pragma once
// Socket options of the sample sites' listening sockets: a port taken by another program
// must fail to bind, never be shared silently (httplib's default would share it).

#include <httplib.h>

namespace vantrel {

// socket_t is httplib's socket type (an int, or Windows' SOCKET), declared outside its namespace.
void OwnPortOnly(socket_t socket);

}  // namespace vantrel
