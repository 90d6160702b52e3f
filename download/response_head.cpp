/*
 * Reads the head of an HTTP response. HeaderLines keeps the trimmed name and value pairs of the
 * latest header block, with each name in lower case, and fill copies the seven values a download
 * uses into ResponseHead. The parsers read Content-Range, the total of a 416 answer and
 * Retry-After strictly: a stray character, a missing part or a number that overflows yields
 * nothing.
 */
#include "download/response_head.h"

#include <curl/curl.h>

#include "text/ascii.h"

namespace vantrel {
namespace {

// Digits at the front of `s`, taken off it; absent when there are none or they overflow.
std::optional<std::uint64_t> TakeNumber(std::string_view& s) {
  std::uint64_t number = 0;
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
    const auto digit = static_cast<std::uint64_t>(s[digits] - '0');
    // number * 10 + digit fits exactly when number <= (UINT64_MAX - digit) / 10, so the largest
    // 64-bit value parses and one more digit fails.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  s.remove_prefix(digits);
  return number;
}

}  // namespace

void HeaderLines::add(std::string_view line) {
  // A status line starts a new block; a line without a colon, such as the blank line that ends the
  // block, is dropped.
  if (line.starts_with("HTTP/")) {
    lines_.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    lines_.emplace_back(LowerAscii(TrimAsciiSpace(line.substr(0, colon))), std::string(TrimAsciiSpace(line.substr(colon + 1))));
  }
}

std::optional<std::string> HeaderLines::value(std::string_view lowerName) const {
  for (const auto& [name, value] : lines_) {
    // The first of duplicate headers wins.
    if (name == lowerName) return value;
  }
  return std::nullopt;
}

void HeaderLines::fill(ResponseHead& head) const {
  head.contentType = value("content-type").value_or("");
  head.contentDisposition = value("content-disposition").value_or("");
  head.acceptRanges = value("accept-ranges").value_or("");
  head.contentRange = value("content-range").value_or("");
  head.etag = value("etag").value_or("");
  head.lastModified = value("last-modified").value_or("");
  head.retryAfter = value("retry-after").value_or("");
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = TrimAsciiSpace(value);
  // The unit is matched without regard to case; substr keeps a short value from reading past its
  // end.
  if (LowerAscii(value.substr(0, 6)) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  value = TrimAsciiSpace(value);
  ContentRange range;
  const auto first = TakeNumber(value);
  if (!first || !value.starts_with('-')) return std::nullopt;
  value.remove_prefix(1);
  const auto last = TakeNumber(value);
  if (!last || *last < *first || !value.starts_with('/')) return std::nullopt;
  value.remove_prefix(1);
  range.first = *first;
  range.last = *last;
  if (value == "*") return range;
  range.total = TakeNumber(value);
  // The total must lie past the last byte: "bytes 0-99/100" is read, "bytes 0-99/99" is not; "*"
  // leaves the total unknown.
  if (!range.total || !value.empty() || *range.total <= *last) return std::nullopt;
  return range;
}

std::optional<std::uint64_t> ParseUnsatisfiedRange(std::string_view value) {
  value = TrimAsciiSpace(value);
  if (LowerAscii(value.substr(0, 6)) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  value = TrimAsciiSpace(value);
  if (!value.starts_with("*/")) return std::nullopt;
  value.remove_prefix(2);
  const auto total = TakeNumber(value);
  if (!total || !value.empty()) return std::nullopt;
  return total;
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  value = TrimAsciiSpace(value);
  if (value.empty()) return std::nullopt;
  std::string_view digits = value;
  // Only digits with nothing after them are seconds; anything else is tried as an HTTP date.
  if (const auto seconds = TakeNumber(digits); seconds && digits.empty()) {
    // Clamped to INT32_MAX so that a huge value still gives a usable wait.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*seconds, INT32_MAX)));
  }
  const std::string date(value);
  const time_t at = curl_getdate(date.c_str(), nullptr);
  // curl_getdate returns -1 for text it cannot read.
  if (at < 0) return std::nullopt;
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::from_time_t(at) - now);
  return wait.count() > 0 ? wait : std::chrono::seconds(0);
}

Text IfRangeValidator(const Text& etag, const Text& lastModified) {
  // A weak ETag starts with "W/", so Last-Modified is used instead, even when it is empty.
  if (!etag.empty() && !etag.starts_with("W/")) return etag;
  return lastModified;
}

}  // namespace vantrel
