// UrlHost, UrlPort and UrlPath on any address text.

#include "fuzz/fuzz_input.h"
#include "net/url.h"

namespace {

// No ASCII capital outside a double-byte character of code page 936.
bool IsLowerAsciiWise(const vantrel::Text& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes 0x81 to 0xFE lead a two-byte character of code page 936, so its second byte is skipped
    // even when it is 'A' to 'Z'. The pair 0x81 0x41 passes, but a lone 0x41 fails.
    if (byte >= 0x81 && byte <= 0xFE) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const Text url = TextFromBytes(Text(reinterpret_cast<const char*>(data), size));

  const Text host = UrlHost(url);
  FUZZ_CHECK(host.size() <= url.size());
  FUZZ_CHECK(host.find_first_of("/:") == Text::npos);
  FUZZ_CHECK(IsLowerAsciiWise(host));
  // Reading the host out of a host alone must give it back unchanged.
  FUZZ_CHECK(UrlHost(host) == host);

  const std::int32_t port = UrlPort(url);
  // An address with no colon names no port, so 80 is expected.
  if (url.find(':') == Text::npos) FUZZ_CHECK(port == 80);

  const Text path = UrlPath(url);
  FUZZ_CHECK(!path.empty() && path.front() == '/');
  // The path is either the default "/" or the address's own tail.
  FUZZ_CHECK(path == "/" || url.ends_with(path));
  return 0;
}
