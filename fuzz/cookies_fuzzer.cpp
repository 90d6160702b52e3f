// ExtractCookies on any header block.

#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "net/cookie_extraction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const Text headers = TextFromBytes(Text(reinterpret_cast<const char*>(data), size));

  const std::vector<Cookie> cookies = ExtractCookies(headers);
  // ExtractCookies returns nothing when the marker is absent.
  if (!HoldsCookieMarker(headers)) FUZZ_CHECK(cookies.empty());
  const auto lineFeeds = static_cast<std::size_t>(std::count(headers.begin(), headers.end(), '\n'));
  // Each cookie comes from one line, and n line feeds make at most n + 1 lines.
  FUZZ_CHECK(cookies.size() <= lineFeeds + 1);
  for (const Cookie& cookie : cookies) {
    FUZZ_CHECK(cookie.name.find_first_of("=\n") == Text::npos);
    FUZZ_CHECK(cookie.data.find('\n') == Text::npos);
    // Each cookie drops at least the 12-byte marker from its line.
    FUZZ_CHECK(cookie.name.size() + cookie.data.size() < headers.size());
  }
  return 0;
}
