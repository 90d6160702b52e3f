#pragma once
// How many received bytes wait in a socket for the program to read them: a connection whose
// bytes wait is held back by its reader, not by its line.

#include <curl/curl.h>

#include <cstddef>
#include <optional>

namespace vantrel {

// Absent when the system cannot tell.
std::optional<std::size_t> BytesWaiting(curl_socket_t socket);

}  // namespace vantrel
