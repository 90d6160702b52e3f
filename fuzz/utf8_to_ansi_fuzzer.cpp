// Utf8ToAnsi on any bytes, taken as a UTF-8 page.

#include "fuzz/fuzz_input.h"
#include "text/code_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const Text page(reinterpret_cast<const char*>(data), size);
  const Text ansi = Utf8ToAnsi(page);
  FUZZ_CHECK(ansi.find('\0') == Text::npos);
  // What the encoder wrote decodes to characters that encode to the same bytes again.
  FUZZ_CHECK(Utf16ToGbk(GbkToUtf16(ansi)) == ansi);
  // The direct conversion gives what the conversion through UTF-16 gives.
  FUZZ_CHECK(ansi == ToNarrow(ToWide(page), kGbkCodePage));
  return 0;
}
