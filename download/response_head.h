#pragma once
// The head of an HTTP response as a download reads it, and the header values it relies on.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace vantrel {

struct ResponseHead {
  long status = 0;
  Text finalUrl;
  Text contentType;         // as sent, parameters included; empty when absent
  Text contentDisposition;  // empty when absent
  std::optional<std::uint64_t> contentLength;  // of this response's body
  Text acceptRanges;
  Text contentRange;  // of a 206 answer
  Text etag;
  Text lastModified;
  Text retryAfter;
};

// Collects header lines as libcurl hands them over; a new status line (a redirect, an
// interim answer) starts the block afresh, so that the last response's block is kept.
class HeaderLines {
 public:
  void add(std::string_view line);
  // The value of the first header `lowerName` (lower case), if there is one.
  std::optional<std::string> value(std::string_view lowerName) const;
  // The header values of `head`; the status, address and length come from libcurl.
  void fill(ResponseHead& head) const;

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// "bytes first-last/total" (total may be "*").
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);
// "bytes */total", as a 416 answer names the length of the file; the total.
std::optional<std::uint64_t> ParseUnsatisfiedRange(std::string_view value);

// A Retry-After value in seconds or as an HTTP date, as a wait from `now`; absent when it
// cannot be read. A date in the past is no wait.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// The validator that If-Range may carry: a strong ETag, else Last-Modified; empty when
// the response gave neither (a weak ETag cannot stand in If-Range).
Text IfRangeValidator(const Text& etag, const Text& lastModified);

}  // namespace vantrel
