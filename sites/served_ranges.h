#pragma once
// Ranges as a web server answers them. cpp-httplib 0.11 answers a range that runs past the
// end of the content with that end unchanged ("bytes 0-4194303/300000" and a length the
// body never reaches), and a range of empty content with a 206. Web servers cut the range
// at the end and refuse one that starts past it with 416; that is also how this answers a
// range of empty content (nginx, Apache and lighttpd send such a file whole with a 200).

#include <httplib.h>

#include <cstdint>
#include <string>

namespace vantrel {

// Fits the request's ranges to content of `size` bytes before the handler sets it. False
// when no range can be served: the response is then a 416 naming the size, and complete.
inline bool FitRangesTo(const httplib::Request& request, httplib::Response& response, std::uint64_t size) {
  // httplib parses the ranges into the request it hands over as const, and applies them
  // after the handler returns: this is the one place left to correct them.
  auto& ranges = const_cast<httplib::Request&>(request).ranges;
  if (ranges.empty()) return true;
  for (auto& [first, last] : ranges) {
    const bool suffix = first < 0;
    if (!suffix && static_cast<std::uint64_t>(first) >= size) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      ranges.clear();
      return false;
    }
    if (!suffix && last >= 0 && static_cast<std::uint64_t>(last) >= size) last = static_cast<ssize_t>(size) - 1;
  }
  return true;
}

}  // namespace vantrel
