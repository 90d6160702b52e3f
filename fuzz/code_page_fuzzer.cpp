// The code page 936, UTF-8 and UTF-16 conversions on any bytes.
// Input: one byte choosing the code page of ToWide/ToNarrow, then the text; the text's
// bytes are also read as UTF-16 code units.

#include <optional>

#include "fuzz/fuzz_input.h"
#include "text/code_page.h"

namespace {

using vantrel::WideBuffer;

constexpr std::optional<unsigned> kCodePages[] = {std::nullopt, vantrel::kAnsiCodePage,
                                                  vantrel::kGbkCodePage, vantrel::kUtf8CodePage};

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-16 of `wide` up to its first NUL, split into code points (a pair stays whole).
std::vector<WideBuffer> CodePoints(const WideBuffer& wide) {
  std::vector<WideBuffer> points;
  for (std::size_t i = 0; i < wide.size() && wide[i] != u'\0'; ++i) {
    const bool pair = IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1]);
    points.push_back(wide.substr(i, pair ? 2 : 1));
    if (pair) ++i;
  }
  return points;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  if (size == 0) return 0;
  const std::optional<unsigned> codePage = kCodePages[data[0] % std::size(kCodePages)];
  const Text bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Text text = TextFromBytes(bytes);

  const WideBuffer wide = ToWide(bytes, codePage);
  FUZZ_CHECK(wide.size() <= text.size());
  FUZZ_CHECK(wide.find(u'\0') == WideBuffer::npos);
  const Text narrow = ToNarrow(wide, codePage);
  FUZZ_CHECK(narrow.find('\0') == Text::npos);

  // Code page 936 decodes to UTF-16 without lone surrogates, so UTF-8 carries it losslessly.
  const std::u16string fromGbk = GbkToUtf16(bytes);
  const std::string utf8 = GbkToUtf8(bytes);
  FUZZ_CHECK(ToWide(utf8) == fromGbk);
  FUZZ_CHECK(ToNarrow(fromGbk, kUtf8CodePage) == utf8);
  FUZZ_CHECK(Utf8ToGbk(bytes) == Utf8ToAnsi(bytes));

  // Encoding into 936 keeps each code point it can represent and writes one "?" for each
  // other one, so decoding gives back the same number of code points.
  WideBuffer units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  const Text gbk = Utf16ToGbk(units);
  FUZZ_CHECK(gbk.find('\0') == Text::npos);
  const std::vector<WideBuffer> before = CodePoints(units);
  const std::vector<WideBuffer> after = CodePoints(GbkToUtf16(gbk));
  FUZZ_CHECK(before.size() == after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    FUZZ_CHECK(after[i] == before[i] || after[i] == u"?");
  }
  return 0;
}
