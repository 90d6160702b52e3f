#include "tests/download/file_server.h"

#include "tests/download/fixture_server.h"

namespace vantrel::testing {

std::string GeneratedContent(std::uint64_t size, char version) {
  std::string content(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>(FileByte(i) ^ version);
  return content;
}

std::optional<std::uint64_t> RangeStart(const std::string& request) {
  const auto range = HeaderValue(request, "Range");
  if (!range || !range->starts_with("bytes=")) return std::nullopt;
  return std::stoull(range->substr(6));
}

ScriptedResponse FileResponse(const std::string& request, const ServedFile& file) {
  ScriptedResponse response;
  response.headers = {"Content-Type: application/octet-stream", "Accept-Ranges: bytes", "ETag: " + file.etag};
  const auto start = RangeStart(request);
  const auto ifRange = HeaderValue(request, "If-Range");
  if (start && *start < file.content.size() && (!ifRange || *ifRange == file.etag)) {
    response.status = "HTTP/1.1 206 Partial Content";
    response.headers.push_back("Content-Range: bytes " + std::to_string(*start) + "-" +
                               std::to_string(file.content.size() - 1) + "/" + std::to_string(file.content.size()));
    response.body = file.content.substr(*start);
  } else {
    response.body = file.content;
  }
  return response;
}

}  // namespace vantrel::testing
