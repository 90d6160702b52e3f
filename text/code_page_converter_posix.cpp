// The code page converters on POSIX systems: ICU.
#include "text/code_page_converter.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstdint>
#include <memory>

namespace vantrel {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's name for a Windows code page. "windows-936-2000" is Windows' own table for 936
// (0x80 is the euro sign), unlike ICU's plain "GBK".
std::string ConverterName(unsigned codePage) {
  switch (codePage) {
    case 936:
      return "windows-936-2000";
    case 65001:
      return "UTF-8";
    default:
      return "windows-" + std::to_string(codePage);
  }
}

// A converter of our own per call: a UConverter keeps conversion state and must not be
// shared between threads. Empty when ICU does not know the code page. Both directions
// substitute rather than stop: invalid input decodes to U+FFFD (ICU's default), and a
// character the code page cannot represent encodes to one "?" per code point.
// ICU's own substitution skips default-ignorable characters (a byte-order mark, a soft
// hyphen, a variation selector) without a trace; every character the code page lacks
// becomes the substitute here, as the Windows converters do.
void SubstituteEveryUnmappable(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                               UChar32, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, status);
}

Converter OpenConverter(unsigned codePage) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(ConverterName(codePage).c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  ucnv_setFromUCallBack(converter.get(), SubstituteEveryUnmappable, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// Runs an ICU buffer conversion with room guessed by the caller; if ICU reports that the
// output needs more, it has told us how much, and the conversion runs once more with
// that room. So any input fits, however badly formed.
template <typename Output, typename Convert>
Output ConvertWithRoom(std::size_t room, Convert convert) {
  Output output(room, typename Output::value_type{});
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = convert(output.data(), static_cast<int32_t>(output.size()), status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    output.assign(static_cast<std::size_t>(length), typename Output::value_type{});
    status = U_ZERO_ERROR;
    length = convert(output.data(), static_cast<int32_t>(output.size()), status);
  }
  if (U_FAILURE(status)) return Output();
  output.resize(static_cast<std::size_t>(length));
  return output;
}

}  // namespace

std::u16string DecodeCodePage(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return std::u16string();
  Converter converter = OpenConverter(codePage);
  if (!converter) return std::u16string();
  // Neither UTF-8 nor code page 936 yields more UTF-16 units than there are bytes.
  return ConvertWithRoom<std::u16string>(bytes.size(), [&](char16_t* out, int32_t room, UErrorCode& status) {
    return ucnv_toUChars(converter.get(), out, room, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  });
}

Text EncodeCodePage(std::u16string_view wide, unsigned codePage) {
  if (wide.empty()) return Text();
  Converter converter = OpenConverter(codePage);
  if (!converter) return Text();
  const std::size_t maxBytes = UCNV_GET_MAX_BYTES_FOR_STRING(wide.size(), ucnv_getMaxCharSize(converter.get()));
  return ConvertWithRoom<Text>(maxBytes, [&](char* out, int32_t room, UErrorCode& status) {
    return ucnv_fromUChars(converter.get(), out, room, wide.data(), static_cast<int32_t>(wide.size()), &status);
  });
}

}  // namespace vantrel
