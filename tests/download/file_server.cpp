/*
 * Serves generated test files as scripted HTTP responses. GeneratedContent makes the bytes,
 * RangeStart and AskedStretch read a request's Range header, and FileResponse returns a 206 with
 * Content-Range when the range start lies inside the file and any If-Range matches the ETag;
 * otherwise it returns the whole file with the response's default status.
 */
#include "tests/download/file_server.h"

#include "tests/download/fixture_server.h"

namespace vantrel::testing {

// XOR with the version gives a different byte at each offset for each version, and version 0 gives
// FileByte itself.
std::string GeneratedContent(std::uint64_t size, char version) {
  std::string content(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>(FileByte(i) ^ version);
  return content;
}

std::optional<std::uint64_t> RangeStart(const std::string& request) {
  const auto range = HeaderValue(request, "Range");
  if (!range || !range->starts_with("bytes=")) return std::nullopt;
  // stoull stops at the dash, so "bytes=100-199" gives 100; it throws when no digit follows
  // "bytes=".
  return std::stoull(range->substr(6));
}

std::optional<Stretch> AskedStretch(const std::string& request, std::uint64_t size) {
  const auto range = HeaderValue(request, "Range");
  if (!range || !range->starts_with("bytes=")) return std::nullopt;
  const auto dash = range->find('-');
  const std::uint64_t first = std::stoull(range->substr(6, dash - 6));
  // The end is exclusive: "bytes=10-19" gives {10, 20}, and "bytes=10-" gives {10, size}.
  const std::uint64_t end = dash + 1 < range->size() ? std::stoull(range->substr(dash + 1)) + 1 : size;
  return Stretch{first, end};
}

ScriptedResponse FileResponse(const std::string& request, const ServedFile& file) {
  ScriptedResponse response;
  response.headers = {"Content-Type: application/octet-stream", "Accept-Ranges: bytes", "ETag: " + file.etag};
  const auto start = RangeStart(request);
  const auto ifRange = HeaderValue(request, "If-Range");
  // A start at or past the size, or an If-Range other than this ETag, falls through to the whole
  // body.
  if (start && *start < file.content.size() && (!ifRange || *ifRange == file.etag)) {
    // "bytes=a-b" or "bytes=a-".
    const std::string range = *HeaderValue(request, "Range");
    const auto dash = range.find('-');
    // The last byte is clamped to size - 1: with 100 bytes, "bytes=90-200" gives last 99, a
    // 10-byte body and "bytes 90-99/100".
    const std::uint64_t last = dash + 1 < range.size() ? std::min<std::uint64_t>(std::stoull(range.substr(dash + 1)), file.content.size() - 1)
                                                       : file.content.size() - 1;
    response.status = "HTTP/1.1 206 Partial Content";
    response.headers.push_back("Content-Range: bytes " + std::to_string(*start) + "-" + std::to_string(last) + "/" +
                               std::to_string(file.content.size()));
    response.body = file.content.substr(*start, last - *start + 1);
  } else {
    // The status is left as the response's default.
    response.body = file.content;
  }
  return response;
}

}  // namespace vantrel::testing
