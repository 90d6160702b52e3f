/*
 * Finds the cookies that a response sets in its raw header block. ExtractCookies first scans the
 * whole text with HoldsCookieMarker, so a block without the marker is never split. Otherwise
 * SplitHeaderLines cuts the block into lines, and CookieOfLine keeps, in order, each line that
 * starts with the marker.
 */
#include "net/cookie_extraction.h"

#include <string_view>

#include "text/ascii.h"

namespace vantrel {
namespace {

constexpr std::string_view kCookieMarker = "Set-Cookie: ";

}  // namespace

bool HoldsCookieMarker(const Text& headerText) {
  const std::string_view text = headerText;
  // The marker is tried at every offset, so "X-Set-Cookie: " counts here even though CookieOfLine
  // then rejects that line.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (StartsWithIgnoringAsciiCase(text.substr(i), kCookieMarker)) return true;
  }
  return false;
}

std::vector<Text> SplitHeaderLines(const Text& headerText) {
  std::vector<Text> lines;
  std::size_t start = 0;
  for (;;) {
    const auto lineFeed = headerText.find('\n', start);
    if (lineFeed == Text::npos) break;
    // For "a\r\nb", the LF is at index 2, so the CR at index 1 is dropped and "a" is taken; "b"
    // becomes the last piece.
    const std::size_t end = lineFeed > start && headerText[lineFeed - 1] == '\r' ? lineFeed - 1 : lineFeed;
    lines.push_back(headerText.substr(start, end - start));
    start = lineFeed + 1;
  }
  // A block that ends in LF leaves `start` at its end, so no empty last line is added.
  if (start < headerText.size()) lines.push_back(headerText.substr(start));
  return lines;
}

std::optional<Cookie> CookieOfLine(const Text& line) {
  if (!StartsWithIgnoringAsciiCase(line, kCookieMarker)) return std::nullopt;
  const Text rest = line.substr(kCookieMarker.size());
  const auto equals = rest.find('=');
  if (equals == Text::npos) return Cookie{Text(), rest};
  return Cookie{rest.substr(0, equals), rest.substr(equals + 1)};
}

std::vector<Cookie> ExtractCookies(const Text& headerText) {
  std::vector<Cookie> cookies;
  if (!HoldsCookieMarker(headerText)) return cookies;
  for (const Text& line : SplitHeaderLines(headerText)) {
    if (auto cookie = CookieOfLine(line)) cookies.push_back(std::move(*cookie));
  }
  return cookies;
}

}  // namespace vantrel
