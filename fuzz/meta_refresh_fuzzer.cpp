// The refresh tag of a page that sends the download on, and the address it names resolved
// against the page's own. Input: page NUL page address (which may hold NUL bytes).

#include "fuzz/fuzz_input.h"
#include "download/meta_refresh.h"
#include "text/ascii.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const auto pieces = fuzz::SplitAtNul(data, size, 2);
  const std::string& page = pieces[0];
  const std::string& base = pieces[1];

  const std::optional<Text> address = FindMetaRefresh(page);
  if (LowerAscii(page).find("<meta") == std::string::npos) FUZZ_CHECK(!address);
  if (!address) return 0;
  FUZZ_CHECK(!address->empty() && address->size() < page.size());
  FUZZ_CHECK(TrimAsciiSpace(*address) == *address);

  // Whatever the page names, what the download goes on to is an absolute address without
  // blanks or control bytes, so it cannot split the request it goes into. (A host that
  // the base address writes with escapes of bytes above 0x7F comes back unescaped.)
  if (const std::optional<Text> resolved = ResolveUrl(base, *address)) {
    FUZZ_CHECK(resolved->find("://") != Text::npos);
    for (const char c : *resolved) {
      const auto byte = static_cast<unsigned char>(c);
      FUZZ_CHECK(byte > 0x20 && byte != 0x7F);
    }
  }
  return 0;
}
